// probe_hostile: calls every hooked system call that reads a structure of its caller's with arguments
// that cannot be read (0xDEADBEEF, a name whose buffer runs into a page that cannot be read, a null
// buffer with a length) and prints one line per case, "function case status", then "done". Run plain
// and watched, the lines must be the same: the probe reads what the system reads and no more, and what
// the system fails it leaves to the system.
//   probe_hostile broadcast   instead broadcasts system, private and registered messages from a window of
//                             its own, posted and sent, to HWND_BROADCAST and HWND_TOPMOST, and prints
//                             "message form result answer received" per case, then "done": a private
//                             message so addressed reaches no window.
//   probe_hostile child-gone  instead starts itself (probe_hostile end), waits for its end, closes its
//                             handles and prints "child gone" once the child's id no longer opens (within
//                             5 s), else "child kept".
#include <windows.h>
#include <winternl.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

using TNtCreateFile = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, PLARGE_INTEGER,
                                       ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
using TNtOpenFile = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, ULONG, ULONG);
using TNtAttributes = NTSTATUS(NTAPI*)(POBJECT_ATTRIBUTES, PVOID);
using TNtDeleteFile = NTSTATUS(NTAPI*)(POBJECT_ATTRIBUTES);
using TNtSetInformationFile = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, int);
using TNtQueryDirectoryFile = NTSTATUS(NTAPI*)(HANDLE, HANDLE, PVOID, PVOID, PIO_STATUS_BLOCK, PVOID, ULONG, int,
                                               BOOLEAN, PUNICODE_STRING, BOOLEAN);
using TNtCreateSection = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PLARGE_INTEGER, ULONG, ULONG,
                                          HANDLE);
using TNtOpenObject = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES);
using TNtCreateNamedPipeFile = NTSTATUS(NTAPI*)(PHANDLE, ULONG, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, ULONG, ULONG,
                                                ULONG, ULONG, ULONG, ULONG, ULONG, ULONG, ULONG, PLARGE_INTEGER);
using TNtCreateKey = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, ULONG, PUNICODE_STRING, ULONG, PULONG);
using TNtOpenKeyEx = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, ULONG);
using TNtSetValueKey = NTSTATUS(NTAPI*)(HANDLE, PUNICODE_STRING, ULONG, ULONG, PVOID, ULONG);
using TNtQueryValueKey = NTSTATUS(NTAPI*)(HANDLE, PUNICODE_STRING, int, PVOID, ULONG, PULONG);
using TNtDeleteValueKey = NTSTATUS(NTAPI*)(HANDLE, PUNICODE_STRING);
using TNtRenameKey = NTSTATUS(NTAPI*)(HANDLE, PUNICODE_STRING);
using TNtOpenClient = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, CLIENT_ID*);

HMODULE g_ntdll;

template <typename TFunction>
TFunction Find(const char* name) {
    return reinterpret_cast<TFunction>(reinterpret_cast<void*>(::GetProcAddress(g_ntdll, name)));
}

void Print(const char* function, const char* name, NTSTATUS status) {
    std::printf("%s %s 0x%08lX\n", function, name, static_cast<unsigned long>(status));
    std::fflush(stdout);
}

void* const kBad = reinterpret_cast<void*>(static_cast<std::uintptr_t>(0xDEADBEEF));

// The hostile names and attributes, each case with a name of its own.
struct THostile {
    UNICODE_STRING BadBuffer;     // Buffer 0xDEADBEEF
    UNICODE_STRING NullBuffer;    // a length, no buffer
    UNICODE_STRING PastReadable;  // runs from the end of a readable page into one that is not
    OBJECT_ATTRIBUTES BadName;    // ObjectName 0xDEADBEEF
    OBJECT_ATTRIBUTES BadBufferName;
    OBJECT_ATTRIBUTES NullBufferName;
    OBJECT_ATTRIBUTES PastReadableName;
};

THostile MakeHostile() {
    auto* pages =
        static_cast<unsigned char*>(::VirtualAlloc(nullptr, 2 * 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    DWORD old = 0;
    ::VirtualProtect(pages + 4096, 4096, PAGE_NOACCESS, &old);
    auto* tail = reinterpret_cast<wchar_t*>(pages + 4096 - 8);
    std::memcpy(tail, L"C:\\x", 8);
    THostile h{};
    h.BadBuffer = {16, 16, static_cast<PWSTR>(kBad)};
    h.NullBuffer = {16, 16, nullptr};
    h.PastReadable = {64, 64, tail};
    const auto attributes = [](OBJECT_ATTRIBUTES& a, UNICODE_STRING* name) {
        InitializeObjectAttributes(&a, name, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    };
    attributes(h.BadName, static_cast<UNICODE_STRING*>(kBad));
    attributes(h.BadBufferName, &h.BadBuffer);
    attributes(h.NullBufferName, &h.NullBuffer);
    attributes(h.PastReadableName, &h.PastReadable);
    return h;
}

struct TAttributesCase {
    const char* Name;
    OBJECT_ATTRIBUTES* Attributes;
};

UINT g_received = 0;  // the last message that the window got, 0 if none

LRESULT CALLBACK NotingProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message >= WM_USER - 1)
        g_received = message;
    return ::DefWindowProcA(window, message, wParam, lParam);
}

int Broadcasts() {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = NotingProcedure;
    windowClass.hInstance = ::GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "ProbeHostileBroadcast";
    ::RegisterClassA(&windowClass);
    HWND window = ::CreateWindowExA(0, windowClass.lpszClassName, nullptr, WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                    windowClass.hInstance, nullptr);
    if (!window)
        return 1;
    const UINT messages[] = {WM_USER - 1, WM_USER, WM_USER + 1, 0xBFFF, 0xC000, 0xFFFF};
    const struct {
        const char* Name;
        HWND To;
    } forms[] = {{"broadcast", HWND_BROADCAST}, {"topmost", HWND_TOPMOST}};
    for (const UINT message : messages) {
        for (const auto& form : forms) {
            MSG pending;
            while (::PeekMessageA(&pending, nullptr, 0, 0, PM_REMOVE)) {
            }
            g_received = 0;
            const BOOL posted = ::PostMessageA(form.To, message, 0, 0);
            MSG got{};
            const BOOL arrived = ::PeekMessageA(&got, window, message, message, PM_REMOVE);
            std::printf("0x%04X post-%s %d - %d\n", message, form.Name, posted, arrived);
            DWORD_PTR answer = 0xAB;
            const LRESULT sent = ::SendMessageTimeoutA(form.To, message, 0, 0, SMTO_NORMAL, 2000, &answer);
            std::printf("0x%04X send-timeout-%s %ld %lu %d\n", message, form.Name, static_cast<long>(sent),
                        static_cast<unsigned long>(answer), g_received == message);
            g_received = 0;
            const LRESULT plain = ::SendMessageA(form.To, message, 0, 0);
            std::printf("0x%04X send-%s %ld - %d\n", message, form.Name, static_cast<long>(plain),
                        g_received == message);
            std::fflush(stdout);
        }
    }
    ::DestroyWindow(window);
    std::printf("done\n");
    return 0;
}

}  // namespace

// Starts itself, lets it end, closes its handles and looks, for 5 s at most, whether the child's process
// object has gone (its id no longer opens), as it does once nobody holds it.
int ChildGone() {
    char self[MAX_PATH] = {};
    ::GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string commandLine = "\"" + std::string(self) + "\" end";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!::CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
        std::printf("child not started %lu\n", ::GetLastError());
        return 1;
    }
    ::WaitForSingleObject(info.hProcess, 30000);
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    for (int i = 0; i < 50; ++i) {
        const HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, info.dwProcessId);
        if (!process) {
            std::printf("child gone\n");
            return 0;
        }
        ::CloseHandle(process);
        ::Sleep(100);
    }
    std::printf("child kept\n");
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "broadcast") == 0)
        return Broadcasts();
    if (argc == 2 && std::strcmp(argv[1], "end") == 0)
        return 0;
    if (argc == 2 && std::strcmp(argv[1], "child-gone") == 0)
        return ChildGone();
    g_ntdll = ::GetModuleHandleA("ntdll.dll");
    THostile h = MakeHostile();
    const TAttributesCase attributeCases[] = {
        {"attributes_deadbeef", static_cast<OBJECT_ATTRIBUTES*>(kBad)},
        {"name_deadbeef", &h.BadName},
        {"buffer_deadbeef", &h.BadBufferName},
        {"buffer_null", &h.NullBufferName},
        {"name_past_readable", &h.PastReadableName},
    };
    const auto ntCreateFile = Find<TNtCreateFile>("NtCreateFile");
    const auto ntOpenFile = Find<TNtOpenFile>("NtOpenFile");
    const auto ntQueryAttributesFile = Find<TNtAttributes>("NtQueryAttributesFile");
    const auto ntQueryFullAttributesFile = Find<TNtAttributes>("NtQueryFullAttributesFile");
    const auto ntDeleteFile = Find<TNtDeleteFile>("NtDeleteFile");
    const auto ntCreateSection = Find<TNtCreateSection>("NtCreateSection");
    const auto ntOpenSection = Find<TNtOpenObject>("NtOpenSection");
    const auto ntCreateNamedPipeFile = Find<TNtCreateNamedPipeFile>("NtCreateNamedPipeFile");
    const auto ntCreateKey = Find<TNtCreateKey>("NtCreateKey");
    const auto ntOpenKey = Find<TNtOpenObject>("NtOpenKey");
    const auto ntOpenKeyEx = Find<TNtOpenKeyEx>("NtOpenKeyEx");
    for (const TAttributesCase& c : attributeCases) {
        HANDLE handle = nullptr;
        IO_STATUS_BLOCK io{};
        BYTE information[128] = {};
        LARGE_INTEGER size{};
        size.QuadPart = 4096;
        Print("NtCreateFile", c.Name,
              ntCreateFile(&handle, GENERIC_READ | SYNCHRONIZE, c.Attributes, &io, nullptr, 0, FILE_SHARE_READ,
                           FILE_OPEN, FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0));
        Print("NtOpenFile", c.Name,
              ntOpenFile(&handle, GENERIC_READ | SYNCHRONIZE, c.Attributes, &io, FILE_SHARE_READ,
                         FILE_SYNCHRONOUS_IO_NONALERT));
        Print("NtQueryAttributesFile", c.Name, ntQueryAttributesFile(c.Attributes, information));
        Print("NtQueryFullAttributesFile", c.Name, ntQueryFullAttributesFile(c.Attributes, information));
        Print("NtDeleteFile", c.Name, ntDeleteFile(c.Attributes));
        Print("NtCreateSection", c.Name,
              ntCreateSection(&handle, SECTION_ALL_ACCESS, c.Attributes, &size, PAGE_READWRITE, SEC_COMMIT, nullptr));
        Print("NtOpenSection", c.Name, ntOpenSection(&handle, SECTION_MAP_READ, c.Attributes));
        Print("NtCreateNamedPipeFile", c.Name,
              ntCreateNamedPipeFile(&handle, GENERIC_READ | SYNCHRONIZE, c.Attributes, &io, FILE_SHARE_READ,
                                    FILE_CREATE, 0, 0, 0, 0, 1, 4096, 4096, nullptr));
        Print("NtCreateKey", c.Name, ntCreateKey(&handle, KEY_READ, c.Attributes, 0, nullptr, 0, nullptr));
        Print("NtOpenKey", c.Name, ntOpenKey(&handle, KEY_READ, c.Attributes));
        Print("NtOpenKeyEx", c.Name, ntOpenKeyEx(&handle, KEY_READ, c.Attributes, 0));
    }

    // Names and information given with a handle that the program holds.
    struct TNameCase {
        const char* Name;
        UNICODE_STRING* String;
    };
    const TNameCase nameCases[] = {
        {"string_deadbeef", static_cast<UNICODE_STRING*>(kBad)},
        {"buffer_deadbeef", &h.BadBuffer},
        {"buffer_null", &h.NullBuffer},
        {"name_past_readable", &h.PastReadable},
    };
    HKEY key = nullptr;
    ::RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\TamoHostileTest", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                      nullptr);
    char folder[MAX_PATH] = {};
    ::GetTempPathA(MAX_PATH, folder);
    const HANDLE directory =
        ::CreateFileA(folder, FILE_LIST_DIRECTORY | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    const auto ntSetValueKey = Find<TNtSetValueKey>("NtSetValueKey");
    const auto ntQueryValueKey = Find<TNtQueryValueKey>("NtQueryValueKey");
    const auto ntDeleteValueKey = Find<TNtDeleteValueKey>("NtDeleteValueKey");
    const auto ntRenameKey = Find<TNtRenameKey>("NtRenameKey");
    const auto ntQueryDirectoryFile = Find<TNtQueryDirectoryFile>("NtQueryDirectoryFile");
    for (const TNameCase& c : nameCases) {
        DWORD value = 1;
        BYTE information[512] = {};
        ULONG needed = 0;
        IO_STATUS_BLOCK io{};
        Print("NtSetValueKey", c.Name, ntSetValueKey(key, c.String, 0, REG_DWORD, &value, sizeof value));
        Print("NtQueryValueKey", c.Name, ntQueryValueKey(key, c.String, 2, information, sizeof information, &needed));
        Print("NtDeleteValueKey", c.Name, ntDeleteValueKey(key, c.String));
        Print("NtRenameKey", c.Name, ntRenameKey(key, c.String));
        // Only a mask that is not there at all: under Wine 8 a listing whose mask points at a buffer that
        // cannot be read hangs, watched or not. A directory handle of its own: the mask counts at a
        // listing's first query.
        if (c.String != kBad)
            continue;
        const HANDLE listed =
            ::CreateFileA(folder, FILE_LIST_DIRECTORY | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        Print("NtQueryDirectoryFile", c.Name,
              ntQueryDirectoryFile(listed, nullptr, nullptr, nullptr, &io, information, sizeof information, 1, TRUE,
                                   c.String, TRUE));
        ::CloseHandle(listed);
    }
    ::RegCloseKey(key);
    ::RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\TamoHostileTest");

    // Information that cannot be read: a deletion and a rename of a file of the program's own.
    const std::string scratch = std::string(folder) + "tamo-hostile.txt";
    const HANDLE file = ::CreateFileA(scratch.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    const auto ntSetInformationFile = Find<TNtSetInformationFile>("NtSetInformationFile");
    {
        IO_STATUS_BLOCK io{};
        Print("NtSetInformationFile", "disposition_deadbeef", ntSetInformationFile(file, &io, kBad, 1, 13));
        Print("NtSetInformationFile", "disposition_ex_deadbeef", ntSetInformationFile(file, &io, kBad, 4, 64));
        Print("NtSetInformationFile", "rename_deadbeef", ntSetInformationFile(file, &io, kBad, 64, 10));
        Print("NtSetInformationFile", "link_deadbeef", ntSetInformationFile(file, &io, kBad, 64, 11));
    }
    ::CloseHandle(file);
    ::DeleteFileA(scratch.c_str());
    ::CloseHandle(directory);

    const auto ntOpenProcess = Find<TNtOpenClient>("NtOpenProcess");
    const auto ntOpenThread = Find<TNtOpenClient>("NtOpenThread");
    {
        HANDLE handle = nullptr;
        OBJECT_ATTRIBUTES none{};
        InitializeObjectAttributes(&none, nullptr, 0, nullptr, nullptr);
        Print("NtOpenProcess", "client_deadbeef",
              ntOpenProcess(&handle, PROCESS_ALL_ACCESS, &none, static_cast<CLIENT_ID*>(kBad)));
        Print("NtOpenThread", "client_deadbeef",
              ntOpenThread(&handle, THREAD_ALL_ACCESS, &none, static_cast<CLIENT_ID*>(kBad)));
    }
    std::printf("done\n");
    return 0;
}
