// Files, code 13: opening and creating, deleting, listing. kernelbase.dll implements them; kernel32 only
// jumps there.
#include <windows.h>

#include "Hooks.h"
#include "ProbeCall.h"
#include "tamo/ProbeAccess.h"

namespace tamo::probe {
namespace {

decltype(&::CreateFileA) RealCreateFileA;
decltype(&::CreateFileW) RealCreateFileW;
decltype(&::DeleteFileA) RealDeleteFileA;
decltype(&::DeleteFileW) RealDeleteFileW;
decltype(&::FindFirstFileA) RealFindFirstFileA;
decltype(&::FindFirstFileW) RealFindFirstFileW;

template <typename TChar>
bool AllowsFile(TProbeCall& call, std::uint32_t accessKind, const TChar* name) {
    return call.Allows(ecFile, accessKind, [&] { return FullPath(name); });
}

HANDLE WINAPI HookCreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                              DWORD flags, HANDLE templateFile) {
    TProbeCall call;
    if (!AllowsFile(call, FileAccessKind(access, disposition), name)) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    return RealCreateFileA(name, access, share, security, disposition, flags, templateFile);
}

HANDLE WINAPI HookCreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                              DWORD disposition, DWORD flags, HANDLE templateFile) {
    TProbeCall call;
    if (!AllowsFile(call, FileAccessKind(access, disposition), name)) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    return RealCreateFileW(name, access, share, security, disposition, flags, templateFile);
}

BOOL WINAPI HookDeleteFileA(LPCSTR name) {
    TProbeCall call;
    if (!AllowsFile(call, akDelete, name)) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return RealDeleteFileA(name);
}

BOOL WINAPI HookDeleteFileW(LPCWSTR name) {
    TProbeCall call;
    if (!AllowsFile(call, akDelete, name)) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return RealDeleteFileW(name);
}

HANDLE WINAPI HookFindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA found) {
    TProbeCall call;
    if (!AllowsFile(call, akEnum, pattern)) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    return RealFindFirstFileA(pattern, found);
}

HANDLE WINAPI HookFindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW found) {
    TProbeCall call;
    if (!AllowsFile(call, akEnum, pattern)) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    return RealFindFirstFileW(pattern, found);
}

template <typename T>
void Add(std::vector<THookSpec>& hooks, const char* name, T detour, T* original) {
    hooks.push_back({"kernelbase.dll", name, reinterpret_cast<void*>(detour), reinterpret_cast<void**>(original)});
}

}  // namespace

void AddFileHooks(std::vector<THookSpec>& hooks) {
    Add(hooks, "CreateFileA", HookCreateFileA, &RealCreateFileA);
    Add(hooks, "CreateFileW", HookCreateFileW, &RealCreateFileW);
    Add(hooks, "DeleteFileA", HookDeleteFileA, &RealDeleteFileA);
    Add(hooks, "DeleteFileW", HookDeleteFileW, &RealDeleteFileW);
    Add(hooks, "FindFirstFileA", HookFindFirstFileA, &RealFindFirstFileA);
    Add(hooks, "FindFirstFileW", HookFindFirstFileW, &RealFindFirstFileW);
}

}  // namespace tamo::probe
