#include "JournalHook.h"

#include <windows.h>

#include <atomic>

#include "Journal.h"
#include "Settings.h"

namespace tamo::journal {
namespace {

// Set and cleared on the installing thread, while no broker thread runs; read by the delivery.
std::atomic<TJournal*> g_journal{nullptr};

void SayWithoutJournal(const std::string& line) {
    ::OutputDebugStringA(("TAMO1: " + line + "\n").c_str());
}

void StartJournalNow() {
    std::vector<std::string> problems;
    const TJournalSettings settings = ReadJournalSettings(problems);
    if (!settings.Enabled) {
        for (const auto& line : problems) SayWithoutJournal(line);
        return;
    }
    std::string problem;
    std::unique_ptr<TJournal> journal = TJournal::Start(settings, problems, problem);
    if (!journal) {
        for (const auto& line : problems) SayWithoutJournal(line);
        SayWithoutJournal(problem + "; no journal is kept");
        return;
    }
    g_journal = journal.release();
}

}  // namespace

void StartJournal() {
    if (g_journal)
        return;
    try {
        StartJournalNow();
    } catch (...) {
        SayWithoutJournal("the journal could not be started; no journal is kept");
    }
}

void StopJournal() {
    TJournal* journal = g_journal.exchange(nullptr);
    delete journal;  // writes what is queued, then stops
}

void Notice(const std::string& text) {
    try {
        if (TJournal* journal = g_journal)
            journal->Notice(text);
        else
            SayWithoutJournal(text);
    } catch (...) {
        // No memory for the line: the monitor goes on without it.
    }
}

std::int64_t DeliveryStartMs() {
    return g_journal ? UtcNowMs() : 0;
}

void RecordDelivery(const TEventRecord& record, std::uint32_t processId, std::int64_t startedMs, bool answered,
                    std::int32_t reply) {
    try {
        if (TJournal* journal = g_journal)
            journal->Record(record, processId, startedMs, answered, reply);
    } catch (...) {
        // No memory for one entry: the delivery goes on without it.
    }
}

}  // namespace tamo::journal
