#include "tamo/base/Settings.h"

#include <windows.h>

#include "tamo/base/Handles.h"

namespace tamo {
namespace {

std::string Expanded(const std::string& text) {
    if (text.find('%') == std::string::npos)
        return text;
    const DWORD size = ::ExpandEnvironmentStringsA(text.c_str(), nullptr, 0);
    if (size == 0)
        return text;
    std::string out(size, '\0');
    const DWORD written = ::ExpandEnvironmentStringsA(text.c_str(), out.data(), size);
    out.resize(written > 0 ? written - 1 : 0);
    return out;
}

// A value of the settings key as it is stored: its type and bytes; false when it is not there or
// cannot be read.
bool QueryValue(HKEY key, const char* name, DWORD& type, std::string& bytes) {
    DWORD size = 0;
    if (::RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
        return false;
    bytes.assign(size, '\0');
    if (size > 0 &&
        ::RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(bytes.data()), &size) != ERROR_SUCCESS)
        return false;
    bytes.resize(size);
    return true;
}

bool ReadValue(HKEY key, const char* name, TSettingValue& value) {
    DWORD type = 0;
    std::string bytes;
    if (!QueryValue(key, name, type, bytes))
        return false;
    if (type == REG_DWORD && bytes.size() == sizeof(DWORD)) {
        value.Kind = TSettingValue::TKind::Number;
        value.Number = *reinterpret_cast<const DWORD*>(bytes.data());
    } else if (type == REG_SZ || type == REG_EXPAND_SZ) {
        while (!bytes.empty() && bytes.back() == '\0') bytes.pop_back();
        value.Kind = TSettingValue::TKind::Text;
        value.Text = Expanded(bytes);
    } else {
        value.Kind = TSettingValue::TKind::Other;
    }
    return true;
}

}  // namespace

TWatchList ReadWatchSetting(std::vector<std::string>& problems) {
    HKEY opened = nullptr;
    if (::RegOpenKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_READ, &opened) != ERROR_SUCCESS)
        return ParseWatchSetting(std::nullopt, false, problems);
    const TUniqueRegKey key(opened);
    DWORD type = 0;
    std::string bytes;
    if (!QueryValue(key.Get(), kSettingWatch, type, bytes))
        return ParseWatchSetting(std::nullopt, false, problems);
    if (type != REG_MULTI_SZ && type != REG_SZ)
        return ParseWatchSetting(std::nullopt, true, problems);
    return ParseWatchSetting(SplitMultiString(bytes), false, problems);
}

TJournalSettings journal::ReadJournalSettings(std::vector<std::string>& problems) {
    TRawSettings raw;
    HKEY opened = nullptr;
    if (::RegOpenKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_READ, &opened) == ERROR_SUCCESS) {
        TUniqueRegKey key(opened);
        for (const char* name :
             {kSettingJournal, kSettingJournalFolder, kSettingJournalFileSizeKB, kSettingJournalFileCount,
              kSettingCollector, kSettingCollectorCA, kSettingCollectorCertificate}) {
            TSettingValue value;
            if (ReadValue(key.Get(), name, value))
                raw[name] = value;
        }
    }
    TJournalSettings settings = ParseJournalSettings(raw, problems);
    if (settings.Folder.empty())
        settings.Folder = Expanded("%LOCALAPPDATA%\\TamoWatch\\Journal");
    while (settings.Folder.size() > 3 && (settings.Folder.back() == '\\' || settings.Folder.back() == '/'))
        settings.Folder.pop_back();
    return settings;
}

}  // namespace tamo
