#pragma once
// The journal's account of the processes it has written records for: each key's record once, and its
// exit once it has ended and none of its connections is left, so that the exit comes after its last
// event. The system's side (the handles that tell an end) is the journal's.
#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace tamo {

class TProcessBook {
public:
    // A process heard from (`connects`: a connection of its, which Left ends) or named as a parent.
    // True when its record is to be written: the first time its key comes.
    bool Came(const std::string& key, bool connects);
    void Left(const std::string& key);
    // The processes whose end is to be looked at: recorded, not yet ended, with no connection left.
    std::vector<std::string> AwaitingExit() const;
    std::size_t AwaitingCount() const { return awaiting_; }
    // Its exit is written: it is not looked at again, and a late connection writes no second record.
    void Exited(const std::string& key);

private:
    std::map<std::string, int> connections_;  // tracked keys: recorded, not yet exited
    std::map<std::string, bool> recorded_;    // every key whose record was written
    std::size_t awaiting_ = 0;
};

}  // namespace tamo
