// A TAMO1.DLL for the shell tests: records each call, with the state of the window at that moment, to
// the file named by TAMO_FAKE_RECORD, and on request sends a notification from inside a call
// (TAMO_FAKE_SEND holds "install", "enable", "uninstall", comma-separated).
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tamo/EventRecord.h"

namespace {

HWND g_window = nullptr;

std::string Environment(const char* name) {
    char value[1024] = {};
    const DWORD length = ::GetEnvironmentVariableA(name, value, sizeof(value));
    return length > 0 && length < sizeof(value) ? std::string(value, length) : std::string();
}

std::string Escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

void Record(const std::string& line) {
    const std::string path = Environment("TAMO_FAKE_RECORD");
    if (path.empty())
        return;
    if (FILE* file = std::fopen(path.c_str(), "ab")) {
        std::fprintf(file, "%s\n", line.c_str());
        std::fclose(file);
    }
}

std::string WindowState(const char* call) {
    char line[256];
    std::snprintf(line, sizeof(line), "%s exists=%d visible=%d", call, ::IsWindow(g_window) ? 1 : 0,
                  ::IsWindowVisible(g_window) ? 1 : 0);
    return line;
}

std::string LogText() {
    HWND log = ::FindWindowExA(g_window, nullptr, "TamoLogPane", nullptr);
    if (log == nullptr)
        return "<no log>";
    const int length = ::GetWindowTextLengthA(log);
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    text.resize(static_cast<std::size_t>(::GetWindowTextA(log, text.data(), length + 1)));
    return text;
}

// A notification on the calling thread, which is the program's GUI thread.
void SendIfAsked(const char* call) {
    const std::string wanted = "," + Environment("TAMO_FAKE_SEND") + ",";
    if (wanted.find(std::string(",") + call + ",") == std::string::npos)
        return;
    const tamo::TEventRecord record =
        tamo::MakeEventRecord(tamo::ecExecute, std::string("from-") + call, "fake", "inside.exe");
    COPYDATASTRUCT data{0, sizeof(record), const_cast<tamo::TEventRecord*>(&record)};
    const LRESULT reply = ::SendMessageA(g_window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
    Record(std::string("send ") + call + " reply=" + std::to_string(reply) + " log=" + Escaped(LogText()));
}

}  // namespace

extern "C" {

int __stdcall TamoInstall(HWND window, int reserved) {
    g_window = window;
    Record(WindowState("TamoInstall") + " reserved=" + std::to_string(reserved));
    SendIfAsked("install");
    return 1;
}

int __stdcall TamoEnable(int enable) {
    Record(WindowState("TamoEnable") + " enable=" + std::to_string(enable));
    SendIfAsked("enable");
    return 1;
}

int __stdcall TamoUninstall() {
    Record(WindowState("TamoUninstall"));
    SendIfAsked("uninstall");
    return 1;
}
}
