#include "JournalStart.h"

#include <windows.h>

#include "Journal.h"
#include "ProcessFacts.h"
#include "tamo/base/Settings.h"

namespace tamo::journal {
namespace {

void SayWithoutJournal(const std::string& line) {
    ::OutputDebugStringA(("TAMO1: " + line + "\n").c_str());
}

std::unique_ptr<broker::IDeliverySink> StartJournalNow(std::string& inUse) {
    std::vector<std::string> problems;
    TJournalSettings settings = ReadJournalSettings(problems);
    inUse = JournalSettingsText(settings);
    if (!settings.Enabled) {
        for (const auto& line : problems) SayWithoutJournal(line);
        return nullptr;
    }
    std::string problem;
    TProcessFacts own, parent;
    const bool knowsItself = broker::ReadProcessFacts(::GetCurrentProcess(), ::GetCurrentProcessId(), own);
    own.How = TWatchedHow::Monitor;
    const bool knowsParent = knowsItself && !own.ParentKey.empty() && broker::DescribeParent(own, parent);
    std::unique_ptr<TJournal> journal =
        TJournal::Start(settings, problems, problem, knowsItself ? &own : nullptr, knowsParent ? &parent : nullptr);
    if (!journal) {
        for (const auto& line : problems) SayWithoutJournal(line);
        SayWithoutJournal(problem + "; no journal is kept");
        settings.Enabled = false;
        settings.Collector.reset();
        inUse = JournalSettingsText(settings);
    }
    return journal;
}

}  // namespace

std::unique_ptr<broker::IDeliverySink> StartJournal(std::string& inUse) {
    try {
        return StartJournalNow(inUse);
    } catch (...) {
        SayWithoutJournal("the journal could not be started; no journal is kept");
        return nullptr;
    }
}

void Notice(broker::IDeliverySink* journal, const std::string& text) {
    try {
        if (journal)
            journal->Notice(text);
        else
            SayWithoutJournal(text);
    } catch (...) {
        // No memory for the line: the monitor goes on without it.
    }
}

}  // namespace tamo::journal
