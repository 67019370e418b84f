// A question that ends without the user's answer: the real monitor, its journal on, closed while its
// "Warning" box is open. The journal says "not answered", never "allowed", and the program is refused.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "BrokerTestSupport.h"
#include "ProbeTestSupport.h"
#include "ReleaseTestSupport.h"
#include "ShellHarness.h"

namespace tamo::testing {
namespace {

constexpr char kSettingsKey[] = "Software\\TamoWatch";
constexpr char kWatchedClassId[] = "{0D43FE01-F093-11CF-8940-00A0C9054228}";

// The journal on, into `folder`, for this scope; the key is gone again afterwards.
class TJournalOn {
public:
    explicit TJournalOn(const std::string& folder) {
        ::RegDeleteTreeA(HKEY_CURRENT_USER, kSettingsKey);
        HKEY key = nullptr;
        ::RegCreateKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
        const DWORD on = 1;
        ::RegSetValueExA(key, "Journal", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&on), sizeof on);
        ::RegSetValueExA(key, "JournalFolder", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                         static_cast<DWORD>(folder.size() + 1));
        ::RegCloseKey(key);
    }
    ~TJournalOn() { ::RegDeleteTreeA(HKEY_CURRENT_USER, kSettingsKey); }
    TJournalOn(const TJournalOn&) = delete;
    TJournalOn& operator=(const TJournalOn&) = delete;
};

// Every journal line in `folder` that holds `text`.
std::vector<std::string> JournalLinesWith(const std::string& folder, const std::string& text) {
    std::vector<std::string> found;
    WIN32_FIND_DATAA entry;
    const HANDLE search = ::FindFirstFileA((folder + "\\tamowatch-*.jsonl").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE)
        return found;
    do {
        const std::string content = ReadWholeFile(folder + "\\" + entry.cFileName);
        for (std::size_t start = 0, end; start < content.size(); start = end + 1) {
            end = content.find('\n', start);
            if (end == std::string::npos)
                end = content.size();
            const std::string line = content.substr(start, end - start);
            if (line.find(text) != std::string::npos)
                found.push_back(line);
        }
    } while (::FindNextFileA(search, &entry));
    ::FindClose(search);
    return found;
}

TEST(Unanswered, AQuestionCutShortByTheMonitorClosingIsJournaledAsNotAnswered) {
    TScratchFolder folder;
    TJournalOn journal(folder.Path());
    TChildProgram monitor;
    ASSERT_TRUE(monitor.Start("TamoWatch.exe", {}));
    const DWORD monitorId = ::GetProcessId(monitor.Process());
    const HWND window = WaitForMainWindow(monitorId);
    ASSERT_NE(window, nullptr);

    // First a question the user answers, then one the monitor's closing ends.
    const struct {
        const char* Subject;
        bool Answer;
        const char* Journaled;
    } cases[] = {
        {"answered-yes.exe", true, "\"answer\":\"allowed\""},
        {"cut-short.exe", false, "\"answer\":\"not answered\",\"answeredAt\":null,\"outcome\":\"refused\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Subject);
        TChildProgram sender;
        ASSERT_TRUE(sender.Start("tamosend.exe", {"--code", "CREATEOBJECT", "--subject", c.Subject, "--target",
                                                  kWatchedClassId, "--timeout", "20000"}));
        const HWND box = WaitForBox(monitorId, "Warning");
        ASSERT_NE(box, nullptr) << "no prompt";
        if (c.Answer) {
            shell::ClickBoxButton({box, "Warning", ""}, IDYES);
            ASSERT_TRUE(shell::WaitFor([&] { return sender.Ended(); }, 30000));
            EXPECT_EQ(sender.Result().Out, "event 1: allowed (reply 0)\n") << sender.Result().Err;
        } else {
            ::PostMessageA(window, WM_CLOSE, 0, 0);
            ASSERT_TRUE(shell::WaitFor([&] { return monitor.Ended(); }, 30000)) << "the monitor did not close";
            // The box the closing ended is nobody's answer: the program is told no.
            ASSERT_TRUE(shell::WaitFor([&] { return sender.Ended(); }, 30000));
            EXPECT_EQ(sender.Result().Out, "event 1: refused (reply 1)\n") << sender.Result().Err;
        }
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Subject);
        const std::vector<std::string> lines = JournalLinesWith(folder.Path(), c.Subject);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(c.Journaled), std::string::npos) << lines[0];
    }

    // The journal's reader finds the question nobody answered, in the journal the monitor wrote.
    TChildProgram reader;
    ASSERT_TRUE(reader.Start("tamojournal.exe", {"--folder", folder.Path(), "--answer", "not-answered"}));
    ASSERT_TRUE(shell::WaitFor([&] { return reader.Ended(); }, 30000));
    EXPECT_EQ(reader.Result().ExitCode, 0u) << reader.Result().Err;
    std::string out = reader.Result().Out;
    out.erase(std::remove(out.begin(), out.end(), '\r'), out.end());  // however the harness takes line ends
    EXPECT_EQ(out, "cut-short.exe/:ON_EVENT_CREATEOBJECT(Scripting.FileSystemObject)\n");
}

}  // namespace
}  // namespace tamo::testing
