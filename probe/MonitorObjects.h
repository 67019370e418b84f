#pragma once
// The monitor's own pipe, claim and session record: a watched program that creates them, or opens the
// claim to change it while the place is another process's, would stand between the monitor and its
// clients; one that makes or writes the session record would tell the session's probes what to pass
// on. Such calls are refused and reported as the program's process check.
#include <windows.h>
#include <winternl.h>

namespace tamo::probe {

// Whether NtCreateNamedPipeFile with these attributes is refused (and has been reported).
bool RefusesPipeCreation(const OBJECT_ATTRIBUTES* attributes);
// Whether NtCreateSection or NtOpenSection with these attributes and this access is refused (and has
// been reported): a section of the claim's name, unless this process holds the claim or nobody does;
// the session record's, unless this process holds the claim.
bool RefusesSection(const char* call, const OBJECT_ATTRIBUTES* attributes, ACCESS_MASK access, bool creates);

}  // namespace tamo::probe
