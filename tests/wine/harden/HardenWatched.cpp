// harden_watched: a program to be watched under tamorun.
//   harden_watched threads FOLDER THREADS MS   THREADS threads, each for MS ms, create FOLDER\allow-T-I.txt
//                                              (to be allowed) and FOLDER\refuse-T-I.txt (to be refused) by
//                                              turns; one line a thread, then a total:
//                                                thread T calls=N ok=A denied=D wrong=W
//                                                total calls=N wrong=W
//   harden_watched fso-then-file FOLDER        creates the file-system object, waits until no monitor
//                                              runs any more, then creates FOLDER\after.txt:
//                                                fso ok|denied|error X
//                                                file ok|denied|error X
//   harden_watched prompt-and-files FOLDER N EVENT
//                                              the first of eight threads creates the file-system object;
//                                              the other seven each try to open FOLDER\f-T-I.txt for I from
//                                              0 to N-1 (none exists) and, once all seven are through, the
//                                              named event EVENT is set:
//                                                fso ok|denied|error X
//                                                files T=N ... (what each of the seven saw fail as missing)
// Ends 0 unless a call ended otherwise than expected.
#include <windows.h>
#include <objbase.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tamo1/BrokerPipeName.h"

namespace {

const CLSID kFileSystemObject = {0x0D43FE01, 0xF093, 0x11CF, {0x89, 0x40, 0x00, 0xA0, 0xC9, 0x05, 0x42, 0x28}};

// 0 when created, else the error.
DWORD CreateOne(const std::string& path) {
    HANDLE file = ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return ::GetLastError();
    ::CloseHandle(file);
    return 0;
}

std::string Result(DWORD error) {
    if (error == 0)
        return "ok";
    return error == ERROR_ACCESS_DENIED ? "denied" : "error " + std::to_string(error);
}

struct TThreadTally {
    unsigned long calls = 0, ok = 0, denied = 0, wrong = 0;
};

int Threads(const std::string& folder, int threads, DWORD ms) {
    std::vector<TThreadTally> tallies(threads);
    std::vector<std::thread> workers;
    std::atomic<bool> go{false};
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            while (!go) std::this_thread::yield();
            const ULONGLONG end = ::GetTickCount64() + ms;
            TThreadTally& tally = tallies[t];
            for (unsigned long i = 0; ::GetTickCount64() < end; ++i) {
                for (const bool allow : {true, false}) {
                    const std::string name = std::string(allow ? "allow-" : "refuse-") + std::to_string(t) + "-" +
                                             std::to_string(i) + ".txt";
                    const DWORD error = CreateOne(folder + "\\" + name);
                    ++tally.calls;
                    if (error == 0)
                        ++tally.ok;
                    else if (error == ERROR_ACCESS_DENIED)
                        ++tally.denied;
                    if ((error == 0) != allow || (error != 0 && error != ERROR_ACCESS_DENIED))
                        ++tally.wrong;
                }
            }
        });
    }
    go = true;
    for (std::thread& worker : workers) worker.join();
    unsigned long calls = 0, wrong = 0;
    for (int t = 0; t < threads; ++t) {
        const TThreadTally& y = tallies[t];
        std::printf("thread %d calls=%lu ok=%lu denied=%lu wrong=%lu\n", t, y.calls, y.ok, y.denied, y.wrong);
        calls += y.calls;
        wrong += y.wrong;
    }
    std::printf("total calls=%lu wrong=%lu\n", calls, wrong);
    std::fflush(stdout);
    return wrong == 0 ? 0 : 1;
}

int FsoThenFile(const std::string& folder) {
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
    std::string error;
    const std::optional<std::string> pipe = tamo::BrokerPipeName(error);
    const ULONGLONG end = ::GetTickCount64() + 30000;
    while (pipe && ::GetTickCount64() < end &&
           (::WaitNamedPipeA(pipe->c_str(), 0) || ::GetLastError() != ERROR_FILE_NOT_FOUND))
        ::Sleep(20);
    std::printf("file %s\n", Result(CreateOne(folder + "\\after.txt")).c_str());
    std::fflush(stdout);
    ::CoUninitialize();
    return 0;
}

int PromptAndFiles(const std::string& folder, unsigned long count, const std::string& eventName) {
    constexpr int kFileThreads = 7;
    std::string fso;
    std::thread creator([&] {
        ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        IUnknown* object = nullptr;
        const HRESULT hr = ::CoCreateInstance(kFileSystemObject, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                              reinterpret_cast<void**>(&object));
        if (SUCCEEDED(hr) && object) {
            object->Release();
            fso = "ok";
        } else {
            char text[32];
            std::snprintf(text, sizeof text, "error 0x%08lX", static_cast<unsigned long>(hr));
            fso = hr == E_ACCESSDENIED ? "denied" : text;
        }
        ::CoUninitialize();
    });
    std::vector<unsigned long> missing(kFileThreads, 0);
    std::vector<std::thread> workers;
    for (int t = 0; t < kFileThreads; ++t) {
        workers.emplace_back([&, t] {
            for (unsigned long i = 0; i < count; ++i) {
                const std::string path = folder + "\\f-" + std::to_string(t + 1) + "-" + std::to_string(i) + ".txt";
                HANDLE file = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                            FILE_ATTRIBUTE_NORMAL, nullptr);
                if (file != INVALID_HANDLE_VALUE)
                    ::CloseHandle(file);
                else if (::GetLastError() == ERROR_FILE_NOT_FOUND)
                    ++missing[t];
            }
        });
    }
    for (std::thread& worker : workers) worker.join();
    if (HANDLE done = ::OpenEventA(EVENT_MODIFY_STATE, FALSE, eventName.c_str())) {
        ::SetEvent(done);
        ::CloseHandle(done);
    }
    creator.join();
    std::printf("fso %s\nfiles", fso.c_str());
    bool wrong = fso != "ok";
    for (int t = 0; t < kFileThreads; ++t) {
        std::printf(" %d=%lu", t + 1, missing[t]);
        wrong = wrong || missing[t] != count;
    }
    std::printf("\n");
    std::fflush(stdout);
    return wrong ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "threads" && argc == 5)
        return Threads(argv[2], std::atoi(argv[3]), std::strtoul(argv[4], nullptr, 10));
    if (mode == "fso-then-file" && argc == 3)
        return FsoThenFile(argv[2]);
    if (mode == "prompt-and-files" && argc == 5)
        return PromptAndFiles(argv[2], std::strtoul(argv[3], nullptr, 10), argv[4]);
    std::fprintf(
        stderr,
        "usage: harden_watched threads FOLDER THREADS MS | fso-then-file FOLDER | prompt-and-files FOLDER N EVENT\n");
    return 2;
}
