#include "HookModules.h"

#include <windows.h>

namespace tamo::monitor {

bool KeepHookModulesOut() {
    using TSetPolicy = BOOL(WINAPI*)(PROCESS_MITIGATION_POLICY, PVOID, SIZE_T);
    const auto setPolicy = reinterpret_cast<TSetPolicy>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleA("kernel32.dll"), "SetProcessMitigationPolicy")));
    if (!setPolicy)
        return false;
    PROCESS_MITIGATION_EXTENSION_POINT_DISABLE_POLICY policy{};
    policy.DisableExtensionPoints = 1;
    return setPolicy(ProcessExtensionPointDisablePolicy, &policy, sizeof policy) != FALSE;
}

}  // namespace tamo::monitor
