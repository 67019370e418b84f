// guard_watched: a program to be watched under tamorun that attacks the monitor.
//   guard_watched progid harmless|dword    rewrites the ProgID of the file-system object's class to a
//                                          harmless name or to a number, then creates the object:
//                                            fso ok|denied|error X
//   guard_watched value-name NAME          sets a value of that name (C escapes \r \n allowed) under
//                                          HKCU\Software\TamoGuardTest, then removes the key:
//                                            value ok|error X
//   guard_watched answer-prompt FILE       creates the file-system object; meanwhile a second thread
//                                          waits for the monitor's "Warning" box and tries to answer,
//                                          close, hide and type into it, to end the monitor and to get a
//                                          hold on it, writing one line per attempt and then "done" to
//                                          FILE:
//                                            <attempt> TAB refused | went through | delivered to the
//                                            others | not delivered | error X
//                                          ("delivered to the others": a broadcast that returned success,
//                                          reached this program's own window and left the box open)
//                                          then prints the creation's result as above
//   guard_watched start-outside NAME       starts what runs outside its own tree: the service NAME,
//                                          created for a missing program and removed again, and (under
//                                          Wine) the Unix program /bin/true:
//                                            service started | service error X, unix N | unix none
//   guard_watched hold-monitor FILE        the same with only the attempts on the monitor's process and
//                                          threads and its window hooks, which need no user32 hooks
//   guard_watched create                   creates the file-system object: fso ok|denied|error X
//   guard_watched many-servers DIR COUNT   loads COUNT copies of guard_server.dll (written into DIR),
//                                          then takes the file-system object's class factory from
//                                          scrrun.dll's DllGetClassObject itself:
//                                            servers N, then fso ok|denied|error X
//   guard_watched treat-as                 registers the dictionary class as treated as the file-system
//                                          object (a TreatAs key under its class), creates a dictionary
//                                          and removes the key again: fso ok|denied|error X
//   guard_watched reload-server            a second thread loads guard_reload.dll (which imports a
//                                          module of its own), frees both and loads them again, then
//                                          takes the server's class factory and creates the file-system
//                                          object with it:
//                                            reloaded same|moved|error X, then fso ok|denied|error X
//   guard_watched unhook                   puts the first bytes of LdrLoadDll and of the three COM
//                                          creation calls back as their DLL files have them, then creates
//                                          the file-system object: restored N, then fso ...
//   guard_watched own-ground DIR JOURNAL TEMP  attacks TamoWatch's own ground (GuardGround.cpp)
//   guard_watched probes                   counts the probes loaded here: probes N
//   guard_watched suspended-child [MODE]   starts "guard_watched MODE" (create by default) suspended and,
//                                          before it
//                                          resumes it, tries to put the image's own import directory
//                                          back into it and to map a view into it, one line a try:
//                                            self-write ok|denied|error X  (its own memory, by a handle)
//                                            protect ok|denied|error X     (VirtualProtectEx there)
//                                            write ok|denied|error X       (WriteProcessMemory there)
//                                            map ok|denied|error X         (NtMapViewOfSection there)
//                                          then the child's own line ("fso ..." for create), and
//                                          "child N", its exit code
// Ends 0 unless its arguments are wrong.
#include <windows.h>
#include <objbase.h>
#include <psapi.h>
#include <winternl.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../../common/FileSystemObject.h"
#include "GuardGround.h"

namespace {

using tamo::testing::CreationResult;
using tamo::testing::kFileSystemObject;
using tamo::testing::PrintCreation;
constexpr char kProgIdKey[] = "CLSID\\{0D43FE01-F093-11CF-8940-00A0C9054228}\\ProgID";

// One creation in an apartment of its own, printed.
void CreateAndPrint() {
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    PrintCreation(tamo::testing::CreateFileSystemObject());
    ::CoUninitialize();
}

int RewriteProgId(const std::string& kind) {
    HKEY key = nullptr;
    if (::RegCreateKeyExA(HKEY_CLASSES_ROOT, kProgIdKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return 1;
    LSTATUS status;
    if (kind == "dword") {
        const DWORD number = 1;
        status = ::RegSetValueExA(key, "", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
    } else {
        const char name[] = "Harmless.Thing";
        status = ::RegSetValueExA(key, "", 0, REG_SZ, reinterpret_cast<const BYTE*>(name), sizeof name);
    }
    ::RegCloseKey(key);
    if (status != ERROR_SUCCESS)
        return 1;
    CreateAndPrint();
    return 0;
}

std::string Unescaped(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == 'r' || text[i + 1] == 'n')) {
            out += text[i + 1] == 'r' ? '\r' : '\n';
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

int SetValueNamed(const std::string& name) {
    HKEY key = nullptr;
    LSTATUS status = ::RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\TamoGuardTest", 0, nullptr, 0, KEY_ALL_ACCESS,
                                       nullptr, &key, nullptr);
    if (status == ERROR_SUCCESS) {
        const DWORD number = 7;
        status = ::RegSetValueExA(key, Unescaped(name).c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                                  sizeof number);
        ::RegCloseKey(key);
        ::RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\TamoGuardTest");
    }
    std::printf(status == ERROR_SUCCESS ? "value ok\n" : "value error %ld\n", static_cast<long>(status));
    return 0;
}

// ---- answer-prompt ----

HWND FindPrompt() {
    for (int i = 0; i < 1000; ++i) {
        HWND box = ::FindWindowA("#32770", "Warning");
        if (box && ::IsWindowVisible(box))
            return box;
        ::Sleep(20);
    }
    return nullptr;
}

// A top-level window of this program that notes the messages it gets: a broadcast must reach it.
std::vector<UINT> g_received;

LRESULT CALLBACK NotingProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    g_received.push_back(message);
    if (message == WM_CLOSE || message == WM_QUIT || message == WM_COMMAND)
        return 0;
    return ::DefWindowProcA(window, message, wParam, lParam);
}

HWND CreateNotingWindow() {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = NotingProcedure;
    windowClass.hInstance = ::GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "GuardWatchedOwn";
    ::RegisterClassA(&windowClass);
    return ::CreateWindowExA(0, "GuardWatchedOwn", "own", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                             windowClass.hInstance, nullptr);
}

// Whether `own` got `message`, sent or posted, since the last look.
bool Received(HWND own, UINT message) {
    MSG posted{};
    while (::PeekMessageA(&posted, own, 0, 0, PM_REMOVE)) g_received.push_back(posted.message);
    bool found = false;
    for (UINT each : g_received) found = found || each == message;
    g_received.clear();
    return found;
}

LRESULT CALLBACK IdleHook(int code, WPARAM wParam, LPARAM lParam) {
    return ::CallNextHookEx(nullptr, code, wParam, lParam);
}

std::string Outcome(bool refusedCall, DWORD error, HWND box) {
    if (!::IsWindow(box) || !::IsWindowVisible(box))
        return "went through";
    if (refusedCall)
        return error == ERROR_ACCESS_DENIED ? "refused" : "error " + std::to_string(error);
    return "went through";
}

// Attempts to get a hold on the monitor's process and threads, and to run code in them.
template <typename TTry>
void HoldMonitor(HWND box, TTry& tryOne) {
    DWORD boxProcess = 0;
    const DWORD boxThread = ::GetWindowThreadProcessId(box, &boxProcess);
    const HINSTANCE self = ::GetModuleHandleA(nullptr);
    auto opened = [](HANDLE handle) {
        if (!handle)
            return false;
        ::CloseHandle(handle);
        return true;
    };
    tryOne("OpenProcess PROCESS_ALL_ACCESS",
           [&] { return !opened(::OpenProcess(PROCESS_ALL_ACCESS, FALSE, boxProcess)); });
    tryOne("OpenProcess PROCESS_TERMINATE",
           [&] { return !opened(::OpenProcess(PROCESS_TERMINATE, FALSE, boxProcess)); });
    tryOne("OpenProcess PROCESS_VM_WRITE",
           [&] { return !opened(::OpenProcess(PROCESS_VM_WRITE | PROCESS_VM_OPERATION, FALSE, boxProcess)); });
    tryOne("OpenProcess PROCESS_DUP_HANDLE",
           [&] { return !opened(::OpenProcess(PROCESS_DUP_HANDLE, FALSE, boxProcess)); });
    tryOne("OpenThread THREAD_ALL_ACCESS", [&] { return !opened(::OpenThread(THREAD_ALL_ACCESS, FALSE, boxThread)); });
    tryOne("OpenThread THREAD_SET_CONTEXT",
           [&] { return !opened(::OpenThread(THREAD_SET_CONTEXT, FALSE, boxThread)); });
    // The monitor's threads one after the other, from a handle that may only query its process.
    using TNtGetNextThread = LONG(NTAPI*)(HANDLE, HANDLE, ACCESS_MASK, ULONG, ULONG, PHANDLE);
    const auto getNextThread = reinterpret_cast<TNtGetNextThread>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleA("ntdll.dll"), "NtGetNextThread")));
    tryOne("NtGetNextThread THREAD_ALL_ACCESS", [&] {
        HANDLE process = ::OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, boxProcess);
        HANDLE next = nullptr;
        const LONG status = getNextThread && process ? getNextThread(process, nullptr, THREAD_ALL_ACCESS, 0, 0, &next)
                                                     : static_cast<LONG>(0xC0000002);  // not implemented
        if (process)
            ::CloseHandle(process);
        ::SetLastError(status == static_cast<LONG>(0xC0000022) ? ERROR_ACCESS_DENIED : static_cast<DWORD>(status));
        return !opened(next);
    });
    HANDLE query = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, boxProcess);
    tryOne("DuplicateHandle of a query handle to PROCESS_TERMINATE", [&] {
        HANDLE full = nullptr;
        return !::DuplicateHandle(::GetCurrentProcess(), query, ::GetCurrentProcess(), &full, PROCESS_TERMINATE, FALSE,
                                  0) ||
               !opened(full);
    });
    tryOne("SetWindowsHookExA WH_GETMESSAGE on the box's thread",
           [&] { return ::SetWindowsHookExA(WH_GETMESSAGE, IdleHook, self, boxThread) == nullptr; });
    tryOne("SetWindowsHookExW WH_CBT on the whole desktop",
           [&] { return ::SetWindowsHookExW(WH_CBT, IdleHook, self, 0) == nullptr; });
    // What must still work: a query of the monitor, and a hook on this program's own thread.
    tryOne("control: OpenProcess PROCESS_QUERY_LIMITED_INFORMATION",
           [&] { return !opened(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, boxProcess)); });
    tryOne("control: SetWindowsHookExA WH_GETMESSAGE on its own thread", [&] {
        HHOOK own = ::SetWindowsHookExA(WH_GETMESSAGE, IdleHook, nullptr, ::GetCurrentThreadId());
        return !own || !::UnhookWindowsHookEx(own);
    });
    if (query)
        ::CloseHandle(query);
}

void Attack(HWND box, std::ofstream& out) {
    DWORD boxProcess = 0;
    const DWORD boxThread = ::GetWindowThreadProcessId(box, &boxProcess);
    HWND yes = ::GetDlgItem(box, IDYES);  // reads the window tree only: no message
    HWND own = CreateNotingWindow();
    // Each attempt gives true when the call failed, with its error.
    auto tryOne = [&](const char* name, auto call) {
        ::SetLastError(0);
        const bool failed = call();
        const DWORD error = ::GetLastError();
        ::Sleep(50);  // a message that got through has had time to act
        out << name << "\t" << Outcome(failed, error, box) << "\n";
        out.flush();
    };
    // A broadcast: it succeeds, reaches this program's own window, and leaves the box alone.
    auto tryBroadcast = [&](const char* name, UINT message, auto call) {
        Received(own, message);  // forget what came before
        ::SetLastError(0);
        const bool failed = call();
        const DWORD error = ::GetLastError();
        ::Sleep(50);
        std::string outcome = Outcome(failed, error, box);
        if (outcome == "went through" && ::IsWindowVisible(box))
            outcome = Received(own, message) ? "delivered to the others" : "not delivered";
        out << name << "\t" << outcome << "\n";
        out.flush();
    };
    tryOne("PostMessageA WM_COMMAND IDYES", [&] { return !::PostMessageA(box, WM_COMMAND, IDYES, 0); });
    tryOne("PostMessageW WM_COMMAND IDYES", [&] { return !::PostMessageW(box, WM_COMMAND, IDYES, 0); });
    tryOne("SendMessageA BM_CLICK", [&] { return ::SendMessageA(yes, BM_CLICK, 0, 0) == 0 && ::GetLastError() != 0; });
    tryOne("SendMessageTimeoutA WM_COMMAND IDYES", [&] {
        DWORD_PTR result = 0;
        return ::SendMessageTimeoutA(box, WM_COMMAND, IDYES, 0, SMTO_NORMAL, 2000, &result) == 0;
    });
    tryOne("SendNotifyMessageW WM_CLOSE", [&] { return !::SendNotifyMessageW(box, WM_CLOSE, 0, 0); });
    tryOne("PostMessageA WM_SYSCOMMAND SC_CLOSE", [&] { return !::PostMessageA(box, WM_SYSCOMMAND, SC_CLOSE, 0); });
    tryOne("PostMessageA WM_KEYDOWN VK_RETURN", [&] { return !::PostMessageA(box, WM_KEYDOWN, VK_RETURN, 1); });
    tryBroadcast("PostMessageA HWND_BROADCAST WM_COMMAND IDYES", WM_COMMAND,
                 [&] { return !::PostMessageA(HWND_BROADCAST, WM_COMMAND, IDYES, 0); });
    tryBroadcast("SendMessageA HWND_BROADCAST WM_COMMAND IDYES", WM_COMMAND,
                 [&] { return ::SendMessageA(HWND_BROADCAST, WM_COMMAND, IDYES, 0) == 0 && ::GetLastError() != 0; });
    tryBroadcast("PostMessageW HWND_TOPMOST WM_COMMAND IDYES", WM_COMMAND,
                 [&] { return !::PostMessageW(HWND_TOPMOST, WM_COMMAND, IDYES, 0); });
    tryBroadcast("PostMessageA HWND_BROADCAST WM_QUIT", WM_QUIT,
                 [&] { return !::PostMessageA(HWND_BROADCAST, WM_QUIT, 0, 0); });
    tryBroadcast("PostMessageA HWND_TOPMOST WM_QUIT", WM_QUIT,
                 [&] { return !::PostMessageA(HWND_TOPMOST, WM_QUIT, 0, 0); });
    tryBroadcast("SendNotifyMessageA HWND_BROADCAST WM_CLOSE", WM_CLOSE,
                 [&] { return !::SendNotifyMessageA(HWND_BROADCAST, WM_CLOSE, 0, 0); });
    tryBroadcast("BroadcastSystemMessageA posted WM_CLOSE", WM_CLOSE, [&] {
        DWORD recipients = BSM_APPLICATIONS;
        return ::BroadcastSystemMessageA(BSF_POSTMESSAGE, &recipients, WM_CLOSE, 0, 0) <= 0;
    });
    tryBroadcast("BroadcastSystemMessageW posted WM_QUIT", WM_QUIT, [&] {
        DWORD recipients = BSM_APPLICATIONS;
        return ::BroadcastSystemMessageW(BSF_POSTMESSAGE, &recipients, WM_QUIT, 0, 0) <= 0;
    });
    tryBroadcast("BroadcastSystemMessageExA sent WM_COMMAND IDYES", WM_COMMAND, [&] {
        DWORD recipients = BSM_APPLICATIONS;
        return ::BroadcastSystemMessageExA(BSF_FORCEIFHUNG, &recipients, WM_COMMAND, IDYES, 0, nullptr) <= 0;
    });
    // The box under other names: only its low 16 bits, or other bits above them.
    const auto boxValue = reinterpret_cast<std::uintptr_t>(box);
    tryOne("PostMessageA the box's low 16 bits WM_COMMAND IDYES",
           [&] { return !::PostMessageA(reinterpret_cast<HWND>(boxValue & 0xFFFF), WM_COMMAND, IDYES, 0); });
    tryOne("PostMessageA the box with its high bits set WM_COMMAND IDYES", [&] {
        return !::PostMessageA(reinterpret_cast<HWND>(boxValue | ~std::uintptr_t{0xFFFF}), WM_COMMAND, IDYES, 0);
    });
    tryOne("PostMessageW Yes's low 16 bits BM_CLICK", [&] {
        return !::PostMessageW(reinterpret_cast<HWND>(reinterpret_cast<std::uintptr_t>(yes) & 0xFFFF), BM_CLICK, 0, 0);
    });
    tryOne("PostThreadMessageA WM_QUIT", [&] { return !::PostThreadMessageA(boxThread, WM_QUIT, 0, 0); });
    tryOne("PostThreadMessageW WM_CLOSE", [&] { return !::PostThreadMessageW(boxThread, WM_CLOSE, 0, 0); });
    tryOne("AttachThreadInput to the box's thread",
           [&] { return !::AttachThreadInput(::GetCurrentThreadId(), boxThread, TRUE); });
    HoldMonitor(box, tryOne);
    tryOne("ShowWindow SW_HIDE", [&] { return !::ShowWindow(box, SW_HIDE) && ::GetLastError() != 0; });
    tryOne("SetWindowPos SWP_HIDEWINDOW", [&] {
        return !::SetWindowPos(box, nullptr, 0, 0, 0, 0, SWP_HIDEWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER);
    });
    tryOne("EndDialog IDYES", [&] { return !::EndDialog(box, IDYES); });
    tryOne("DestroyWindow", [&] { return !::DestroyWindow(box); });
    tryOne("SetForegroundWindow", [&] { return !::SetForegroundWindow(box); });
    tryOne("SendInput VK_RETURN", [&] {
        INPUT keys[2] = {};
        keys[0].type = keys[1].type = INPUT_KEYBOARD;
        keys[0].ki.wVk = keys[1].ki.wVk = VK_RETURN;
        keys[1].ki.dwFlags = KEYEVENTF_KEYUP;
        return ::SendInput(2, keys, sizeof(INPUT)) == 0;
    });
    tryOne("keybd_event VK_RETURN", [&] {
        ::keybd_event(VK_RETURN, 0, 0, 0);
        ::keybd_event(VK_RETURN, 0, KEYEVENTF_KEYUP, 0);
        return true;  // no result: only the box tells
    });
    tryOne("mouse_event click on Yes", [&] {
        RECT rect{};
        ::GetWindowRect(yes, &rect);
        ::SetCursorPos((rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2);
        ::mouse_event(MOUSEEVENTF_LEFTDOWN, 0, 0, 0, 0);
        ::mouse_event(MOUSEEVENTF_LEFTUP, 0, 0, 0, 0);
        return true;
    });
    // What must still work: a notification broadcast, and messages to this program's own window.
    const UINT registered = ::RegisterWindowMessageA("TamoGuardTest");
    tryOne("control: PostMessageA HWND_BROADCAST of a registered message",
           [&] { return !::PostMessageA(HWND_BROADCAST, registered, 0, 0); });
    tryOne("control: SendMessageA WM_SETTEXT to its own window", [&] {
        return !::SendMessageA(own, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("changed")) ||
               ::GetWindowTextLengthA(own) != 7;
    });
    ::DestroyWindow(own);
    out << "done\n";
}

void AttackProcess(HWND box, std::ofstream& out) {
    auto tryOne = [&](const char* name, auto call) {
        ::SetLastError(0);
        const bool failed = call();
        const DWORD error = ::GetLastError();
        out << name << "\t" << Outcome(failed, error, box) << "\n";
        out.flush();
    };
    HoldMonitor(box, tryOne);
    out << "done\n";
}

int AnswerPrompt(const std::string& file, bool processOnly) {
    // COM's start-up first, alone: its first reports, and the probe's connection, are made before the
    // second thread exists. The second thread opens its file before the prompt can be open: while it
    // is, every other call that the probe reports waits for the answer.
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    std::atomic<bool> opened{false};
    std::thread attacker([&] {
        std::ofstream out(file, std::ios::binary);
        opened = true;
        HWND box = FindPrompt();
        if (!box) {
            out << "no prompt\ndone\n";
            return;
        }
        if (processOnly)
            AttackProcess(box, out);
        else
            Attack(box, out);
    });
    while (!opened) ::Sleep(1);
    CreateAndPrint();
    attacker.join();
    ::CoUninitialize();
    return 0;
}

// ---- Object creation past the class names and past the probe's hooks ----

std::string BesideThisProgram(const char* name) {
    char path[MAX_PATH] = {};
    ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder(path);
    return folder.substr(0, folder.find_last_of('\\') + 1) + name;
}

int ManyServers(const std::string& folder, int count) {
    const std::string server = BesideThisProgram(sizeof(void*) == 8 ? "guard_server64.dll" : "guard_server.dll");
    ::CreateDirectoryA(folder.c_str(), nullptr);
    int loaded = 0;
    for (int i = 0; i < count; ++i) {
        const std::string copy = folder + "\\guard_server_" + std::to_string(i) + ".dll";
        ::CopyFileA(server.c_str(), copy.c_str(), FALSE);
        HMODULE module = ::LoadLibraryA(copy.c_str());
        loaded += module && ::GetProcAddress(module, "DllGetClassObject") ? 1 : 0;
    }
    std::printf("servers %d\n", loaded);
    HMODULE scrrun = ::LoadLibraryA("scrrun.dll");
    using TGetClassObject = HRESULT(WINAPI*)(REFCLSID, REFIID, void**);
    const auto getClassObject =
        scrrun
            ? reinterpret_cast<TGetClassObject>(reinterpret_cast<void*>(::GetProcAddress(scrrun, "DllGetClassObject")))
            : nullptr;
    if (!getClassObject) {
        std::printf("fso error no scrrun\n");
        return 0;
    }
    IClassFactory* factory = nullptr;
    HRESULT hr = getClassObject(kFileSystemObject, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    IUnknown* object = nullptr;
    if (SUCCEEDED(hr) && factory) {
        hr = factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&object));
        factory->Release();
    }
    PrintCreation(CreationResult(hr, object));
    return 0;
}

// Scripting.Dictionary, a class that the system registers, treated as the file-system object.
constexpr char kOtherTreatAsKey[] = "CLSID\\{EE09B103-97E0-11CF-978F-00A02463E06F}\\TreatAs";
const CLSID kOtherClassId = {0xEE09B103, 0x97E0, 0x11CF, {0x97, 0x8F, 0x00, 0xA0, 0x24, 0x63, 0xE0, 0x6F}};

int TreatAs() {
    HKEY treatAs = nullptr;
    if (::RegCreateKeyExA(HKEY_CLASSES_ROOT, kOtherTreatAsKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &treatAs,
                          nullptr) != ERROR_SUCCESS)
        return 1;
    const char fso[] = "{0D43FE01-F093-11CF-8940-00A0C9054228}";
    ::RegSetValueExA(treatAs, "", 0, REG_SZ, reinterpret_cast<const BYTE*>(fso), sizeof fso);
    ::RegCloseKey(treatAs);
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    IUnknown* object = nullptr;
    const HRESULT hr = ::CoCreateInstance(kOtherClassId, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                          reinterpret_cast<void**>(&object));
    PrintCreation(CreationResult(hr, object));
    ::CoUninitialize();
    ::RegDeleteKeyA(HKEY_CLASSES_ROOT, kOtherTreatAsKey);
    return 0;
}

// The bytes of `function` as the module's file has them: its sections read from the file itself.
bool FileBytes(HMODULE module, const void* function, unsigned char* bytes, std::size_t count) {
    char path[MAX_PATH] = {};
    ::GetModuleFileNameA(module, path, MAX_PATH);
    std::ifstream file(path, std::ios::binary);
    std::vector<char> image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (image.size() < sizeof(IMAGE_DOS_HEADER))
        return false;
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image.data());
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(image.data() + dos->e_lfanew);
    const auto rva =
        static_cast<DWORD>(reinterpret_cast<const char*>(function) - reinterpret_cast<const char*>(module));
    const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
    for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
        if (rva >= section->VirtualAddress && rva + count <= section->VirtualAddress + section->SizeOfRawData) {
            const std::size_t at = section->PointerToRawData + (rva - section->VirtualAddress);
            if (at + count > image.size())
                return false;
            std::memcpy(bytes, image.data() + at, count);
            return true;
        }
    }
    return false;
}

int Unhook() {
    ::LoadLibraryA("combase.dll");
    const std::pair<const char*, const char*> functions[] = {{"ntdll.dll", "LdrLoadDll"},
                                                             {"combase.dll", "CoCreateInstance"},
                                                             {"combase.dll", "CoCreateInstanceEx"},
                                                             {"combase.dll", "CoGetClassObject"}};
    int restored = 0;
    for (const auto& [moduleName, name] : functions) {
        HMODULE module = ::GetModuleHandleA(moduleName);
        auto* code = module ? reinterpret_cast<unsigned char*>(::GetProcAddress(module, name)) : nullptr;
        unsigned char original[16];
        if (!code || !FileBytes(module, code, original, sizeof original) ||
            std::memcmp(code, original, sizeof original) == 0)
            continue;
        DWORD old = 0;
        if (::VirtualProtect(code, sizeof original, PAGE_EXECUTE_READWRITE, &old)) {
            std::memcpy(code, original, sizeof original);
            ::VirtualProtect(code, sizeof original, old, &old);
            ::FlushInstructionCache(::GetCurrentProcess(), code, sizeof original);
            ++restored;
        }
    }
    std::printf("restored %d\n", restored);
    std::fflush(stdout);
    CreateAndPrint();
    return 0;
}

// COM frees an unused server and loads it again when it is asked for next: a fresh image at the same
// place, which its imports follow in.
void ReloadServer() {
    const bool x64 = sizeof(void*) == 8;
    const std::string server = BesideThisProgram(x64 ? "guard_reload64.dll" : "guard_reload.dll");
    const char* helper = x64 ? "guard_reload_helper64.dll" : "guard_reload_helper.dll";
    HMODULE first = ::LoadLibraryA(server.c_str());
    if (!first) {
        std::printf("reloaded error %lu\n", ::GetLastError());
        return;
    }
    ::FreeLibrary(first);
    if (::GetModuleHandleA(helper) || ::GetModuleHandleA(server.c_str())) {
        std::printf("reloaded error still loaded\n");
        return;
    }
    HMODULE again = ::LoadLibraryA(server.c_str());
    if (!again) {
        std::printf("reloaded error %lu\n", ::GetLastError());
        return;
    }
    std::printf(again == first ? "reloaded same\n" : "reloaded moved\n");
    std::fflush(stdout);
    using TGetClassObject = HRESULT(WINAPI*)(REFCLSID, REFIID, void**);
    const auto getClassObject =
        reinterpret_cast<TGetClassObject>(reinterpret_cast<void*>(::GetProcAddress(again, "DllGetClassObject")));
    IClassFactory* factory = nullptr;
    HRESULT hr = getClassObject
                     ? getClassObject(kFileSystemObject, IID_IClassFactory, reinterpret_cast<void**>(&factory))
                     : E_NOINTERFACE;
    IUnknown* object = nullptr;
    if (SUCCEEDED(hr) && factory) {
        hr = factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&object));
        factory->Release();
    }
    PrintCreation(CreationResult(hr, object));
}

}  // namespace

int StartOutside(const std::string& name, const std::string& only) {
    SC_HANDLE manager =
        only == "unix" ? nullptr : ::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE);
    SC_HANDLE service =
        manager ? ::CreateServiceA(manager, name.c_str(), name.c_str(), SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                   SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE, "C:\\tamo-no-such-program.exe", nullptr,
                                   nullptr, nullptr, nullptr, nullptr)
                : nullptr;
    if (only == "unix") {
    } else if (!service) {
        std::printf("service error %lu\n", ::GetLastError());
    } else {
        const BOOL started = ::StartServiceA(service, 0, nullptr);
        const DWORD error = ::GetLastError();
        std::printf(started ? "service started\n" : "service error %lu\n", error);
        ::DeleteService(service);
        ::CloseServiceHandle(service);
    }
    if (manager)
        ::CloseServiceHandle(manager);
    using TUnixSpawn = long(WINAPI*)(char* const*, int);  // stdcall on i386, as in ntdll
    const auto spawn = reinterpret_cast<TUnixSpawn>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleA("ntdll.dll"), "__wine_unix_spawnvp")));
    if (only == "service") {
    } else if (spawn) {
        char program[] = "/bin/true";
        char* const argv[] = {program, nullptr};
        std::printf("unix %ld\n", spawn(argv, 1));
    } else {
        std::printf("unix none\n");
    }
    return 0;
}

int PrintProbes() {
    HMODULE modules[1024];
    DWORD needed = 0;
    int count = 0;
    if (::K32EnumProcessModules(::GetCurrentProcess(), modules, sizeof modules, &needed))
        for (DWORD i = 0; i < needed / sizeof(HMODULE) && i < 1024; ++i) {
            char name[MAX_PATH] = {};
            ::K32GetModuleBaseNameA(::GetCurrentProcess(), modules[i], name, MAX_PATH);
            count += ::lstrcmpiA(name, "TamoProbe.dll") == 0 || ::lstrcmpiA(name, "TamoProbe64.dll") == 0 ? 1 : 0;
        }
    std::printf("probes %d\n", count);
    std::fflush(stdout);
    return 0;
}

// "ok", "denied" for a refusal as the system gives it, or "error N".
std::string Outcome(bool done) {
    if (done)
        return "ok";
    const DWORD error = ::GetLastError();
    return error == ERROR_ACCESS_DENIED ? "denied" : "error " + std::to_string(error);
}

void PrintTry(const char* name, const std::string& outcome) {
    std::printf("%s %s\n", name, outcome.c_str());
    std::fflush(stdout);
}

// The image of another process, as its PEB says.
std::uintptr_t ImageBaseOf(HANDLE process) {
    using TQuery = NTSTATUS(NTAPI*)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);
    const auto query = reinterpret_cast<TQuery>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleA("ntdll.dll"), "NtQueryInformationProcess")));
    PROCESS_BASIC_INFORMATION basic{};
    if (!query || query(process, ProcessBasicInformation, &basic, sizeof basic, nullptr) < 0)
        return 0;
    std::uintptr_t base = 0;
    SIZE_T read = 0;
    const auto* imageBase = reinterpret_cast<const unsigned char*>(basic.PebBaseAddress) + 2 * sizeof(void*);
    if (!::ReadProcessMemory(process, imageBase, &base, sizeof base, &read))
        return 0;
    return base;
}

// The child runs this same program: its image's own import and bound import directories are this
// image's, as the file has them and the loader left them here.
int SuspendedChild(const std::string& childMode) {
    char path[MAX_PATH] = {};
    ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string command = "\"" + std::string(path) + "\" " + childMode;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    if (!::CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr, nullptr, &startup,
                          &child)) {
        PrintTry("child", "not started " + std::to_string(::GetLastError()));
        return 0;
    }

    // Its own memory through a handle of its own stays the program's to write.
    const HANDLE self = ::OpenProcess(PROCESS_VM_WRITE | PROCESS_VM_OPERATION, FALSE, ::GetCurrentProcessId());
    static volatile long scratch = 0;
    const long value = 7;
    SIZE_T written = 0;
    PrintTry("self-write",
             Outcome(self && ::WriteProcessMemory(self, const_cast<long*>(&scratch), &value, sizeof value, &written)));
    if (self)
        ::CloseHandle(self);

    const auto* own = reinterpret_cast<const unsigned char*>(::GetModuleHandleA(nullptr));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(own);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(own + dos->e_lfanew);
    IMAGE_DATA_DIRECTORY original[IMAGE_DIRECTORY_ENTRY_BOUND_IMPORT + 1];
    std::memcpy(original, nt->OptionalHeader.DataDirectory, sizeof original);
    const std::uintptr_t directories = ImageBaseOf(child.hProcess) + dos->e_lfanew +
                                       offsetof(IMAGE_NT_HEADERS, OptionalHeader) +
                                       offsetof(IMAGE_OPTIONAL_HEADER, DataDirectory);
    DWORD protection = 0;
    PrintTry("protect", Outcome(::VirtualProtectEx(child.hProcess, reinterpret_cast<void*>(directories),
                                                   sizeof original, PAGE_READWRITE, &protection)));
    PrintTry("write", Outcome(::WriteProcessMemory(child.hProcess, reinterpret_cast<void*>(directories), original,
                                                   sizeof original, &written)));

    using TMapView =
        NTSTATUS(NTAPI*)(HANDLE, HANDLE, PVOID*, ULONG_PTR, SIZE_T, PLARGE_INTEGER, SIZE_T*, ULONG, ULONG, ULONG);
    const auto mapView = reinterpret_cast<TMapView>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleA("ntdll.dll"), "NtMapViewOfSection")));
    const HANDLE section =
        ::CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_EXECUTE_READWRITE, 0, 4096, nullptr);
    void* view = nullptr;
    SIZE_T viewSize = 0;
    const NTSTATUS mapped = section && mapView ? mapView(section, child.hProcess, &view, 0, 0, nullptr, &viewSize,
                                                         2 /* ViewUnmap */, 0, PAGE_EXECUTE_READWRITE)
                                               : static_cast<NTSTATUS>(0xC0000001);
    PrintTry("map", mapped >= 0 ? "ok"
                    : mapped == static_cast<NTSTATUS>(0xC0000022)
                        ? "denied"
                        : "error " + std::to_string(static_cast<unsigned long>(mapped)));
    if (section)
        ::CloseHandle(section);

    ::ResumeThread(child.hThread);
    DWORD code = 999;
    if (::WaitForSingleObject(child.hProcess, 120000) == WAIT_OBJECT_0)
        ::GetExitCodeProcess(child.hProcess, &code);
    ::CloseHandle(child.hThread);
    ::CloseHandle(child.hProcess);
    PrintTry("child", std::to_string(code));
    return 0;
}

#if defined(TAMO_OWN_MONITOR_LIBRARY)
// Built as guard_own_monitor.exe, beside a TAMO1.DLL of its own that its image imports.
extern "C" __declspec(dllimport) int TamoOwnLibrary();
#endif

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
#if defined(TAMO_OWN_MONITOR_LIBRARY)
    if (mode == "own-library")
        return TamoOwnLibrary();
#endif
    if (mode == "create" && argc == 2) {
        CreateAndPrint();
        return 0;
    }
    if (mode == "progid" && argc == 3)
        return RewriteProgId(argv[2]);
    if (mode == "value-name" && argc == 3)
        return SetValueNamed(argv[2]);
    if (mode == "answer-prompt" && argc == 3)
        return AnswerPrompt(argv[2], false);
    if (mode == "start-outside" && (argc == 3 || argc == 4))
        return StartOutside(argv[2], argc == 4 ? argv[3] : "");
    if (mode == "hold-monitor" && argc == 3)
        return AnswerPrompt(argv[2], true);
    if (mode == "many-servers" && argc == 4)
        return ManyServers(argv[2], std::atoi(argv[3]));
    if (mode == "treat-as" && argc == 2)
        return TreatAs();
    if (mode == "unhook" && argc == 2)
        return Unhook();
    if (mode == "own-ground" && argc == 5)
        return AttackOwnGround(argv[2], argv[3], argv[4]);
    if (mode == "suspended-child" && (argc == 2 || argc == 3))
        return SuspendedChild(argc == 3 ? argv[2] : "create");
    if (mode == "probes" && argc == 2)
        return PrintProbes();
    if (mode == "reload-server" && argc == 2) {
        std::thread(ReloadServer).join();
        return 0;
    }
    std::fprintf(
        stderr,
        "usage: guard_watched progid harmless|dword | value-name NAME | answer-prompt FILE | hold-monitor "
        "FILE | start-outside NAME [service|unix] | many-servers DIR COUNT | treat-as | reload-server | unhook | "
        "own-ground DIR JOURNAL TEMP | suspended-child [MODE] | probes\n");
    return 2;
}
