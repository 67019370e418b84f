// probe_actions: a program to be watched. It makes each hooked call in turn, some meant to be allowed
// and some meant to be refused by the test's monitor, and prints one line per call:
//   <action> TAB ok | denied | error <code>
// "denied" means the call failed exactly as the system's own refusal does.
//   probe_actions run FOLDER REFUSEDPID   every action, files in FOLDER, OpenProcess refused on REFUSEDPID
//   probe_actions exit N                  ends with N
//   probe_actions child-write FILE        writes FILE; ends 0, 5 when refused, 1 on another error
#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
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
}

void FileActions() {
    HANDLE file = ::CreateFileA(File("a-write.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    Print("CreateFileA:allow", HandleResult(file));
    CloseIfOpen(file);
    file = ::CreateFileA(File("refuse-a.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    Print("CreateFileA:refuse", HandleResult(file));
    CloseIfOpen(file);
    file = ::CreateFileW(Wide(File("a-write.txt")).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                         nullptr);
    Print("CreateFileW:allow", HandleResult(file));
    CloseIfOpen(file);
    file = ::CreateFileW(Wide(File("refuse-w.txt")).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                         nullptr);
    Print("CreateFileW:refuse", HandleResult(file));
    CloseIfOpen(file);

    WIN32_FIND_DATAA foundA;
    HANDLE search = ::FindFirstFileA(File("*.txt").c_str(), &foundA);
    Print("FindFirstFileA:allow", HandleResult(search));
    if (search != INVALID_HANDLE_VALUE)
        ::FindClose(search);
    search = ::FindFirstFileA(File("refuse*.txt").c_str(), &foundA);
    Print("FindFirstFileA:refuse", HandleResult(search));
    if (search != INVALID_HANDLE_VALUE)
        ::FindClose(search);
    WIN32_FIND_DATAW foundW;
    search = ::FindFirstFileW(Wide(File("*.txt")).c_str(), &foundW);
    Print("FindFirstFileW:allow", HandleResult(search));
    if (search != INVALID_HANDLE_VALUE)
        ::FindClose(search);
    search = ::FindFirstFileW(Wide(File("refuse*.txt")).c_str(), &foundW);
    Print("FindFirstFileW:refuse", HandleResult(search));
    if (search != INVALID_HANDLE_VALUE)
        ::FindClose(search);

    // Too long for the record's field: the event keeps the end of the path. (The -A call turns away a
    // name this long before any file is looked at.)
    const std::string longName = File((std::string(300, 'l') + ".txt").c_str());
    file = ::CreateFileW(Wide(longName).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    Print("CreateFileW:long", file == INVALID_HANDLE_VALUE ? "failed" : "opened");
    CloseIfOpen(file);

    Print("DeleteFileA:allow", BoolResult(::DeleteFileA(File("a-write.txt").c_str())));
    Print("DeleteFileA:refuse", BoolResult(::DeleteFileA(File("refuse-del-a.txt").c_str())));
    Print("DeleteFileW:allow", BoolResult(::DeleteFileW(Wide(File("w-del.txt")).c_str())));
    Print("DeleteFileW:refuse", BoolResult(::DeleteFileW(Wide(File("refuse-del-w.txt")).c_str())));
}

// Runs `command` with CreateProcessA or W, waits for it and gives its exit code in the result.
std::string RunChild(bool wide, const std::string& command, const char* pidLabel) {
    PROCESS_INFORMATION info{};
    BOOL created;
    if (wide) {
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        std::wstring line = Wide(command);
        created = ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info);
    } else {
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        std::string line = command;
        created = ::CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info);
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

    HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, ::GetCurrentProcessId());
    Print("OpenProcess:allow", process ? "ok" : ErrorResult(::GetLastError()));
    CloseIfOpen(process);
    process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, refusedPid);
    Print("OpenProcess:refuse", process ? "ok" : ErrorResult(::GetLastError()));
    CloseIfOpen(process);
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

    char nameA[256];
    wchar_t nameW[256];
    DWORD length = 256;
    Print("RegEnumKeyExA:allow",
          StatusResult(::RegEnumKeyExA(base, 0, nameA, &length, nullptr, nullptr, nullptr, nullptr)));
    length = 256;
    Print("RegEnumKeyExA:refuse",
          StatusResult(::RegEnumKeyExA(enumNo, 0, nameA, &length, nullptr, nullptr, nullptr, nullptr)));
    length = 256;
    Print("RegEnumKeyExW:allow",
          StatusResult(::RegEnumKeyExW(base, 0, nameW, &length, nullptr, nullptr, nullptr, nullptr)));
    length = 256;
    Print("RegEnumKeyExW:refuse",
          StatusResult(::RegEnumKeyExW(enumNo, 0, nameW, &length, nullptr, nullptr, nullptr, nullptr)));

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

    length = 256;
    Print("RegEnumValueA:allow",
          StatusResult(::RegEnumValueA(values, 0, nameA, &length, nullptr, nullptr, nullptr, nullptr)));
    length = 256;
    Print("RegEnumValueA:refuse",
          StatusResult(::RegEnumValueA(enumNo, 0, nameA, &length, nullptr, nullptr, nullptr, nullptr)));
    length = 256;
    Print("RegEnumValueW:allow",
          StatusResult(::RegEnumValueW(values, 0, nameW, &length, nullptr, nullptr, nullptr, nullptr)));
    length = 256;
    Print("RegEnumValueW:refuse",
          StatusResult(::RegEnumValueW(enumNo, 0, nameW, &length, nullptr, nullptr, nullptr, nullptr)));

    Print("RegDeleteValueA:allow", StatusResult(::RegDeleteValueA(values, "SetA")));
    Print("RegDeleteValueA:refuse", StatusResult(::RegDeleteValueA(values, "RefuseValueA")));
    Print("RegDeleteValueW:allow", StatusResult(::RegDeleteValueW(values, L"SetW")));
    Print("RegDeleteValueW:refuse", StatusResult(::RegDeleteValueW(values, L"RefuseValueW")));

    Print("RegDeleteKeyExA:allow", StatusResult(::RegDeleteKeyExA(base, "NewA", 0, 0)));
    Print("RegDeleteKeyExA:refuse", StatusResult(::RegDeleteKeyExA(base, "RefuseKeyA", 0, 0)));
    Print("RegDeleteKeyExW:allow", StatusResult(::RegDeleteKeyExW(base, L"NewW", 0, 0)));
    Print("RegDeleteKeyExW:refuse", StatusResult(::RegDeleteKeyExW(base, L"RefuseKeyW", 0, 0)));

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
    if (argc < 4 || std::strcmp(argv[1], "run") != 0) {
        std::fprintf(stderr, "usage: probe_actions run FOLDER REFUSEDPID | exit N | child-write FILE\n");
        return 2;
    }
    Folder = argv[2];
    char self[MAX_PATH] = {};
    Self.assign(self, ::GetModuleFileNameA(nullptr, self, MAX_PATH));
    Print("pid", std::to_string(::GetCurrentProcessId()));
    Print("exe", Self);
    ComActions();
    FileActions();
    ProcessActions(static_cast<DWORD>(std::strtoul(argv[3], nullptr, 10)));
    RegistryActions();
    Print("done", "ok");
    return 0;
}
