// The monitor's own ground attacked from inside 64-bit watched programs, where no 32-bit program (the
// window, TAMO1.DLL) can run: this test program plays the monitor's part in the session itself where
// one is needed, holding the monitor's claim and the session's record as the monitor does. A child
// started suspended whose parent tries to put back its import directory, the session record made by
// a watched program, libraries named like the monitor's and the probe's, a record the monitor did
// not write.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "WinTestSupport.h"
#include "tamo/WatchList.h"
#include "tamo/base/Handles.h"
#include "tamo/base/ObjectHolders.h"
#include "tamo/wire/BrokerPipeName.h"
#include "tamo/wire/MonitorIdentity.h"
#include "tamo/wire/SessionRecord.h"

namespace tamo::testing {
namespace {

constexpr DWORD kRunMs = 90000;

std::string BinFolder() {
    char path[MAX_PATH] = {};
    const DWORD length = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    const std::string whole(path, length);
    return whole.substr(0, whole.find_last_of('\\') + 1);
}

std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

// The program beside this one, its output's lines ending in LF alone as the C runtime's text mode
// writes them CR LF.
TRunResult RunBeside(const std::string& program, const std::string& arguments) {
    TRunResult run = RunProgram(Quoted(BinFolder() + program) + " " + arguments, kRunMs);
    std::string output;
    for (const char c : run.Output)
        if (c != '\r')
            output.push_back(c);
    run.Output = output;
    return run;
}

// The line of a helper's "PID<TAB>reach<TAB>..." output for the process, empty when none.
std::string LineOf(const std::string& output, DWORD processId) {
    const std::string start = std::to_string(processId) + "\t";
    std::size_t at = 0;
    while (at < output.size()) {
        std::size_t end = output.find('\n', at);
        if (end == std::string::npos)
            end = output.size();
        if (output.compare(at, start.size(), start) == 0)
            return output.substr(at, end - at);
        at = end + 1;
    }
    return {};
}

// The monitor's part: its claim, held by this process, and the session's record, reporting on.
class TPlayedMonitor {
public:
    TPlayedMonitor() {
        std::string error;
        const std::optional<std::string> claimName = MonitorClaimName(error);
        if (!claimName)
            return;
        claim_.Reset(::CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(TMonitorRecord),
                                          claimName->c_str()));
        if (!claim_ || ::GetLastError() == ERROR_ALREADY_EXISTS)
            return;
        claimView_ = TMappedView(::MapViewOfFile(claim_.Get(), FILE_MAP_WRITE, 0, 0, 0));
        if (!claimView_)
            return;
        static_cast<TMonitorRecord*>(claimView_.Get())->owner = static_cast<LONG>(::GetCurrentProcessId());
        bool taken = false;
        record_ = TSessionPublisher::Create(DefaultWatchList(), error, taken);
        if (record_)
            record_->SetReporting(true);
    }
    bool Playing() const { return record_.has_value(); }

    // Writes the record as another program would: `maker` as its maker, reporting as given.
    bool Rewrite(DWORD maker, bool reporting) {
        std::string error;
        const std::optional<std::string> name = SessionRecordName(error);
        const TUniqueKernelHandle section(name ? ::OpenFileMappingA(FILE_MAP_WRITE, FALSE, name->c_str()) : nullptr);
        const TMappedView view(section ? ::MapViewOfFile(section.Get(), FILE_MAP_WRITE, 0, 0, 0) : nullptr);
        if (!view)
            return false;
        auto* layout = static_cast<TSessionLayout*>(view.Get());
        layout->MonitorId = maker;
        ::InterlockedExchange(&layout->Reporting, reporting ? 1 : 0);
        return true;
    }

private:
    TUniqueKernelHandle claim_;
    TMappedView claimView_;
    std::optional<TSessionPublisher> record_;
};

// session_launcher64: a running program of the user's that the test tells what to do, line by line.
class TLauncher : public TLineDrivenProgram {
public:
    TLauncher() : TLineDrivenProgram(BinFolder() + "session_launcher64.exe", kRunMs) {}
};

// The parent puts the image's own import directory back into its suspended child and maps a view into
// it: unwatched, all of it goes through and the child runs without a probe; watched, each is refused
// and the child runs with its probe.
TEST(OwnGround64, ASuspendedChildKeepsItsProbeWhateverItsParentTriesOnIt) {
    const TRunResult plain = RunBeside("guard_watched64.exe", "suspended-child probes");
    ASSERT_TRUE(plain.Finished);
    EXPECT_EQ(plain.Output, "self-write ok\nprotect ok\nwrite ok\nmap ok\nprobes 0\nchild 0\n") << plain.Errors;
    const TRunResult watched = RunBeside("tamorun64.exe", "guard_watched64.exe suspended-child probes");
    ASSERT_TRUE(watched.Finished);
    EXPECT_EQ(watched.Output, "self-write ok\nprotect denied\nwrite denied\nmap denied\nprobes 1\nchild 0\n")
        << watched.Errors;
    EXPECT_EQ(watched.ExitCode, 0u) << watched.Errors;
}

// A tamorun under tamorun writes nothing into the program that its parent's probe holds and has given
// the probe already: the program runs once, watched, and what it starts is held in turn.
TEST(OwnGround64, ATamorunUnderTamorunLeavesTheProbeInPlace) {
    const TRunResult nested = RunBeside("tamorun64.exe", "tamorun64.exe guard_watched64.exe probes");
    ASSERT_TRUE(nested.Finished);
    EXPECT_EQ(nested.Output, "probes 1\n") << nested.Errors;
    EXPECT_EQ(nested.ExitCode, 0u) << nested.Errors;
    EXPECT_EQ(nested.Errors.find("cannot watch"), std::string::npos) << nested.Errors;
    const TRunResult attack = RunBeside("tamorun64.exe", "tamorun64.exe guard_watched64.exe suspended-child probes");
    ASSERT_TRUE(attack.Finished);
    EXPECT_EQ(attack.Output, "self-write ok\nprotect denied\nwrite denied\nmap denied\nprobes 1\nchild 0\n")
        << attack.Errors;
}

// With no monitor running, a watched program may not make the session's record; the user's own
// programs may.
TEST(OwnGround64, AWatchedProgramCannotMakeTheSessionRecord) {
    const TRunResult watched = RunBeside("tamorun64.exe", "harden_watched64.exe squat-session");
    ASSERT_TRUE(watched.Finished);
    EXPECT_EQ(watched.Output, "session-create denied\n") << watched.Errors;
    const TRunResult plain = RunBeside("harden_watched64.exe", "squat-session");
    ASSERT_TRUE(plain.Finished);
    EXPECT_EQ(plain.Output, "session-create ok\n") << plain.Errors;
}

// A running program that has loaded a library of its own named TAMO1.DLL or TamoProbe64.dll is no
// monitor and has no probe: it is attached and followed like any other, listed so, and what it starts
// gets the probe. A record that does not name the monitor as its maker is not the monitor's word.
TEST(OwnGround64, ALibraryNamedLikeOursMakesNoMonitorAndARecordNotTheMonitorsIsNotTaken) {
    for (const char* library : {"TAMO1.DLL", "TamoProbe64.dll"}) {
        SCOPED_TRACE(library);
        TLauncher launcher;
        ASSERT_NE(launcher.Id(), 0u);
        ASSERT_EQ(launcher.Tell("load " + BinFolder() + "session_own64\\" + library), "loaded");
        TPlayedMonitor monitor;
        ASSERT_TRUE(monitor.Playing());
        ASSERT_EQ(MonitorProcessId(), ::GetCurrentProcessId());

        const TRunResult attached = RunBeside("tamorun64.exe", "--attach-session");
        ASSERT_TRUE(attached.Finished) << attached.Errors;
        EXPECT_EQ(LineOf(attached.Output, launcher.Id()).rfind(std::to_string(launcher.Id()) + "\tfollowed\t", 0), 0u)
            << attached.Output;
        const TRunResult status = RunBeside("tamorun64.exe", "--session-status");
        EXPECT_EQ(LineOf(status.Output, launcher.Id()).rfind(std::to_string(launcher.Id()) + "\tfollowed\t", 0), 0u)
            << status.Output;
        const std::string child = "run " + Quoted(BinFolder() + "session_launcher64.exe") + " --has-probe";
        EXPECT_EQ(launcher.Tell(child), "exit 1") << "its child got no probe";

        // The monitor's own word, reporting off: nothing is passed on.
        ASSERT_TRUE(monitor.Rewrite(::GetCurrentProcessId(), false));
        EXPECT_EQ(launcher.Tell(child), "exit 0");
        // The same word from a record that names another maker is none: the child is watched in full.
        ASSERT_TRUE(monitor.Rewrite(launcher.Id(), false));
        EXPECT_EQ(launcher.Tell(child), "exit 1") << "a forged record was taken";
    }
}

// The session record is one of the monitor's names, told in the forms a program may write it.
TEST(OwnGround64, TheSessionRecordIsOneOfTheMonitorsNames) {
    const TMonitorObjectNames names = MonitorObjectNamesFor("S-1-5-21-1-2-3-1001", 7);
    const struct {
        const char* path;
        TMonitorObject expected;
    } cases[] = {
        {"Local\\TamoWatch-S-1-5-21-1-2-3-1001-7-session", TMonitorObject::Session},
        {"\\Sessions\\7\\BaseNamedObjects\\tamowatch-s-1-5-21-1-2-3-1001-7-SESSION", TMonitorObject::Session},
        {"TamoWatch-S-1-5-21-1-2-3-1001-7-session", TMonitorObject::Session},  // relative to the directory
        {"Local\\TamoWatch-S-1-5-21-1-2-3-1001-7-monitor", TMonitorObject::Claim},
        {"\\\\.\\pipe\\TamoWatch-S-1-5-21-1-2-3-1001-7", TMonitorObject::Pipe},
        {"Local\\TamoWatch-S-1-5-21-1-2-3-1001-8-session", TMonitorObject::None},  // another session
        {"Local\\TamoWatch-S-1-5-21-1-2-3-1001-7-sessions", TMonitorObject::None},
        {"Local\\TamoWatch-S-1-5-21-1-2-3-1001-7-session\\x", TMonitorObject::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(MonitorObjectOf(c.path, names), c.expected);
    }
    std::string error;
    const std::optional<std::string> own = SessionRecordName(error);
    const std::optional<TMonitorObjectNames> ownNames = MonitorObjectNames(error);
    ASSERT_TRUE(own && ownNames) << error;
    EXPECT_EQ(MonitorObjectOf(*own, *ownNames), TMonitorObject::Session);
}

// A program that holds the monitor's session record before the monitor makes it is named to the user:
// the processes holding a section are told from the system's handle list, this one left out.
TEST(OwnGround64, TheProgramsHoldingASectionAreTold) {
    const std::string name = "Local\\TamoOwnGround-" + std::to_string(::GetCurrentProcessId());
    EXPECT_TRUE(ProcessesHoldingSection(name).empty()) << "no such section yet";
    const TUniqueKernelHandle own(
        ::CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name.c_str()));
    ASSERT_TRUE(own);
    EXPECT_TRUE(ProcessesHoldingSection(name).empty()) << "only this process holds it";
    EXPECT_EQ(DescribeProcesses({}, "none"), "none");

    // Another process with a handle to it, duplicated there, as any holder has one.
    TLauncher holder;
    ASSERT_NE(holder.Id(), 0u);
    const TUniqueKernelHandle process(::OpenProcess(PROCESS_DUP_HANDLE, FALSE, holder.Id()));
    HANDLE there = nullptr;
    ASSERT_TRUE(
        ::DuplicateHandle(::GetCurrentProcess(), own.Get(), process.Get(), &there, 0, FALSE, DUPLICATE_SAME_ACCESS));
    const std::vector<DWORD> holders = ProcessesHoldingSection(name);
    ASSERT_EQ(holders.size(), 1u);
    EXPECT_EQ(holders[0], holder.Id());
    EXPECT_EQ(DescribeProcesses(holders, "none").rfind("process " + std::to_string(holder.Id()) + " (", 0), 0u)
        << DescribeProcesses(holders, "none");
    EXPECT_NE(DescribeProcesses(holders, "none").find("session_launcher64.exe)"), std::string::npos);
    // A section of another name is no match.
    const TUniqueKernelHandle other(
        ::CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, (name + "-other").c_str()));
    EXPECT_TRUE(ProcessesHoldingSection(name + "-other").empty());
}

}  // namespace
}  // namespace tamo::testing
