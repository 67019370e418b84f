// Object creation, code 11: the three ways to create an object from its class identifier, which live in
// combase.dll (ole32's exports only forward there), and the class factory that a program takes from an
// in-process server's DllGetClassObject itself, without COM.
#include <objbase.h>
#include <psapi.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "HookEngine.h"

#include "HookSeal.h"
#include "Hooks.h"
#include "ProbeCall.h"
#include "ProgramMemory.h"
#include "tamo/ProbeText.h"
#include "tamo/base/Lock.h"

namespace tamo::probe {
namespace {

decltype(&::CoGetClassObject) RealCoGetClassObject;
decltype(&::CoCreateInstance) RealCoCreateInstance;
decltype(&::CoCreateInstanceEx) RealCoCreateInstanceEx;

std::string ClassOf(REFCLSID clsid) {
    std::uint8_t bytes[16];
    std::memcpy(bytes, &clsid, sizeof bytes);
    return ClassIdText(bytes);
}

// The class that a COM creation call was asked for, while its real call runs on this thread: a server
// asked for another class meanwhile (TreatAs, or any other redirection in the registration) is asked
// about as it is, not passed as part of the call that was allowed.
DWORD g_creationSlot = TLS_OUT_OF_INDEXES;

class TCreationScope {
public:
    explicit TCreationScope(const TProbeCall& call, const CLSID& clsid)
        : set_(call.Watched() && g_creationSlot != TLS_OUT_OF_INDEXES) {
        if (set_)
            ::TlsSetValue(g_creationSlot, const_cast<CLSID*>(&clsid));
    }
    ~TCreationScope() {
        if (set_)
            ::TlsSetValue(g_creationSlot, nullptr);
    }
    TCreationScope(const TCreationScope&) = delete;
    TCreationScope& operator=(const TCreationScope&) = delete;

    static const CLSID* Current() {
        return g_creationSlot == TLS_OUT_OF_INDEXES ? nullptr
                                                    : static_cast<const CLSID*>(::TlsGetValue(g_creationSlot));
    }

private:
    bool set_;
};

// Before the probe acts on a creation it checks that its hooks are still in place: a program that has
// written over one is refused every creation from then on.
bool HooksIntact() {
    return HookSealHolds();
}

// The class that the program names, read as the system reads it; false when it cannot be read, and the
// real call then gives the program the system's own answer. The reference may be null or anything else:
// the compiler is not to take it for a valid one.
bool ReadClass(REFCLSID clsid, CLSID& read) {
    const void* address = &clsid;
    asm("" : "+r"(address));
    return ReadValue(address, read) == TArgumentRead::Read;
}

bool AllowsCreation(TProbeCall& call, const CLSID& clsid) {
    if (call.Watched() && !HooksIntact())
        return false;
    return call.Allows(ecCreateObject, 0, [&] { return ClassOf(clsid); });
}

// The server information as the headers spell it (LPVOID), passed on as it came.
HRESULT WINAPI HookCoGetClassObject(REFCLSID clsid, DWORD context, LPVOID server, REFIID iid, void** object) {
    TProbeCall call;
    CLSID asked{};
    if (!ReadClass(clsid, asked))
        return RealCoGetClassObject(clsid, context, server, iid, object);
    if (!AllowsCreation(call, asked)) {
        if (object)
            *object = nullptr;
        return E_ACCESSDENIED;
    }
    const TCreationScope scope(call, asked);
    return RealCoGetClassObject(clsid, context, server, iid, object);
}

HRESULT WINAPI HookCoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** object) {
    TProbeCall call;
    CLSID asked{};
    if (!ReadClass(clsid, asked))
        return RealCoCreateInstance(clsid, outer, context, iid, object);
    if (!AllowsCreation(call, asked)) {
        if (object)
            *object = nullptr;
        return E_ACCESSDENIED;
    }
    const TCreationScope scope(call, asked);
    return RealCoCreateInstance(clsid, outer, context, iid, object);
}

HRESULT WINAPI HookCoCreateInstanceEx(REFCLSID clsid, IUnknown* outer, DWORD context, COSERVERINFO* server, DWORD count,
                                      MULTI_QI* results) {
    TProbeCall call;
    CLSID asked{};
    if (!ReadClass(clsid, asked))
        return RealCoCreateInstanceEx(clsid, outer, context, server, count, results);
    if (!AllowsCreation(call, asked)) {
        for (DWORD i = 0; results && i < count; ++i) {
            results[i].pItf = nullptr;
            results[i].hr = E_ACCESSDENIED;
        }
        return E_ACCESSDENIED;
    }
    const TCreationScope scope(call, asked);
    return RealCoCreateInstanceEx(clsid, outer, context, server, count, results);
}

// ---- The class factories of in-process servers. ----

using TDllGetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);

// One per hooked server, for as many servers as the program loads; never freed, like the hooks.
struct TServer {
    HMODULE Module;
    const std::uint8_t* Export;
    TDllGetClassObject Real;
};

std::vector<TServer*>* g_servers;  // guarded by g_serversLock
CRITICAL_SECTION g_serversLock;
bool g_serversReady = false;

HRESULT STDAPICALLTYPE ServerGetClassObject(TServer* server, REFCLSID clsid, REFIID iid, void** object) {
    TProbeCall call;
    bool allowed = true;
    CLSID made{};
    if (!ReadClass(clsid, made)) {
        // the server's own answer to a class that cannot be read
    } else if (call.Watched()) {
        allowed = AllowsCreation(call, made);
    } else if (const CLSID* asked = TCreationScope::Current(); asked && !::IsEqualCLSID(*asked, made)) {
        // Inside a creation that was allowed for another class: the class that the server really makes.
        allowed = HooksIntact() && call.AllowsInside(ecCreateObject, 0, [&] { return ClassOf(made); });
    }
    if (!allowed) {
        if (object)
            *object = nullptr;
        return E_ACCESSDENIED;
    }
    return server->Real(clsid, iid, object);
}

// A detour of its own for each server: a few bytes of code that put the server's record before the
// arguments and go on to ServerGetClassObject. Written into pages of their own, made executable (and
// no longer writable) once written.
class TServerThunks {
public:
    void* Make(TServer* server) {
#if defined(__x86_64__)
        // mov r9, r8; mov r8, rdx; mov rdx, rcx; mov rcx, server; mov rax, target; jmp rax
        std::uint8_t code[kSize] = {0x4D, 0x89, 0xC1, 0x49, 0x89, 0xD0, 0x48, 0x89, 0xCA, 0x48, 0xB9};
        const auto record = reinterpret_cast<std::uint64_t>(server);
        const auto target = reinterpret_cast<std::uint64_t>(&ServerGetClassObject);
        std::memcpy(code + 11, &record, 8);
        code[19] = 0x48;
        code[20] = 0xB8;
        std::memcpy(code + 21, &target, 8);
        code[29] = 0xFF;
        code[30] = 0xE0;
        std::uint8_t* at = Take();
        if (!at)
            return nullptr;
#else
        // pop ecx; push server; push ecx; jmp target: the record becomes the first argument, and the
        // stdcall target removes it with the caller's three.
        std::uint8_t code[kSize] = {0x59, 0x68};
        const auto record = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(server));
        std::memcpy(code + 2, &record, 4);
        code[6] = 0x51;
        code[7] = 0xE9;
        std::uint8_t* at = Take();
        if (!at)
            return nullptr;
        const auto relative = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&ServerGetClassObject) -
                                                         (reinterpret_cast<std::uintptr_t>(at) + 12));
        std::memcpy(code + 8, &relative, 4);
#endif
        return Write(at, code);
    }

private:
    static constexpr std::size_t kSize = 32;
    static constexpr std::size_t kPage = 4096;

    std::uint8_t* Take() {
        if (!page_ || used_ + kSize > kPage) {
            page_ =
                static_cast<std::uint8_t*>(::VirtualAlloc(nullptr, kPage, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READ));
            used_ = 0;
            if (!page_)
                return nullptr;
        }
        std::uint8_t* at = page_ + used_;
        used_ += kSize;
        return at;
    }

    void* Write(std::uint8_t* at, const std::uint8_t (&code)[kSize]) {
        DWORD old = 0;
        if (!::VirtualProtect(page_, kPage, PAGE_READWRITE, &old))
            return nullptr;
        std::memcpy(at, code, kSize);
        ::VirtualProtect(page_, kPage, PAGE_EXECUTE_READ, &old);
        ::FlushInstructionCache(::GetCurrentProcess(), at, kSize);
        return at;
    }

    std::uint8_t* page_ = nullptr;
    std::size_t used_ = 0;
};

TServerThunks* g_thunks;  // guarded by g_serversLock

// A server whose factory export cannot be hooked is named as the probe names the functions it could
// not hook at the start.
void SayServerNotWatched(HMODULE module, THookResult result, const std::string& why) {
    char path[MAX_PATH] = {};
    if (!::GetModuleFileNameA(module, path, sizeof path))
        path[0] = 0;
    const char* name = std::strrchr(path, '\\');
    const std::string missing = std::string(name ? name + 1 : path) + "!DllGetClassObject (" + HookResultText(result) +
                                (why.empty() ? "" : ": " + why) + ")";
    SayNotWatched(missing);
    TellMonitor("not watched: " + missing);
}

// Hooks the DllGetClassObject of each of `modules` that exports one and is not hooked yet, in one
// transaction: one whose patches are not one store each lists the process's threads and stops them,
// and a program has several servers loaded by the time watching starts.
void HookClassFactories(const HMODULE* modules, DWORD count) {
    struct TPlannedServer {
        HMODULE Module;
        const std::uint8_t* Export;
        TServer* Server;
        void* Original;
    };
    std::vector<TPlannedServer> planned;
    planned.reserve(count);  // Add keeps the address of each Original until Commit
    for (DWORD i = 0; i < count; ++i) {
        const auto* code =
            reinterpret_cast<const std::uint8_t*>(::GetProcAddress(modules[i], "DllGetClassObject"));  // no system call
        if (code)
            planned.push_back({modules[i], code, nullptr, nullptr});
    }
    if (planned.empty())
        return;
    TCriticalSectionLock lock(g_serversLock);
    {
        THookTransaction transaction;
        for (TPlannedServer& each : planned) {
            const bool hookedBefore = std::any_of(g_servers->begin(), g_servers->end(), [&](const TServer* server) {
                // A module loaded again at the same place has its own code again, not the hook's jump.
                return server->Module == each.Module && server->Export == each.Export && HookSealHoldsAt(each.Export);
            });
            if (hookedBefore)
                continue;
            each.Server = new TServer{each.Module, each.Export, nullptr};
            void* detour = g_thunks->Make(each.Server);
            std::string why;
            const THookResult result =
                detour ? transaction.Add(const_cast<std::uint8_t*>(each.Export), detour, &each.Original, &why)
                       : THookResult::NoMemory;
            if (result != THookResult::Hooked) {
                delete each.Server;
                each.Server = nullptr;
                // An export that leads to a server hooked already is watched through that one.
                if (result != THookResult::AlreadyHooked)
                    SayServerNotWatched(each.Module, result, why);
            }
        }
        const THookResult written = transaction.Commit();
        for (const TPlannedServer& each : planned)
            if (each.Server && !each.Original)
                SayServerNotWatched(each.Module, written, {});
    }
    for (const TPlannedServer& each : planned) {
        if (!each.Server)
            continue;
        if (!each.Original) {
            delete each.Server;
            continue;
        }
        each.Server->Real = reinterpret_cast<TDllGetClassObject>(each.Original);
        g_servers->push_back(each.Server);
        char path[MAX_PATH] = {};
        ::GetModuleFileNameA(each.Module, path, MAX_PATH);
        SealHook(each.Export, each.Module, std::string("DllGetClassObject of ") + path);
    }
}

}  // namespace

void WatchClassFactories(HMODULE module) {
    if (g_serversReady && module)
        HookClassFactories(&module, 1);
}

void WatchLoadedClassFactories() {
    if (!g_serversReady)
        return;
    HMODULE modules[512];
    DWORD bytes = 0;
    if (::EnumProcessModules(::GetCurrentProcess(), modules, sizeof modules, &bytes))
        HookClassFactories(modules, std::min<DWORD>(bytes / sizeof(HMODULE), 512));
}

TAMO_BIND_DETOURS(Com)

void PrepareComHooks() {
    ::InitializeCriticalSection(&g_serversLock);
    g_servers = new std::vector<TServer*>;
    g_thunks = new TServerThunks;
    g_creationSlot = ::TlsAlloc();
    WatchUnloadedModules();  // COM frees servers and loads them again, often at the same place
    g_serversReady = true;
}

}  // namespace tamo::probe
