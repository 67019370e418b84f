#include "SessionWatch.h"

#include <windows.h>

#include <chrono>
#include <vector>

#include "journal/JournalStart.h"
#include "tamo/JournalSettings.h"
#include "tamo/base/Handles.h"
#include "tamo/base/ObjectHolders.h"
#include "tamo/base/Settings.h"
#include "tamo/wire/Session.h"

namespace tamo::monitor {
namespace {

// The other machine's tamorun attaches its programs one by one, each remote thread bounded.
constexpr DWORD kHelperTimeoutMs = 120000;
// A record found already there is looked at again a few times before it counts as another program's.
constexpr int kRecordRetries = 10;
constexpr DWORD kRecordRetryMs = 100;

HMODULE OwnModule() {
    HMODULE module = nullptr;
    ::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCSTR>(&OwnModule), &module);
    return module;
}

}  // namespace

std::unique_ptr<TSessionWatch> TSessionWatch::Start(broker::IDeliverySink* journal, std::string& squat) {
    squat.clear();
    std::vector<std::string> problems;
    TWatchList list = ReadWatchSetting(problems);
    for (const std::string& problem : problems) journal::Notice(journal, problem);
    if (list.Off()) {
        journal::Notice(journal, "session: the Watch setting names no program: session watching is off");
        return nullptr;
    }
    std::string error;
    bool taken = false;
    std::optional<TSessionPublisher> publisher = TSessionPublisher::Create(list, error, taken);
    // A monitor that was closed a moment ago may still be letting its record go.
    for (int retry = 0; !publisher && taken && retry < kRecordRetries; ++retry) {
        ::Sleep(kRecordRetryMs);
        publisher = TSessionPublisher::Create(list, error, taken);
    }
    if (!publisher) {
        journal::Notice(journal,
                        "session: " + error +
                            (taken ? "; the monitor does not start" : "; the session's programs are not watched"));
        if (taken) {
            const std::optional<std::string> name = SessionRecordName(error);
            const std::string shown = name.value_or("the session's record");
            squat = "Another program, " +
                    DescribeProcesses(name ? ProcessesHoldingSection(*name) : std::vector<DWORD>{},
                                      "which could not be told") +
                    ", holds the name of this user's session record (" + shown +
                    "): the programs of the session would take its word for TamoWatch's.";
        }
        return nullptr;
    }
    return std::unique_ptr<TSessionWatch>(new TSessionWatch(std::move(*publisher), std::move(list), journal));
}

void TSessionWatch::Begin() {
    if (attacher_.joinable())
        return;
    publisher_.SetReporting(true);
    attacher_ = std::thread([this] { Attach(); });
}

TSessionWatch::TSessionWatch(TSessionPublisher publisher, TWatchList list, broker::IDeliverySink* journal)
    : publisher_(std::move(publisher)), list_(std::move(list)), journal_(journal) {}

void TSessionWatch::Notice(const std::string& text) const {
    journal::Notice(journal_, "session: " + text);
}

TSessionWatch::~TSessionWatch() {
    stopping_ = true;
    {
        std::lock_guard<std::mutex> lock(helperMutex_);
        if (helper_)
            ::TerminateProcess(helper_, 1);
    }
    if (attacher_.joinable())
        attacher_.join();
}

void TSessionWatch::SetHelper(HANDLE helper) {
    std::lock_guard<std::mutex> lock(helperMutex_);
    helper_ = helper;
    if (helper_ && stopping_)
        ::TerminateProcess(helper_, 1);
}

void TSessionWatch::Attach() {
    try {
        const auto started = std::chrono::steady_clock::now();
        const std::string folder = probe::FolderOf(probe::ProbePathBeside(OwnModule()));
        // On a 64-bit system the other machine's programs are there (the shell among them): its tamorun
        // attaches them while this one attaches its own.
        std::vector<probe::TSessionProcess> others;
        std::string error;
        bool helped = false;
        bool helperRan = false;
        std::thread helper;
        BOOL wow64 = FALSE;
        if (::IsWow64Process(::GetCurrentProcess(), &wow64) && wow64) {
            helperRan = true;
            helper = std::thread([&] {
                helped = probe::RunSessionHelper(folder, probe::kAttachSessionOption, kHelperTimeoutMs, others, error,
                                                 [this](HANDLE running) { SetHelper(running); });
            });
        }
        std::vector<probe::TSessionProcess> processes;
        try {
            processes = probe::AttachSession(folder, list_, 0, false, [this] { return stopping_.load(); });
        } catch (...) {
            if (helper.joinable())
                helper.join();
            throw;
        }
        if (helper.joinable())
            helper.join();
        bool otherMachine = false;
        for (const probe::TSessionProcess& process : processes)
            otherMachine = otherMachine || process.Reach == probe::TReach::OtherMachine;
        if (otherMachine && !helperRan && !stopping_) {
            helperRan = true;
            helped = probe::RunSessionHelper(folder, probe::kAttachSessionOption, kHelperTimeoutMs, others, error,
                                             [this](HANDLE running) { SetHelper(running); });
        }
        if (otherMachine && helperRan) {
            if (!helped) {
                for (probe::TSessionProcess& process : processes)
                    if (process.Reach == probe::TReach::OtherMachine) {
                        process.Reach = probe::TReach::NotReached;
                        process.Why = error;
                    }
            }
            // The helper's word stands for the processes of its machine.
            for (const probe::TSessionProcess& other : others)
                for (probe::TSessionProcess& process : processes)
                    if (process.Id == other.Id && process.Reach == probe::TReach::OtherMachine)
                        process = other;
        }
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
        int counts[6] = {};
        for (const probe::TSessionProcess& process : processes) {
            if (process.Reach == probe::TReach::OtherMachine) {
                // Gone before the helper looked, or not answered for.
                continue;
            }
            ++counts[static_cast<int>(process.Reach)];
            if (process.Reach == probe::TReach::NotReached)
                Notice("not reached: " + process.Image + " (" + std::to_string(process.Id) + ") " + process.Why);
        }
        // For the debugger only: the journal keeps to events and to what went wrong.
        const std::string summary =
            "TAMO1: session: " + std::to_string(counts[static_cast<int>(probe::TReach::Watched)]) +
            " running programs watched, " + std::to_string(counts[static_cast<int>(probe::TReach::Followed)]) +
            " followed, " + std::to_string(counts[static_cast<int>(probe::TReach::NotReached)]) + " not reached, " +
            std::to_string(counts[static_cast<int>(probe::TReach::Monitor)]) + " monitors left alone, in " +
            std::to_string(elapsed) + " ms\r\n";
        ::OutputDebugStringA(summary.c_str());
    } catch (...) {
        Notice("attaching to the running programs failed");
    }
}

}  // namespace tamo::monitor
