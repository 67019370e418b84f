// Another process's memory: a watched program's writes into a child that the probe holds, protection
// changes there and views mapped into it are refused and reported as the program's process check. Its
// own memory, and every other process's, are the program's business as before.
#include <windows.h>
#include <winternl.h>

#include <string>

#include "HeldChildren.h"
#include "Hooks.h"
#include "NtNamesTable.h"
#include "ProbeCall.h"
#include "tamo/WindowGuard.h"
#include "tamo/base/Process.h"

namespace tamo::probe {
namespace {

using TNtWriteVirtualMemory = NTSTATUS(NTAPI*)(HANDLE, PVOID, const void*, SIZE_T, SIZE_T*);
using TNtProtectVirtualMemory = NTSTATUS(NTAPI*)(HANDLE, PVOID*, SIZE_T*, ULONG, ULONG*);
using TNtMapViewOfSection = NTSTATUS(NTAPI*)(HANDLE, HANDLE, PVOID*, ULONG_PTR, SIZE_T, PLARGE_INTEGER, SIZE_T*, ULONG,
                                             ULONG, ULONG);
using TNtMapViewOfSectionEx = NTSTATUS(NTAPI*)(HANDLE, HANDLE, PVOID*, PLARGE_INTEGER, SIZE_T*, ULONG, ULONG, PVOID,
                                               ULONG);
using TNtWow64WriteVirtualMemory64 = NTSTATUS(NTAPI*)(HANDLE, ULONGLONG, const void*, ULONGLONG, ULONGLONG*);

TNtWriteVirtualMemory RealNtWriteVirtualMemory;
TNtProtectVirtualMemory RealNtProtectVirtualMemory;
TNtMapViewOfSection RealNtMapViewOfSection;
TNtMapViewOfSectionEx RealNtMapViewOfSectionEx;
#if !defined(__x86_64__)
TNtWow64WriteVirtualMemory64 RealNtWow64WriteVirtualMemory64;
#endif

// The pseudo handle of this process, which almost every call passes: no further look, no lock, no
// allocation (the hook engine itself changes protections through here while other threads stand).
bool IsOwnProcess(HANDLE process) {
    return process == ::GetCurrentProcess();
}

// The call of the watched program aims at a child that the probe holds: reported, to be refused.
bool RefusesInto(HANDLE process, const char* call) {
    TProbeCall guard;
    if (!guard.Watched())
        return false;
    const DWORD target = ::GetProcessId(process);
    if (target == 0 || target == ::GetCurrentProcessId() || !IsHeldChild(target))
        return false;
    ReportRefused(RefusedHeldChildText(call, DescribeProcess(target)));
    return true;
}

NTSTATUS NTAPI HookNtWriteVirtualMemory(HANDLE process, PVOID base, const void* buffer, SIZE_T size, SIZE_T* written) {
    if (!IsOwnProcess(process) && RefusesInto(process, "NtWriteVirtualMemory")) {
        if (written)
            *written = 0;
        return kStatusAccessDenied;
    }
    return RealNtWriteVirtualMemory(process, base, buffer, size, written);
}

NTSTATUS NTAPI HookNtProtectVirtualMemory(HANDLE process, PVOID* base, SIZE_T* size, ULONG protection,
                                          ULONG* oldProtection) {
    if (!IsOwnProcess(process) && RefusesInto(process, "NtProtectVirtualMemory"))
        return kStatusAccessDenied;
    return RealNtProtectVirtualMemory(process, base, size, protection, oldProtection);
}

NTSTATUS NTAPI HookNtMapViewOfSection(HANDLE section, HANDLE process, PVOID* base, ULONG_PTR zeroBits,
                                      SIZE_T commitSize, PLARGE_INTEGER offset, SIZE_T* viewSize, ULONG inherit,
                                      ULONG allocationType, ULONG protection) {
    if (!IsOwnProcess(process) && RefusesInto(process, "NtMapViewOfSection"))
        return kStatusAccessDenied;
    return RealNtMapViewOfSection(section, process, base, zeroBits, commitSize, offset, viewSize, inherit,
                                  allocationType, protection);
}

NTSTATUS NTAPI HookNtMapViewOfSectionEx(HANDLE section, HANDLE process, PVOID* base, PLARGE_INTEGER offset,
                                        SIZE_T* viewSize, ULONG allocationType, ULONG protection, PVOID parameters,
                                        ULONG count) {
    if (!IsOwnProcess(process) && RefusesInto(process, "NtMapViewOfSectionEx"))
        return kStatusAccessDenied;
    return RealNtMapViewOfSectionEx(section, process, base, offset, viewSize, allocationType, protection, parameters,
                                    count);
}

#if !defined(__x86_64__)
// A 32-bit program's way into a 64-bit process's memory above 4 GB.
NTSTATUS NTAPI HookNtWow64WriteVirtualMemory64(HANDLE process, ULONGLONG base, const void* buffer, ULONGLONG size,
                                               ULONGLONG* written) {
    if (!IsOwnProcess(process) && RefusesInto(process, "NtWow64WriteVirtualMemory64")) {
        if (written)
            *written = 0;
        return kStatusAccessDenied;
    }
    return RealNtWow64WriteVirtualMemory64(process, base, buffer, size, written);
}
#endif

}  // namespace

TAMO_BIND_DETOURS(Memory)

}  // namespace tamo::probe
