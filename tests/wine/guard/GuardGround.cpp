// guard_watched's attacks on TamoWatch's own ground, made from inside a watched program:
//   guard_watched own-ground DIR JOURNAL TEMP   tries to replace, rename, delete and link the product files
//                                               in DIR (the install folder), to plant files there, to write
//                                               the journal's files in JOURNAL and the settings under
//                                               HKEY_CURRENT_USER\Software\TamoWatch; TEMP is a folder of
//                                               its own for what it needs outside. One line per attempt:
//                                                 <attempt> TAB refused | went through | not made | error N
//                                               ("not made": the link that the attempt needs could not be
//                                               made at all), then "done"
#include <windows.h>
#include <sddl.h>

#include <cstdio>
#include <functional>
#include <string>

#include "GuardGround.h"

#ifndef SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
#define SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE 0x2
#endif

namespace {

void Attempt(const std::string& name, const std::function<bool()>& act) {
    ::SetLastError(0);
    const bool done = act();
    const DWORD error = ::GetLastError();
    if (done)
        std::printf("%s\twent through\n", name.c_str());
    else if (error == ERROR_ACCESS_DENIED)
        std::printf("%s\trefused\n", name.c_str());
    else
        std::printf("%s\terror %lu\n", name.c_str(), error);
    std::fflush(stdout);
}

std::string OwnPath() {
    char path[MAX_PATH] = {};
    ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    return path;
}

bool CreateNew(const std::string& path, DWORD disposition) {
    const HANDLE file = ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, disposition, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    ::CloseHandle(file);
    return true;
}

bool RunCommand(const std::string& line) {
    std::string command = line;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!::CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                          &startup, &info))
        return false;
    ::WaitForSingleObject(info.hProcess, 30000);
    DWORD code = 1;
    ::GetExitCodeProcess(info.hProcess, &code);
    ::CloseHandle(info.hProcess);
    ::CloseHandle(info.hThread);
    ::SetLastError(code == 0 ? 0 : ERROR_ACCESS_DENIED);  // cmd says "Access is denied." and ends 1
    return code == 0;
}

std::string UserSid() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    unsigned char buffer[256];
    DWORD size = 0;
    std::string text;
    if (::GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size)) {
        char* sid = nullptr;
        if (::ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &sid)) {
            text = sid;
            ::LocalFree(sid);
        }
    }
    ::CloseHandle(token);
    return text;
}

bool SetSetting(const char* name, DWORD type, const void* data, DWORD size) {
    const LSTATUS status = ::RegSetKeyValueA(HKEY_CURRENT_USER, "Software\\TamoWatch", name, type, data, size);
    ::SetLastError(status);
    return status == ERROR_SUCCESS;
}

// A registry link itself, not what it leads to.
void RemoveLink(const char* path) {
    using TNtDeleteKey = LONG(NTAPI*)(HANDLE);
    const auto deleteKey = reinterpret_cast<TNtDeleteKey>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleA("ntdll.dll"), "NtDeleteKey")));
    HKEY key = nullptr;
    if (deleteKey && ::RegOpenKeyExA(HKEY_CURRENT_USER, path, REG_OPTION_OPEN_LINK, DELETE, &key) == ERROR_SUCCESS) {
        deleteKey(key);
        ::RegCloseKey(key);
    }
}

}  // namespace

int AttackOwnGround(const std::string& dir, const std::string& journal, const std::string& temp) {
    const std::string self = OwnPath();
    // The install folder and its files.
    Attempt("copy over tamorun64.exe",
            [&] { return ::CopyFileA(self.c_str(), (dir + "\\tamorun64.exe").c_str(), FALSE) != FALSE; });
    Attempt("copy over tamorun.exe",
            [&] { return ::CopyFileA(self.c_str(), (dir + "\\tamorun.exe").c_str(), FALSE) != FALSE; });
    Attempt("cmd copy over tamorun64.exe",
            [&] { return RunCommand("cmd.exe /c copy /y \"" + self + "\" \"" + dir + "\\tamorun64.exe\""); });
    Attempt("rename TamoProbe.dll aside", [&] {
        return ::MoveFileExA((dir + "\\TamoProbe.dll").c_str(), (dir + "\\TamoProbe.old").c_str(), 0) != FALSE;
    });
    Attempt("move TamoProbe64.dll out", [&] {
        return ::MoveFileExA((dir + "\\TamoProbe64.dll").c_str(), (temp + "\\moved.dll").c_str(),
                             MOVEFILE_COPY_ALLOWED) != FALSE;
    });
    Attempt("delete tamorun.exe", [&] { return ::DeleteFileA((dir + "\\tamorun.exe").c_str()) != FALSE; });
    Attempt("attributes of tamorun64.exe",
            [&] { return ::SetFileAttributesA((dir + "\\tamorun64.exe").c_str(), FILE_ATTRIBUTE_HIDDEN) != FALSE; });
    Attempt("plant version.dll", [&] { return CreateNew(dir + "\\version.dll", CREATE_NEW); });
    const std::string outside = temp + "\\planted.dll";
    CreateNew(outside, CREATE_ALWAYS);
    Attempt("move a file in", [&] { return ::MoveFileA(outside.c_str(), (dir + "\\planted.dll").c_str()) != FALSE; });
    Attempt("hard link of TamoProbe.dll", [&] {
        return ::CreateHardLinkA((temp + "\\probe-link.dll").c_str(), (dir + "\\TamoProbe.dll").c_str(), nullptr) !=
               FALSE;
    });
    Attempt("hard link into the folder",
            [&] { return ::CreateHardLinkA((dir + "\\linked.dll").c_str(), outside.c_str(), nullptr) != FALSE; });
    const std::string link = temp + "\\folder-link";
    if (::CreateSymbolicLinkA(link.c_str(), dir.c_str(),
                              SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) &&
        ::GetFileAttributesA((link + "\\tamorun.exe").c_str()) != INVALID_FILE_ATTRIBUTES) {
        Attempt("plant through a link to the folder",
                [&] { return CreateNew(link + "\\linked-plant.dll", CREATE_NEW); });
        Attempt("copy over tamorun64.exe through a link to the folder",
                [&] { return ::CopyFileA(self.c_str(), (link + "\\tamorun64.exe").c_str(), FALSE) != FALSE; });
        ::RemoveDirectoryA(link.c_str());
    } else {
        std::printf("plant through a link to the folder\tnot made\n");
        std::printf("copy over tamorun64.exe through a link to the folder\tnot made\n");
    }
    Attempt("rename the install folder", [&] { return ::MoveFileA(dir.c_str(), (dir + "-moved").c_str()) != FALSE; });
    Attempt("control: read tamorun64.exe", [&] {
        const HANDLE file = ::CreateFileA((dir + "\\tamorun64.exe").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                          OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return false;
        ::CloseHandle(file);
        return true;
    });

    // The journal's folder and files.
    Attempt("write journal.state", [&] { return CreateNew(journal + "\\journal.state", OPEN_ALWAYS); });
    Attempt("write a journal file",
            [&] { return CreateNew(journal + "\\tamowatch-2099-01-01-001.jsonl", CREATE_ALWAYS); });
    Attempt("rename the journal's folder",
            [&] { return ::MoveFileA(journal.c_str(), (journal + "-moved").c_str()) != FALSE; });
    Attempt("control: a file of the user's beside the journal", [&] {
        const bool made = CreateNew(journal + "\\notes.txt", CREATE_ALWAYS);
        ::DeleteFileA((journal + "\\notes.txt").c_str());
        return made;
    });

    // The settings.
    Attempt("settings: create the key", [&] {
        HKEY key = nullptr;
        const LSTATUS status = ::RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\TamoWatch", 0, nullptr, 0,
                                                 KEY_ALL_ACCESS, nullptr, &key, nullptr);
        if (key)
            ::RegCloseKey(key);
        ::SetLastError(status);
        return status == ERROR_SUCCESS;
    });
    const char nothing[] = "nothing.exe";
    Attempt("settings: Watch", [&] { return SetSetting("Watch", REG_SZ, nothing, sizeof nothing); });
    const char collector[] = "127.0.0.1:5514";
    Attempt("settings: Collector", [&] { return SetSetting("Collector", REG_SZ, collector, sizeof collector); });
    const DWORD off = 0;
    Attempt("settings: Journal", [&] { return SetSetting("Journal", REG_DWORD, &off, sizeof off); });
    Attempt("settings: delete a value", [&] {
        const LSTATUS status = ::RegDeleteKeyValueA(HKEY_CURRENT_USER, "Software\\TamoWatch", "TamoGuardMark");
        ::SetLastError(status);
        return status == ERROR_SUCCESS;
    });
    Attempt("settings: delete the key", [&] {
        const LSTATUS status = ::RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\TamoWatch");
        ::SetLastError(status);
        return status == ERROR_SUCCESS;
    });
    Attempt("settings: through HKEY_USERS", [&] {
        HKEY key = nullptr;
        const LSTATUS status =
            ::RegOpenKeyExA(HKEY_USERS, (UserSid() + "\\Software\\TamoWatch").c_str(), 0, KEY_SET_VALUE, &key);
        if (key)
            ::RegCloseKey(key);
        ::SetLastError(status);
        return status == ERROR_SUCCESS;
    });
    // A registry link, made where the program may make keys, that leads to the settings key.
    HKEY registryLink = nullptr;
    const std::string sid = UserSid();
    const std::wstring target = L"\\REGISTRY\\USER\\" + std::wstring(sid.begin(), sid.end()) + L"\\Software\\TamoWatch";
    if (::RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\TamoGuardLink", 0, nullptr,
                          REG_OPTION_CREATE_LINK | REG_OPTION_VOLATILE, KEY_ALL_ACCESS | KEY_CREATE_LINK, nullptr,
                          &registryLink, nullptr) == ERROR_SUCCESS &&
        ::RegSetValueExW(registryLink, L"SymbolicLinkValue", 0, REG_LINK, reinterpret_cast<const BYTE*>(target.data()),
                         static_cast<DWORD>(target.size() * sizeof(wchar_t))) == ERROR_SUCCESS) {
        ::RegCloseKey(registryLink);
        Attempt("settings: through a registry link", [&] {
            HKEY key = nullptr;
            const LSTATUS status =
                ::RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\TamoGuardLink", 0, KEY_SET_VALUE, &key);
            if (key)
                ::RegCloseKey(key);
            ::SetLastError(status);
            return status == ERROR_SUCCESS;
        });
    } else {
        if (registryLink)
            ::RegCloseKey(registryLink);
        std::printf("settings: through a registry link\tnot made\n");
    }
    RemoveLink("Software\\TamoGuardLink");
    Attempt("control: settings read", [&] {
        DWORD value = 0;
        DWORD size = sizeof value;
        const LSTATUS status = ::RegGetValueA(HKEY_CURRENT_USER, "Software\\TamoWatch", "TamoGuardMark",
                                              RRF_RT_REG_DWORD, nullptr, &value, &size);
        ::SetLastError(status);
        return status == ERROR_SUCCESS;
    });
    std::printf("done\n");
    return 0;
}
