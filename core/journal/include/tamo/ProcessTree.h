#pragma once
// The processes of a journal as its readers see them: each one's record and end, how many events it
// sent, which program it descends from, and the tree of them (tamojournal --tree, --parent, --within).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tamo {

struct TProcessNode {
    std::string Key;
    std::string ParentKey;
    std::uint32_t Pid = 0;
    std::string Image;
    std::string CommandLine;  // as its parent gave it, else its own claim
    std::string Watched;
    std::optional<std::int64_t> StartMs;
    std::optional<std::int64_t> EndMs;
    std::string ExitCode;
    std::uint64_t Events = 0;   // in the selected time
    bool Named = false;         // its path or command line holds the text asked for
    bool Within = false;        // it or an ancestor is Named
    bool ChildOfNamed = false;  // its parent is Named
};

class TProcessTable {
public:
    // The text (any letter case) that --parent and --within look for in a program's path or command line.
    void SetNamedText(std::string_view text);
    // A process's record: it comes before its events and after its parent's, so what descends from
    // what is known by the time its events are read.
    void TakeProcess(TProcessNode node);
    void TakeExit(std::string_view key, std::optional<std::int64_t> endMs, std::string_view exitCode);
    TProcessNode* Find(std::string_view key);
    const TProcessNode* Find(std::string_view key) const;
    std::size_t Size() const { return nodes_.size(); }

    // The processes that `keep` takes (all with none) alive in [from, until) or with events counted, as
    // a tree: one line each, indented two spaces per generation, children in the order they started;
    // "\r\n" line ends.
    std::string FormatTree(std::optional<std::int64_t> from, std::optional<std::int64_t> until,
                           const std::function<bool(const TProcessNode&)>& keep = {}) const;

private:
    std::unordered_map<std::string, TProcessNode> nodes_;
    std::vector<std::string> order_;  // keys as their records came
    std::string named_;               // lower case
    mutable std::string lookup_;
};

}  // namespace tamo
