#include "OwnGroundGuard.h"

#include <vector>

#include "NtNamesTable.h"
#include "tamo/EventRecord.h"
#include "tamo/JournalSettings.h"
#include "tamo/NtNames.h"
#include "tamo/OwnGround.h"
#include "tamo/base/Handles.h"
#include "tamo/wire/Injector.h"

namespace tamo::probe {
namespace {

TOwnGround g_ground;

std::string WithoutTrailingSlash(std::string path) {
    while (path.size() > 3 && (path.back() == '\\' || path.back() == '/')) path.pop_back();
    return path;
}

std::string Expanded(const std::string& text) {
    if (text.find('%') == std::string::npos)
        return text;
    char out[MAX_PATH * 2] = {};
    const DWORD written = ::ExpandEnvironmentStringsA(text.c_str(), out, sizeof out);
    return written > 0 && written <= sizeof out ? std::string(out) : text;
}

// The name the system gives an open file or folder: links and short names resolved, "\\?\" in front.
// Asked in UTF-16: the ANSI form asks the system twice (for the size, then the name), and under Wine
// each asking resolves the whole path anew.
std::string FinalPathOf(HANDLE file) {
    wchar_t path[MAX_PATH * 2] = {};
    const DWORD length = ::GetFinalPathNameByHandleW(file, path, MAX_PATH * 2, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    return length > 0 && length < MAX_PATH * 2 ? Narrow(path, length) : std::string();
}

// A folder's name as the system resolves it; empty when it cannot be opened.
std::string FinalFolderName(const std::string& folder) {
    const TUniqueKernelHandle opened(::CreateFileA(folder.c_str(), FILE_READ_ATTRIBUTES,
                                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return opened ? FinalPathOf(opened.Get()) : std::string();
}

// Each folder as given and as the system resolves it.
void AddFolder(std::vector<std::string>& folders, const std::string& folder) {
    if (folder.empty())
        return;
    folders.push_back(WithoutTrailingSlash(folder));
    const std::string final = FinalFolderName(folder);
    if (!final.empty())
        folders.push_back(WithoutTrailingSlash(final));
}

// The journal's folder as the library reads it at its start (a missing or unusable value: the default).
void AddJournalFolders(std::vector<std::string>& folders) {
    AddFolder(folders, Expanded("%LOCALAPPDATA%\\TamoWatch\\Journal"));
    char value[MAX_PATH * 2] = {};
    DWORD size = sizeof value - 1;
    if (::RegGetValueA(HKEY_CURRENT_USER, kSettingsKey, kSettingJournalFolder,
                       RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, value, &size) == ERROR_SUCCESS)
        AddFolder(folders, Expanded(value));
}

void Report(TProbeCall& probeCall, const std::string& text) {
    Ask(probeCall, ecQCheckProcess, 0, [&] { return "refused " + text; });  // refused whatever the answer
}

std::string Described(const char* call, const std::string& path, const std::string& resolved, const char* what) {
    std::string text = std::string(call) + "(" + path;
    if (!resolved.empty() && ComparablePath(resolved) != ComparablePath(path))
        text += ", which is " + ComparablePath(resolved);
    return text + "): " + what;
}

HMODULE ThisProbeModule() {
    HMODULE module = nullptr;
    ::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCSTR>(&g_ground), &module);
    return module;
}

}  // namespace

void PrepareOwnGround() {
    TOwnGround ground;
    AddFolder(ground.InstallFolders, FolderOf(ProbeSettings().ProbePath));
    AddFolder(ground.InstallFolders, FolderOf(ProbePathBeside(ThisProbeModule())));
    AddJournalFolders(ground.JournalFolders);
    char temp[MAX_PATH + 1] = {};
    const DWORD length = ::GetTempPathA(sizeof temp, temp);
    if (length > 0 && length < sizeof temp)
        AddFolder(ground.TempFolders, std::string(temp, length));
    g_ground = std::move(ground);
}

bool RefusesFileChange(TProbeCall& probeCall, const char* call, const std::string& path, bool moves) {
    if (!probeCall.Watched() || path.empty())
        return false;
    const TGroundKind kind = GroundOfPath(g_ground, path);
    if (kind != TGroundKind::None) {
        Report(probeCall, Described(call, path, {}, GroundText(kind)));
        return true;
    }
    if (moves && HoldsGround(g_ground, path)) {
        Report(probeCall, Described(call, path, {}, "a folder that holds TamoWatch's own files"));
        return true;
    }
    return false;
}

bool RefusesHandleChange(TProbeCall& probeCall, const char* call, HANDLE file, const std::string& name, bool moves) {
    if (!probeCall.Watched())
        return false;
    if (RefusesFileChange(probeCall, call, name, moves))
        return true;
    const std::string final = file ? FinalPathOf(file) : std::string();
    if (final.empty())
        return false;
    TGroundKind kind = GroundOfPath(g_ground, final);
    const char* what = GroundText(kind);
    if (kind == TGroundKind::None) {
        if (!moves || !HoldsGround(g_ground, final))
            return false;
        what = "a folder that holds TamoWatch's own files";
    }
    Report(probeCall, Described(call, name.empty() ? ComparablePath(final) : name, final, what));
    return true;
}

bool RefusesOpenedFile(TProbeCall& probeCall, const char* call, const std::string& path, HANDLE file, bool created,
                       bool directory) {
    if (!probeCall.Watched() || !file)
        return false;
    const std::string final = FinalPathOf(file);
    const TGroundKind kind = final.empty() ? TGroundKind::None : GroundOfPath(g_ground, final);
    if (kind == TGroundKind::None)
        return false;
    ::CloseHandle(file);
    if (created) {
        if (directory)
            ::RemoveDirectoryA(final.c_str());
        else
            ::DeleteFileA(final.c_str());
    }
    Report(probeCall, Described(call, path, final, GroundText(kind)));
    return true;
}

std::string ResolvedNewName(const std::string& name) {
    const std::string folder(ParentPath(name));
    const std::string final = folder.empty() ? std::string() : FinalFolderName(folder);
    if (final.empty())
        return name;
    return JoinObjectPath(ComparablePath(final), name.substr(folder.size()));
}

bool RefusesKeyChange(TProbeCall& probeCall, const char* call, const std::string& keyPath, bool moves) {
    if (!probeCall.Watched())
        return false;
    if (IsSettingsKey(keyPath) || (moves && HoldsSettingsKey(keyPath))) {
        Report(probeCall, std::string(call) + "(" + keyPath + "): TamoWatch's settings");
        return true;
    }
    return false;
}

bool RefusesOpenedKey(TProbeCall& probeCall, const char* call, const std::string& keyPath,
                      const std::string& openedName, HANDLE key, bool created) {
    if (!probeCall.Watched() || !key || openedName.empty() || !IsSettingsKey(openedName))
        return false;
    if (created) {
        using TNtDeleteKey = NTSTATUS(NTAPI*)(HANDLE);
        static const auto deleteKey = reinterpret_cast<TNtDeleteKey>(
            reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleA("ntdll.dll"), "NtDeleteKey")));
        if (deleteKey)
            deleteKey(key);
    }
    ::CloseHandle(key);
    Report(probeCall, std::string(call) + "(" + keyPath + ", which is " + openedName + "): TamoWatch's settings");
    return true;
}

}  // namespace tamo::probe
