#include "HookEngine.h"

#include <winternl.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <optional>
#include <type_traits>
#include <vector>

#include "tamo/HookCode.h"
#include "tamo/base/Handles.h"

namespace tamo::probe {
namespace {

#if defined(__x86_64__)
constexpr TMachine kMachine = TMachine::X64;
#else
constexpr TMachine kMachine = TMachine::X86;
#endif

constexpr std::size_t kPageSize = 4096;
constexpr std::size_t kRegionSize = 64 * 1024;  // the allocation granularity: one reservation, 16 pages
constexpr std::size_t kRegionPages = kRegionSize / kPageSize;
// A trampoline that far from its function still reaches it, and what it refers to, with rel32.
constexpr std::uintptr_t kNearReach = 0x7FF00000;
constexpr int kThunkDepth = 8;
constexpr std::size_t kLongestPatch = kPaddedNopPaddingSize + kPaddedNopSize;
// How often the other threads go on for a moment while one returns into moved bytes.
constexpr int kReturnWaitTurns = 20;

std::uintptr_t Address(const void* pointer) {
    return reinterpret_cast<std::uintptr_t>(pointer);
}

// How many of the `wanted` bytes from `at` can be read as code, page by page.
std::size_t ReadableLength(std::uintptr_t at, std::size_t wanted) {
    std::size_t length = 0;
    while (length < wanted) {
        MEMORY_BASIC_INFORMATION info{};
        if (::VirtualQuery(reinterpret_cast<const void*>(at + length), &info, sizeof info) != sizeof info ||
            info.State != MEM_COMMIT || (info.Protect & (PAGE_NOACCESS | PAGE_GUARD)) != 0)
            break;
        const std::uintptr_t end = Address(info.BaseAddress) + info.RegionSize;
        length = std::min<std::size_t>(wanted, end - at);
    }
    return length;
}

// Bytes readable before `at`, up to `wanted`.
std::size_t ReadableBefore(std::uintptr_t at, std::size_t wanted) {
    return at > wanted && ReadableLength(at - wanted, wanted) == wanted ? wanted : 0;
}

// Where a trampoline's region may lie so that rel32 reaches from it to every address it must reach.
struct TWindow {
    std::uintptr_t Lowest = 0;
    std::uintptr_t Highest = ~std::uintptr_t{0};
    bool Any = true;  // no bound at all

    void Reach(std::uintptr_t to) {
        constexpr std::uintptr_t kSpan = kNearReach - kRegionSize;
        Lowest = std::max(Lowest, to > kSpan ? to - kSpan : 0);
        Highest = std::min(Highest, to + std::min(kSpan, ~to));
        Any = false;
    }
    bool Holds(std::uintptr_t base) const {
        return Any || (base >= Lowest && base <= Highest && Highest - base >= kRegionSize);
    }
    bool Empty() const { return !Any && Lowest >= Highest; }
};

// What this engine has hooked: the function, and the first bytes it wrote there, so that a module
// loaded again at the same place (its own code again) is not taken for hooked. Guarded by g_lock.
struct THooked {
    std::uintptr_t Function;
    std::uintptr_t PatchStart;
    std::array<std::uint8_t, kLongestPatch> Bytes;
    std::size_t Size;
};
SRWLOCK g_lock = SRWLOCK_INIT;
std::vector<THooked>* g_hooked;  // never freed, like the hooks

// 64 KB reservations for trampoline pages, each page committed for one transaction only: once it is
// execute-read it is never written again, so no thread ever runs a trampoline that is being written.
struct TRegion {
    std::uint8_t* Base;
    std::size_t PagesTaken;
};
std::vector<TRegion>* g_regions;

std::uintptr_t AlignDown(std::uintptr_t value, std::uintptr_t alignment) {
    return value / alignment * alignment;
}

// A reservation inside `window`, walking the address space from `around` down, then up from it.
std::uint8_t* ReserveWithin(std::uintptr_t around, const TWindow& window) {
    SYSTEM_INFO system{};
    ::GetSystemInfo(&system);
    const std::uintptr_t granularity = system.dwAllocationGranularity;
    const std::uintptr_t lowest = std::max<std::uintptr_t>(Address(system.lpMinimumApplicationAddress), window.Lowest);
    const std::uintptr_t highest =
        std::min<std::uintptr_t>(Address(system.lpMaximumApplicationAddress), window.Highest);
    if (window.Empty() || lowest >= highest)
        return nullptr;
    around = std::clamp(around, lowest, highest);
    MEMORY_BASIC_INFORMATION info{};
    for (std::uintptr_t at = around; at > lowest && ::VirtualQuery(reinterpret_cast<void*>(at), &info, sizeof info);) {
        const std::uintptr_t start = Address(info.BaseAddress);
        const std::uintptr_t end = std::min<std::uintptr_t>(start + info.RegionSize, highest);
        if (info.State == MEM_FREE && end >= kRegionSize) {
            const std::uintptr_t base = AlignDown(end - kRegionSize, granularity);
            if (base >= start && base >= lowest && window.Holds(base)) {
                if (void* region =
                        ::VirtualAlloc(reinterpret_cast<void*>(base), kRegionSize, MEM_RESERVE, PAGE_NOACCESS))
                    return static_cast<std::uint8_t*>(region);
            }
        }
        // Down past the whole allocation at once: a reservation may be reported page by page.
        const std::uintptr_t below = info.State == MEM_FREE ? start : Address(info.AllocationBase);
        if (below == 0 || below > start)
            break;
        at = below - 1;
    }
    for (std::uintptr_t at = around; at < highest && ::VirtualQuery(reinterpret_cast<void*>(at), &info, sizeof info);) {
        const std::uintptr_t start = Address(info.BaseAddress);
        if (info.State == MEM_FREE) {
            const std::uintptr_t base = AlignDown(std::max(start, lowest) + granularity - 1, granularity);
            if (base + kRegionSize <= start + info.RegionSize && window.Holds(base)) {
                if (void* region =
                        ::VirtualAlloc(reinterpret_cast<void*>(base), kRegionSize, MEM_RESERVE, PAGE_NOACCESS))
                    return static_cast<std::uint8_t*>(region);
            }
        }
        // Up by a granule at least: what is free starts where an allocation may.
        at = std::max<std::uintptr_t>(start + info.RegionSize, AlignDown(at, granularity) + granularity);
    }
    return nullptr;
}

// A fresh read-write page inside `window`.
std::uint8_t* CommitPage(std::uintptr_t around, const TWindow& window) {
    TRegion* chosen = nullptr;
    for (TRegion& region : *g_regions) {
        if (region.PagesTaken < kRegionPages && window.Holds(Address(region.Base))) {
            chosen = &region;
            break;
        }
    }
    if (!chosen) {
        std::uint8_t* base =
            !window.Any ? ReserveWithin(around, window)
                        : static_cast<std::uint8_t*>(::VirtualAlloc(nullptr, kRegionSize, MEM_RESERVE, PAGE_NOACCESS));
        if (!base)
            return nullptr;
        g_regions->push_back({base, 0});
        chosen = &g_regions->back();
    }
    std::uint8_t* page = chosen->Base + chosen->PagesTaken * kPageSize;
    if (!::VirtualAlloc(page, kPageSize, MEM_COMMIT, PAGE_READWRITE))
        return nullptr;
    ++chosen->PagesTaken;
    return page;
}

// "ntdll.dll+0x1A2B0": a function by its module and offset.
std::string PlaceText(std::uintptr_t function) {
    HMODULE module = nullptr;
    char path[MAX_PATH] = {};
    char offset[32] = {};
    if (!::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              reinterpret_cast<const char*>(function), &module) ||
        !::GetModuleFileNameA(module, path, MAX_PATH)) {
        std::snprintf(offset, sizeof offset, "0x%llx", static_cast<unsigned long long>(function));
        return offset;
    }
    const char* name = std::strrchr(path, '\\');
    std::snprintf(offset, sizeof offset, "+0x%llx", static_cast<unsigned long long>(function - Address(module)));
    return std::string(name ? name + 1 : path) + offset;
}

const THooked* FindHooked(std::uintptr_t function) {
    for (const THooked& hooked : *g_hooked) {
        // A module unloaded since is not read.
        if (hooked.Function == function && ReadableLength(hooked.PatchStart, hooked.Size) == hooked.Size &&
            std::memcmp(reinterpret_cast<const void*>(hooked.PatchStart), hooked.Bytes.data(), hooked.Size) == 0)
            return &hooked;
    }
    return nullptr;
}

// The function that `code` leads to through jump thunks; null when the thunks go in a circle or out of
// readable memory. A hook of this engine's own is a jump too: `hooked` is set where the way meets one.
std::uint8_t* FollowThunks(std::uint8_t* code, bool& hooked) {
    hooked = false;
    for (int depth = 0; code && depth < kThunkDepth; ++depth) {
        if (FindHooked(Address(code))) {
            hooked = true;
            return code;
        }
        const std::size_t readable = ReadableLength(Address(code), 16);
        const TThunk thunk = ReadThunk(kMachine, code, readable, Address(code));
        switch (thunk.Kind) {
            case TThunk::TKind::None: return code;
            case TThunk::TKind::Direct: code = reinterpret_cast<std::uint8_t*>(thunk.Destination); break;
            case TThunk::TKind::ThroughSlot:
                if (ReadableLength(thunk.Destination, sizeof(void*)) != sizeof(void*))
                    return nullptr;
                code = *reinterpret_cast<std::uint8_t* const*>(thunk.Destination);
                break;
        }
    }
    return nullptr;
}

#if defined(__x86_64__)
// The function in its module's exception directory: its own entry, where it has one (a leaf function
// has none), and where the next function starts.
struct TUnwindEntry {
    const RUNTIME_FUNCTION* Own = nullptr;
    std::uintptr_t ImageBase = 0;
    std::uintptr_t NextStart = 0;  // 0: not known (no module, or no function after it)
};

TUnwindEntry FindUnwindEntry(std::uintptr_t function) {
    TUnwindEntry found;
    DWORD64 imageBase = 0;
    found.Own = ::RtlLookupFunctionEntry(function, &imageBase, nullptr);
    found.ImageBase = imageBase;
    void* module = nullptr;
    if (!::RtlPcToFileHeader(reinterpret_cast<void*>(function), &module) || !module)
        return found;
    const std::uintptr_t base = Address(module);
    const auto* dos = static_cast<const IMAGE_DOS_HEADER*>(module);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE)
        return found;
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
    if (nt->Signature != IMAGE_NT_SIGNATURE || nt->OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC ||
        nt->OptionalHeader.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_EXCEPTION)
        return found;
    const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXCEPTION];
    if (directory.VirtualAddress == 0)
        return found;
    // Sorted by start, as the loader requires.
    const auto* table = reinterpret_cast<const RUNTIME_FUNCTION*>(base + directory.VirtualAddress);
    const auto* end = table + directory.Size / sizeof(RUNTIME_FUNCTION);
    const auto rva = static_cast<DWORD>(function - base);
    const auto* next = std::upper_bound(
        table, end, rva, [](DWORD value, const RUNTIME_FUNCTION& entry) { return value < entry.BeginAddress; });
    if (next != end)
        found.NextStart = base + next->BeginAddress;
    return found;
}
#endif

// The ids of this process's threads but the calling one, from the system's list of processes (read
// directly: a toolhelp snapshot reads the same list and copies it, three times the cost under Wine,
// and every program start that gets the probe pays it).
// Each process's threads follow its entry, as the system lays the list out.
static_assert(sizeof(SYSTEM_PROCESS_INFORMATION) == (sizeof(void*) == 8 ? 256 : 184), "the system's process entry");
static_assert(sizeof(SYSTEM_THREAD_INFORMATION) == (sizeof(void*) == 8 ? 80 : 64), "the system's thread entry");

// A program that the probe starts in, at its first import, often has no other thread yet: the system
// says so for one request, where its list of every process costs a millisecond under Wine, and a
// watched start installs hooks three times.
bool IsOnlyThread() {
    using TQueryInformationThread = LONG(NTAPI*)(HANDLE, ULONG, void*, ULONG, ULONG*);
    constexpr ULONG kThreadAmILastThread = 12;
    static const auto query = reinterpret_cast<TQueryInformationThread>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleA("ntdll.dll"), "NtQueryInformationThread")));
    ULONG last = 0;
    return query && query(::GetCurrentThread(), kThreadAmILastThread, &last, sizeof last, nullptr) >= 0 && last != 0;
}

std::vector<DWORD> OtherThreadIds() {
    if (IsOnlyThread())
        return {};
    using TQuerySystemInformation = LONG(NTAPI*)(ULONG, void*, ULONG, ULONG*);
    constexpr ULONG kSystemProcessInformation = 5;
    constexpr LONG kInfoLengthMismatch = static_cast<LONG>(0xC0000004);
    static const auto query = reinterpret_cast<TQuerySystemInformation>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleA("ntdll.dll"), "NtQuerySystemInformation")));
    std::vector<DWORD> ids;
    if (!query)
        return ids;
    std::vector<std::uint8_t> list(64 * 1024);
    LONG status = 0;
    for (int attempt = 0; attempt < 8; ++attempt) {
        ULONG needed = 0;
        status = query(kSystemProcessInformation, list.data(), static_cast<ULONG>(list.size()), &needed);
        if (status != kInfoLengthMismatch)
            break;
        list.resize(std::max<std::size_t>(list.size() * 2, needed + 16 * 1024));
    }
    if (status < 0)
        return ids;
    const auto self = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(::GetCurrentProcessId()));
    const DWORD selfThread = ::GetCurrentThreadId();
    for (std::size_t offset = 0; offset + sizeof(SYSTEM_PROCESS_INFORMATION) <= list.size();) {
        const auto* process = reinterpret_cast<const SYSTEM_PROCESS_INFORMATION*>(list.data() + offset);
        if (process->UniqueProcessId == self) {
            const auto* threads = reinterpret_cast<const SYSTEM_THREAD_INFORMATION*>(process + 1);
            for (ULONG i = 0; i < process->NumberOfThreads &&
                              reinterpret_cast<const std::uint8_t*>(threads + i + 1) <= list.data() + list.size();
                 ++i) {
                const auto id = static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(threads[i].ClientId.UniqueThread));
                if (id != selfThread)
                    ids.push_back(id);
            }
            break;
        }
        if (process->NextEntryOffset == 0)
            break;
        offset += process->NextEntryOffset;
    }
    return ids;
}

// The process's other threads, suspended for the life of the object. Everything it needs is allocated
// before the first thread stops: a stopped thread may hold the heap's lock.
class TOtherThreadsStopped {
public:
    TOtherThreadsStopped() {
        for (const DWORD id : OtherThreadIds()) {
            TUniqueKernelHandle thread(::OpenThread(
                THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_SET_CONTEXT | THREAD_QUERY_LIMITED_INFORMATION,
                FALSE, id));
            if (thread)
                threads_.push_back({std::move(thread), false, false, 0});
        }
        contexts_.resize(threads_.size());
        for (std::size_t i = 0; i < threads_.size(); ++i) {
            TThread& thread = threads_[i];
            thread.Stopped = ::SuspendThread(thread.Handle.Get()) != static_cast<DWORD>(-1);
            // Reading the context waits until the thread has really stopped.
            contexts_[i].ContextFlags = CONTEXT_CONTROL;
            if (thread.Stopped && !::GetThreadContext(thread.Handle.Get(), &contexts_[i]))
                contexts_[i].ContextFlags = 0;
            if (thread.Stopped)
                thread.StackBase = StackBaseOf(thread.Handle.Get());
        }
    }
    // Every thread goes on before any handle is closed (with threads_).
    ~TOtherThreadsStopped() {
        for (std::size_t i = 0; i < threads_.size(); ++i) {
            if (threads_[i].Moved)
                ::SetThreadContext(threads_[i].Handle.Get(), &contexts_[i]);
            if (threads_[i].Stopped)
                ::ResumeThread(threads_[i].Handle.Get());
        }
    }
    TOtherThreadsStopped(const TOtherThreadsStopped&) = delete;
    TOtherThreadsStopped& operator=(const TOtherThreadsStopped&) = delete;

    // A thread stopped on a moved instruction (past the first, where the new jump starts) goes on at
    // its copy in the trampoline.
    void MoveOut(std::uintptr_t entry, const std::vector<std::pair<std::size_t, std::size_t>>& offsets,
                 std::uintptr_t trampoline) {
        for (std::size_t i = 0; i < threads_.size(); ++i) {
            if (contexts_[i].ContextFlags == 0)
                continue;
#if defined(__x86_64__)
            DWORD64& ip = contexts_[i].Rip;
#else
            DWORD& ip = contexts_[i].Eip;
#endif
            for (const auto& [from, to] : offsets) {
                if (from != 0 && ip == entry + from) {
                    ip = static_cast<std::remove_reference_t<decltype(ip)>>(trampoline + to);
                    threads_[i].Moved = true;
                }
            }
        }
    }

    // Whether a stopped thread's stack holds one of `returns` (return addresses into moved bytes). Read
    // word by word rather than walked with the unwind data: looking a function's entry up may wait on
    // a lock that a stopped thread holds. A stale copy of such an address counts too; it only delays.
    bool StackHolds(const std::vector<std::uintptr_t>& returns) const {
        if (returns.empty())
            return false;
        for (std::size_t i = 0; i < threads_.size(); ++i) {
            if (contexts_[i].ContextFlags == 0 || threads_[i].StackBase == 0)
                continue;
#if defined(__x86_64__)
            const std::uintptr_t sp = contexts_[i].Rsp;
#else
            const std::uintptr_t sp = contexts_[i].Esp;
#endif
            const std::uintptr_t base = threads_[i].StackBase;
            if (sp >= base || base - sp > kLongestStackScan)
                continue;
            const std::uintptr_t start = sp & ~(sizeof(std::uintptr_t) - 1);
            if (ReadableLength(start, base - start) != base - start)
                continue;
            for (auto at = reinterpret_cast<const std::uintptr_t*>(start);
                 at < reinterpret_cast<const std::uintptr_t*>(base); ++at) {
                if (std::find(returns.begin(), returns.end(), *at) != returns.end())
                    return true;
            }
        }
        return false;
    }

private:
    static constexpr std::uintptr_t kLongestStackScan = 16u << 20;

    // The top of a thread's stack, from its TEB.
    static std::uintptr_t StackBaseOf(HANDLE thread) {
        struct TBasicInformation {
            LONG ExitStatus;
            NT_TIB* Teb;
            CLIENT_ID ClientId;
            ULONG_PTR AffinityMask;
            LONG Priority;
            LONG BasePriority;
        };
        using TQueryInformationThread = LONG(NTAPI*)(HANDLE, ULONG, void*, ULONG, ULONG*);
        static const auto query = reinterpret_cast<TQueryInformationThread>(
            reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleA("ntdll.dll"), "NtQueryInformationThread")));
        TBasicInformation information{};
        if (!query || query(thread, 0, &information, sizeof information, nullptr) < 0 || !information.Teb ||
            ReadableLength(Address(information.Teb), sizeof(NT_TIB)) != sizeof(NT_TIB))
            return 0;
        return Address(information.Teb->StackBase);
    }

    struct TThread {
        TUniqueKernelHandle Handle;
        bool Stopped;
        bool Moved;
        std::uintptr_t StackBase;
    };
    std::vector<TThread> threads_;
    std::vector<CONTEXT> contexts_;
};

void InitializeOnce() {
    if (!g_hooked) {
        g_hooked = new std::vector<THooked>;
        g_regions = new std::vector<TRegion>;
    }
}

}  // namespace

struct THookTransaction::TPlanned {
    std::uintptr_t Function;    // after the thunks
    std::uintptr_t PatchStart;  // where the new bytes go: the function, or the padding before it
    std::array<std::uint8_t, kLongestPatch + 32> Bytes;
    std::size_t Size;
    // When the patch is one aligned store: its offset from PatchStart and its width (2 or 8); 0 otherwise.
    std::size_t StoreOffset;
    std::size_t StoreWidth;
    void** Original;
    void* OriginalValue;
    std::uintptr_t Trampoline;
    std::vector<std::pair<std::size_t, std::size_t>> Offsets;
    std::vector<std::uintptr_t> Returns;  // where moved calls return to inside the patch
#if defined(__x86_64__)
    // The trampoline's unwind entry, relative to its page (UnwindPage 0: none).
    std::uintptr_t UnwindPage;
    RUNTIME_FUNCTION Unwind;
#endif
};

THookTransaction::THookTransaction()
    : planned_(std::make_unique<std::vector<TPlanned>>()), engineLock_(g_lock, TLockMode::Exclusive) {
    InitializeOnce();
}

THookTransaction::~THookTransaction() = default;

namespace {

using TPages = std::vector<std::pair<std::uint8_t*, std::size_t>>;

std::size_t SlotSize(std::size_t size) {
    return (size + 15) & ~std::size_t{15};
}

// `size` bytes of a trampoline page of this transaction inside `window`, or of a fresh one.
std::uint8_t* TakeSlot(TPages& pages, std::uintptr_t around, const TWindow& window, std::size_t size) {
    size = SlotSize(size);
    for (auto& [page, used] : pages) {
        if (used + size <= kPageSize && window.Holds(Address(page))) {
            std::uint8_t* slot = page + used;
            used += size;
            return slot;
        }
    }
    std::uint8_t* page = CommitPage(around, window);
    if (!page)
        return nullptr;
    std::memset(page, 0xCC, kPageSize);
    pages.emplace_back(page, size);
    return page;
}

// A slot that could not be used goes back to its page, to be taken by the next trampoline.
void GiveBack(TPages& pages, std::uint8_t* slot, std::size_t size) {
    size = SlotSize(size);
    for (auto& [page, used] : pages) {
        if (slot >= page && slot < page + kPageSize && page + used == slot + size) {
            std::memset(slot, 0xCC, size);
            used -= size;
        }
    }
}

}  // namespace

THookResult THookTransaction::Add(void* target, void* detour, void** original, std::string* why) {
    if (!target || committed_)
        return THookResult::NotFound;
    bool hooked = false;
    auto* code = FollowThunks(static_cast<std::uint8_t*>(target), hooked);
    if (hooked)
        return THookResult::AlreadyHooked;
    if (!code) {
        if (why)
            *why = "its jumps lead nowhere readable (" + FirstBytesText(target, 8) + ")";
        return THookResult::Refused;
    }
    const std::uintptr_t function = Address(code);
    for (const TPlanned& planned : *planned_) {
        if (planned.Function == function)
            return THookResult::AlreadyHooked;
    }

    TPlanned planned{};
    planned.Function = function;
    planned.Original = original;
    const std::size_t after = ReadableLength(function, kEntryScanSize);
    const std::size_t before = ReadableBefore(function, kPaddedNopPaddingSize);
    switch (HotPatchForm(kMachine, code, before, after)) {
        case THotPatch::ShortJumpBack: {
            const auto bytes = EncodeShortJumpBackHook(static_cast<std::uint32_t>(function),
                                                       static_cast<std::uint32_t>(Address(detour)));
            planned.PatchStart = function - kHotPatchPaddingSize;
            std::memcpy(planned.Bytes.data(), bytes.data(), bytes.size());
            planned.Size = bytes.size();
            planned.StoreOffset = kHotPatchPaddingSize;
            planned.StoreWidth = function % 2 == 0 ? 2 : 0;
            planned.OriginalValue = code + 2;  // past the no-op the function is whole
            planned_->push_back(planned);
            return THookResult::Hooked;
        }
        case THotPatch::PaddedNop: {
            const auto bytes = EncodePaddedEntryHook(Address(detour));
            planned.PatchStart = function - kPaddedNopPaddingSize;
            std::memcpy(planned.Bytes.data(), bytes.data(), bytes.size());
            planned.Size = bytes.size();
            planned.StoreOffset = kPaddedNopPaddingSize;
            planned.StoreWidth = function % 8 == 0 ? 8 : 0;
            planned.OriginalValue = code + kPaddedNopSize;
            planned_->push_back(planned);
            return THookResult::Hooked;
        }
        case THotPatch::None: break;
    }

    // On x86-64 the function jumps with rel32 to a relay beside the trampoline, which reaches the hook
    // wherever it is; with nothing free within reach, an absolute jump in the function itself.
    const bool x64 = kMachine == TMachine::X64;
    TFunctionBounds bounds;
    const std::uint8_t* unwind = nullptr;  // the function's own unwind information
    std::size_t unwindSize = 0;
    [[maybe_unused]] std::size_t entryOffset = 0;
#if defined(__x86_64__)
    const TUnwindEntry entry = FindUnwindEntry(function);
    if (entry.NextStart > function)
        bounds.NextStart = entry.NextStart - function;
    if (entry.Own && (entry.Own->UnwindData & 1) == 0) {
        unwind = reinterpret_cast<const std::uint8_t*>(entry.ImageBase + entry.Own->UnwindData);
        unwindSize = 4 + 2 * std::size_t{unwind[2]};
        entryOffset = function - (entry.ImageBase + entry.Own->BeginAddress);
    }
#endif
    const auto refuse = [&](const std::string& detail, TEntryRefusal refusal, const char* where) {
        if (why)
            *why = detail + ": " + EntryRefusalText(refusal) + where + " (" + FirstBytesText(code, 8) + ")";
        return refusal == TEntryRefusal::Unreadable ? THookResult::NotFound : THookResult::Refused;
    };
    std::size_t patchSize = kRelativeJumpSize;
    TEntryPlan plan = PlanEntry(kMachine, code, after, function, patchSize, bounds);
    if (plan.Refusal != TEntryRefusal::None)
        return refuse(plan.Detail, plan.Refusal, "");
    const std::size_t relaySize = x64 ? kAbsoluteJumpSize : 0;
    const std::size_t unwindRoom = unwind ? unwindSize + 8 : 0;
    std::uint8_t* slot = nullptr;
    std::uintptr_t trampolineAt = 0;
    TTrampoline trampoline;
    // A slot inside `window`, and the trampoline built there; a slot it cannot use goes back.
    const auto place = [&](const TWindow& window, std::size_t relay) {
        const std::size_t size = relay + TrampolineSizeBound(plan) + unwindRoom;
        slot = TakeSlot(pages_, function, window, size);
        if (!slot)
            return false;
        trampolineAt = Address(slot) + relay;
        trampoline = BuildTrampoline(kMachine, plan, code, function, trampolineAt);
        if (trampoline.Refusal == TEntryRefusal::None)
            return true;
        GiveBack(pages_, slot, size);
        slot = nullptr;
        return false;
    };
    // Within reach of what the moved operands refer to as well, so that they need no rewriting.
    const auto operandsWindow = [&](TWindow window) {
        for (const TMovedInstruction& moved : plan.Moved) {
            if (moved.Kind == TMovedInstruction::TKind::RipRelative)
                window.Reach(moved.Target);
        }
        return window;
    };
    bool placed = false;
    if (x64) {
        TWindow nearby;
        nearby.Reach(function);
        const TWindow both = operandsWindow(nearby);
        placed = place(both, relaySize) ||
                 (both.Lowest != nearby.Lowest || both.Highest != nearby.Highest ? place(nearby, relaySize) : false);
        if (!placed) {
            patchSize = kAbsoluteJumpSize;
            plan = PlanEntry(kMachine, code, after, function, patchSize, bounds);
            if (plan.Refusal != TEntryRefusal::None)
                return refuse(plan.Detail, plan.Refusal, " for an absolute jump, with no memory free nearby");
            const TWindow operands = operandsWindow(TWindow{});
            placed = (!operands.Any && place(operands, 0)) || place(TWindow{}, 0);
            if (!placed && trampoline.Refusal != TEntryRefusal::None)
                return refuse(trampoline.Detail, trampoline.Refusal,
                              " for an absolute jump, with no memory free nearby");
        }
    } else {
        placed = place(TWindow{}, 0);
    }
    if (!placed) {
        if (trampoline.Refusal != TEntryRefusal::None)
            return refuse(trampoline.Detail, trampoline.Refusal, "");
        return THookResult::NoMemory;
    }
    // The page is not executable yet: nothing runs these bytes before Commit.
    std::memcpy(reinterpret_cast<void*>(trampolineAt), trampoline.Code.data(), trampoline.Code.size());
#if defined(__x86_64__)
    // Unwinding through the trampoline as through the function: registered at Commit.
    planned.UnwindPage = 0;
    if (unwind) {
        const std::vector<std::uint8_t> info = TrampolineUnwindInfo(unwind, unwindSize, entryOffset, plan, trampoline);
        const std::uintptr_t infoAt = (trampolineAt + trampoline.Code.size() + 3) & ~std::uintptr_t{3};
        if (!info.empty() && infoAt + info.size() <= trampolineAt + TrampolineSizeBound(plan) + unwindRoom) {
            std::memcpy(reinterpret_cast<void*>(infoAt), info.data(), info.size());
            planned.UnwindPage = AlignDown(trampolineAt, kPageSize);
            planned.Unwind.BeginAddress = static_cast<DWORD>(trampolineAt - planned.UnwindPage);
            planned.Unwind.EndAddress = static_cast<DWORD>(trampolineAt + trampoline.Code.size() - planned.UnwindPage);
            planned.Unwind.UnwindData = static_cast<DWORD>(infoAt - planned.UnwindPage);
        }
    }
#endif

    planned.PatchStart = function;
    planned.Size = plan.Covered;
    std::memset(planned.Bytes.data(), 0xCC, planned.Size);  // never reached: the jump skips them
    if (patchSize == kAbsoluteJumpSize) {
        const auto jump = EncodeAbsoluteJump(Address(detour));
        std::memcpy(planned.Bytes.data(), jump.data(), jump.size());
    } else if (x64) {
        const auto relay = EncodeAbsoluteJump(Address(detour));
        std::memcpy(slot, relay.data(), relay.size());
        const auto jump = EncodeRelativeJump(function, Address(slot));
        std::memcpy(planned.Bytes.data(), jump.data(), jump.size());
    } else {
        const auto jump = EncodeRelativeJump(function, Address(detour));
        std::memcpy(planned.Bytes.data(), jump.data(), jump.size());
    }
    planned.OriginalValue = reinterpret_cast<void*>(trampolineAt);
    planned.Trampoline = trampolineAt;
    planned.Offsets = std::move(trampoline.Offsets);
    for (const TMovedInstruction& moved : plan.Moved) {
        if (moved.IsCall && moved.Offset + moved.Length < plan.Covered)
            planned.Returns.push_back(function + moved.Offset + moved.Length);
    }
    planned_->push_back(std::move(planned));
    return THookResult::Hooked;
}

THookResult THookTransaction::Add(const char* module, const char* function, void* detour, void** original,
                                  std::string* why) {
    HMODULE handle = ::GetModuleHandleA(module);
    if (!handle)
        return THookResult::NotFound;
    return Add(reinterpret_cast<void*>(::GetProcAddress(handle, function)), detour, original, why);
}

THookResult THookTransaction::Commit(std::string* why) {
    if (committed_)
        return THookResult::Hooked;
    committed_ = true;
#if defined(__x86_64__)
    for (const auto& [page, used] : pages_) {
        std::vector<RUNTIME_FUNCTION> entries;
        for (const TPlanned& planned : *planned_) {
            if (planned.UnwindPage == Address(page))
                entries.push_back(planned.Unwind);
        }
        if (entries.empty())
            continue;
        std::sort(entries.begin(), entries.end(),
                  [](const RUNTIME_FUNCTION& a, const RUNTIME_FUNCTION& b) { return a.BeginAddress < b.BeginAddress; });
        // The system keeps the table for as long as the trampolines live: the life of the process.
        auto* table = new RUNTIME_FUNCTION[entries.size()];
        std::copy(entries.begin(), entries.end(), table);
        ::RtlAddFunctionTable(table, static_cast<DWORD>(entries.size()), Address(page));
    }
#endif
    for (const auto& [page, used] : pages_) {
        DWORD oldProtect = 0;
        if (!::VirtualProtect(page, kPageSize, PAGE_EXECUTE_READ, &oldProtect))
            return THookResult::NotWritable;
        ::FlushInstructionCache(::GetCurrentProcess(), page, kPageSize);
    }
    g_hooked->reserve(g_hooked->size() + planned_->size());

    const bool oneStoreEach = std::all_of(planned_->begin(), planned_->end(),
                                          [](const TPlanned& planned) { return planned.StoreWidth != 0; });
    THookResult result = THookResult::Hooked;
    {
        std::optional<TOtherThreadsStopped> stopped;  // none when every patch is one store
        if (!oneStoreEach) {
            stopped.emplace();
            // A thread inside a moved call's callee: let it go on for a moment, a few times, and then
            // leave alone the functions it would still return into.
            const auto anyHeld = [&] {
                return std::any_of(planned_->begin(), planned_->end(),
                                   [&](const TPlanned& planned) { return stopped->StackHolds(planned.Returns); });
            };
            for (int turn = 0; turn < kReturnWaitTurns && anyHeld(); ++turn) {
                stopped.reset();
                ::Sleep(1);
                stopped.emplace();
            }
        }
        // From here on until the threads go on: no allocation, no call that a hook may lead through.
        for (TPlanned& planned : *planned_) {
            auto* start = reinterpret_cast<std::uint8_t*>(planned.PatchStart);
            if (stopped && stopped->StackHolds(planned.Returns)) {
                if (result == THookResult::Hooked)
                    result = THookResult::ThreadInside;
                planned.Size = 0;
                planned.StoreWidth = 0;
                continue;
            }
            DWORD oldProtect = 0;
            if (!::VirtualProtect(start, planned.Size, PAGE_EXECUTE_READWRITE, &oldProtect)) {
                result = THookResult::NotWritable;
                planned.Size = 0;
                continue;
            }
            // The way to the real function is ready before the first caller can take the jump.
            *planned.Original = planned.OriginalValue;
            if (planned.StoreWidth != 0) {
                // The bytes before the store are not run by anyone; the store switches callers at once.
                std::memcpy(start, planned.Bytes.data(), planned.StoreOffset);
                std::uint8_t* store = start + planned.StoreOffset;
                if (planned.StoreWidth == 2) {
                    std::uint16_t value = 0;
                    std::memcpy(&value, planned.Bytes.data() + planned.StoreOffset, sizeof value);
                    __atomic_store_n(reinterpret_cast<std::uint16_t*>(store), value, __ATOMIC_SEQ_CST);
                } else {
                    std::uint64_t value = 0;
                    std::memcpy(&value, planned.Bytes.data() + planned.StoreOffset, sizeof value);
                    __atomic_store_n(reinterpret_cast<std::uint64_t*>(store), value, __ATOMIC_SEQ_CST);
                }
            } else {
                std::memcpy(start, planned.Bytes.data(), planned.Size);
                if (stopped)
                    stopped->MoveOut(planned.Function, planned.Offsets, planned.Trampoline);
            }
            ::VirtualProtect(start, planned.Size, oldProtect, &oldProtect);
            ::FlushInstructionCache(::GetCurrentProcess(), start, planned.Size);
        }
    }
    for (const TPlanned& planned : *planned_) {
        if (planned.Size == 0) {
            if (why)
                *why += std::string(why->empty() ? "" : "; ") + "left as it was: " + PlaceText(planned.Function);
            continue;
        }
        THooked hooked{planned.Function, planned.PatchStart, {}, std::min(planned.Size, kLongestPatch)};
        std::memcpy(hooked.Bytes.data(), planned.Bytes.data(), hooked.Size);
        g_hooked->push_back(hooked);
    }
    return result;
}

THookResult InstallHook(void* target, void* detour, void** original, std::string* why) {
    THookTransaction transaction;
    const THookResult planned = transaction.Add(target, detour, original, why);
    if (planned != THookResult::Hooked)
        return planned;
    return transaction.Commit();
}

THookResult InstallHook(const char* module, const char* function, void* detour, void** original, std::string* why) {
    THookTransaction transaction;
    const THookResult planned = transaction.Add(module, function, detour, original, why);
    if (planned != THookResult::Hooked)
        return planned;
    return transaction.Commit();
}

std::string FirstBytesText(const void* code, std::size_t count) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string text;
    const auto* bytes = static_cast<const std::uint8_t*>(code);
    count = bytes ? ReadableLength(Address(bytes), count) : 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (i)
            text += ' ';
        text += kHex[bytes[i] >> 4];
        text += kHex[bytes[i] & 0xF];
    }
    return text;
}

const char* HookResultText(THookResult result) {
    switch (result) {
        case THookResult::Hooked: return "hooked";
        case THookResult::NotFound: return "not found";
        case THookResult::Refused: return "its first instructions cannot be moved";
        case THookResult::AlreadyHooked: return "hooked already";
        case THookResult::NoMemory: return "no memory for its trampoline";
        case THookResult::NotWritable: return "its code could not be made writable";
        case THookResult::ThreadInside: return "a thread kept returning into its first bytes";
    }
    return "?";
}

}  // namespace tamo::probe
