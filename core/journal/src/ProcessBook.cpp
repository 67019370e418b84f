#include "tamo/ProcessBook.h"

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

}  // namespace tamo
