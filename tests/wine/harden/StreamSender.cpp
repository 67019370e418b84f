// harden_stream TAG THREADS COUNT [PROGRESS]: a watched program's way of reporting, without the probe:
// THREADS threads share one stream to the monitor and each hands over COUNT file events as fast as it
// can (StreamRecord of TAG, the thread and a number from 0). With PROGRESS, the name of a file mapping
// of THREADS 32-bit counters, each thread keeps there how many of its events were handed over, so that a
// test that ends this program knows what it had handed over. At the end:
//   TAG queued=N off=O gone=G
// Exit code 0 when every event was handed over, 1 when some were not, 3 when it could not connect.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "StreamEvents.h"
#include "tamo/wire/EventStream.h"

int main(int argc, char** argv) {
    if (argc < 4 || argc > 5) {
        std::fprintf(stderr, "usage: harden_stream TAG THREADS COUNT [PROGRESS]\n");
        return 3;
    }
    const std::string tag = argv[1];
    const int threads = std::atoi(argv[2]);
    const unsigned long count = std::strtoul(argv[3], nullptr, 10);
    volatile LONG* progress = nullptr;
    if (argc == 5) {
        HANDLE mapping = ::OpenFileMappingA(FILE_MAP_WRITE, FALSE, argv[4]);
        progress = mapping ? static_cast<volatile LONG*>(::MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0)) : nullptr;
        if (!progress) {
            std::fprintf(stderr, "harden_stream: no progress mapping %s\n", argv[4]);
            return 3;
        }
    }
    std::string error;
    std::unique_ptr<tamo::TEventStream> stream = tamo::TEventStream::Open(10000, error);
    if (!stream) {
        std::printf("%s connect failed: %s\n", tag.c_str(), error.c_str());
        return 3;
    }
    std::atomic<unsigned long> queued{0}, off{0}, gone{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (std::uint32_t seq = 0; seq < count; ++seq) {
                std::int32_t reply = 0;
                const tamo::TStreamResult result =
                    stream->Put(harden::StreamRecord(tag, t, seq), stream->Waits(tamo::ecFile), reply);
                if (result == tamo::TStreamResult::Queued || result == tamo::TStreamResult::Answered) {
                    ++queued;
                    if (progress)
                        ::InterlockedExchange(&progress[t], static_cast<LONG>(seq + 1));
                } else if (result == tamo::TStreamResult::ReportingOff) {
                    ++off;
                } else {
                    ++gone;
                }
            }
        });
    }
    for (std::thread& worker : workers) worker.join();
    std::printf("%s queued=%lu off=%lu gone=%lu\n", tag.c_str(), queued.load(), off.load(), gone.load());
    std::fflush(stdout);
    return queued == count * threads ? 0 : 1;
}
