#include "JournalTestSupport.h"

#include <atomic>
#include <thread>

#include "BrokerTestSupport.h"
#include "tamo/JournalFormat.h"
#include "tamo/wire/BrokerClient.h"

namespace tamo::testing {
namespace {

const char* const kSubjects[] = {
    "C:\\Program Files\\caf\xE9\\app.exe",  // é
    "C:\\Users\\J\xFCrgen\\\x80uro.exe",    // ü, €
    "say \"hi\"\tand\\go",
    "ctl\x01\x1f\x7f end",
    "plain.exe",
};

}  // namespace

TJournalSettingsScope::TJournalSettingsScope(const std::map<std::string, DWORD>& numbers,
                                             const std::map<std::string, std::string>& texts) {
    ::RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\TamoWatch");
    HKEY key = nullptr;
    if (::RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\TamoWatch", 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS) {
        ADD_FAILURE() << "cannot create the settings key";
        return;
    }
    for (const auto& [name, value] : numbers)
        ::RegSetValueExA(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    for (const auto& [name, value] : texts)
        ::RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                         static_cast<DWORD>(value.size() + 1));
    ::RegCloseKey(key);
}

TJournalSettingsScope::~TJournalSettingsScope() {
    ::RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\TamoWatch");
}

std::vector<std::string> JournalFiles(const std::string& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    const HANDLE search = ::FindFirstFileA((folder + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do names.emplace_back(found.cFileName);
    while (::FindNextFileA(search, &found));
    ::FindClose(search);
    return SortJournalFiles(names);
}

::testing::AssertionResult ReadJournal(const std::string& folder, std::vector<TJournalLine>& lines,
                                       std::vector<TJournalLine>* records, bool withRecords) {
    lines.clear();
    if (records)
        records->clear();
    for (const auto& name : JournalFiles(folder)) {
        const std::string bytes = ReadWholeFile(folder + "\\" + name);
        if (!bytes.empty() && bytes.back() != '\n')
            return ::testing::AssertionFailure() << name << " ends in the middle of a line";
        for (std::size_t at = 0; at < bytes.size();) {
            const std::size_t end = bytes.find('\n', at);
            TJournalLine line{name, bytes.substr(at, end - at), {}};
            at = end + 1;
            auto value = ParseJson(line.Text);
            if (!value || value->Kind != TJsonValue::TKind::Object)
                return ::testing::AssertionFailure() << name << ": not a JSON object: " << line.Text;
            line.Value = std::move(*value);
            if (line.Value.Find("record")) {
                if (records)
                    records->push_back(line);
                if (!withRecords)
                    continue;
            }
            lines.push_back(std::move(line));
        }
    }
    return ::testing::AssertionSuccess();
}

TEventRecord FloodRecord(int number) {
    // Codes 0 to 20 and two far beyond, against access bits of every kind (none, one, two, high).
    static const std::uint32_t kCodes[] = {0, 1, 2, 9, 10, 11, 12, 13, 14, 15, 16, 20, 300, 4095};
    static const std::uint32_t kAccess[] = {0, 0x1000, 0x2000, 0x4000, 0x8000, 0x3000, 0x11000, 0xFFF05000};
    const std::uint32_t word = kCodes[number % 14] | kAccess[number % 8];
    const std::string subject = "#" + std::to_string(number) + " " + kSubjects[number % 5];
    const std::string context = std::string("ctx\xE9") + std::to_string(number % 100);
    const std::string target = number % 3 == 0 ? "{0D43FE01-F093-11CF-8940-00A0C9054228}"
                                               : "HKLM\\Software\\\xC4rger\\" + std::to_string(number);
    return MakeEventRecord(word, subject, context, target);
}

std::string Utf8Of1252(const std::string& text) {
    std::string out;
    for (const unsigned char c : text) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c == 0x80) {
            out += "\xE2\x82\xAC";  // €
        } else if (c >= 0xA0) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += "?";  // not used by the flood
        }
    }
    return out;
}

int FloodNumber(const std::string& subjectUtf8) {
    if (subjectUtf8.size() < 2 || subjectUtf8[0] != '#')
        return -1;
    return std::atoi(subjectUtf8.c_str() + 1);
}

::testing::AssertionResult SendFlood(int first, int count, int clients) {
    std::atomic<int> next{first};
    std::atomic<int> failures{0};
    std::atomic<int> finished{0};
    std::string firstError;
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&] {
            std::string error;
            auto client = TBrokerClient::Connect(kBoundMs, error);
            if (!client) {
                ++failures;
            } else {
                for (int n; (n = next++) < first + count;) {
                    TBrokerReply reply{};
                    if (!client->Send(FloodRecord(n), reply) || reply.status != bsDelivered) {
                        ++failures;
                        break;
                    }
                }
            }
            ++finished;
        });
    const ::testing::AssertionResult done = PumpUntil([&] { return finished == clients; }, 60000);
    for (auto& thread : threads) thread.join();
    if (!done)
        return done;
    if (failures > 0)
        return ::testing::AssertionFailure() << failures << " clients could not deliver";
    return ::testing::AssertionSuccess();
}

std::string TextOf(const TJsonValue& object, const char* key) {
    const TJsonValue* value = object.Find(key);
    return value && value->IsString() ? value->Text : "<missing>";
}

}  // namespace tamo::testing
