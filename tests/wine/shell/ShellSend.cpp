// shell_send EVENTWORD SUBJECT CONTEXT TARGET: one notification straight to the running TamoWatch
// window, as TAMO1.DLL would send it, and its reply on stdout. For the demonstration and the
// screenshot where no broker is built.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "tamo/EventRecord.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: shell_send EVENTWORD SUBJECT CONTEXT TARGET\n");
        return 2;
    }
    HWND window = nullptr;
    for (int i = 0; i < 200 && window == nullptr; ++i) {
        window = ::FindWindowA("TMainForm", "MainForm");
        if (window == nullptr)
            ::Sleep(50);
    }
    if (window == nullptr) {
        std::fprintf(stderr, "shell_send: no TamoWatch window\n");
        return 3;
    }
    const auto word = static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 0));
    const tamo::TEventRecord record = tamo::MakeEventRecord(word, argv[2], argv[3], argv[4]);
    COPYDATASTRUCT data{0, sizeof(record), const_cast<tamo::TEventRecord*>(&record)};
    const LRESULT reply = ::SendMessageA(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
    std::printf("reply %ld\n", static_cast<long>(reply));
    return 0;
}
