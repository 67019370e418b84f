#include "MonitorObjects.h"

#include <optional>
#include <string>

#include "NtNamesTable.h"
#include "ProgramMemory.h"
#include "tamo/EventRecord.h"
#include "tamo/base/Handles.h"
#include "tamo/wire/BrokerPipeName.h"
#include "tamo/wire/MonitorIdentity.h"

namespace tamo::probe {
namespace {

// Rights that change a section or what it holds; reading and querying it does neither.
constexpr ACCESS_MASK kChangingSection = SECTION_MAP_WRITE | SECTION_EXTEND_SIZE | WRITE_DAC | WRITE_OWNER | DELETE |
                                         GENERIC_WRITE | GENERIC_ALL | MAXIMUM_ALLOWED;

INIT_ONCE g_namesOnce = INIT_ONCE_STATIC_INIT;
const TMonitorObjectNames* g_names = nullptr;  // null when the token could not be read: nothing is refused

BOOL CALLBACK FindNames(PINIT_ONCE, PVOID, PVOID*) {
    try {
        std::string error;
        std::optional<TMonitorObjectNames> names = MonitorObjectNames(error);
        if (names)
            g_names = new TMonitorObjectNames(std::move(*names));
    } catch (...) {
        g_names = nullptr;
    }
    return TRUE;
}

const TMonitorObjectNames* Names() {
    ::InitOnceExecuteOnce(&g_namesOnce, FindNames, nullptr, nullptr);
    return g_names;
}

// The object's name as given, relative names as they are: only its last part is compared. Throws
// EUnreadableArgument when it cannot be read.
std::string NameOf(const OBJECT_ATTRIBUTES* attributes) {
    const TObjectAttributes read = ReadAttributes(attributes);
    if (read.Result == TArgumentRead::Unreadable)
        throw EUnreadableArgument{};
    return NarrowText(read.Name);
}

bool Alive(DWORD processId) {
    const TUniqueKernelHandle process(::OpenProcess(SYNCHRONIZE, FALSE, processId));
    if (!process)
        return ::GetLastError() == ERROR_ACCESS_DENIED;
    return ::WaitForSingleObject(process.Get(), 0) == WAIT_TIMEOUT;
}

// The place is another live process's: taking part in it is not this program's to do.
bool ClaimHeldByAnother() {
    const DWORD holder = MonitorClaimHolder();
    return holder != 0 && holder != ::GetCurrentProcessId() && Alive(holder);
}

// Which of the monitor's objects `attributes` name; the name read goes to `name`. A name that cannot be
// read is none of them: no exception leaves a hook.
TMonitorObject MonitorObjectNamed(const OBJECT_ATTRIBUTES* attributes, std::string& name) {
    const TMonitorObjectNames* names = Names();
    try {
        name = NameOf(attributes);
    } catch (...) {
        return TMonitorObject::None;
    }
    return names ? MonitorObjectOf(name, *names) : TMonitorObject::None;
}

void ReportRefusal(TProbeCall& call, const std::string& text) {
    Ask(call, ecQCheckProcess, 0, [&] { return "refused " + text; });  // refused whatever the answer
}

}  // namespace

bool RefusesPipeCreation(const OBJECT_ATTRIBUTES* attributes) {
    TProbeCall call;
    if (!call.Watched())
        return false;
    std::string name;
    // The monitor creates its pipe only once it holds the claim.
    if (MonitorObjectNamed(attributes, name) == TMonitorObject::None || MonitorClaimHolder() == ::GetCurrentProcessId())
        return false;
    ReportRefusal(call, "NtCreateNamedPipeFile(" + name + "): the monitor's pipe");
    return true;
}

bool RefusesSection(const char* call, const OBJECT_ATTRIBUTES* attributes, ACCESS_MASK access, bool creates) {
    const UNICODE_STRING* objectName = nullptr;
    if (!attributes || ReadValue(&attributes->ObjectName, objectName) != TArgumentRead::Read || !objectName)
        return false;  // unnamed sections, by far the most: no further look; unreadable ones the system fails
    TProbeCall probeCall;
    if (!probeCall.Watched() || (!creates && (access & kChangingSection) == 0))
        return false;
    std::string name;
    switch (MonitorObjectNamed(attributes, name)) {
        case TMonitorObject::None: return false;
        case TMonitorObject::Session:
            // Made and written by the monitor alone, which holds the claim before it makes it.
            if (MonitorClaimHolder() == ::GetCurrentProcessId())
                return false;
            ReportRefusal(probeCall, std::string(call) + "(" + name + "): the monitor's session record");
            return true;
        case TMonitorObject::Pipe:
        case TMonitorObject::Claim:
            if (!ClaimHeldByAnother())
                return false;
            ReportRefusal(probeCall, std::string(call) + "(" + name + "): the monitor's claim, held by process " +
                                         std::to_string(MonitorClaimHolder()));
            return true;
    }
    return false;
}

}  // namespace tamo::probe
