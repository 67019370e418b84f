#include "tamo/ProcessBook.h"

#include <unordered_set>

#include "tamo/ProcessRecord.h"

namespace tamo {

bool TProcessBook::Came(const std::string& key, bool connects) {
    const auto tracked = connections_.find(key);
    if (tracked != connections_.end()) {
        if (connects && tracked->second++ == 0)
            --awaiting_;
        return false;
    }
    if (!recorded_.emplace(key, true).second)
        return false;  // its exit is written already: a late connection of a process that is ending
    connections_[key] = connects ? 1 : 0;
    if (!connects)
        ++awaiting_;
    return true;
}

void TProcessBook::Left(const std::string& key) {
    const auto tracked = connections_.find(key);
    if (tracked != connections_.end() && tracked->second > 0 && --tracked->second == 0)
        ++awaiting_;
}

std::vector<std::string> TProcessBook::AwaitingExit() const {
    std::vector<std::string> keys;
    for (const auto& [key, count] : connections_)
        if (count == 0)
            keys.push_back(key);
    return keys;
}

void TProcessBook::Exited(const std::string& key) {
    const auto tracked = connections_.find(key);
    if (tracked == connections_.end())
        return;
    if (tracked->second == 0)
        --awaiting_;
    connections_.erase(tracked);
}

void TFileRecords::KeepOwn(const std::string& key, std::string recordLine, const std::string& parentKey,
                           std::int64_t timeMs) {
    Keep(key, std::move(recordLine), parentKey, timeMs);
    ownKey_ = key;
}

void TFileRecords::Keep(const std::string& key, std::string recordLine, const std::string& parentKey,
                        std::int64_t timeMs) {
    if (key.empty())
        return;
    lastTimeMs_ = timeMs;
    // A parent no record was kept for: what its key says of it.
    if (!parentKey.empty() && !records_.count(parentKey)) {
        if (std::optional<std::string> line = FormatKeyOnlyProcessLine(timeMs, parentKey))
            records_[parentKey] = TKept{std::move(*line), {}, {}, false, true};
    }
    // The monitor's own record stands, though the monitor sends records of its own as well.
    if (key == ownKey_)
        return;
    TKept& kept = records_[key];
    // A key-only record the file has is written again with what is known now; a full one is not
    // written twice in one file.
    if (kept.KeyOnly || kept.Line.empty())
        kept.InFile = false;
    kept.Line = std::move(recordLine);
    kept.ParentKey = parentKey;
    kept.KeyOnly = false;
}

void TFileRecords::Ended(const std::string& key, std::string exitLine) {
    const auto found = records_.find(key);
    if (found != records_.end())
        found->second.ExitLine = std::move(exitLine);
}

void TFileRecords::WriteChain(const std::string& key, std::string& out) {
    // The oldest ancestor first, so that a reader knows each parent before its child.
    chain_.clear();
    for (const std::string* at = &key; !at->empty() && chain_.size() <= records_.size();) {
        const auto found = records_.find(*at);
        if (found == records_.end() || found->second.InFile)
            break;
        chain_.push_back(&found->second);
        at = &found->second.ParentKey;
    }
    for (auto kept = chain_.rbegin(); kept != chain_.rend(); ++kept) {
        if ((*kept)->InFile)
            continue;  // a journal's parents in a circle: once
        out += (*kept)->Line;
        out += (*kept)->ExitLine;
        (*kept)->InFile = true;
    }
}

void TFileRecords::Before(const std::string& key, std::string& out) {
    if (!ownKey_.empty())
        WriteChain(ownKey_, out);
    if (key.empty())
        return;
    // A line of a process no record is kept for (one let go, or never given): what its key says.
    if (!records_.count(key)) {
        std::optional<std::string> line = FormatKeyOnlyProcessLine(lastTimeMs_, key);
        if (!line)
            return;
        records_[key] = TKept{std::move(*line), {}, {}, false, true};
    }
    WriteChain(key, out);
}

void TFileRecords::NewFile() {
    // What a live process descends from stays; an ended process nothing live descends from goes.
    std::unordered_set<const TKept*> needed;
    for (const auto& [key, kept] : records_) {
        if (!kept.ExitLine.empty() || kept.KeyOnly)
            continue;
        for (const TKept* at = &kept; at && needed.insert(at).second;) {
            const auto parent = at->ParentKey.empty() ? records_.end() : records_.find(at->ParentKey);
            at = parent == records_.end() ? nullptr : &parent->second;
        }
    }
    for (auto kept = records_.begin(); kept != records_.end();) {
        kept->second.InFile = false;
        kept = needed.count(&kept->second) ? std::next(kept) : records_.erase(kept);
    }
}

}  // namespace tamo
