#include "Journal.h"

#include <algorithm>
#include <chrono>

#include "Forwarder.h"
#include "tamo/base/Text.h"

namespace tamo::journal {
TJournal::TJournal(const TJournalSettings& settings) : files_(settings.Folder, settings.Limits) {}

std::unique_ptr<TJournal> TJournal::Start(const TJournalSettings& settings, const std::vector<std::string>& problems,
                                          std::string& problem, const TProcessFacts* own,
                                          const TProcessFacts* ownParent) {
    std::unique_ptr<TJournal> journal(new TJournal(settings));
    const std::int64_t now = UtcNowMs();
    if (own && ownParent && ownParent->Key == own->ParentKey)
        journal->fileRecords_.Keep(ownParent->Key, FormatProcessLine(now, *ownParent), ownParent->ParentKey, now);
    if (own)
        journal->fileRecords_.KeepOwn(own->Key, FormatProcessLine(now, *own), own->ParentKey, now);
    std::vector<std::string> folderNotices;
    if (!journal->files_.Open(problem, folderNotices))
        return nullptr;
    for (const auto& text : problems) journal->Notice(text);
    for (const auto& text : folderNotices) journal->Notice(text);
    if (settings.Collector) {
        // The journal's end: a forwarder that never ran does not send older events in a burst.
        const std::vector<TJournalStateFile> files = journal->files_.Files();
        const TForwardCursor start =
            files.empty() ? TForwardCursor{} : TForwardCursor{files.back().Name, files.back().Length};
        journal->forwarder_ = std::make_unique<TForwarder>(
            settings.Folder, *settings.Collector, start, [raw = journal.get()] { return raw->files_.Files(); },
            [raw = journal.get()](const std::string& text) { raw->Notice(text); });
        if (settings.Collector->Tls)
            journal->forwarder_->UseTls(settings.CollectorCA, settings.CollectorCertificate);
    }
    journal->writer_ = std::thread([raw = journal.get()] { raw->Run(); });
    if (journal->forwarder_)
        journal->forwarder_->Start();
    return journal;
}

TJournal::~TJournal() {
    Stop();
}

std::int64_t TJournal::DeliveryStartMs() const {
    return UtcNowMs();
}

void TJournal::Record(const TEventRecord& record, std::uint32_t processId, const std::string& processKey,
                      std::int64_t startedMs, bool answered, std::int32_t reply) {
    const std::int64_t answeredMs = UtcNowMs();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_)
            return;
        if (queue_.size() >= kQueueLimit) {
            ++lost_;
            return;
        }
        queue_.push_back(TEntry{record, processId, startedMs, answeredMs, answered, reply, {}, processKey, {}});
        // Only a writer that waits for work is woken, once: waking it costs the delivery a call into
        // the system, and a writer that is busy or gathering a batch takes this event anyway.
        if (!writerIdle_)
            return;
        writerIdle_ = false;
    }
    wake_.notify_one();
}

void TJournal::Notice(const std::string& text) {
    ProcessNotice({}, text);
}

void TJournal::ProcessNotice(const std::string& processKey, const std::string& text) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_)
            return;
        TEntry entry{};
        entry.StartedMs = UtcNowMs();
        entry.Notice = text;
        entry.ProcessKey = processKey;
        queue_.push_back(std::move(entry));  // beyond the bound: there are only a few of these
    }
    wake_.notify_one();
}

void TJournal::ProcessCame(const TProcessFacts& facts, TUniqueKernelHandle process, bool connects) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_ || !book_.Came(facts.Key, connects))
            return;
        TEntry entry{};
        entry.StartedMs = UtcNowMs();
        entry.Line = FormatProcessLine(entry.StartedMs, facts);
        entry.ProcessKey = facts.Key;
        entry.ParentKey = facts.ParentKey;
        entry.IsRecord = true;
        queue_.push_back(std::move(entry));  // beyond the bound: one per process
        tracked_[facts.Key] = TTracked{std::move(process), facts.ProcessId};
    }
    wake_.notify_one();
}

void TJournal::ProcessLeft(const std::string& processKey) {
    std::lock_guard<std::mutex> lock(mutex_);
    book_.Left(processKey);
}

void TJournal::QueueExits() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (book_.AwaitingCount() == 0)
        return;
    for (const std::string& key : book_.AwaitingExit()) {
        const auto tracked = tracked_.find(key);
        const HANDLE process = tracked == tracked_.end() ? nullptr : tracked->second.Process.Get();
        if (process && ::WaitForSingleObject(process, 0) != WAIT_OBJECT_0)
            continue;  // still running
        TProcessExit exit;
        exit.Key = key;
        exit.ProcessId = tracked == tracked_.end() ? 0 : tracked->second.ProcessId;
        FILETIME created{}, exited{}, kernel{}, user{};
        if (process && ::GetProcessTimes(process, &created, &exited, &kernel, &user))
            exit.ExitFileTime = (std::uint64_t{exited.dwHighDateTime} << 32) | exited.dwLowDateTime;
        DWORD code = 0;
        if (process && ::GetExitCodeProcess(process, &code))
            exit.ExitCode = code;
        TEntry entry{};
        entry.StartedMs = UtcNowMs();
        entry.Line = FormatExitLine(entry.StartedMs, exit);
        entry.ProcessKey = key;
        entry.IsExit = true;
        queue_.push_back(std::move(entry));
        book_.Exited(key);
        if (tracked != tracked_.end())
            tracked_.erase(tracked);
    }
}

std::string TJournal::LineOf(const TEntry& entry) const {
    if (entry.IsRecord)
        return {};  // written before the process's first line in each file (TFileRecords)
    if (!entry.Line.empty())
        return entry.Line;
    if (!entry.Notice.empty())
        return FormatJournalNotice(entry.StartedMs, entry.Notice, 0, entry.ProcessKey);
    const std::optional<TEventView> view = DecodeEventRecord(&entry.Record, sizeof entry.Record);
    TJournalEvent event;
    event.TimeMs = entry.StartedMs;
    event.ProcessId = entry.ProcessId;
    event.ProcessKey = entry.ProcessKey;
    event.EventWord = view->EventWord;
    event.Subject = Utf8OfCodePageText(view->Subject);
    event.Context = Utf8OfCodePageText(view->Context);
    event.Target = Utf8OfCodePageText(view->Target);
    event.Answer = AnswerOfReply(view->EventWord, entry.Answered, entry.Reply);
    event.AnsweredMs = entry.AnsweredMs;
    return FormatJournalLine(event);
}

void TJournal::Run() {
    std::deque<TEntry> batch;
    std::uint64_t unwrittenBefore = 0;  // events the disk refused, said first in the next batch that gets through
    std::uint64_t lostBefore = 0;       // events the queue dropped whose notice the disk refused
    for (;;) {
        std::uint64_t lost = 0;
        bool stopping = false;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            writerIdle_ = true;
            const auto work = [this] { return stopping_ || !queue_.empty() || lost_ > 0; };
            if (book_.AwaitingCount() > 0)
                wake_.wait_for(lock, std::chrono::milliseconds(kExitLookMs), work);
            else
                wake_.wait(lock, work);
            writerIdle_ = false;
            // A moment for more to come: one write (and one wake of the forwarder) for many events
            // rather than one each; the delivery never waits for this.
            wake_.wait_for(lock, std::chrono::milliseconds(kLingerMs), [this] { return stopping_; });
            lock.unlock();
            QueueExits();
            lock.lock();
            batch.swap(queue_);
            lost = lost_ + lostBefore;
            lost_ = 0;
            stopping = stopping_;
        }
        std::vector<TKeyedLine> lines;
        lines.reserve(batch.size() + 2);
        // The events the disk refused came before this batch; the ones the queue dropped, after it.
        if (unwrittenBefore > 0)
            lines.push_back(
                {FormatJournalNotice(UtcNowMs(), "the journal could not write to its folder: events are missing here",
                                     unwrittenBefore),
                 {}});
        const std::size_t entries = batch.size();
        for (const auto& entry : batch) {
            if (entry.IsRecord)
                fileRecords_.Keep(entry.ProcessKey, entry.Line, entry.ParentKey, entry.StartedMs);
            lines.push_back({LineOf(entry), entry.ProcessKey, entry.IsExit});
        }
        batch.clear();
        if (lost > 0)
            lines.push_back(
                {FormatJournalNotice(UtcNowMs(), "the journal could not keep up: events are missing here", lost), {}});
        if (!lines.empty()) {
            std::vector<std::string> notices;
            std::size_t unwritten = files_.Append(lines, UtcNowMs(), notices, fileRecords_);
            const bool anyWritten = unwritten < lines.size();
            // Lines are written in order, so what did not get through is the end of the batch; its
            // counts carry over to the next batch.
            lostBefore = 0;
            if (lost > 0 && unwritten > 0) {
                lostBefore = lost;
                --unwritten;
            }
            const std::uint64_t entriesUnwritten = std::min<std::uint64_t>(unwritten, entries);
            const bool noticeUnwritten = unwrittenBefore > 0 && unwritten > entries;
            unwrittenBefore = (noticeUnwritten ? unwrittenBefore : 0) + entriesUnwritten;
            if (forwarder_ && anyWritten)
                forwarder_->Notify();
            if (!notices.empty()) {
                std::lock_guard<std::mutex> lock(mutex_);
                for (const auto& text : notices) {
                    TEntry entry{};
                    entry.StartedMs = UtcNowMs();
                    entry.Notice = text;
                    queue_.push_back(std::move(entry));
                }
            }
        }
        if (stopping) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (queue_.empty())
                return;
        }
    }
}

void TJournal::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    if (writer_.joinable())
        writer_.join();
    if (forwarder_)
        forwarder_->Stop();
}

}  // namespace tamo::journal
