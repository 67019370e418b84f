// The session's attach in a 64-bit process (the 64-bit tamorun's share of it), with no monitor: the test
// publishes the session's record itself. Idle programs of its own are followed, one started while the
// attach runs as well, and a followed program loads nothing for the probe but the probe.
#include <windows.h>
#include <psapi.h>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "ThreadStack.h"
#include "tamo/ProbeMachine.h"
#include "tamo/base/Handles.h"
#include "tamo/wire/Injector.h"
#include "tamo/wire/SessionAttach.h"
#include "tamo/wire/SessionRecord.h"

namespace {

constexpr DWORD kWaitMs = 30000;

std::string Folder() {
    char path[MAX_PATH] = {};
    const DWORD length = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    const std::string self(path, length);
    return self.substr(0, self.find_last_of('\\') + 1);
}

// session_idle64.exe: it says that it has started and waits.
class TIdleProgram {
public:
    bool Start(const std::string& tag) {
        const std::string eventName = "attach-test-ready-" + std::to_string(::GetCurrentProcessId()) + "-" + tag;
        const tamo::TUniqueKernelHandle ready(::CreateEventA(nullptr, TRUE, FALSE, eventName.c_str()));
        std::string commandLine = "\"" + Folder() + "session_idle64.exe\" " + eventName;
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        if (!ready || !::CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                                        nullptr, &startup, &info))
            return false;
        process_.Reset(info.hProcess);
        ::CloseHandle(info.hThread);
        id_ = info.dwProcessId;
        const HANDLE waits[] = {ready.Get(), process_.Get()};
        return ::WaitForMultipleObjects(2, waits, FALSE, kWaitMs) == WAIT_OBJECT_0;
    }
    ~TIdleProgram() {
        if (process_)
            ::TerminateProcess(process_.Get(), 0);
    }
    DWORD Id() const { return id_; }
    HANDLE Process() const { return process_.Get(); }

private:
    tamo::TUniqueKernelHandle process_;
    DWORD id_ = 0;
};

bool HasModule(HANDLE process, const char* name) {
    for (const tamo::probe::TLoadedModule& module : tamo::probe::LoadedModules(process)) {
        const std::string file = module.Path.substr(module.Path.find_last_of('\\') + 1);
        if (::lstrcmpiA(file.c_str(), name) == 0)
            return true;
    }
    return false;
}

std::optional<tamo::probe::TSessionProcess> Find(const std::vector<tamo::probe::TSessionProcess>& processes, DWORD id) {
    for (const auto& process : processes)
        if (process.Id == id)
            return process;
    return std::nullopt;
}

TEST(SessionAttach64, IdleProgramsAndOneStartedDuringTheAttachAreFollowedWithNothingLoadedButTheProbe) {
    std::vector<TIdleProgram> idle(6);
    for (std::size_t i = 0; i < idle.size(); ++i) ASSERT_TRUE(idle[i].Start(std::to_string(i)));
    for (const TIdleProgram& program : idle) {
        ASSERT_FALSE(HasModule(program.Process(), "advapi32.dll")) << "the idle program loads advapi32 itself";
        ASSERT_FALSE(HasModule(program.Process(), "sechost.dll")) << "the idle program loads sechost itself";
    }
    std::string error;
    const tamo::TWatchList list = tamo::DefaultWatchList();
    bool taken = false;
    std::optional<tamo::TSessionPublisher> record = tamo::TSessionPublisher::Create(list, error, taken);
    ASSERT_TRUE(record) << error << " (is a monitor running?)";
    record->SetReporting(true);

    // Started from here, a program without a probe, once the attach has looked at a first process: the
    // process list it walks was taken before.
    TIdleProgram late;
    std::atomic<bool> lateAsked{false};
    std::atomic<bool> lateStarted{false};
    const auto startLate = [&] {
        if (!lateAsked.exchange(true))
            lateStarted = late.Start("late");
        return false;
    };
    const std::vector<tamo::probe::TSessionProcess> processes =
        tamo::probe::AttachSession(Folder(), list, 0, true, startLate);
    ASSERT_TRUE(lateStarted) << "the program started during the attach did not start";

    for (const TIdleProgram* program : {&idle[0], &idle[1], &idle[2], &idle[3], &idle[4], &idle[5], &late}) {
        SCOPED_TRACE("process " + std::to_string(program->Id()) + (program == &late ? " (started during it)" : ""));
        const auto found = Find(processes, program->Id());
        ASSERT_TRUE(found) << "not among the attached processes";
        EXPECT_EQ(found->Reach, tamo::probe::TReach::Followed) << found->Why;
        EXPECT_TRUE(HasModule(program->Process(), tamo::ProbeFileFor(tamo::TMachine::X64)));
        // Following loads the probe and nothing that the program did not load itself.
        EXPECT_FALSE(HasModule(program->Process(), "advapi32.dll"));
        EXPECT_FALSE(HasModule(program->Process(), "sechost.dll"));
    }
}

// Both probes' images have their sections on page boundaries in the file as in memory, so that Wine
// maps them from the file, shared between the processes that carry them, as Windows does.
TEST(SessionAttach64, TheProbesAreMappedFromTheirFiles) {
    for (const tamo::TMachine machine : {tamo::TMachine::X86, tamo::TMachine::X64}) {
        const std::string path = Folder() + tamo::ProbeFileFor(machine);
        SCOPED_TRACE(path);
        const tamo::TUniqueKernelHandle file(
            ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_NE(file.Get(), INVALID_HANDLE_VALUE);
        std::vector<unsigned char> head(4096);
        DWORD read = 0;
        ASSERT_TRUE(::ReadFile(file.Get(), head.data(), static_cast<DWORD>(head.size()), &read, nullptr));
        const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(head.data());
        ASSERT_EQ(dos->e_magic, IMAGE_DOS_SIGNATURE);
        const std::size_t optional = dos->e_lfanew + sizeof(DWORD) + sizeof(IMAGE_FILE_HEADER);
        ASSERT_LT(optional + sizeof(IMAGE_OPTIONAL_HEADER32), read);
        // FileAlignment and SectionAlignment lie at the same offsets in both machines' optional headers.
        const auto* header = reinterpret_cast<const IMAGE_OPTIONAL_HEADER32*>(head.data() + optional);
        EXPECT_EQ(header->SectionAlignment, 0x1000u);
        EXPECT_EQ(header->FileAlignment, 0x1000u);
    }
}

// How many of the pages from `low` up to `high` are in the process's working set.
std::size_t ResidentPages(std::uintptr_t low, std::uintptr_t high) {
    std::vector<PSAPI_WORKING_SET_EX_INFORMATION> pages;
    for (std::uintptr_t at = low & ~std::uintptr_t{0xFFF}; at < high; at += 0x1000) {
        PSAPI_WORKING_SET_EX_INFORMATION page{};
        page.VirtualAddress = reinterpret_cast<void*>(at);
        pages.push_back(page);
    }
    if (pages.empty() ||
        !::QueryWorkingSetEx(::GetCurrentProcess(), pages.data(), static_cast<DWORD>(pages.size() * sizeof(pages[0]))))
        return static_cast<std::size_t>(-1);
    std::size_t resident = 0;
    for (const auto& page : pages) resident += page.VirtualAttributes.Valid;
    return resident;
}

constexpr std::size_t kDeepBytes = 256 * 1024;

// Writes `kDeepBytes` of its stack below the caller's frame; the sum of what it wrote.
__attribute__((noinline)) unsigned DeepWrite(unsigned seed) {
    volatile unsigned char bytes[kDeepBytes];
    for (std::size_t i = 0; i < kDeepBytes; ++i) bytes[i] = static_cast<unsigned char>(seed + i);
    unsigned sum = 0;
    for (std::size_t i = 0; i < kDeepBytes; i += 4096) sum += bytes[i];
    return sum;
}

struct TStackPages {
    std::size_t Before = 0;   // resident in the range that the deep call wrote, before the release
    std::size_t After = 0;    // and after it
    bool AgainRight = false;  // the same deep call afterwards, with the right result
};

DWORD WINAPI ReleaseInThread(void* parameter) {
    auto& pages = *static_cast<TStackPages*>(parameter);
    const unsigned expected = DeepWrite(7);
    const auto frame = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    // Well below this frame and the release's own calls, within what the deep call wrote.
    const std::uintptr_t high = frame - 128 * 1024;
    const std::uintptr_t low = frame - kDeepBytes + 16 * 1024;
    pages.Before = ResidentPages(low, high);
    tamo::probe::ReleaseStackBelowCaller();
    pages.After = ResidentPages(low, high);
    pages.AgainRight = DeepWrite(7) == expected;
    return 0;
}

}  // namespace

// The thread that starts the probe gives back the stack below its frame before it ends: Wine keeps the
// last ended thread's stack, about 1 MB of it written, until the next thread of the process ends. The
// pages stay usable.
TEST(SessionAttach64, AThreadGivesBackItsStackBelowItsFrameAndGoesOn) {
    TStackPages pages;
    const tamo::TUniqueKernelHandle thread(::CreateThread(nullptr, 0, ReleaseInThread, &pages, 0, nullptr));
    ASSERT_TRUE(thread);
    ASSERT_EQ(::WaitForSingleObject(thread.Get(), kWaitMs), WAIT_OBJECT_0);
    ASSERT_NE(pages.Before, static_cast<std::size_t>(-1)) << "the working set cannot be read";
    EXPECT_GE(pages.Before, 20u) << "the deep call's pages were not resident to begin with";
    EXPECT_EQ(pages.After, 0u);
    EXPECT_TRUE(pages.AgainRight);
}
