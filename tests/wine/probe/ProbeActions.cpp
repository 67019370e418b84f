// probe_actions: a program to be watched. It makes each hooked call in turn, some meant to be allowed
// and some meant to be refused by the test's monitor, and prints one line per call:
//   <action> TAB ok | denied | error <code>
// "denied" means the call failed exactly as the system's own refusal does.
//   probe_actions run FOLDER REFUSEDPID   every action, files in FOLDER, OpenProcess refused on REFUSEDPID
//   probe_actions objects                 the object-creation actions alone
//   probe_actions exit N                  ends with N
//   probe_actions child-write FILE        writes FILE; ends 0, 5 when refused, 1 on another error
#include <windows.h>
#include <objbase.h>
#include <winternl.h>

#include <process.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <optional>
#include <string>

namespace {

// Scripting.Dictionary, allowed by the test; Scripting.FileSystemObject, refused.
const CLSID kDictionary = {0xEE09B103, 0x97E0, 0x11CF, {0x97, 0x8F, 0x00, 0xA0, 0x24, 0x63, 0xE0, 0x6F}};
const CLSID kFileSystemObject = {0x0D43FE01, 0xF093, 0x11CF, {0x89, 0x40, 0x00, 0xA0, 0xC9, 0x05, 0x42, 0x28}};

constexpr char kTestKey[] = "Software\\TamoProbeTest";

std::string Folder;
std::string Self;

void Print(const char* action, const std::string& result) {
    std::printf("%s\t%s\n", action, result.c_str());
    std::fflush(stdout);
}

std::string ErrorResult(DWORD code) {
    return code == ERROR_ACCESS_DENIED ? "denied" : "error " + std::to_string(code);
}
std::string BoolResult(BOOL ok) {
    return ok ? "ok" : ErrorResult(::GetLastError());
}
std::string HandleResult(HANDLE handle) {
    return handle != INVALID_HANDLE_VALUE && handle ? "ok" : ErrorResult(::GetLastError());
}
std::string StatusResult(LSTATUS status) {
    return status == ERROR_SUCCESS ? "ok" : ErrorResult(static_cast<DWORD>(status));
}

std::string ComResult(HRESULT hr, IUnknown* object) {
    if (SUCCEEDED(hr) && object) {
        object->Release();
        return "ok";
    }
    if (hr == E_ACCESSDENIED && !object)
        return "denied";
    char text[32];
    std::snprintf(text, sizeof text, "error 0x%08lX", static_cast<unsigned long>(hr));
    return text;
}

std::wstring Wide(const std::string& text) {
    std::wstring wide(text.size(), L'\0');
    const int length = ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                                             static_cast<int>(wide.size()));
    wide.resize(length > 0 ? length : 0);
    return wide;
}

std::string File(const char* name) {
    return Folder + "\\" + name;
}

void CloseIfOpen(HANDLE handle) {
    if (handle && handle != INVALID_HANDLE_VALUE)
        ::CloseHandle(handle);
}

// The result of an open; the handle is closed again.
std::string OpenResult(HANDLE file) {
    const std::string result = HandleResult(file);
    CloseIfOpen(file);
    return result;
}

// The result of a search's first call; the search is closed again.
std::string SearchResult(HANDLE search) {
    const std::string result = HandleResult(search);
    if (search != INVALID_HANDLE_VALUE)
        ::FindClose(search);
    return result;
}

// A listing's first entry (RegEnumKeyEx or RegEnumValue, A or W), of a key the test's monitor allows and
// of one that it refuses.
template <typename TChar, typename TEnumerate>
void PrintFirstEntries(const char* function, TEnumerate enumerate, HKEY allowed, HKEY refused) {
    for (const bool refuse : {false, true}) {
        TChar name[256];
        DWORD length = 256;
        Print(
            (std::string(function) + (refuse ? ":refuse" : ":allow")).c_str(),
            StatusResult(enumerate(refuse ? refused : allowed, 0, name, &length, nullptr, nullptr, nullptr, nullptr)));
    }
}

void ComActions() {
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    for (const CLSID* clsid : {&kDictionary, &kFileSystemObject}) {
        const bool allowed = clsid == &kDictionary;
        IUnknown* object = reinterpret_cast<IUnknown*>(1);  // a refusal must clear it
        HRESULT hr =
            ::CoCreateInstance(*clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&object));
        Print(allowed ? "CoCreateInstance:allow" : "CoCreateInstance:refuse", ComResult(hr, object));

        object = reinterpret_cast<IUnknown*>(1);
        hr = ::CoGetClassObject(*clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                reinterpret_cast<void**>(&object));
        Print(allowed ? "CoGetClassObject:allow" : "CoGetClassObject:refuse", ComResult(hr, object));

        MULTI_QI results[2] = {{&IID_IUnknown, reinterpret_cast<IUnknown*>(1), S_OK},
                               {&IID_IDispatch, reinterpret_cast<IUnknown*>(1), S_OK}};
        hr = ::CoCreateInstanceEx(*clsid, nullptr, CLSCTX_INPROC_SERVER, nullptr, 2, results);
        std::string result;
        if (allowed) {
            result = ComResult(hr, results[0].pItf);
            if (results[1].pItf && SUCCEEDED(results[1].hr))
                results[1].pItf->Release();
        } else {
            const bool everyEntry = results[0].pItf == nullptr && results[0].hr == E_ACCESSDENIED &&
                                    results[1].pItf == nullptr && results[1].hr == E_ACCESSDENIED;
            result = hr == E_ACCESSDENIED ? (everyEntry ? "denied" : "entries not all set") : ComResult(hr, nullptr);
        }
        Print(allowed ? "CoCreateInstanceEx:allow" : "CoCreateInstanceEx:refuse", result);
    }
    ::CoUninitialize();

    // The scripting runtime's own class factories, taken from its DLL without COM.
    using TDllGetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    HMODULE runtime = ::LoadLibraryA("scrrun.dll");
    const auto getClassObject = reinterpret_cast<TDllGetClassObject>(
        reinterpret_cast<void*>(runtime ? ::GetProcAddress(runtime, "DllGetClassObject") : nullptr));
    for (const CLSID* clsid : {&kDictionary, &kFileSystemObject}) {
        const bool allowed = clsid == &kDictionary;
        IUnknown* factory = reinterpret_cast<IUnknown*>(1);  // a refusal must clear it
        const HRESULT hr = getClassObject
                               ? getClassObject(*clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory))
                               : E_NOINTERFACE;
        const std::string result = ComResult(hr, factory);
        Print(allowed ? "DllGetClassObject:allow" : "DllGetClassObject:refuse", result);
    }
}

void FileActions() {
    for (const char* name : {"a-write.txt", "refuse-a.txt"})
        Print(std::strncmp(name, "refuse", 6) ? "CreateFileA:allow" : "CreateFileA:refuse",
              OpenResult(::CreateFileA(File(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr)));
    for (const char* name : {"a-write.txt", "refuse-w.txt"})
        Print(std::strncmp(name, "refuse", 6) ? "CreateFileW:allow" : "CreateFileW:refuse",
              OpenResult(::CreateFileW(Wide(File(name)).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                       0, nullptr)));

    WIN32_FIND_DATAA foundA;
    Print("FindFirstFileA:allow", SearchResult(::FindFirstFileA(File("*.txt").c_str(), &foundA)));
    Print("FindFirstFileA:refuse", SearchResult(::FindFirstFileA(File("refuse*.txt").c_str(), &foundA)));
    WIN32_FIND_DATAW foundW;
    Print("FindFirstFileW:allow", SearchResult(::FindFirstFileW(Wide(File("*.txt")).c_str(), &foundW)));
    Print("FindFirstFileW:refuse", SearchResult(::FindFirstFileW(Wide(File("refuse*.txt")).c_str(), &foundW)));

    // Too long for the record's field: the event keeps the end of the path. (The -A call turns away a
    // name this long before any file is looked at.)
    const std::string longName = File((std::string(300, 'l') + ".txt").c_str());
    HANDLE file = ::CreateFileW(Wide(longName).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    Print("CreateFileW:long", file == INVALID_HANDLE_VALUE ? "failed" : "opened");
    CloseIfOpen(file);

    Print("DeleteFileA:allow", BoolResult(::DeleteFileA(File("a-write.txt").c_str())));
    Print("DeleteFileA:refuse", BoolResult(::DeleteFileA(File("refuse-del-a.txt").c_str())));
    Print("DeleteFileW:allow", BoolResult(::DeleteFileW(Wide(File("w-del.txt")).c_str())));
    Print("DeleteFileW:refuse", BoolResult(::DeleteFileW(Wide(File("refuse-del-w.txt")).c_str())));
}

// The system calls themselves, as a program may call them without kernel32.
using TNtCreateFile = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, PLARGE_INTEGER,
                                       ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
using TNtOpenFile = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, ULONG, ULONG);
using TNtDeleteFile = NTSTATUS(NTAPI*)(POBJECT_ATTRIBUTES);
using TNtSetInformationFile = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, int);

template <typename T>
T Ntdll(const char* name) {
    return reinterpret_cast<T>(reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleA("ntdll.dll"), name)));
}

std::string NtResult(NTSTATUS status) {
    if (status >= 0)
        return "ok";
    if (static_cast<ULONG>(status) == 0xC0000022)
        return "denied";
    char text[32];
    std::snprintf(text, sizeof text, "status 0x%08lX", static_cast<unsigned long>(status));
    return text;
}

// An NT name for a path of the folder, and the attributes that carry it.
struct TNtName {
    explicit TNtName(const std::wstring& name, HANDLE root = nullptr) : Text(name) {
        String.Buffer = Text.data();
        String.Length = static_cast<USHORT>(Text.size() * sizeof(wchar_t));
        String.MaximumLength = String.Length;
        InitializeObjectAttributes(&Attributes, &String, OBJ_CASE_INSENSITIVE, root, nullptr);
    }
    std::wstring Text;
    UNICODE_STRING String{};
    OBJECT_ATTRIBUTES Attributes{};
};

std::wstring NtPath(const char* name) {
    return L"\\??\\" + Wide(File(name));
}

void SystemCallFileActions() {
    const auto ntCreateFile = Ntdll<TNtCreateFile>("NtCreateFile");
    const auto ntOpenFile = Ntdll<TNtOpenFile>("NtOpenFile");
    const auto ntDeleteFile = Ntdll<TNtDeleteFile>("NtDeleteFile");
    const auto ntSetInformationFile = Ntdll<TNtSetInformationFile>("NtSetInformationFile");
    IO_STATUS_BLOCK io{};
    for (const char* name : {"nt-create.txt", "refuse-nt-create.txt"}) {
        TNtName nt(NtPath(name));
        HANDLE file = nullptr;
        const NTSTATUS status =
            ntCreateFile(&file, GENERIC_WRITE | SYNCHRONIZE, &nt.Attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, 0,
                         FILE_CREATE, FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
        Print(std::strncmp(name, "refuse", 6) ? "NtCreateFile:allow" : "NtCreateFile:refuse", NtResult(status));
        CloseIfOpen(file);
    }
    for (const char* name : {"attr.txt", "refuse-attr.txt"}) {
        TNtName nt(NtPath(name));
        HANDLE file = nullptr;
        const NTSTATUS status = ntOpenFile(&file, GENERIC_READ | SYNCHRONIZE, &nt.Attributes, &io, FILE_SHARE_READ,
                                           FILE_SYNCHRONOUS_IO_NONALERT);
        Print(std::strncmp(name, "refuse", 6) ? "NtOpenFile:allow" : "NtOpenFile:refuse", NtResult(status));
        CloseIfOpen(file);
    }
    for (const char* name : {"nt-del.txt", "refuse-nt-del.txt"}) {
        TNtName nt(NtPath(name));
        Print(std::strncmp(name, "refuse", 6) ? "NtDeleteFile:allow" : "NtDeleteFile:refuse",
              NtResult(ntDeleteFile(&nt.Attributes)));
    }

    // A name relative to an open folder.
    TNtName folder(L"\\??\\" + Wide(Folder));
    HANDLE directory = nullptr;
    NTSTATUS status =
        ntOpenFile(&directory, FILE_LIST_DIRECTORY | SYNCHRONIZE, &folder.Attributes, &io,
                   FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT);
    if (status >= 0) {
        for (const wchar_t* name : {L"relative.txt", L"refuse-relative.txt"}) {
            TNtName nt(name, directory);
            HANDLE file = nullptr;
            status = ntCreateFile(&file, GENERIC_WRITE | SYNCHRONIZE, &nt.Attributes, &io, nullptr,
                                  FILE_ATTRIBUTE_NORMAL, 0, FILE_CREATE, FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
            Print(name[0] == L'r' && name[1] == L'e' && name[2] == L'f' ? "NtCreateFile:relative-refuse"
                                                                        : "NtCreateFile:relative",
                  NtResult(status));
            CloseIfOpen(file);
        }
        CloseIfOpen(directory);
    }

    // Renames to a name relative to an open folder, and to a bare name, which the system resolves beside
    // the file (Wine turns the bare name away, but only after the probe has asked).
    for (const char* name : {"bare-src.txt", "bare-keep.txt"}) {
        const bool refused = std::strcmp(name, "bare-keep.txt") == 0;
        TNtName nt(NtPath(name));
        HANDLE file = nullptr;
        status = ntOpenFile(&file, DELETE | SYNCHRONIZE, &nt.Attributes, &io, FILE_SHARE_READ | FILE_SHARE_DELETE,
                            FILE_SYNCHRONOUS_IO_NONALERT);
        HANDLE root = nullptr;
        if (!refused)
            ntOpenFile(&root, FILE_TRAVERSE | SYNCHRONIZE, &folder.Attributes, &io, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT);
        if (status >= 0) {
            const std::wstring newName = refused ? L"refuse-bare.txt" : L"bare-renamed.txt";
            std::string buffer(sizeof(FILE_RENAME_INFO) + newName.size() * sizeof(wchar_t), '\0');
            auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
            rename->RootDirectory = root;
            rename->FileNameLength = static_cast<DWORD>(newName.size() * sizeof(wchar_t));
            std::memcpy(rename->FileName, newName.data(), rename->FileNameLength);
            status = ntSetInformationFile(file, &io, rename, static_cast<ULONG>(buffer.size()),
                                          10 /* FileRenameInformation */);
        }
        Print(refused ? "NtSetInformationFile:rename-refuse" : "NtSetInformationFile:rename", NtResult(status));
        CloseIfOpen(file);
        CloseIfOpen(root);
    }
}

// Handles that the probe did not see opened (a duplicate) are named by asking the system.
void DuplicatedHandleActions() {
    using TNtQueryDirectoryFile = NTSTATUS(NTAPI*)(HANDLE, HANDLE, PIO_APC_ROUTINE, PVOID, PIO_STATUS_BLOCK, PVOID,
                                                   ULONG, int, BOOLEAN, PUNICODE_STRING, BOOLEAN);
    HANDLE folder = ::CreateFileA(Folder.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    HANDLE copy = nullptr;
    ::DuplicateHandle(::GetCurrentProcess(), folder, ::GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS);
    std::wstring mask = L"*.dup";
    UNICODE_STRING maskString{static_cast<USHORT>(mask.size() * 2), static_cast<USHORT>(mask.size() * 2), mask.data()};
    IO_STATUS_BLOCK io{};
    alignas(8) unsigned char buffer[4096];
    const NTSTATUS status = Ntdll<TNtQueryDirectoryFile>("NtQueryDirectoryFile")(
        copy, nullptr, nullptr, nullptr, &io, buffer, sizeof buffer, 1 /* FileDirectoryInformation */, FALSE,
        &maskString, TRUE);
    Print("NtQueryDirectoryFile:duplicate", NtResult(status));
    CloseIfOpen(copy);
    CloseIfOpen(folder);

    HKEY key = nullptr;
    ::RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\TamoProbeTest\\Dup", 0, KEY_QUERY_VALUE, &key);
    HANDLE keyCopy = nullptr;
    ::DuplicateHandle(::GetCurrentProcess(), key, ::GetCurrentProcess(), &keyCopy, 0, FALSE, DUPLICATE_SAME_ACCESS);
    const auto query = [](HANDLE copy, const char* name) {
        BYTE data[64];
        DWORD size = sizeof data;
        return StatusResult(::RegQueryValueExA(static_cast<HKEY>(copy), name, nullptr, nullptr, data, &size));
    };
    Print("RegQueryValueExA:duplicate", query(keyCopy, "DupMe"));
    Print("RegQueryValueExA:duplicate-again", query(keyCopy, "DupMeToo"));
    CloseIfOpen(keyCopy);
    if (key)
        ::RegCloseKey(key);

    // The name learnt for a duplicate goes with its handle: another key's duplicate that gets the same
    // handle value afterwards is named anew.
    HKEY other = nullptr;
    ::RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\TamoProbeTest\\Dup2", 0, KEY_QUERY_VALUE, &other);
    HANDLE otherCopy = nullptr;
    ::DuplicateHandle(::GetCurrentProcess(), other, ::GetCurrentProcess(), &otherCopy, 0, FALSE, DUPLICATE_SAME_ACCESS);
    Print("DuplicateHandle:same-value", otherCopy == keyCopy ? "yes" : "no");
    Print("RegQueryValueExA:other-duplicate", query(otherCopy, "DupMe2"));
    CloseIfOpen(otherCopy);
    if (other)
        ::RegCloseKey(other);
}

// The Win32 file calls that reach the file system by other system calls than opening.
void MoreFileActions() {
    Print("CreateDirectoryA:allow", BoolResult(::CreateDirectoryA(File("newdir").c_str(), nullptr)));
    Print("CreateDirectoryA:refuse", BoolResult(::CreateDirectoryA(File("refuse-dir").c_str(), nullptr)));
    Print("RemoveDirectoryA:allow", BoolResult(::RemoveDirectoryA(File("olddir").c_str())));
    Print("RemoveDirectoryA:refuse", BoolResult(::RemoveDirectoryA(File("refuse-rmdir").c_str())));
    Print("GetFileAttributesA:allow", ::GetFileAttributesA(File("attr.txt").c_str()) != INVALID_FILE_ATTRIBUTES
                                          ? "ok"
                                          : ErrorResult(::GetLastError()));
    Print("GetFileAttributesA:refuse", ::GetFileAttributesA(File("refuse-attr.txt").c_str()) != INVALID_FILE_ATTRIBUTES
                                           ? "ok"
                                           : ErrorResult(::GetLastError()));
    WIN32_FILE_ATTRIBUTE_DATA data;
    Print("GetFileAttributesExW:allow",
          BoolResult(::GetFileAttributesExW(Wide(File("attr.txt")).c_str(), GetFileExInfoStandard, &data)));
    Print("MoveFileExA:allow", BoolResult(::MoveFileExA(File("move-src.txt").c_str(), File("moved.txt").c_str(), 0)));
    Print("MoveFileExA:refuse-target",
          BoolResult(::MoveFileExA(File("move-keep.txt").c_str(), File("refuse-moved.txt").c_str(), 0)));
    Print("MoveFileExA:refuse-source",
          BoolResult(::MoveFileExA(File("refuse-src.txt").c_str(), File("not-moved.txt").c_str(), 0)));
    Print("MoveFileExW:replace",
          BoolResult(::MoveFileExW(Wide(File("replace-src.txt")).c_str(), Wide(File("replace-dst.txt")).c_str(),
                                   MOVEFILE_REPLACE_EXISTING)));
    Print("CopyFileA:allow", BoolResult(::CopyFileA(File("attr.txt").c_str(), File("copy.txt").c_str(), TRUE)));
    Print("CreateHardLinkA:allow",
          BoolResult(::CreateHardLinkA(File("link.txt").c_str(), File("attr.txt").c_str(), nullptr)));
    Print("CreateHardLinkA:refuse",
          BoolResult(::CreateHardLinkA(File("refuse-link.txt").c_str(), File("attr.txt").c_str(), nullptr)));
    Print("CreateFileA:delete-on-close",
          OpenResult(::CreateFileA(File("temporary.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_FLAG_DELETE_ON_CLOSE, nullptr)));

    WIN32_FIND_DATAA found;
    Print("FindFirstFileExA:allow",
          SearchResult(::FindFirstFileExA(File("*.dat").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                          nullptr, FIND_FIRST_EX_LARGE_FETCH)));
    Print("FindFirstFileExA:refuse", SearchResult(::FindFirstFileExA(File("refuse*.dat").c_str(), FindExInfoBasic,
                                                                     &found, FindExSearchNameMatch, nullptr, 0)));

    HMODULE library = ::LoadLibraryA(File("library.dll").c_str());
    Print("LoadLibraryA:allow", library ? "ok" : ErrorResult(::GetLastError()));
    library = ::LoadLibraryA(File("refuse-library.dll").c_str());
    Print("LoadLibraryA:refuse", library ? "ok" : ErrorResult(::GetLastError()));
    Print("LoadLibraryA:refused-not-loaded", ::GetModuleHandleA("refuse-library.dll") ? "loaded" : "ok");
}

// Runs `command` with CreateProcessA or W (CreateProcessAsUserA or W given a `user` token, which may be
// null, inheriting no handles), waits for it and gives its exit code in the result.
std::string RunChild(bool wide, const std::string& command, const char* pidLabel,
                     std::optional<HANDLE> user = std::nullopt) {
    PROCESS_INFORMATION info{};
    BOOL created;
    if (wide) {
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        std::wstring line = Wide(command);
        created =
            user ? ::CreateProcessAsUserW(*user, nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                          &startup, &info)
                 : ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info);
    } else {
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        std::string line = command;
        created =
            user ? ::CreateProcessAsUserA(*user, nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                          &startup, &info)
                 : ::CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info);
    }
    if (!created)
        return ErrorResult(::GetLastError());
    if (pidLabel)
        Print(pidLabel, std::to_string(info.dwProcessId));
    DWORD exitCode = 0;
    const bool ended = ::WaitForSingleObject(info.hProcess, 20000) == WAIT_OBJECT_0;
    ::GetExitCodeProcess(info.hProcess, &exitCode);
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    return ended ? "ok exit " + std::to_string(exitCode) : "child did not end";
}

void ProcessActions(DWORD refusedPid) {
    const std::string self = "\"" + Self + "\"";
    Print("CreateProcessA:allow", RunChild(false, self + " exit 7", nullptr));
    Print("CreateProcessA:refuse", RunChild(false, self + " exit 7 refuse-a", nullptr));
    Print("CreateProcessW:allow", RunChild(true, self + " child-write \"" + File("child.txt") + "\"", "child-pid"));
    Print("CreateProcessW:refuse", RunChild(true, self + " exit 7 refuse-w", nullptr));
    Print("CreateProcessW:child-refused",
          RunChild(true, self + " child-write \"" + File("childblock.txt") + "\"", "refused-child-pid"));

    // Every way of starting a program ends in the same place: each child is watched.
    Print("_spawnl:allow", "ok exit " + std::to_string(_spawnl(_P_WAIT, Self.c_str(), Self.c_str(), "child-write",
                                                               File("spawned.txt").c_str(), nullptr)));
    HANDLE token = nullptr;
    HANDLE primary = nullptr;
    if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_ALL_ACCESS, &token))
        ::DuplicateTokenEx(token, TOKEN_ALL_ACCESS, nullptr, SecurityImpersonation, TokenPrimary, &primary);
    for (bool wide : {false, true}) {
        const std::string command = self + " child-write \"" + File(wide ? "as-user-w.txt" : "as-user-a.txt") + "\"";
        Print(wide ? "CreateProcessAsUserW:allow" : "CreateProcessAsUserA:allow",
              RunChild(wide, command, nullptr, primary));
    }
    CloseIfOpen(primary);
    CloseIfOpen(token);

    using TNtOpenProcess = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, CLIENT_ID*);
    const auto ntOpenProcess = Ntdll<TNtOpenProcess>("NtOpenProcess");
    for (DWORD pid : {::GetCurrentProcessId(), refusedPid}) {
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, nullptr, 0, nullptr, nullptr);
        CLIENT_ID client{reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(pid)), nullptr};
        HANDLE opened = nullptr;
        Print(pid == refusedPid ? "NtOpenProcess:refuse" : "NtOpenProcess:allow",
              NtResult(ntOpenProcess(&opened, PROCESS_QUERY_LIMITED_INFORMATION, &attributes, &client)));
        CloseIfOpen(opened);
    }

    HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, ::GetCurrentProcessId());
    Print("OpenProcess:allow", process ? "ok" : ErrorResult(::GetLastError()));
    CloseIfOpen(process);
    process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, refusedPid);
    Print("OpenProcess:refuse", process ? "ok" : ErrorResult(::GetLastError()));
    CloseIfOpen(process);
}

// The registry's system calls called directly, and the Win32 calls that reach keys by more than one.
void MoreRegistryActions(HKEY base) {
    using TNtOpenKey = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES);
    using TNtCreateKey =
        NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, ULONG, PUNICODE_STRING, ULONG, PULONG);
    using TFormatUserKey = NTSTATUS(NTAPI*)(PUNICODE_STRING);
    const auto ntOpenKey = Ntdll<TNtOpenKey>("NtOpenKey");
    const auto ntCreateKey = Ntdll<TNtCreateKey>("NtCreateKey");
    UNICODE_STRING user{};
    Ntdll<TFormatUserKey>("RtlFormatCurrentUserKeyPath")(&user);
    const std::wstring userKey(user.Buffer, user.Length / sizeof(wchar_t));
    for (const wchar_t* name : {L"\\Software\\TamoProbeTest\\Values", L"\\Software\\TamoProbeTest\\RefuseNtKey"}) {
        TNtName nt(userKey + name);
        HANDLE key = nullptr;
        Print(std::wcsstr(name, L"Refuse") ? "NtOpenKey:refuse" : "NtOpenKey:allow",
              NtResult(ntOpenKey(&key, KEY_READ, &nt.Attributes)));
        CloseIfOpen(key);
    }
    TNtName classes(L"\\Registry\\Machine\\Software\\Classes\\CLSID");
    HANDLE key = nullptr;
    Print("NtOpenKey:classes", NtResult(ntOpenKey(&key, KEY_READ, &classes.Attributes)));
    CloseIfOpen(key);
    HANDLE parent = nullptr;
    TNtName parentName(userKey + L"\\Software\\TamoProbeTest\\NtParent");
    ntOpenKey(&parent, KEY_CREATE_SUB_KEY, &parentName.Attributes);
    for (const wchar_t* name : {L"NtNew", L"RefuseNtNew"}) {
        TNtName nt(name, parent);
        key = nullptr;
        Print(std::wcsstr(name, L"Refuse") ? "NtCreateKey:refuse" : "NtCreateKey:allow",
              NtResult(ntCreateKey(&key, KEY_ALL_ACCESS, &nt.Attributes, 0, nullptr, 0, nullptr)));
        CloseIfOpen(key);
    }
    CloseIfOpen(parent);

    const char text[] = "v";
    Print("RegSetKeyValueA:allow", StatusResult(::RegSetKeyValueA(base, "SetKV", "V", REG_SZ, text, sizeof text)));
    Print("RegSetKeyValueA:refuse", StatusResult(::RegSetKeyValueA(base, "RefuseKV", "V", REG_SZ, text, sizeof text)));
    Print("RegDeleteKeyValueA:allow", StatusResult(::RegDeleteKeyValueA(base, "KV", "DelKV")));
    Print("RegDeleteKeyValueA:refuse", StatusResult(::RegDeleteKeyValueA(base, "KV", "RefuseDelKV")));
    HKEY info = nullptr;
    ::RegOpenKeyExA(base, "InfoNo", 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &info);
    DWORD subKeys = 0;
    Print("RegQueryInfoKeyA:allow",
          StatusResult(::RegQueryInfoKeyA(base, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr, nullptr,
                                          nullptr, nullptr, nullptr)));
    Print("RegQueryInfoKeyA:refuse",
          StatusResult(::RegQueryInfoKeyA(info, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr, nullptr,
                                          nullptr, nullptr, nullptr)));
    if (info)
        ::RegCloseKey(info);
    Print("RegRenameKey:allow", StatusResult(::RegRenameKey(base, L"RenFrom", L"RenTo")));
    Print("RegRenameKey:refuse", StatusResult(::RegRenameKey(base, L"RenKeep", L"RefuseRen")));

    // A listing of many entries is one action.
    HKEY many = nullptr;
    LSTATUS status = ::RegOpenKeyExA(base, "EnumAll", 0, KEY_READ, &many);
    char name[256];
    DWORD length = 256;
    DWORD index = 0;
    for (; status == ERROR_SUCCESS; ++index, length = 256)
        status = ::RegEnumKeyExA(many, index, name, &length, nullptr, nullptr, nullptr, nullptr);
    Print("RegEnumKeyExA:all",
          status == ERROR_NO_MORE_ITEMS ? "ok " + std::to_string(index - 1) : StatusResult(status));
    if (many)
        ::RegCloseKey(many);
}

void RegistryActions() {
    HKEY created = nullptr;
    LSTATUS status = ::RegCreateKeyExA(HKEY_CURRENT_USER, (std::string(kTestKey) + "\\NewA").c_str(), 0, nullptr, 0,
                                       KEY_ALL_ACCESS, nullptr, &created, nullptr);
    Print("RegCreateKeyExA:allow", StatusResult(status));
    if (created)
        ::RegCloseKey(created);
    created = reinterpret_cast<HKEY>(1);
    status = ::RegCreateKeyExA(HKEY_CURRENT_USER, (std::string(kTestKey) + "\\RefuseNewA").c_str(), 0, nullptr, 0,
                               KEY_ALL_ACCESS, nullptr, &created, nullptr);
    Print("RegCreateKeyExA:refuse", created ? "result not cleared" : StatusResult(status));

    HKEY base = nullptr;
    status = ::RegOpenKeyExA(HKEY_CURRENT_USER, kTestKey, 0, KEY_ALL_ACCESS, &base);
    Print("RegOpenKeyExA:allow", StatusResult(status));
    if (status != ERROR_SUCCESS)
        return;

    created = nullptr;
    status = ::RegCreateKeyExW(base, L"NewW", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &created, nullptr);
    Print("RegCreateKeyExW:allow", StatusResult(status));
    if (created)
        ::RegCloseKey(created);
    status = ::RegCreateKeyExW(base, L"RefuseNewW", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &created, nullptr);
    Print("RegCreateKeyExW:refuse", StatusResult(status));

    HKEY values = nullptr;
    status = ::RegOpenKeyExW(base, L"Values", 0, KEY_ALL_ACCESS, &values);
    Print("RegOpenKeyExW:allow", StatusResult(status));
    HKEY refused = reinterpret_cast<HKEY>(1);
    status = ::RegOpenKeyExA(base, "RefuseKeyA", 0, KEY_READ, &refused);
    Print("RegOpenKeyExA:refuse", refused ? "result not cleared" : StatusResult(status));
    status = ::RegOpenKeyExW(base, L"RefuseKeyW", 0, KEY_READ, &refused);
    Print("RegOpenKeyExW:refuse", StatusResult(status));
    HKEY enumNo = nullptr;
    ::RegOpenKeyExA(base, "EnumNo", 0, KEY_READ, &enumNo);
    if (!values || !enumNo)
        return;

    PrintFirstEntries<char>("RegEnumKeyExA", ::RegEnumKeyExA, base, enumNo);
    PrintFirstEntries<wchar_t>("RegEnumKeyExW", ::RegEnumKeyExW, base, enumNo);

    BYTE data[256];
    DWORD size = sizeof data;
    Print("RegQueryValueExA:allow", StatusResult(::RegQueryValueExA(values, "ReadMe", nullptr, nullptr, data, &size)));
    size = sizeof data;
    Print("RegQueryValueExA:refuse",
          StatusResult(::RegQueryValueExA(values, "RefuseValueA", nullptr, nullptr, data, &size)));
    size = sizeof data;
    Print("RegQueryValueExW:allow", StatusResult(::RegQueryValueExW(values, L"ReadMe", nullptr, nullptr, data, &size)));
    size = sizeof data;
    Print("RegQueryValueExW:refuse",
          StatusResult(::RegQueryValueExW(values, L"RefuseValueW", nullptr, nullptr, data, &size)));

    const DWORD number = 42;
    const auto* bytes = reinterpret_cast<const BYTE*>(&number);
    Print("RegSetValueExA:allow", StatusResult(::RegSetValueExA(values, "SetA", 0, REG_DWORD, bytes, sizeof number)));
    Print("RegSetValueExA:refuse",
          StatusResult(::RegSetValueExA(values, "RefuseSetA", 0, REG_DWORD, bytes, sizeof number)));
    Print("RegSetValueExW:allow", StatusResult(::RegSetValueExW(values, L"SetW", 0, REG_DWORD, bytes, sizeof number)));
    Print("RegSetValueExW:refuse",
          StatusResult(::RegSetValueExW(values, L"RefuseSetW", 0, REG_DWORD, bytes, sizeof number)));

    PrintFirstEntries<char>("RegEnumValueA", ::RegEnumValueA, values, enumNo);
    PrintFirstEntries<wchar_t>("RegEnumValueW", ::RegEnumValueW, values, enumNo);

    Print("RegDeleteValueA:allow", StatusResult(::RegDeleteValueA(values, "SetA")));
    Print("RegDeleteValueA:refuse", StatusResult(::RegDeleteValueA(values, "RefuseValueA")));
    Print("RegDeleteValueW:allow", StatusResult(::RegDeleteValueW(values, L"SetW")));
    Print("RegDeleteValueW:refuse", StatusResult(::RegDeleteValueW(values, L"RefuseValueW")));

    Print("RegDeleteKeyExA:allow", StatusResult(::RegDeleteKeyExA(base, "NewA", 0, 0)));
    Print("RegDeleteKeyExA:refuse", StatusResult(::RegDeleteKeyExA(base, "RefuseKeyA", 0, 0)));
    Print("RegDeleteKeyExW:allow", StatusResult(::RegDeleteKeyExW(base, L"NewW", 0, 0)));
    Print("RegDeleteKeyExW:refuse", StatusResult(::RegDeleteKeyExW(base, L"RefuseKeyW", 0, 0)));

    MoreRegistryActions(base);

    ::RegCloseKey(enumNo);
    ::RegCloseKey(values);
    ::RegCloseKey(base);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "exit") == 0)
        return std::atoi(argv[2]);
    if (argc >= 3 && std::strcmp(argv[1], "child-write") == 0) {
        HANDLE file = ::CreateFileW(Wide(argv[2]).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return ::GetLastError() == ERROR_ACCESS_DENIED ? 5 : 1;
        ::CloseHandle(file);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "objects") == 0) {
        ComActions();
        Print("done", "ok");
        return 0;
    }
    if (argc < 4 || std::strcmp(argv[1], "run") != 0) {
        std::fprintf(stderr, "usage: probe_actions run FOLDER REFUSEDPID | objects | exit N | child-write FILE\n");
        return 2;
    }
    Folder = argv[2];
    char self[MAX_PATH] = {};
    Self.assign(self, ::GetModuleFileNameA(nullptr, self, MAX_PATH));
    Print("pid", std::to_string(::GetCurrentProcessId()));
    Print("exe", Self);
    ComActions();
    FileActions();
    SystemCallFileActions();
    MoreFileActions();
    DuplicatedHandleActions();
    ProcessActions(static_cast<DWORD>(std::strtoul(argv[3], nullptr, 10)));
    RegistryActions();
    Print("done", "ok");
    return 0;
}
