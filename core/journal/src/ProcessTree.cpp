#include "tamo/ProcessTree.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "tamo/JournalFormat.h"
#include "tamo/TextFormat.h"

namespace tamo {
namespace {

bool ContainsLowered(std::string_view text, const std::string& lowered) {
    return !lowered.empty() && LoweredAscii(text).find(lowered) != std::string::npos;
}

std::string TimeOrDash(const std::optional<std::int64_t>& ms) {
    return ms ? IsoUtcTime(*ms) : std::string("-");
}

}  // namespace

void TProcessTable::SetNamedText(std::string_view text) {
    named_ = LoweredAscii(text);
}

void TProcessTable::TakeProcess(TProcessNode node) {
    node.Named = ContainsLowered(node.Image, named_) || ContainsLowered(node.CommandLine, named_);
    const TProcessNode* parent = node.ParentKey.empty() ? nullptr : Find(node.ParentKey);
    node.ChildOfNamed = parent && parent->Named;
    node.Within = node.Named || (parent && parent->Within);
    const auto known = nodes_.find(node.Key);
    if (known != nodes_.end()) {
        // Written again (a new file, or a new monitor heard from it): what was counted stays, and a
        // record of the key alone takes nothing from one that said more.
        if (node.Image.empty() && !known->second.Image.empty())
            return;
        node.Events = known->second.Events;
        if (!node.EndMs)
            node.EndMs = known->second.EndMs;
        known->second = std::move(node);
        return;
    }
    order_.push_back(node.Key);
    std::string key = node.Key;
    nodes_.emplace(std::move(key), std::move(node));
}

void TProcessTable::TakeExit(std::string_view key, std::optional<std::int64_t> endMs, std::string_view exitCode) {
    if (TProcessNode* node = Find(key)) {
        node->EndMs = endMs;
        node->ExitCode.assign(exitCode);
    }
}

TProcessNode* TProcessTable::Find(std::string_view key) {
    lookup_.assign(key);
    const auto found = nodes_.find(lookup_);
    return found == nodes_.end() ? nullptr : &found->second;
}

const TProcessNode* TProcessTable::Find(std::string_view key) const {
    lookup_.assign(key);
    const auto found = nodes_.find(lookup_);
    return found == nodes_.end() ? nullptr : &found->second;
}

std::string TProcessTable::FormatTree(std::optional<std::int64_t> from, std::optional<std::int64_t> until,
                                      const std::function<bool(const TProcessNode&)>& keep) const {
    const auto selected = [&](const TProcessNode& node) {
        if (keep && !keep(node))
            return false;
        if (node.Events > 0)
            return true;
        const bool startedBeforeEnd = !until || !node.StartMs || *node.StartMs < *until;
        const bool endedAfterStart = !from || !node.EndMs || *node.EndMs >= *from;
        return startedBeforeEnd && endedAfterStart;
    };
    std::map<std::string, std::vector<const TProcessNode*>> children;  // by parent key
    std::vector<const TProcessNode*> roots;
    for (const std::string& key : order_) {
        const TProcessNode& node = nodes_.at(key);
        if (!selected(node))
            continue;
        const TProcessNode* parent = node.ParentKey.empty() ? nullptr : Find(node.ParentKey);
        if (parent && selected(*parent))
            children[node.ParentKey].push_back(&node);
        else
            roots.push_back(&node);
    }
    const auto byStart = [](const TProcessNode* a, const TProcessNode* b) {
        return a->StartMs.value_or(0) < b->StartMs.value_or(0);
    };
    std::string out;
    std::set<const TProcessNode*> printed;  // a journal that names its processes in a circle ends
    std::function<void(const TProcessNode&, int)> print = [&](const TProcessNode& node, int depth) {
        if (!printed.insert(&node).second)
            return;
        out.append(static_cast<std::size_t>(depth) * 2, ' ');
        out += node.Key + "  pid " + std::to_string(node.Pid) + "  " + (node.Image.empty() ? "-" : node.Image);
        out += "  [" + (node.CommandLine.empty() ? std::string("-") : node.CommandLine) + "]";
        out += "  " + (node.Watched.empty() ? std::string("-") : node.Watched);
        out += "  " + TimeOrDash(node.StartMs) + " to " + TimeOrDash(node.EndMs);
        if (!node.ExitCode.empty())
            out += " (exit code " + node.ExitCode + ")";
        out += "  " + std::to_string(node.Events) + (node.Events == 1 ? " event" : " events") + "\r\n";
        const auto found = children.find(node.Key);
        if (found == children.end())
            return;
        std::vector<const TProcessNode*> sorted = found->second;
        std::stable_sort(sorted.begin(), sorted.end(), byStart);
        for (const TProcessNode* child : sorted) print(*child, depth + 1);
    };
    std::stable_sort(roots.begin(), roots.end(), byStart);
    for (const TProcessNode* root : roots) print(*root, 0);
    return out;
}

}  // namespace tamo
