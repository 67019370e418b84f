#include "tamo/wire/WatchProcess.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <vector>

#include "tamo/base/ErrorText.h"
#include "tamo/base/Handles.h"
#include "tamo/base/Text.h"
#include "tamo/wire/Injector.h"

namespace tamo::probe {
namespace {

using tamo::TUniqueKernelHandle;

// The helper only reads and writes the process's memory; a bound against one that is stuck.
constexpr DWORD kHelperTimeoutMs = 45000;

thread_local bool g_startingHelper = false;

class TStartingHelper {
public:
    TStartingHelper() { g_startingHelper = true; }
    ~TStartingHelper() { g_startingHelper = false; }
    TStartingHelper(const TStartingHelper&) = delete;
    TStartingHelper& operator=(const TStartingHelper&) = delete;
};

TMachine OwnMachine() {
    return sizeof(void*) == 8 ? TMachine::X64 : TMachine::X86;
}

bool ParseNumber(const char* text, unsigned long long& value) {
    if (!text || !*text)
        return false;
    char* end = nullptr;
    value = std::strtoull(text, &end, 10);
    return *end == '\0';
}

// The file's version resource, read from the file itself (the loader would give the resource of a module
// of that name already loaded instead). Empty when it has none.
class TFileView {
public:
    explicit TFileView(HANDLE file) {
        LARGE_INTEGER size{};
        if (!::GetFileSizeEx(file, &size) || size.QuadPart <= 0 || size.QuadPart > 256 * 1024 * 1024)
            return;
        mapping_.Reset(::CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr));
        if (mapping_)
            view_.Reset(::MapViewOfFile(mapping_.Get(), FILE_MAP_READ, 0, 0, 0));
        if (view_)
            size_ = static_cast<std::size_t>(size.QuadPart);
    }
    const unsigned char* Data() const { return static_cast<const unsigned char*>(view_.Get()); }
    std::size_t Size() const { return size_; }

private:
    TUniqueKernelHandle mapping_;
    TMappedView view_;
    std::size_t size_ = 0;
};

template <typename T>
bool ReadAt(const TFileView& view, std::size_t offset, T& value) {
    if (offset > view.Size() || view.Size() - offset < sizeof(T))
        return false;
    std::memcpy(&value, view.Data() + offset, sizeof(T));
    return true;
}

// The resource data of RT_VERSION, as a file offset and size.
bool FindVersionResource(const TFileView& view, std::size_t& offset, std::size_t& size) {
    IMAGE_DOS_HEADER dos{};
    DWORD signature = 0;
    IMAGE_FILE_HEADER header{};
    if (!ReadAt(view, 0, dos) || dos.e_magic != IMAGE_DOS_SIGNATURE || dos.e_lfanew < 0 ||
        !ReadAt(view, dos.e_lfanew, signature) || signature != IMAGE_NT_SIGNATURE ||
        !ReadAt(view, dos.e_lfanew + sizeof signature, header))
        return false;
    const std::size_t optional = dos.e_lfanew + sizeof signature + sizeof header;
    WORD magic = 0;
    if (!ReadAt(view, optional, magic))
        return false;
    IMAGE_DATA_DIRECTORY resources{};
    if (magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
        IMAGE_OPTIONAL_HEADER32 fields{};
        if (!ReadAt(view, optional, fields) || fields.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_RESOURCE)
            return false;
        resources = fields.DataDirectory[IMAGE_DIRECTORY_ENTRY_RESOURCE];
    } else if (magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
        IMAGE_OPTIONAL_HEADER64 fields{};
        if (!ReadAt(view, optional, fields) || fields.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_RESOURCE)
            return false;
        resources = fields.DataDirectory[IMAGE_DIRECTORY_ENTRY_RESOURCE];
    } else {
        return false;
    }
    const std::size_t sections = optional + header.SizeOfOptionalHeader;
    const auto fileOffset = [&](DWORD rva, std::size_t& at) {
        for (WORD i = 0; i < header.NumberOfSections; ++i) {
            IMAGE_SECTION_HEADER section{};
            if (!ReadAt(view, sections + i * sizeof section, section))
                return false;
            const DWORD extent = std::max(section.Misc.VirtualSize, section.SizeOfRawData);
            if (rva >= section.VirtualAddress && rva - section.VirtualAddress < extent) {
                at = section.PointerToRawData + (rva - section.VirtualAddress);
                return true;
            }
        }
        return false;
    };
    std::size_t root = 0;
    if (resources.VirtualAddress == 0 || !fileOffset(resources.VirtualAddress, root))
        return false;
    // Type RT_VERSION, then its first name, then its first language.
    std::size_t directory = root;
    const auto entryOf = [&](std::size_t at, bool byId, WORD id, DWORD& target) {
        IMAGE_RESOURCE_DIRECTORY table{};
        if (!ReadAt(view, at, table))
            return false;
        const unsigned count = table.NumberOfNamedEntries + table.NumberOfIdEntries;
        for (unsigned i = 0; i < count && i < 4096; ++i) {
            IMAGE_RESOURCE_DIRECTORY_ENTRY entry{};
            if (!ReadAt(view, at + sizeof table + i * sizeof entry, entry))
                return false;
            if (!byId || (!entry.NameIsString && entry.Id == id)) {
                target = entry.OffsetToData;
                return true;
            }
        }
        return false;
    };
    DWORD next = 0;
    if (!entryOf(directory, true, 16 /* RT_VERSION */, next) || !(next & 0x80000000u))
        return false;
    directory = root + (next & 0x7FFFFFFFu);
    if (!entryOf(directory, false, 0, next) || !(next & 0x80000000u))
        return false;
    directory = root + (next & 0x7FFFFFFFu);
    if (!entryOf(directory, false, 0, next) || (next & 0x80000000u))
        return false;
    IMAGE_RESOURCE_DATA_ENTRY data{};
    if (!ReadAt(view, root + next, data) || !fileOffset(data.OffsetToData, offset))
        return false;
    size = data.Size;
    return offset <= view.Size() && view.Size() - offset >= size;
}

// One node of a VS_VERSIONINFO tree: its length, value length, type, key, value and children.
struct TVersionNode {
    std::size_t Length = 0;
    std::wstring Key;
    std::size_t Value = 0;  // offset of the value
    std::size_t ValueBytes = 0;
    std::size_t Children = 0;  // offset of the first child
};

bool ReadNode(const unsigned char* block, std::size_t size, std::size_t at, TVersionNode& node) {
    WORD fields[3];
    if (at > size || size - at < sizeof fields)
        return false;
    std::memcpy(fields, block + at, sizeof fields);
    node.Length = fields[0];
    if (node.Length < sizeof fields || node.Length > size - at)
        return false;
    std::size_t cursor = at + sizeof fields;
    node.Key.clear();
    for (;;) {
        if (cursor + sizeof(wchar_t) > at + node.Length)
            return false;
        wchar_t c = 0;
        std::memcpy(&c, block + cursor, sizeof c);
        cursor += sizeof c;
        if (c == 0)
            break;
        node.Key += c;
    }
    cursor = (cursor + 3) & ~std::size_t{3};
    node.Value = cursor;
    node.ValueBytes = fields[2] == 1 ? fields[1] * sizeof(wchar_t) : fields[1];  // text counts characters
    node.Children = (cursor + node.ValueBytes + 3) & ~std::size_t{3};
    return true;
}

// The text of `name` in the StringFileInfo of a version resource, as single-byte text; empty when none.
std::string VersionText(const unsigned char* block, std::size_t size, const wchar_t* name) {
    TVersionNode root;
    if (!ReadNode(block, size, 0, root) || root.Key != L"VS_VERSION_INFO")
        return {};
    for (std::size_t info = root.Children; info < root.Length;) {
        TVersionNode files;
        if (!ReadNode(block, size, info, files))
            return {};
        if (files.Key == L"StringFileInfo") {
            for (std::size_t table = files.Children; table < info + files.Length;) {
                TVersionNode strings;
                if (!ReadNode(block, size, table, strings))
                    return {};
                for (std::size_t entry = strings.Children; entry < table + strings.Length;) {
                    TVersionNode text;
                    if (!ReadNode(block, size, entry, text))
                        return {};
                    if (text.Key == name && text.ValueBytes >= sizeof(wchar_t) &&
                        text.Value + text.ValueBytes <= entry + text.Length) {
                        std::wstring value(text.ValueBytes / sizeof(wchar_t), L'\0');
                        std::memcpy(value.data(), block + text.Value, value.size() * sizeof(wchar_t));
                        value.resize(std::wcslen(value.c_str()));
                        return Narrow(value.c_str(), value.size());
                    }
                    entry += (text.Length + 3) & ~std::size_t{3};
                }
                table += (strings.Length + 3) & ~std::size_t{3};
            }
        }
        info += (files.Length + 3) & ~std::size_t{3};
    }
    return {};
}

bool WatchThroughHelper(HANDLE process, TMachine machine, const std::string& folder, std::uint32_t flags,
                        std::uint32_t remoteRun, std::uint32_t replySection, std::uint32_t replyEvent,
                        TProductFileHolds& holds, std::string& error) {
    const std::string helper = folder + RunnerFileFor(machine);
    // The helper that is started, and the probe that it gives the process, are TamoWatch's own; its exit
    // code counts only for them, and the probe still has to report in from the process.
    if (!holds.Hold(helper, RunnerFileFor(machine), error) ||
        !holds.Hold(folder + ProbeFileFor(machine), ProbeFileFor(machine), error))
        return false;
    std::string line = "\"" + helper + "\" " + kInjectIntoOption + " " + std::to_string(::GetProcessId(process)) + " " +
                       std::to_string(flags) + " " + std::to_string(remoteRun) + " " + std::to_string(replySection) +
                       " " + std::to_string(replyEvent);
    std::wstring commandLine = Widen(line);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // No handles inherited: the helper opens the process by its id, which stays the child's while it
    // is suspended and held.
    BOOL started = FALSE;
    {
        TStartingHelper starting;
        // By its path, never by a search.
        const std::wstring application = Widen(helper);
        started = ::CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                                   nullptr, nullptr, &startup, &info);
    }
    if (!started) {
        error = "cannot start " + helper + ": " + Win32ErrorText(::GetLastError());
        return false;
    }
    tamo::TUniqueKernelHandle helperProcess(info.hProcess);
    tamo::TUniqueKernelHandle helperThread(info.hThread);
    if (::WaitForSingleObject(helperProcess.Get(), kHelperTimeoutMs) != WAIT_OBJECT_0) {
        ::TerminateProcess(helperProcess.Get(), kInjectFailed);
        error = helper + " did not finish";
        return false;
    }
    DWORD exitCode = kInjectFailed;
    ::GetExitCodeProcess(helperProcess.Get(), &exitCode);
    if (exitCode != 0) {
        error = helper + " could not watch it (exit code " + std::to_string(exitCode) + ")";
        return false;
    }
    return true;
}

}  // namespace

bool IsOwnProductFile(HANDLE file, const std::string& path, const char* fileName, std::string& error) {
    const TFileView view(file);
    std::size_t offset = 0;
    std::size_t size = 0;
    if (!view.Data() || !FindVersionResource(view, offset, size)) {
        error = path + " is not TamoWatch's own: it has no version resource";
        return false;
    }
    const std::string product = VersionText(view.Data() + offset, size, L"ProductName");
    const std::string original = VersionText(view.Data() + offset, size, L"OriginalFilename");
    if (product != "TamoWatch" || ::lstrcmpiA(original.c_str(), fileName) != 0) {
        error = path + " is not TamoWatch's own " + fileName + " (it says it is " +
                (original.empty() ? std::string("no file of a product") : original) + " of " +
                (product.empty() ? std::string("no product") : product) + ")";
        return false;
    }
    return true;
}

bool TProductFileHolds::Hold(const std::string& path, const char* fileName, std::string& error) {
    // Read access takes part in the system's sharing rules; sharing only reading keeps out whoever would
    // write, rename or delete it, and lets the loader in.
    TUniqueKernelHandle held(::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                           FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!held) {
        const DWORD code = ::GetLastError();
        refused_ = refused_ || code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
        error = "cannot use " + path + ": " + Win32ErrorText(code);
        return false;
    }
    if (!IsOwnProductFile(held.Get(), path, fileName, error)) {
        refused_ = true;
        return false;
    }
    held_.push_back(std::move(held));
    return true;
}

TMachine MachineOf(HANDLE process) {
    using TIsWow64Process2 = BOOL(WINAPI*)(HANDLE, USHORT*, USHORT*);
    HMODULE kernel32 = ::GetModuleHandleA("kernel32.dll");
    const auto isWow64Process2 =
        reinterpret_cast<TIsWow64Process2>(reinterpret_cast<void*>(::GetProcAddress(kernel32, "IsWow64Process2")));
    if (isWow64Process2) {
        USHORT processMachine = 0;
        USHORT nativeMachine = 0;
        if (!isWow64Process2(process, &processMachine, &nativeMachine))
            return TMachine::Other;
        return MachineOfProcess(processMachine, nativeMachine);
    }
    // Before Windows 10 only x86 programs ran under WoW64; the others run as the system's machine.
    BOOL wow64 = FALSE;
    if (!::IsWow64Process(process, &wow64))
        return TMachine::Other;
    if (wow64)
        return TMachine::X86;
    SYSTEM_INFO system{};
    ::GetNativeSystemInfo(&system);
    switch (system.wProcessorArchitecture) {
        case PROCESSOR_ARCHITECTURE_INTEL: return TMachine::X86;
        case PROCESSOR_ARCHITECTURE_AMD64: return TMachine::X64;
        default: return TMachine::Other;
    }
}

bool StartingHelper() {
    return g_startingHelper;
}

bool WatchProcess(HANDLE process, const std::string& folder, std::uint32_t flags, HANDLE runSection,
                  const TProbeStartReply* reply, TProductFileHolds& holds, std::string& error) {
    const TMachine machine = MachineOf(process);
    if (machine == TMachine::Other) {
        error = "it runs as a machine that no probe is built for";
        return false;
    }
    std::uint32_t remoteRun = 0;
    std::uint32_t replySection = 0;
    std::uint32_t replyEvent = 0;
    if (runSection && !DuplicateIntoProcess(process, runSection, remoteRun, error))
        return false;
    if (reply && !reply->HandTo(process, replySection, replyEvent, error))
        return false;
    if (machine == OwnMachine()) {
        const std::string probe = folder + ProbeFileFor(machine);
        return holds.Hold(probe, ProbeFileFor(machine), error) &&
               ImportProbe(process, probe, flags, remoteRun, replySection, replyEvent, error);
    }
    return WatchThroughHelper(process, machine, folder, flags, remoteRun, replySection, replyEvent, holds, error);
}

int RunInjectHelper(int argc, char** argv) {
    unsigned long long numbers[5] = {};
    bool valid = argc == 5;
    for (int i = 0; valid && i < 5; ++i) valid = ParseNumber(argv[i], numbers[i]) && numbers[i] <= 0xFFFFFFFFu;
    if (!valid) {
        std::fprintf(stderr, "usage: tamorun %s PID FLAGS RUN SECTION REPLY\n", kInjectIntoOption);
        return static_cast<int>(kInjectFailed);
    }
    const auto processId = static_cast<DWORD>(numbers[0]);
    const DWORD access = PROCESS_QUERY_INFORMATION | PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE;
    tamo::TUniqueKernelHandle process(::OpenProcess(access, FALSE, processId));
    if (!process) {
        std::fprintf(stderr, "tamorun: cannot open process %lu: %s\n", static_cast<unsigned long>(processId),
                     Win32ErrorText(::GetLastError()).c_str());
        return static_cast<int>(kInjectFailed);
    }
    std::string error;
    TProductFileHolds holds;
    const std::string probe = ProbePathBeside(nullptr);
    if (!holds.Hold(probe, ProbeFileFor(OwnMachine()), error) ||
        !ImportProbe(process.Get(), probe, static_cast<std::uint32_t>(numbers[1]),
                     static_cast<std::uint32_t>(numbers[2]), static_cast<std::uint32_t>(numbers[3]),
                     static_cast<std::uint32_t>(numbers[4]), error)) {
        std::fprintf(stderr, "tamorun: cannot watch process %lu: %s\n", static_cast<unsigned long>(processId),
                     error.c_str());
        return static_cast<int>(kInjectFailed);
    }
    return 0;
}

}  // namespace tamo::probe
