// Watched programs handing events over through their rings at full speed, to a test monitor that
// decides object creation only (as the program's window does): a program ended in the middle of a
// burst, a monitor that cannot keep up, reporting switched off and the monitor closed mid-stream.
#include <cstring>
#include <map>

#include "HardenSupport.h"
#include "StreamEvents.h"
#include "TestMonitor.h"
#include "tamo/wire/EventRing.h"
#include "tamo/wire/EventStream.h"

namespace harden {
namespace {

using tamo::testing::TRecordedEvent;
using tamo::testing::TTestMonitor;

constexpr int kThreads = 4;
constexpr DWORD kBoundMs = 30000;

bool WaitUntil(const std::function<bool()>& done, DWORD timeoutMs = kBoundMs) {
    const ULONGLONG end = ::GetTickCount64() + timeoutMs;
    while (!done()) {
        if (::GetTickCount64() >= end)
            return false;
        ::Sleep(5);
    }
    return true;
}

// Counters that harden_stream keeps, one per thread: how many of its events it has handed over.
class TProgress {
public:
    explicit TProgress(int threads) {
        static int instance = 0;
        name_ = "TamoStreamTestProgress-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(++instance);
        mapping_.Reset(::CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                            static_cast<DWORD>(threads * sizeof(LONG)), name_.c_str()));
        if (mapping_)
            view_ = tamo::TMappedView(::MapViewOfFile(mapping_.Get(), FILE_MAP_WRITE, 0, 0, 0));
        threads_ = threads;
    }
    bool Valid() const { return static_cast<bool>(view_); }
    const std::string& Name() const { return name_; }
    unsigned long Of(int thread) const {
        return static_cast<unsigned long>(static_cast<volatile LONG*>(view_.Get())[thread]);
    }
    unsigned long Total() const {
        unsigned long total = 0;
        for (int t = 0; t < threads_; ++t) total += Of(t);
        return total;
    }

private:
    std::string name_;
    tamo::TUniqueKernelHandle mapping_;
    tamo::TMappedView view_;
    int threads_ = 0;
};

// What arrived from each of harden_stream's threads, in the order it arrived.
std::map<int, std::vector<std::uint32_t>> ArrivalsByThread(const std::vector<TRecordedEvent>& events,
                                                           const std::string& tag) {
    std::map<int, std::vector<std::uint32_t>> arrivals;
    for (const TRecordedEvent& e : events)
        for (int t = 0; t < kThreads; ++t)
            if (e.Subject == StreamSubject(tag, t))
                if (const auto seq = StreamSeq(e.Target))
                    arrivals[t].push_back(*seq);
    return arrivals;
}

// Each event once, in the order it was made: 0, 1, 2, ...
::testing::AssertionResult CountsFromZero(const std::vector<std::uint32_t>& seqs) {
    for (std::size_t i = 0; i < seqs.size(); ++i)
        if (seqs[i] != i)
            return ::testing::AssertionFailure() << "event " << i << " of " << seqs.size() << " is number " << seqs[i];
    return ::testing::AssertionSuccess();
}

TEST(Stream, AProgramEndedInTheMiddleOfABurstHasEverythingItHandedOverDelivered) {
    TTestMonitor monitor([](const TRecordedEvent&) { return 0; }, 0);
    ASSERT_TRUE(monitor.Installed());
    TProgress progress(kThreads);
    ASSERT_TRUE(progress.Valid());
    tamo::testing::TChildProgram sender;
    ASSERT_TRUE(sender.Start("harden_stream.exe", {"killed", std::to_string(kThreads), "100000000", progress.Name()}));
    ASSERT_TRUE(WaitUntil([&] {
        for (int t = 0; t < kThreads; ++t)
            if (progress.Of(t) < 3000)
                return false;
        return true;
    }));
    ASSERT_TRUE(::TerminateProcess(sender.Process(), 9));
    ASSERT_EQ(::WaitForSingleObject(sender.Process(), kBoundMs), WAIT_OBJECT_0);
    unsigned long handedOver[kThreads];
    for (int t = 0; t < kThreads; ++t) handedOver[t] = progress.Of(t);

    ASSERT_TRUE(WaitUntil([&] {
        auto arrivals = ArrivalsByThread(monitor.Events(), "killed");
        for (int t = 0; t < kThreads; ++t)
            if (arrivals[t].size() < handedOver[t])
                return false;
        return true;
    })) << "what the program handed over before it was ended did not all arrive";
    auto arrivals = ArrivalsByThread(monitor.Events(), "killed");
    for (int t = 0; t < kThreads; ++t) {
        SCOPED_TRACE("thread " + std::to_string(t));
        EXPECT_TRUE(CountsFromZero(arrivals[t]));
        // The one it was handing over when it ended may have made it too.
        EXPECT_LE(arrivals[t].size(), handedOver[t] + 1);
    }
    HARDEN_FIGURE("stream: a program ended after handing over %lu events; all arrived", progress.Total());
}

TEST(Stream, WhenTheMonitorCannotKeepUpProducersWaitAndNothingIsLost) {
    tamo::TUniqueKernelHandle release(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
    std::atomic<bool> holding{false};
    TTestMonitor monitor(
        [&](const TRecordedEvent& e) {
            if (e.Target == "C:\\hold") {
                holding = true;
                ::WaitForSingleObject(release.Get(), kBoundMs);  // the window's thread takes nothing meanwhile
            }
            return 0;
        },
        0);
    ASSERT_TRUE(monitor.Installed());
    std::string error;
    std::unique_ptr<tamo::TEventStream> own = tamo::TEventStream::Open(5000, error);
    ASSERT_TRUE(own) << error;
    std::int32_t reply = 0;
    ASSERT_EQ(own->Put(tamo::MakeEventRecord(tamo::ecFile, "holder.exe", "ctx", "C:\\hold"), false, reply),
              tamo::TStreamResult::Queued);
    ASSERT_TRUE(WaitUntil([&] { return holding.load(); }));

    constexpr unsigned long kEach = 5000;
    TProgress progress(kThreads);
    ASSERT_TRUE(progress.Valid());
    tamo::testing::TChildProgram sender;
    ASSERT_TRUE(
        sender.Start("harden_stream.exe", {"flood", std::to_string(kThreads), std::to_string(kEach), progress.Name()}));
    // The ring fills up, then every producer waits for room.
    ASSERT_TRUE(WaitUntil([&] { return progress.Total() >= tamo::kRingSlots - kThreads; }));
    const DWORD stillHeld = ::WaitForSingleObject(sender.Process(), 300);
    EXPECT_EQ(stillHeld, static_cast<DWORD>(WAIT_TIMEOUT)) << "the producers did not wait";
    EXPECT_LE(progress.Total(), tamo::kRingSlots);
    EXPECT_EQ(monitor.EventCount(), 0u);

    ::SetEvent(release.Get());
    ASSERT_EQ(::WaitForSingleObject(sender.Process(), kBoundMs), WAIT_OBJECT_0);
    const tamo::testing::TProcessResult result = sender.Result();
    EXPECT_EQ(result.ExitCode, 0u) << result.Out << result.Err;
    EXPECT_EQ(result.Out, "flood queued=" + std::to_string(kEach * kThreads) + " off=0 gone=0\n");
    ASSERT_TRUE(WaitUntil([&] { return monitor.EventCount() == 1 + kEach * kThreads; }))
        << monitor.EventCount() << " events arrived";
    auto arrivals = ArrivalsByThread(monitor.Events(), "flood");
    for (int t = 0; t < kThreads; ++t) {
        SCOPED_TRACE("thread " + std::to_string(t));
        EXPECT_EQ(arrivals[t].size(), kEach);
        EXPECT_TRUE(CountsFromZero(arrivals[t]));
    }
}

TEST(Stream, ReportingSwitchedOffAndTheMonitorClosedInTheMiddleOfAStream) {
    TTestMonitor monitor([](const TRecordedEvent&) { return 0; }, 0);
    ASSERT_TRUE(monitor.Installed());
    constexpr unsigned long kEach = 200000;
    tamo::testing::TChildProgram sender;
    ASSERT_TRUE(sender.Start("harden_stream.exe", {"stopped", std::to_string(kThreads), std::to_string(kEach)}));
    ASSERT_TRUE(WaitUntil([&] { return monitor.EventCount() >= 5000; }));
    monitor.DisableReporting();
    const std::size_t whenOff = monitor.EventCount();
    monitor.Close();
    EXPECT_EQ(monitor.EventCount(), whenOff) << "events reached the window after reporting was switched off";

    ASSERT_EQ(::WaitForSingleObject(sender.Process(), kBoundMs), WAIT_OBJECT_0) << "a producer hangs";
    const tamo::testing::TProcessResult result = sender.Result();
    EXPECT_EQ(result.ExitCode, 1u) << result.Out << result.Err;
    unsigned long queued = 0, off = 0, gone = 0;
    ASSERT_EQ(std::sscanf(result.Out.c_str(), "stopped queued=%lu off=%lu gone=%lu", &queued, &off, &gone), 3)
        << result.Out;
    EXPECT_EQ(queued + off + gone, kEach * kThreads);
    EXPECT_GE(queued, whenOff);
    EXPECT_GT(off + gone, 0u);
    auto arrivals = ArrivalsByThread(monitor.Events(), "stopped");
    for (int t = 0; t < kThreads; ++t) {
        SCOPED_TRACE("thread " + std::to_string(t));
        EXPECT_TRUE(CountsFromZero(arrivals[t]));
    }
}

TEST(Stream, AClientThatScribblesOverItsRingHarmsNobodyElse) {
    TTestMonitor monitor([](const TRecordedEvent&) { return 0; }, 0);
    ASSERT_TRUE(monitor.Installed());
    // Asks for a ring as a watched program would, then writes whatever it likes into it.
    std::string error;
    std::optional<tamo::TBrokerClient> hostile = tamo::TBrokerClient::Connect(5000, error);
    ASSERT_TRUE(hostile) << error;
    const tamo::TStreamHello hello{tamo::kStreamHelloMagic, tamo::kStreamVersion, {0, 0}};
    ASSERT_TRUE(tamo::testing::WriteMessage(hostile->Pipe(), &hello, sizeof hello));
    std::vector<unsigned char> answer;
    ASSERT_TRUE(tamo::testing::ReadMessage(hostile->Pipe(), answer, 5000));
    ASSERT_EQ(answer.size(), sizeof(tamo::TStreamWelcome));
    tamo::TStreamWelcome welcome;
    std::memcpy(&welcome, answer.data(), sizeof welcome);
    const tamo::TStreamOrigin origin{tamo::kStreamOriginMagic, 0, 0, 0, 0, {}};
    ASSERT_TRUE(tamo::testing::WriteMessage(hostile->Pipe(), &origin, tamo::kStreamOriginHeader));
    tamo::TUniqueKernelHandle section(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(welcome.Section)));
    tamo::TUniqueKernelHandle data(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(welcome.DataEvent)));
    tamo::TMappedView view(::MapViewOfFile(section.Get(), FILE_MAP_WRITE, 0, 0, sizeof(tamo::TRingLayout)));
    ASSERT_TRUE(view);
    auto* ring = static_cast<tamo::TRingLayout*>(view.Get());
    tamo::testing::TChildProgram honest;
    ASSERT_TRUE(honest.Start("harden_stream.exe", {"honest", "2", "20000"}));
    std::uint32_t noise = 0x9E3779B9;
    for (int round = 0; round < 200 && !honest.Ended(); ++round) {
        for (std::uint32_t i = 0; i < tamo::kRingSlots; ++i) {
            noise = noise * 1664525 + 1013904223;
            tamo::TRingSlot& slot = ring->Slots[i];
            std::memset(slot.Record, static_cast<int>(noise >> 24), sizeof slot.Record);  // no NUL anywhere
            // Published or not, at this lap or any other, waiting on reply slots that exist and that do not.
            slot.Sequence = (noise & 3) == 0 ? noise : round * tamo::kRingSlots + i + 1;
            slot.ReplySlot = (noise & 4) ? noise : noise % tamo::kRingReplySlots;
        }
        ring->Header.WritePosition = noise;
        ring->Header.RoomWaiters = noise;
        ring->Header.Replies[noise % tamo::kRingReplySlots].State = noise;
        ::SetEvent(data.Get());
        ::Sleep(5);
    }
    ASSERT_EQ(::WaitForSingleObject(honest.Process(), kBoundMs), WAIT_OBJECT_0);
    const tamo::testing::TProcessResult result = honest.Result();
    EXPECT_EQ(result.ExitCode, 0u) << result.Out << result.Err;
    ASSERT_TRUE(WaitUntil([&] {
        auto arrivals = ArrivalsByThread(monitor.Events(), "honest");
        return arrivals[0].size() == 20000 && arrivals[1].size() == 20000;
    }));
    auto arrivals = ArrivalsByThread(monitor.Events(), "honest");
    EXPECT_TRUE(CountsFromZero(arrivals[0]));
    EXPECT_TRUE(CountsFromZero(arrivals[1]));
    hostile.reset();
    const ULONGLONG start = ::GetTickCount64();
    monitor.Close();
    EXPECT_LT(::GetTickCount64() - start, 10000u) << "the monitor took long to close";
}

}  // namespace
}  // namespace harden
