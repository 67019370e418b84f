#pragma once
// What the monitor learns of a process from the system itself: its key, image, parent, user, session,
// integrity level and machine, and what its command line and folder say now (its own claim: a program
// may rewrite them), for a process of either machine.
#include <windows.h>

#include <cstdint>
#include <optional>

#include "tamo/ProcessRecord.h"
#include "tamo/base/Handles.h"

namespace tamo::broker {

// When `process` was created (FILETIME); nothing when the system will not say.
std::optional<std::uint64_t> CreationTimeOf(HANDLE process);

// Fills `facts` from `process` (opened with at least PROCESS_QUERY_LIMITED_INFORMATION; with
// PROCESS_VM_READ as well its claimed command line and folder are read). False when not even its
// creation time can be had, so it has no key.
bool ReadProcessFacts(HANDLE process, DWORD processId, TProcessFacts& facts);

// The id of the process `process` was started from (its creator's id, which may be another's by now).
std::optional<DWORD> ParentIdOf(HANDLE process);

// The key of `parentId` if that id still names the process that started a process created at
// `childCreation`: the process now under that id must be older. Empty otherwise.
std::string ParentKeyOf(DWORD parentId, std::uint64_t childCreation);

}  // namespace tamo::broker

namespace tamo {
struct TStreamOrigin;
}

namespace tamo::broker {

class IDeliverySink;

// The facts of `child`'s parent (the process its ParentKey names, while it still runs), as a parent
// not heard from itself; its handle, empty when it cannot be looked at.
TUniqueKernelHandle DescribeParent(const TProcessFacts& child, TProcessFacts& parentFacts);

// Tells `sink` of the client `processId` (and first of its parent, when that is still there): what the
// system says of it, and what its probe said in `origin` (null: it has no probe, it sends its own
// records). Its key, empty when the process cannot be told apart (it cannot be opened).
std::string IntroduceProcess(IDeliverySink& sink, DWORD processId, const TStreamOrigin* origin);

}  // namespace tamo::broker
