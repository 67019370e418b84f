// The hook engine's rules applied to every code export of the PE files on this machine, as
// probe/HookEngine.cpp applies them: thunks followed within the module, the hot-patch forms, then the
// 5-byte patch with a trampoline nearby (within reach of the module) and the 14-byte patch with a
// trampoline far away (no free memory within 2 GB). Prints the share hooked per machine, near and far,
// and how many were refused for each reason. Native: the files are read, nothing is run.
//
//   hookcorpus [FOLDER...]   (default: Wine's builds for both machines, the mingw-w64 runtime's DLLs,
//                             NSIS's plugins)
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "tamo/HookCode.h"

namespace {

using tamo::TEntryRefusal;
using tamo::TMachine;

template <typename T>
bool ReadAt(const std::vector<std::uint8_t>& bytes, std::size_t offset, T& value) {
    if (offset > bytes.size() || bytes.size() - offset < sizeof(T))
        return false;
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return true;
}

struct TSection {
    std::uint32_t Address;
    std::uint32_t Size;
    bool Code;
};

struct TRuntimeFunction {
    std::uint32_t Begin;
    std::uint32_t End;
    std::uint32_t Unwind;
};

// A PE file laid out as the loader maps it (sections at their addresses), with what the rules need.
struct TImage {
    TMachine Machine = TMachine::X86;
    std::uint64_t Base = 0;
    std::vector<std::uint8_t> Memory;
    std::vector<TSection> Sections;
    std::vector<std::uint32_t> Exports;  // the code exports' addresses, each once
    std::vector<TRuntimeFunction> Functions;
};

bool Load(const std::filesystem::path& path, TImage& image) {
    std::ifstream file(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::uint16_t magic = 0;
    std::uint32_t header = 0;
    std::uint32_t signature = 0;
    if (!ReadAt(bytes, 0, magic) || magic != 0x5A4D || !ReadAt(bytes, 0x3C, header) ||
        !ReadAt(bytes, header, signature) || signature != 0x4550)
        return false;
    std::uint16_t machine = 0;
    std::uint16_t sections = 0;
    std::uint16_t optionalSize = 0;
    ReadAt(bytes, header + 4, machine);
    ReadAt(bytes, header + 6, sections);
    ReadAt(bytes, header + 20, optionalSize);
    const std::size_t optional = header + 24;
    std::uint16_t optionalMagic = 0;
    ReadAt(bytes, optional, optionalMagic);
    std::uint32_t imageSize = 0;
    std::size_t directories = 0;
    if (machine == 0x14C && optionalMagic == 0x10B) {
        image.Machine = TMachine::X86;
        std::uint32_t base = 0;
        ReadAt(bytes, optional + 28, base);
        image.Base = base;
        directories = optional + 96;
    } else if (machine == 0x8664 && optionalMagic == 0x20B) {
        image.Machine = TMachine::X64;
        ReadAt(bytes, optional + 24, image.Base);
        directories = optional + 112;
    } else {
        return false;
    }
    ReadAt(bytes, optional + 56, imageSize);
    if (imageSize == 0 || imageSize > (256u << 20))
        return false;
    image.Memory.assign(imageSize, 0);
    for (std::uint16_t i = 0; i < sections; ++i) {
        const std::size_t at = optional + optionalSize + 40 * std::size_t{i};
        std::uint32_t virtualSize = 0, address = 0, rawSize = 0, raw = 0, flags = 0;
        if (!ReadAt(bytes, at + 8, virtualSize) || !ReadAt(bytes, at + 12, address) ||
            !ReadAt(bytes, at + 16, rawSize) || !ReadAt(bytes, at + 20, raw) || !ReadAt(bytes, at + 36, flags))
            return false;
        const std::uint32_t size = std::max(virtualSize, rawSize);
        if (address >= imageSize)
            continue;
        const std::size_t copy =
            std::min<std::size_t>({rawSize, virtualSize ? virtualSize : rawSize, imageSize - address,
                                   raw < bytes.size() ? bytes.size() - raw : 0});
        std::memcpy(image.Memory.data() + address, bytes.data() + raw, copy);
        image.Sections.push_back({address, std::min(size, imageSize - address), (flags & 0x20000000) != 0});
    }
    const auto directory = [&](int index, std::uint32_t& address, std::uint32_t& size) {
        return ReadAt(bytes, directories + 8 * index, address) && ReadAt(bytes, directories + 8 * index + 4, size) &&
               address != 0 && address < imageSize;
    };
    std::uint32_t exportAt = 0, exportSize = 0;
    if (directory(0, exportAt, exportSize)) {
        std::uint32_t count = 0, table = 0;
        ReadAt(image.Memory, exportAt + 20, count);
        ReadAt(image.Memory, exportAt + 28, table);
        for (std::uint32_t i = 0; i < count; ++i) {
            std::uint32_t function = 0;
            if (!ReadAt(image.Memory, table + 4 * std::size_t{i}, function) || function == 0)
                continue;
            if (function >= exportAt && function < exportAt + exportSize)
                continue;  // forwarded to another module
            const bool code = std::any_of(image.Sections.begin(), image.Sections.end(), [&](const TSection& s) {
                return s.Code && function >= s.Address && function < s.Address + s.Size;
            });
            if (code)
                image.Exports.push_back(function);
        }
        std::sort(image.Exports.begin(), image.Exports.end());
        image.Exports.erase(std::unique(image.Exports.begin(), image.Exports.end()), image.Exports.end());
    }
    std::uint32_t pdataAt = 0, pdataSize = 0;
    if (image.Machine == TMachine::X64 && directory(3, pdataAt, pdataSize)) {
        for (std::uint32_t at = pdataAt; at + 12 <= pdataAt + pdataSize; at += 12) {
            TRuntimeFunction function{};
            if (ReadAt(image.Memory, at, function) && function.Begin != 0)
                image.Functions.push_back(function);
        }
        std::sort(image.Functions.begin(), image.Functions.end(),
                  [](const TRuntimeFunction& a, const TRuntimeFunction& b) { return a.Begin < b.Begin; });
    }
    return true;
}

// Bytes readable as code from `rva`: to the end of its section.
std::size_t CodeFrom(const TImage& image, std::uint32_t rva) {
    for (const TSection& section : image.Sections) {
        if (section.Code && rva >= section.Address && rva < section.Address + section.Size)
            return section.Address + section.Size - rva;
    }
    return 0;
}

struct TCount {
    long Functions = 0;
    long HotPatched = 0;
    long Hooked = 0;
    long ThunksOut = 0;  // jump on into another module: hooked there
    std::map<std::string, long> Refusals;
    long MovedCalls = 0;         // hooked with a moved call (x86-64: its return address in the trampoline)
    long MovedCallsUnwound = 0;  // of which the trampoline got unwind information
    long MovedCallsBefore = 0;   // a moved call that is not the last moved instruction (the 14-byte path)
    long OwnBytesRefused = 0;    // refused as too short, though the exception directory shows only padding
    long Rewritten = 0;          // RIP-relative operands rewritten through their register
};

std::string Reason(TEntryRefusal refusal, const std::string& detail) {
    std::string reason = tamo::EntryRefusalText(refusal);
    if (refusal == TEntryRefusal::TooShort) {
        if (detail.find("next function") != std::string::npos)
            reason += " (the next function within the patch)";
        else if (detail.find("code at") != std::string::npos)
            reason += " (code after its end within the patch)";
    }
    return reason;
}

const TRuntimeFunction* OwnEntry(const TImage& image, std::uint32_t rva) {
    auto it = std::upper_bound(image.Functions.begin(), image.Functions.end(), rva,
                               [](std::uint32_t value, const TRuntimeFunction& f) { return value < f.Begin; });
    if (it == image.Functions.begin())
        return nullptr;
    --it;
    return rva < it->End ? &*it : nullptr;
}

void Measure(const TImage& image, std::uint32_t export_, bool far, TCount& count) {
    ++count.Functions;
    std::uint32_t rva = export_;
    for (int depth = 0; depth < 8; ++depth) {
        const std::size_t readable = CodeFrom(image, rva);
        const tamo::TThunk thunk =
            tamo::ReadThunk(image.Machine, image.Memory.data() + rva, readable, image.Base + rva);
        if (thunk.Kind == tamo::TThunk::TKind::None)
            break;
        if (thunk.Kind == tamo::TThunk::TKind::ThroughSlot) {
            ++count.ThunksOut;  // the slot is filled by the loader: another module's function
            return;
        }
        const std::uint64_t to = thunk.Destination - image.Base;
        if (thunk.Destination < image.Base || to >= image.Memory.size() || CodeFrom(image, to) == 0) {
            ++count.ThunksOut;
            return;
        }
        rva = static_cast<std::uint32_t>(to);
    }
    const std::uint8_t* code = image.Memory.data() + rva;
    const std::size_t after = std::min(CodeFrom(image, rva), tamo::kEntryScanSize);
    const std::size_t before = rva >= tamo::kPaddedNopPaddingSize ? tamo::kPaddedNopPaddingSize : 0;
    if (tamo::HotPatchForm(image.Machine, code, before, after) != tamo::THotPatch::None) {
        ++count.HotPatched;
        ++count.Hooked;
        return;
    }
    const std::uint64_t address = image.Base + rva;
    tamo::TFunctionBounds bounds;
    const TRuntimeFunction* own = nullptr;
    if (image.Machine == TMachine::X64) {
        own = OwnEntry(image, rva);
        const auto next =
            std::upper_bound(image.Functions.begin(), image.Functions.end(), rva,
                             [](std::uint32_t value, const TRuntimeFunction& f) { return value < f.Begin; });
        if (next != image.Functions.end())
            bounds.NextStart = next->Begin - rva;
    }
    const bool x64 = image.Machine == TMachine::X64;
    const std::size_t patch = far && x64 ? tamo::kAbsoluteJumpSize : tamo::kRelativeJumpSize;
    const tamo::TEntryPlan plan = tamo::PlanEntry(image.Machine, code, after, address, patch, bounds);
    if (plan.Refusal != TEntryRefusal::None) {
        ++count.Refusals[Reason(plan.Refusal, plan.Detail)];
        // Refused as too short though the function (by its own entry) ends before the patch does and
        // the rest up to the next function is padding: a refusal the rules should not make.
        if (plan.Refusal == TEntryRefusal::TooShort && own && own->Begin == rva && own->End - rva < patch &&
            bounds.NextStart >= patch) {
            bool padding = true;
            for (std::size_t at = own->End - rva; at < patch && padding;) {
                std::size_t length = 0;
                padding = tamo::IsPadding(image.Machine, code + at, after - at, &length);
                at += length;
            }
            count.OwnBytesRefused += padding;
        }
        return;
    }
    // Near: a slot 64 KB below the module, as the engine's search finds first; far: 64 GB away.
    const std::uint64_t at = far && x64 ? address + (std::uint64_t{64} << 30) : image.Base - 0x10000;
    const tamo::TTrampoline trampoline = tamo::BuildTrampoline(image.Machine, plan, code, address, at);
    if (trampoline.Refusal != TEntryRefusal::None) {
        ++count.Refusals[Reason(trampoline.Refusal, trampoline.Detail)];
        return;
    }
    ++count.Hooked;
    bool call = false;
    for (std::size_t i = 0; i < plan.Moved.size(); ++i) {
        const tamo::TMovedInstruction& moved = plan.Moved[i];
        if (moved.IsCall) {
            call = true;
            if (i + 1 < plan.Moved.size() || moved.Offset + moved.Length < plan.Covered)
                ++count.MovedCallsBefore;
        }
        if (moved.Kind == tamo::TMovedInstruction::TKind::RipRelative && !tamo::Rel32Reaches(at + 16, moved.Target))
            ++count.Rewritten;
    }
    if (call && x64) {
        ++count.MovedCalls;
        if (own) {
            const std::size_t infoAt = own->Unwind;
            if (infoAt + 4 <= image.Memory.size()) {
                const std::size_t size = 4 + 2 * std::size_t{image.Memory[infoAt + 2]};
                if (infoAt + size <= image.Memory.size() &&
                    !tamo::TrampolineUnwindInfo(image.Memory.data() + infoAt, size, rva - own->Begin, plan, trampoline)
                         .empty())
                    ++count.MovedCallsUnwound;
            }
        }
    }
}

void Print(const char* machine, const char* placement, const TCount& count) {
    const long measured = count.Functions - count.ThunksOut;
    std::printf(
        "%s, %s: %ld code exports, %ld jump on into another module; of the other %ld: %ld hooked (%.2f%%), "
        "%ld of them in place (hot patch)\n",
        machine, placement, count.Functions, count.ThunksOut, measured, count.Hooked,
        measured ? 100.0 * count.Hooked / measured : 0.0, count.HotPatched);
    for (const auto& [reason, n] : count.Refusals)
        std::printf("    refused: %-70s %6ld (%.2f%%)\n", reason.c_str(), n, measured ? 100.0 * n / measured : 0.0);
    std::printf("    refused as too short with only padding after the function's own entry: %ld\n",
                count.OwnBytesRefused);
    if (count.MovedCalls)
        std::printf("    hooked with a moved call: %ld, its trampoline given unwind information: %ld\n",
                    count.MovedCalls, count.MovedCallsUnwound);
    std::printf("    a moved call before the last moved byte: %ld; RIP-relative operands rewritten: %ld\n",
                count.MovedCallsBefore, count.Rewritten);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::filesystem::path> folders;
    for (int i = 1; i < argc; ++i) folders.emplace_back(argv[i]);
    if (folders.empty()) {
        folders = {"/usr/lib/x86_64-linux-gnu/wine/x86_64-windows",
                   "/usr/lib/i386-linux-gnu/wine/i386-windows",
                   "/usr/lib/gcc/x86_64-w64-mingw32",
                   "/usr/lib/gcc/i686-w64-mingw32",
                   "/usr/x86_64-w64-mingw32/lib",
                   "/usr/i686-w64-mingw32/lib",
                   "/usr/share/nsis/Plugins"};
    }
    TCount counts[2][2];  // [machine][far]
    long files[2] = {0, 0};
    for (const auto& folder : folders) {
        std::error_code error;
        for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
             !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
            if (!it->is_regular_file() || std::filesystem::is_symlink(it->path()))
                continue;
            const std::string name = it->path().filename().string();
            if (name.size() > 2 && name.compare(name.size() - 2, 2, ".a") == 0)
                continue;
            TImage image;
            if (!Load(it->path(), image) || image.Exports.empty())
                continue;
            const int machine = image.Machine == TMachine::X64 ? 1 : 0;
            ++files[machine];
            for (const std::uint32_t rva : image.Exports) {
                Measure(image, rva, false, counts[machine][0]);
                if (machine == 1)
                    Measure(image, rva, true, counts[machine][1]);
            }
        }
    }
    std::printf("%ld x86 and %ld x86-64 PE files with code exports\n", files[0], files[1]);
    Print("x86", "near (5-byte jump)", counts[0][0]);
    Print("x86-64", "near (5-byte jump, trampoline within 2 GB)", counts[1][0]);
    Print("x86-64", "far (14-byte jump, nothing free within 2 GB)", counts[1][1]);
    return 0;
}
