#include "tamo/OwnGround.h"

#include <cctype>

#include "tamo/TextFormat.h"

namespace tamo {
namespace {

// `path` is `folder` or lies inside it; both comparable already.
bool IsWithin(std::string_view path, std::string_view folder) {
    if (folder.empty() || !StartsWithIgnoringCase(path, folder))
        return false;
    return path.size() == folder.size() || path[folder.size()] == '\\';
}

bool IsDrive(std::string_view text) {
    return text.size() >= 2 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':';
}

// The journal writes these names and no others in its folder (with ".new" forms while it replaces one).
bool IsJournalFileName(std::string_view name) {
    return StartsWithIgnoringCase(name, "tamowatch-") || StartsWithIgnoringCase(name, "journal.") ||
           StartsWithIgnoringCase(name, "forwarded.");
}

constexpr std::string_view kInUsePrefix = "TamoWatch-in-use-";

}  // namespace

std::string ComparablePath(std::string_view path) {
    std::string text(path);
    for (char& c : text)
        if (c == '/')
            c = '\\';
    std::string_view rest = text;
    std::string lead;
    if (rest.size() >= 4 && rest.substr(0, 2) == "\\\\" && (rest[2] == '?' || rest[2] == '.') && rest[3] == '\\') {
        rest.remove_prefix(4);
        if (StartsWithIgnoringCase(rest, "UNC\\")) {
            rest.remove_prefix(4);
            lead = "\\\\";
        } else if (!IsDrive(rest)) {
            lead = text.substr(0, 4);  // a device: kept as it is
        }
    } else if (rest.size() >= 2 && rest.substr(0, 2) == "\\\\") {
        rest.remove_prefix(2);
        lead = "\\\\";
    } else if (!rest.empty() && rest.front() == '\\') {
        lead = "\\";
    }
    std::vector<std::string_view> parts;
    while (!rest.empty()) {
        const std::size_t slash = rest.find('\\');
        std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (parts.size() > 1 || (parts.size() == 1 && !IsDrive(parts.front())))
                parts.pop_back();
            continue;
        }
        // A stream of a file or folder ("x.exe:s", "dir::$INDEX_ALLOCATION") is the file or folder.
        const bool drive = parts.empty() && lead.empty() && IsDrive(part) && part.size() == 2;
        if (!drive) {
            if (const std::size_t colon = part.find(':'); colon != std::string_view::npos)
                part = part.substr(0, colon);
        }
        parts.push_back(part);
    }
    std::string out = lead;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            out += '\\';
        out += parts[i];
    }
    return out;
}

TGroundKind GroundOfPath(const TOwnGround& ground, std::string_view path) {
    const std::string target = ComparablePath(path);
    if (target.empty())
        return TGroundKind::None;
    for (const std::string& folder : ground.InstallFolders)
        if (IsWithin(target, ComparablePath(folder)))
            return TGroundKind::InstallFolder;
    for (const std::string& folder : ground.TempFolders) {
        const std::string temp = ComparablePath(folder);
        if (!temp.empty() && IsWithin(target, temp) && target.size() > temp.size() + 1) {
            const std::string_view inside = std::string_view(target).substr(temp.size() + 1);
            if (StartsWithIgnoringCase(inside.substr(0, inside.find('\\')), kInUsePrefix))
                return TGroundKind::InUseFolder;
        }
    }
    for (const std::string& folder : ground.JournalFolders) {
        const std::string journal = ComparablePath(folder);
        if (journal.empty())
            continue;
        if (EqualsIgnoringCase(target, journal))
            return TGroundKind::Journal;
        if (IsWithin(target, journal)) {
            const std::string_view inside = std::string_view(target).substr(journal.size() + 1);
            // Only the files of the folder itself: the journal makes no folders there.
            if (inside.find('\\') == std::string_view::npos && IsJournalFileName(inside))
                return TGroundKind::Journal;
        }
    }
    return TGroundKind::None;
}

bool HoldsGround(const TOwnGround& ground, std::string_view path) {
    const std::string folder = ComparablePath(path);
    if (folder.empty())
        return false;
    const auto above = [&](const std::string& part) {
        const std::string comparable = ComparablePath(part);
        return comparable.size() > folder.size() && IsWithin(comparable, folder);
    };
    for (const std::string& install : ground.InstallFolders)
        if (!install.empty() && above(install))
            return true;
    for (const std::string& journal : ground.JournalFolders)
        if (!journal.empty() && above(journal))
            return true;
    // The temporary folder holds setup's folders: it and each folder above it.
    for (const std::string& temp : ground.TempFolders)
        if (!temp.empty() && (EqualsIgnoringCase(ComparablePath(temp), folder) || above(temp)))
            return true;
    return false;
}

const char* GroundText(TGroundKind kind) {
    switch (kind) {
        case TGroundKind::InstallFolder: return "TamoWatch's install folder";
        case TGroundKind::Journal: return "TamoWatch's journal";
        case TGroundKind::InUseFolder: return "setup's folder of TamoWatch's files in use";
        case TGroundKind::None: break;
    }
    return "";
}

bool IsSettingsKey(std::string_view keyPath) {
    while (!keyPath.empty() && keyPath.back() == '\\') keyPath.remove_suffix(1);
    return IsWithin(keyPath, kSettingsKeyPath);
}

bool HoldsSettingsKey(std::string_view keyPath) {
    while (!keyPath.empty() && keyPath.back() == '\\') keyPath.remove_suffix(1);
    return EqualsIgnoringCase(keyPath, "HKEY_CURRENT_USER\\Software");
}

}  // namespace tamo
