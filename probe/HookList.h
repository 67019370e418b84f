#pragma once
// Every function that the probe hooks, written once. The detours' declarations (Hooks.h), their
// bindings at the end of each area's file and the rows of the table (HookTable.h) are all made from
// these lists, so a detour and the name of the function that it hooks cannot disagree.
//
// Adding a hook: write HookName and the pointer RealName (the way to the real function, of HookName's
// very type) in the area's file, and add HOOK("module.dll", Name, mode) to the area's list below;
// "Name" is the export hooked.
// The module is the one that really implements the function, not a forwarder. The mode:
//   Follow    hooked already when the probe only follows its program: its area is set up then too
//   Watch     hooked when the program is watched in full
//   Optional  as Watch, but only some systems have it: its absence is not reported
// HOOK_AS("module.dll", Name, "export", mode) is for an export whose name cannot be an identifier.
// A row of one machine only goes in TAMO_X86_ONLY(...) or TAMO_X64_ONLY(...).
//
// Adding an area: its list here, a line in TAMO_HOOK_AREAS (with the function that sets it up before its
// functions are hooked, declared in Hooks.h, or nullptr) and TAMO_BIND_DETOURS(Area) in its file.
// The table is hooked in the order written here, area by area.

#if defined(__x86_64__)
#define TAMO_X86_ONLY(ROW)
#define TAMO_X64_ONLY(ROW) ROW
#else
#define TAMO_X86_ONLY(ROW) ROW
#define TAMO_X64_ONLY(ROW)
#endif

// clang-format off

// AREA(Name, what sets it up): TAMO_HOOKS_OF_Name lists its hooks.
#define TAMO_HOOK_AREAS(AREA)                                                                  \
    AREA(Handle, PrepareHandleHooks)                                                           \
    AREA(Com, PrepareComHooks)                                                                 \
    AREA(File, PrepareFileHooks)                                                               \
    AREA(Process, PrepareProcessHooks)                                                         \
    AREA(Memory, nullptr)                                                                      \
    AREA(Registry, PrepareRegistryHooks)                                                       \
    AREA(User, PrepareUserHooks)

// handles (NtNamesTable.cpp)
#define TAMO_HOOKS_OF_Handle(HOOK, HOOK_AS)                                                    \
    HOOK("ntdll.dll",      NtClose,                        Watch)

// object creation (ComHooks.cpp)
#define TAMO_HOOKS_OF_Com(HOOK, HOOK_AS)                                                       \
    HOOK("combase.dll",    CoGetClassObject,               Watch)                              \
    HOOK("combase.dll",    CoCreateInstance,               Watch)                              \
    HOOK("combase.dll",    CoCreateInstanceEx,             Watch)

// files and the loader (FileHooks.cpp)
#define TAMO_HOOKS_OF_File(HOOK, HOOK_AS)                                                      \
    HOOK("ntdll.dll",      NtCreateFile,                   Watch)                              \
    HOOK("ntdll.dll",      NtOpenFile,                     Watch)                              \
    HOOK("ntdll.dll",      NtSetInformationFile,           Watch)                              \
    HOOK("ntdll.dll",      NtDeleteFile,                   Watch)                              \
    HOOK("ntdll.dll",      NtQueryAttributesFile,          Watch)                              \
    HOOK("ntdll.dll",      NtQueryFullAttributesFile,      Watch)                              \
    HOOK("ntdll.dll",      NtQueryDirectoryFile,           Watch)                              \
    HOOK("ntdll.dll",      NtQueryDirectoryFileEx,         Optional)                           \
    HOOK("ntdll.dll",      NtCreateSection,                Watch)                              \
    HOOK("ntdll.dll",      NtOpenSection,                  Watch)                              \
    HOOK("ntdll.dll",      NtCreateNamedPipeFile,          Watch)                              \
    HOOK("ntdll.dll",      LdrLoadDll,                     Watch)                              \
    HOOK("ntdll.dll",      LdrGetDllHandle,                Watch)                              \
    HOOK("ntdll.dll",      LdrGetDllHandleEx,              Watch)

// processes (ProcessHooks.cpp); every program start ends in NtCreateUserProcess, all that following takes
#define TAMO_HOOKS_OF_Process(HOOK, HOOK_AS)                                                   \
    HOOK("kernelbase.dll", CreateProcessInternalW,         Watch)                              \
    HOOK("ntdll.dll",      NtCreateUserProcess,            Follow)                             \
    HOOK("ntdll.dll",      NtOpenProcess,                  Watch)                              \
    HOOK("ntdll.dll",      NtOpenThread,                   Watch)                              \
    HOOK("ntdll.dll",      NtDuplicateObject,              Watch)                              \
    HOOK("ntdll.dll",      NtGetNextProcess,               Optional) /* Wine 8 has none */     \
    HOOK("ntdll.dll",      NtGetNextThread,                Optional)                           \
    HOOK_AS("ntdll.dll",   UnixSpawn, "__wine_unix_spawnvp", Optional) /* Wine's alone */      \
    HOOK("sechost.dll",    StartServiceA,                  Watch)                              \
    HOOK("sechost.dll",    StartServiceW,                  Watch)

// other processes' memory (MemoryHooks.cpp)
#define TAMO_HOOKS_OF_Memory(HOOK, HOOK_AS)                                                    \
    HOOK("ntdll.dll",      NtWriteVirtualMemory,           Watch)                              \
    HOOK("ntdll.dll",      NtProtectVirtualMemory,         Watch)                              \
    HOOK("ntdll.dll",      NtMapViewOfSection,             Watch)                              \
    HOOK("ntdll.dll",      NtMapViewOfSectionEx,           Optional) /* Windows 10 1803 on */  \
    TAMO_X86_ONLY(HOOK("ntdll.dll", NtWow64WriteVirtualMemory64, Optional)) /* under WoW64 */

// the registry (RegistryHooks.cpp)
#define TAMO_HOOKS_OF_Registry(HOOK, HOOK_AS)                                                  \
    HOOK("ntdll.dll",      NtCreateKey,                    Watch)                              \
    HOOK("ntdll.dll",      NtOpenKey,                      Watch)                              \
    HOOK("ntdll.dll",      NtOpenKeyEx,                    Watch)                              \
    HOOK("ntdll.dll",      NtSetValueKey,                  Watch)                              \
    HOOK("ntdll.dll",      NtQueryValueKey,                Watch)                              \
    HOOK("ntdll.dll",      NtDeleteValueKey,               Watch)                              \
    HOOK("ntdll.dll",      NtDeleteKey,                    Watch)                              \
    HOOK("ntdll.dll",      NtEnumerateKey,                 Watch)                              \
    HOOK("ntdll.dll",      NtEnumerateValueKey,            Watch)                              \
    HOOK("ntdll.dll",      NtRenameKey,                    Watch)                              \
    HOOK("ntdll.dll",      NtQueryKey,                     Watch)

// windows and input, and the exit that waits for their reports (UserHooks.cpp); where win32u has
// NtUserSetWindowsHookEx, user32's calls (the old SetWindowsHook* too) end there
#define TAMO_HOOKS_OF_User(HOOK, HOOK_AS)                                                      \
    HOOK("user32.dll",     PostMessageA,                   Watch)                              \
    HOOK("user32.dll",     PostMessageW,                   Watch)                              \
    HOOK("user32.dll",     SendMessageA,                   Watch)                              \
    HOOK("user32.dll",     SendMessageW,                   Watch)                              \
    HOOK("user32.dll",     SendMessageTimeoutA,            Watch)                              \
    HOOK("user32.dll",     SendMessageTimeoutW,            Watch)                              \
    HOOK("user32.dll",     SendNotifyMessageA,             Watch)                              \
    HOOK("user32.dll",     SendNotifyMessageW,             Watch)                              \
    HOOK("user32.dll",     SendMessageCallbackA,           Watch)                              \
    HOOK("user32.dll",     SendMessageCallbackW,           Watch)                              \
    HOOK("user32.dll",     PostThreadMessageA,             Watch)                              \
    HOOK("user32.dll",     PostThreadMessageW,             Watch)                              \
    HOOK("user32.dll",     SendInput,                      Watch)                              \
    HOOK("user32.dll",     keybd_event,                    Watch)                              \
    HOOK("user32.dll",     mouse_event,                    Watch)                              \
    HOOK("user32.dll",     ShowWindow,                     Watch)                              \
    HOOK("user32.dll",     ShowWindowAsync,                Watch)                              \
    HOOK("user32.dll",     SetWindowPos,                   Watch)                              \
    HOOK("user32.dll",     MoveWindow,                     Watch)                              \
    HOOK("user32.dll",     DestroyWindow,                  Watch)                              \
    HOOK("user32.dll",     EndDialog,                      Watch)                              \
    HOOK("user32.dll",     SetForegroundWindow,            Watch)                              \
    HOOK("user32.dll",     EnableWindow,                   Watch)                              \
    HOOK("user32.dll",     SetWindowTextA,                 Watch)                              \
    HOOK("user32.dll",     SetWindowTextW,                 Watch)                              \
    HOOK("user32.dll",     SetWindowLongA,                 Watch)                              \
    HOOK("user32.dll",     SetWindowLongW,                 Watch)                              \
    HOOK("user32.dll",     SetParent,                      Watch)                              \
    HOOK("user32.dll",     SetLayeredWindowAttributes,     Watch)                              \
    HOOK("user32.dll",     SetWindowRgn,                   Watch)                              \
    TAMO_X64_ONLY(HOOK("user32.dll", SetWindowLongPtrA, Watch))                                \
    TAMO_X64_ONLY(HOOK("user32.dll", SetWindowLongPtrW, Watch))                                \
    HOOK("user32.dll",     BroadcastSystemMessageA,        Watch)                              \
    HOOK("user32.dll",     BroadcastSystemMessageW,        Watch)                              \
    HOOK("user32.dll",     BroadcastSystemMessageExA,      Watch)                              \
    HOOK("user32.dll",     BroadcastSystemMessageExW,      Watch)                              \
    HOOK("user32.dll",     SetWindowsHookExA,              Watch)                              \
    HOOK("user32.dll",     SetWindowsHookExW,              Watch)                              \
    HOOK("win32u.dll",     NtUserSetWindowsHookEx,         Optional)                           \
    HOOK("user32.dll",     AttachThreadInput,              Watch)                              \
    HOOK("ntdll.dll",      RtlExitUserProcess,             Watch)

// clang-format on
