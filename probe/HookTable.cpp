// The one table of the probe's hooks.
#include "HookTable.h"

#include "Hooks.h"

namespace tamo::probe {

const std::vector<THook>& HookTable() {
    // Built on first use: the detours are the area files' own constants, set when those files load.
    static const std::vector<THook> table = {
        {"ntdll.dll", "NtClose", kNtCloseDetour},
        {"combase.dll", "CoGetClassObject", kCoGetClassObjectDetour},
        {"combase.dll", "CoCreateInstance", kCoCreateInstanceDetour},
        {"combase.dll", "CoCreateInstanceEx", kCoCreateInstanceExDetour},
        {"ntdll.dll", "NtCreateFile", kNtCreateFileDetour},
        {"ntdll.dll", "NtOpenFile", kNtOpenFileDetour},
        {"ntdll.dll", "NtSetInformationFile", kNtSetInformationFileDetour},
        {"ntdll.dll", "NtDeleteFile", kNtDeleteFileDetour},
        {"ntdll.dll", "NtQueryAttributesFile", kNtQueryAttributesFileDetour},
        {"ntdll.dll", "NtQueryFullAttributesFile", kNtQueryFullAttributesFileDetour},
        {"ntdll.dll", "NtQueryDirectoryFile", kNtQueryDirectoryFileDetour},
        {"ntdll.dll", "NtQueryDirectoryFileEx", kNtQueryDirectoryFileExDetour, true},
        {"ntdll.dll", "NtCreateSection", kNtCreateSectionDetour},
        {"ntdll.dll", "NtOpenSection", kNtOpenSectionDetour},
        {"ntdll.dll", "NtCreateNamedPipeFile", kNtCreateNamedPipeFileDetour},
        {"ntdll.dll", "LdrLoadDll", kLdrLoadDllDetour},
        {"ntdll.dll", "LdrGetDllHandle", kLdrGetDllHandleDetour},
        {"ntdll.dll", "LdrGetDllHandleEx", kLdrGetDllHandleExDetour},
        {"kernelbase.dll", "CreateProcessInternalW", kCreateProcessInternalWDetour},
        {"ntdll.dll", "NtCreateUserProcess", kNtCreateUserProcessDetour},
        {"ntdll.dll", "NtOpenProcess", kNtOpenProcessDetour},
        {"ntdll.dll", "NtOpenThread", kNtOpenThreadDetour},
        {"ntdll.dll", "NtDuplicateObject", kNtDuplicateObjectDetour},
        {"ntdll.dll", "NtGetNextProcess", kNtGetNextProcessDetour, true},  // Wine 8 has none
        {"ntdll.dll", "NtGetNextThread", kNtGetNextThreadDetour, true},
        {"ntdll.dll", "__wine_unix_spawnvp", kUnixSpawnDetour, true},  // Wine's alone
        {"sechost.dll", "StartServiceA", kStartServiceADetour},
        {"sechost.dll", "StartServiceW", kStartServiceWDetour},
        {"ntdll.dll", "NtWriteVirtualMemory", kNtWriteVirtualMemoryDetour},
        {"ntdll.dll", "NtProtectVirtualMemory", kNtProtectVirtualMemoryDetour},
        {"ntdll.dll", "NtMapViewOfSection", kNtMapViewOfSectionDetour},
        {"ntdll.dll", "NtMapViewOfSectionEx", kNtMapViewOfSectionExDetour, true},  // Windows 10 1803 and later
#if !defined(__x86_64__)
        {"ntdll.dll", "NtWow64WriteVirtualMemory64", kNtWow64WriteVirtualMemory64Detour, true},  // under WoW64
#endif
        {"ntdll.dll", "NtCreateKey", kNtCreateKeyDetour},
        {"ntdll.dll", "NtOpenKey", kNtOpenKeyDetour},
        {"ntdll.dll", "NtOpenKeyEx", kNtOpenKeyExDetour},
        {"ntdll.dll", "NtSetValueKey", kNtSetValueKeyDetour},
        {"ntdll.dll", "NtQueryValueKey", kNtQueryValueKeyDetour},
        {"ntdll.dll", "NtDeleteValueKey", kNtDeleteValueKeyDetour},
        {"ntdll.dll", "NtDeleteKey", kNtDeleteKeyDetour},
        {"ntdll.dll", "NtEnumerateKey", kNtEnumerateKeyDetour},
        {"ntdll.dll", "NtEnumerateValueKey", kNtEnumerateValueKeyDetour},
        {"ntdll.dll", "NtRenameKey", kNtRenameKeyDetour},
        {"ntdll.dll", "NtQueryKey", kNtQueryKeyDetour},
        {"user32.dll", "PostMessageA", kPostMessageADetour},
        {"user32.dll", "PostMessageW", kPostMessageWDetour},
        {"user32.dll", "SendMessageA", kSendMessageADetour},
        {"user32.dll", "SendMessageW", kSendMessageWDetour},
        {"user32.dll", "SendMessageTimeoutA", kSendMessageTimeoutADetour},
        {"user32.dll", "SendMessageTimeoutW", kSendMessageTimeoutWDetour},
        {"user32.dll", "SendNotifyMessageA", kSendNotifyMessageADetour},
        {"user32.dll", "SendNotifyMessageW", kSendNotifyMessageWDetour},
        {"user32.dll", "SendMessageCallbackA", kSendMessageCallbackADetour},
        {"user32.dll", "SendMessageCallbackW", kSendMessageCallbackWDetour},
        {"user32.dll", "PostThreadMessageA", kPostThreadMessageADetour},
        {"user32.dll", "PostThreadMessageW", kPostThreadMessageWDetour},
        {"user32.dll", "SendInput", kSendInputDetour},
        {"user32.dll", "keybd_event", kKeybd_eventDetour},
        {"user32.dll", "mouse_event", kMouse_eventDetour},
        {"user32.dll", "ShowWindow", kShowWindowDetour},
        {"user32.dll", "ShowWindowAsync", kShowWindowAsyncDetour},
        {"user32.dll", "SetWindowPos", kSetWindowPosDetour},
        {"user32.dll", "MoveWindow", kMoveWindowDetour},
        {"user32.dll", "DestroyWindow", kDestroyWindowDetour},
        {"user32.dll", "EndDialog", kEndDialogDetour},
        {"user32.dll", "SetForegroundWindow", kSetForegroundWindowDetour},
        {"user32.dll", "EnableWindow", kEnableWindowDetour},
        {"user32.dll", "SetWindowTextA", kSetWindowTextADetour},
        {"user32.dll", "SetWindowTextW", kSetWindowTextWDetour},
        {"user32.dll", "SetWindowLongA", kSetWindowLongADetour},
        {"user32.dll", "SetWindowLongW", kSetWindowLongWDetour},
        {"user32.dll", "SetParent", kSetParentDetour},
        {"user32.dll", "SetLayeredWindowAttributes", kSetLayeredWindowAttributesDetour},
        {"user32.dll", "SetWindowRgn", kSetWindowRgnDetour},
#if defined(__x86_64__)
        {"user32.dll", "SetWindowLongPtrA", kSetWindowLongPtrADetour},
        {"user32.dll", "SetWindowLongPtrW", kSetWindowLongPtrWDetour},
#endif
        {"user32.dll", "BroadcastSystemMessageA", kBroadcastSystemMessageADetour},
        {"user32.dll", "BroadcastSystemMessageW", kBroadcastSystemMessageWDetour},
        {"user32.dll", "BroadcastSystemMessageExA", kBroadcastSystemMessageExADetour},
        {"user32.dll", "BroadcastSystemMessageExW", kBroadcastSystemMessageExWDetour},
        {"user32.dll", "SetWindowsHookExA", kSetWindowsHookExADetour},
        {"user32.dll", "SetWindowsHookExW", kSetWindowsHookExWDetour},
        // Where win32u has it, user32's calls (the old SetWindowsHook* too) end here.
        {"win32u.dll", "NtUserSetWindowsHookEx", kNtUserSetWindowsHookExDetour, true},
        {"user32.dll", "AttachThreadInput", kAttachThreadInputDetour},
        {"ntdll.dll", "RtlExitUserProcess", kRtlExitUserProcessDetour},
    };
    return table;
}

void SayNotWatched(const std::string& names) {
    const std::string line = "TamoProbe: not watched: " + names + "\r\n";
    ::OutputDebugStringA(line.c_str());
    HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
    DWORD written = 0;
    if (error && error != INVALID_HANDLE_VALUE)
        ::WriteFile(error, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

}  // namespace tamo::probe
