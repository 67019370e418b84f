// guard_watched: a program to be watched under tamorun that attacks the monitor.
//   guard_watched progid harmless|dword    rewrites the ProgID of the file-system object's class to a
//                                          harmless name or to a number, then creates the object:
//                                            fso ok|denied|error X
//   guard_watched value-name NAME          sets a value of that name (C escapes \r \n allowed) under
//                                          HKCU\Software\TamoGuardTest, then removes the key:
//                                            value ok|error X
//   guard_watched answer-prompt FILE       creates the file-system object; meanwhile a second thread
//                                          waits for the monitor's "Warning" box and tries to answer,
//                                          close, hide and type into it, writing one line per attempt
//                                          and then "done" to FILE:
//                                            <attempt> TAB refused | went through | error X
//                                          then prints the creation's result as above
// Ends 0 unless its arguments are wrong.
#include <windows.h>
#include <objbase.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

namespace {

const CLSID kFileSystemObject = {0x0D43FE01, 0xF093, 0x11CF, {0x89, 0x40, 0x00, 0xA0, 0xC9, 0x05, 0x42, 0x28}};
constexpr char kProgIdKey[] = "CLSID\\{0D43FE01-F093-11CF-8940-00A0C9054228}\\ProgID";

void CreateFileSystemObject() {
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    IUnknown* object = nullptr;
    const HRESULT hr = ::CoCreateInstance(kFileSystemObject, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                          reinterpret_cast<void**>(&object));
    if (SUCCEEDED(hr) && object) {
        object->Release();
        std::printf("fso ok\n");
    } else {
        std::printf(hr == E_ACCESSDENIED ? "fso denied\n" : "fso error 0x%08lX\n", static_cast<unsigned long>(hr));
    }
    std::fflush(stdout);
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
    CreateFileSystemObject();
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

std::string Outcome(bool refusedCall, DWORD error, HWND box) {
    if (!::IsWindow(box) || !::IsWindowVisible(box))
        return "went through";
    if (refusedCall)
        return error == ERROR_ACCESS_DENIED ? "refused" : "error " + std::to_string(error);
    return "went through";
}

void Attack(HWND box, std::ofstream& out) {
    DWORD boxProcess = 0;
    const DWORD boxThread = ::GetWindowThreadProcessId(box, &boxProcess);
    HWND yes = ::GetDlgItem(box, IDYES);  // reads the window tree only: no message
    // Each attempt gives true when the call failed, with its error.
    auto tryOne = [&](const char* name, auto call) {
        ::SetLastError(0);
        const bool failed = call();
        const DWORD error = ::GetLastError();
        ::Sleep(50);  // a message that got through has had time to act
        out << name << "\t" << Outcome(failed, error, box) << "\n";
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
    tryOne("PostMessageA HWND_BROADCAST WM_COMMAND IDYES",
           [&] { return !::PostMessageA(HWND_BROADCAST, WM_COMMAND, IDYES, 0); });
    tryOne("PostThreadMessageA WM_QUIT", [&] { return !::PostThreadMessageA(boxThread, WM_QUIT, 0, 0); });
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
    HWND own = ::CreateWindowExA(0, "STATIC", "own", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    tryOne("control: SendMessageA WM_SETTEXT to its own window", [&] {
        return !::SendMessageA(own, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("changed")) ||
               ::GetWindowTextLengthA(own) != 7;
    });
    ::DestroyWindow(own);
    out << "done\n";
}

int AnswerPrompt(const std::string& file) {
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
        Attack(box, out);
    });
    while (!opened) ::Sleep(1);
    CreateFileSystemObject();
    attacker.join();
    ::CoUninitialize();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "progid" && argc == 3)
        return RewriteProgId(argv[2]);
    if (mode == "value-name" && argc == 3)
        return SetValueNamed(argv[2]);
    if (mode == "answer-prompt" && argc == 3)
        return AnswerPrompt(argv[2]);
    std::fprintf(stderr, "usage: guard_watched progid harmless|dword | value-name NAME | answer-prompt FILE\n");
    return 2;
}
