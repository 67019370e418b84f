#pragma once
// TamoWatch's own ground: the folder it is installed in, its settings key, its journal and the folders
// in which setup leaves files in use. A watched program may read all of it but change none of it: a
// program put in place of a helper, a setting or a journal file would switch the watching off. These are
// the rules on names; the probe's file and registry hooks apply them.
#include <string>
#include <string_view>
#include <vector>

namespace tamo {

enum class TGroundKind { None, InstallFolder, Journal, InUseFolder };

struct TOwnGround {
    // Win32 paths, each folder perhaps under more than one name (as given, and as the system resolves it).
    std::vector<std::string> InstallFolders;
    std::vector<std::string> JournalFolders;
    std::vector<std::string> TempFolders;  // the user's temporary folder
};

// A Win32 path as the rules compare it: '/' as '\', "\\?\" and "\\.\" before a drive dropped, "." and
// ".." resolved, repeated and trailing backslashes and a stream's name (":name:$DATA") dropped.
std::string ComparablePath(std::string_view path);

// Which part of the ground `path` is or lies in: anything in an install folder or in one of setup's
// "TamoWatch-in-use-*" folders of the temporary folder, or those folders themselves; in the journal's
// folder, the folder itself and the journal's own files (other files there are the user's).
TGroundKind GroundOfPath(const TOwnGround& ground, std::string_view path);

// True when `path` is a folder above a part of the ground: renaming or deleting it moves the ground.
bool HoldsGround(const TOwnGround& ground, std::string_view path);

// "TamoWatch's install folder", "TamoWatch's journal", "setup's folder of TamoWatch's files in use".
const char* GroundText(TGroundKind kind);

// The key that the library reads its settings from, as RegistryPathOfNtKey names it.
inline constexpr char kSettingsKeyPath[] = "HKEY_CURRENT_USER\\Software\\TamoWatch";

// True for the settings key and every key below it.
bool IsSettingsKey(std::string_view keyPath);
// True for a key above the settings key (renaming it moves the settings), the predefined roots aside.
bool HoldsSettingsKey(std::string_view keyPath);

}  // namespace tamo
