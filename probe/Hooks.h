#pragma once
// The detours of every area of the probe, each defined beside its hook in its area's file, and what
// each area sets up before its functions are hooked. HookTable.h says where each goes.
#include <windows.h>

#include <string>

namespace tamo::probe {

// A hook and the pointer that receives the way to the real function.
struct TDetour {
    void* Function;
    void** Original;
};

// The two types may differ in the headers' spelling of a parameter (LPVOID for COSERVERINFO*).
template <typename THookFunction, typename TRealFunction>
TDetour DetourOf(THookFunction detour, TRealFunction* original) {
    return {reinterpret_cast<void*>(detour), reinterpret_cast<void**>(original)};
}

// Defines kNAMEDetour, the hook HookNAME with the pointer RealNAME, in the area's file beside them.
#define TAMO_DETOUR(NAME) const TDetour k##NAME##Detour = DetourOf(Hook##NAME, &Real##NAME)

// handles (NtNamesTable.cpp)
extern const TDetour kNtCloseDetour;

// object creation (ComHooks.cpp)
extern const TDetour kCoGetClassObjectDetour;
extern const TDetour kCoCreateInstanceDetour;
extern const TDetour kCoCreateInstanceExDetour;

// files and the loader (FileHooks.cpp)
extern const TDetour kNtCreateFileDetour;
extern const TDetour kNtOpenFileDetour;
extern const TDetour kNtSetInformationFileDetour;
extern const TDetour kNtDeleteFileDetour;
extern const TDetour kNtQueryAttributesFileDetour;
extern const TDetour kNtQueryFullAttributesFileDetour;
extern const TDetour kNtQueryDirectoryFileDetour;
extern const TDetour kNtQueryDirectoryFileExDetour;
extern const TDetour kNtCreateSectionDetour;
extern const TDetour kNtOpenSectionDetour;
extern const TDetour kNtCreateNamedPipeFileDetour;
extern const TDetour kLdrLoadDllDetour;
extern const TDetour kLdrGetDllHandleDetour;
extern const TDetour kLdrGetDllHandleExDetour;

// processes (ProcessHooks.cpp)
extern const TDetour kCreateProcessInternalWDetour;
extern const TDetour kNtCreateUserProcessDetour;
extern const TDetour kNtOpenProcessDetour;
extern const TDetour kNtOpenThreadDetour;
extern const TDetour kNtDuplicateObjectDetour;
extern const TDetour kNtGetNextProcessDetour;
extern const TDetour kNtGetNextThreadDetour;
extern const TDetour kUnixSpawnDetour;
extern const TDetour kStartServiceADetour;
extern const TDetour kStartServiceWDetour;

// other processes' memory (MemoryHooks.cpp)
extern const TDetour kNtWriteVirtualMemoryDetour;
extern const TDetour kNtProtectVirtualMemoryDetour;
extern const TDetour kNtMapViewOfSectionDetour;
extern const TDetour kNtMapViewOfSectionExDetour;
#if !defined(__x86_64__)
extern const TDetour kNtWow64WriteVirtualMemory64Detour;
#endif

// the registry (RegistryHooks.cpp)
extern const TDetour kNtCreateKeyDetour;
extern const TDetour kNtOpenKeyDetour;
extern const TDetour kNtOpenKeyExDetour;
extern const TDetour kNtSetValueKeyDetour;
extern const TDetour kNtQueryValueKeyDetour;
extern const TDetour kNtDeleteValueKeyDetour;
extern const TDetour kNtDeleteKeyDetour;
extern const TDetour kNtEnumerateKeyDetour;
extern const TDetour kNtEnumerateValueKeyDetour;
extern const TDetour kNtRenameKeyDetour;
extern const TDetour kNtQueryKeyDetour;

// windows and input (UserHooks.cpp)
extern const TDetour kPostMessageADetour;
extern const TDetour kPostMessageWDetour;
extern const TDetour kSendMessageADetour;
extern const TDetour kSendMessageWDetour;
extern const TDetour kSendMessageTimeoutADetour;
extern const TDetour kSendMessageTimeoutWDetour;
extern const TDetour kSendNotifyMessageADetour;
extern const TDetour kSendNotifyMessageWDetour;
extern const TDetour kSendMessageCallbackADetour;
extern const TDetour kSendMessageCallbackWDetour;
extern const TDetour kPostThreadMessageADetour;
extern const TDetour kPostThreadMessageWDetour;
extern const TDetour kSendInputDetour;
extern const TDetour kKeybd_eventDetour;
extern const TDetour kMouse_eventDetour;
extern const TDetour kShowWindowDetour;
extern const TDetour kShowWindowAsyncDetour;
extern const TDetour kSetWindowPosDetour;
extern const TDetour kMoveWindowDetour;
extern const TDetour kDestroyWindowDetour;
extern const TDetour kEndDialogDetour;
extern const TDetour kSetForegroundWindowDetour;
extern const TDetour kEnableWindowDetour;
extern const TDetour kSetWindowTextADetour;
extern const TDetour kSetWindowTextWDetour;
extern const TDetour kSetWindowLongADetour;
extern const TDetour kSetWindowLongWDetour;
extern const TDetour kSetParentDetour;
extern const TDetour kSetLayeredWindowAttributesDetour;
extern const TDetour kSetWindowRgnDetour;
extern const TDetour kRtlExitUserProcessDetour;
#if defined(__x86_64__)
extern const TDetour kSetWindowLongPtrADetour;
extern const TDetour kSetWindowLongPtrWDetour;
#endif
extern const TDetour kBroadcastSystemMessageADetour;
extern const TDetour kBroadcastSystemMessageWDetour;
extern const TDetour kBroadcastSystemMessageExADetour;
extern const TDetour kBroadcastSystemMessageExWDetour;
extern const TDetour kSetWindowsHookExADetour;
extern const TDetour kSetWindowsHookExWDetour;
extern const TDetour kNtUserSetWindowsHookExDetour;
extern const TDetour kAttachThreadInputDetour;

// Each area's state, set up once before the hooks are installed.
void PrepareHandleHooks();
void PrepareComHooks();
void PrepareFileHooks();
void PrepareProcessHooks();
void PrepareRegistryHooks();
void PrepareUserHooks();

// Names on standard error (and in the debugger's output), in one line, what is not watched:
// "TamoProbe: not watched: ntdll.dll!LdrGetDllHandle (why); ...".
void SayNotWatched(const std::string& names);

// Reports a refused call aimed at the monitor as the program's process check, from a thread of its own:
// the refused call returns at once, even while another thread waits for the monitor's answer.
void ReportRefused(std::string text);

// Hooks the DllGetClassObject of an in-process server that was just loaded, so that a class factory
// taken from it directly is asked about as COM's own creation calls are. Safe to call more than once.
void WatchClassFactories(HMODULE module);
// The same for every module already loaded, once the hooks are in place.
void WatchLoadedClassFactories();

}  // namespace tamo::probe
