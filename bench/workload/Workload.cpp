// The watched workload: the calls that the probe reports, each made COUNT times in a row, timed.
//
//   bench_workload FOLDER [COUNT]
//
// Prints one line a phase, "PHASE<TAB>microseconds per call", for bench/watched.sh to run plain and
// under tamorun. Built for both machines (bench_workload64.exe is the 64-bit one). Ends 1 when a call
// fails, since a refused or broken call would make its figure meaningless.
#include <windows.h>
#include <objbase.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace {

// Scripting.Dictionary: created through COM, and not the class that the window asks about.
constexpr CLSID kDictionary = {0xEE09B103, 0x97E0, 0x11CF, {0x97, 0x8F, 0x00, 0xA0, 0x24, 0x63, 0xE0, 0x6F}};

bool g_failed = false;

void Check(bool ok, const char* phase) {
    if (!ok && !g_failed) {
        std::fprintf(stderr, "bench_workload: %s failed: error %lu\n", phase, ::GetLastError());
        g_failed = true;
    }
}

void Time(const char* phase, int count, const std::function<void(int)>& call) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) call(i);
    const std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - start;
    std::printf("%s\t%.1f\n", phase, spent.count() / count);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_workload FOLDER [COUNT]\n");
        return 2;
    }
    const std::string folder = std::string(argv[1]) + "\\";
    const int count = argc > 2 ? std::atoi(argv[2]) : 500;
    if (count <= 0)
        return 2;
    const std::string existing = folder + "existing.txt";
    HANDLE seed = ::CreateFileA(existing.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    Check(seed != INVALID_HANDLE_VALUE, "preparing the folder");
    ::CloseHandle(seed);
    auto numbered = [&](int i) { return folder + "file-" + std::to_string(i) + ".txt"; };

    Time("CreateFileA, open existing", count, [&](int) {
        HANDLE file =
            ::CreateFileA(existing.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        Check(file != INVALID_HANDLE_VALUE, "CreateFileA, open existing");
        ::CloseHandle(file);
    });
    Time("RegOpenKeyExA", count, [&](int) {
        HKEY key = nullptr;
        Check(::RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_READ, &key) == ERROR_SUCCESS, "RegOpenKeyExA");
        ::RegCloseKey(key);
    });
    Time("CreateFileA, create + write", count, [&](int i) {
        HANDLE file = ::CreateFileA(numbered(i).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        Check(file != INVALID_HANDLE_VALUE, "CreateFileA, create + write");
        DWORD written = 0;
        ::WriteFile(file, "workload\r\n", 10, &written, nullptr);
        ::CloseHandle(file);
    });
    Time("DeleteFileA", count, [&](int i) { Check(::DeleteFileA(numbered(i).c_str()) != FALSE, "DeleteFileA"); });
    Check(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)), "CoInitializeEx");
    Time("CoCreateInstance (not the watched class)", count, [&](int) {
        IUnknown* object = nullptr;
        Check(SUCCEEDED(::CoCreateInstance(kDictionary, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                           reinterpret_cast<void**>(&object))),
              "CoCreateInstance");
        if (object)
            object->Release();
    });
    ::CoUninitialize();
    ::DeleteFileA(existing.c_str());
    return g_failed ? 1 : 0;
}
