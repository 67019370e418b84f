#pragma once
// Helpers for the journal's tests: this user's journal settings set for one test and taken away
// after it, the journal's lines read back as JSON, and floods of events through the real broker.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "../../common/WinTestSupport.h"
#include "tamo/EventRecord.h"
#include "tamo/Json.h"

namespace tamo::testing {

// HKEY_CURRENT_USER\Software\TamoWatch with just the values given (DWORD for numbers, REG_SZ for
// text); the key is deleted again at the end of the scope, so no other test keeps a journal.
class TJournalSettingsScope {
public:
    TJournalSettingsScope(const std::map<std::string, DWORD>& numbers, const std::map<std::string, std::string>& texts);
    ~TJournalSettingsScope();
    TJournalSettingsScope(const TJournalSettingsScope&) = delete;
    TJournalSettingsScope& operator=(const TJournalSettingsScope&) = delete;
};

struct TJournalLine {
    std::string File;
    std::string Text;  // without its "\n"
    TJsonValue Value;
};

// The journal's files in `folder`, oldest first.
std::vector<std::string> JournalFiles(const std::string& folder);
// Every event and notice of every file, in order; fails when a line is not a JSON object or a file
// does not end with a whole line. The processes' records and exits go to `records` when given, and are
// left out of `lines` unless `withRecords`, which keeps every line in its place (as the forwarder sends
// them).
::testing::AssertionResult ReadJournal(const std::string& folder, std::vector<TJournalLine>& lines,
                                       std::vector<TJournalLine>* records = nullptr, bool withRecords = false);

// The events of a flood: every code from 0 to 20 and a few beyond, access bits of every kind, texts
// with code-page letters, quotes, backslashes and controls, each Subject carrying its number.
TEventRecord FloodRecord(int number);
// The UTF-8 that the journal must show for a text of FloodRecord (code page 1252).
std::string Utf8Of1252(const std::string& text);
// The number a flood record's Subject carries, or -1.
int FloodNumber(const std::string& subjectUtf8);

// Sends `count` flood records numbered from `first` over `clients` connections at once, pumping
// this thread's messages meanwhile; every one must be delivered.
::testing::AssertionResult SendFlood(int first, int count, int clients);

// A member's text, or "<missing>".
std::string TextOf(const TJsonValue& object, const char* key);

}  // namespace tamo::testing
