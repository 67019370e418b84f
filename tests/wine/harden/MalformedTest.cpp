// Notifications that are not whole records, sent to the running program's window: it stays up, answers
// 0, and every line it writes is the one that reading each text only inside its field and inside the
// bytes given allows.
#include <cstring>
#include <random>

#include "../broker/BrokerTestSupport.h"
#include "../shell/ShellHarness.h"

namespace harden {
namespace {

using shell::TProgram;
using shell::TRawNotification;

constexpr std::size_t kSubject = 16, kSubjectSize = 297;
constexpr std::size_t kContext = 313, kContextSize = 13;
constexpr std::size_t kWord = 326;
constexpr std::size_t kTarget = 330, kTargetSize = 261;
constexpr std::size_t kRecord = 591;

// The text of one field as the window may read it.
std::string FieldText(const TRawNotification& n, std::size_t offset, std::size_t size) {
    const std::size_t given = std::min<std::size_t>(n.cbData, kRecord);
    std::string text;
    for (std::size_t i = offset; i < offset + size && i < given && n.bytes[i] != 0; ++i)
        text += static_cast<char>(n.bytes[i]);
    return text;
}

// The one line the notification may leave, or none.
std::optional<std::string> AllowedLine(const TRawNotification& n) {
    if (n.nullData || n.cbData < kTarget || n.dwData != 0)
        return std::nullopt;
    const std::uint32_t word = n.bytes[kWord] | n.bytes[kWord + 1] << 8 | n.bytes[kWord + 2] << 16 |
                               static_cast<std::uint32_t>(n.bytes[kWord + 3]) << 24;
    const std::string s = FieldText(n, kSubject, kSubjectSize);
    const std::string c = FieldText(n, kContext, kContextSize);
    const std::string t = FieldText(n, kTarget, kTargetSize);
    std::string access;
    switch (word & 0xFF000) {
        case 0x1000: access = "Read/Open"; break;
        case 0x2000: access = "Write/Create"; break;
        case 0x4000: access = "Enum"; break;
        case 0x8000: access = "Delete"; break;
        default: break;
    }
    switch (word & 0xFFF) {
        case 1: return "ON_EVENT_QCHECKPROCESS(" + s + ":" + t + ")";
        case 10: return s + "/" + c + ":ON_EVENT_EXECUTE(" + t + ")";
        case 11: return s + "/" + c + ":ON_EVENT_CREATEOBJECT(" + t + ")";  // only classes without a registration
        case 13: return s + "/" + c + ":ON_EVENT_FILE(" + access + ":" + t + ")";
        case 14: return s + "/" + c + ":ON_EVENT_REGKEY(" + access + ":" + t + ")";
        case 15: return s + "/" + c + ":ON_EVENT_REGVALUE(" + access + ":" + t + ")";
        default: return std::nullopt;
    }
}

void PutWord(std::vector<unsigned char>& bytes, std::uint32_t word) {
    for (int i = 0; i < 4; ++i) bytes[kWord + i] = static_cast<unsigned char>(word >> (8 * i));
}

// Every field filled to its end with no NUL, then bytes past the record up to 600.
std::vector<unsigned char> FullFields(std::uint32_t word) {
    std::vector<unsigned char> bytes(600, 'X');
    std::fill(bytes.begin(), bytes.begin() + kSubject, 0x01);
    for (std::size_t i = 0; i < kSubjectSize; ++i) bytes[kSubject + i] = static_cast<unsigned char>('a' + i % 26);
    for (std::size_t i = 0; i < kContextSize; ++i) bytes[kContext + i] = static_cast<unsigned char>('A' + i);
    for (std::size_t i = 0; i < kTargetSize; ++i) bytes[kTarget + i] = static_cast<unsigned char>('0' + i % 10);
    PutWord(bytes, word);
    return bytes;
}

// Sizes 0 to 600 in steps of 23 and each field boundary with the byte either side.
std::vector<std::uint32_t> SweepSizes() {
    std::vector<std::uint32_t> sizes;
    for (std::uint32_t size = 0; size <= 600; size += 23) sizes.push_back(size);
    for (std::uint32_t edge : {16u, 313u, 326u, 330u, 591u, 600u})
        for (std::uint32_t size = edge - 1; size <= std::min(edge + 1, 600u); ++size) sizes.push_back(size);
    for (std::uint32_t size : {1u, 2u, 327u, 328u, 329u, 331u, 332u}) sizes.push_back(size);
    return sizes;
}

// Runs the cases one by one, each checked on its own reply and on the log it leaves.
class TMalformedRun {
public:
    explicit TMalformedRun(TProgram& program) : program_(program) {}
    void Send(const TRawNotification& n, const std::string& what) {
        SCOPED_TRACE(what + " cbData=" + std::to_string(n.cbData) + (n.nullData ? " lpData=null" : ""));
        ASSERT_FALSE(program_.Exited());
        EXPECT_EQ(program_.SendRaw(n), 0);
        ++sent_;
        if (const auto line = AllowedLine(n))
            expected_ += *line + "\r\n";
        // Comparing the whole log each time also shows that no case wrote a second line.
        const std::string log = program_.LogText();
        EXPECT_EQ(log, expected_);
        if (log != expected_)
            expected_ = log;  // one report per fault, not one for every case after it
        // Kept short: under Wine a reply of 64 KB or more (the log's text here) can be cut short by a
        // signal, and the wineserver then ends the program that wrote it.
        if (expected_.size() > kLogKept) {
            ::SendMessageA(program_.Log(), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(""));
            logged_ += expected_.size();
            expected_.clear();
            EXPECT_EQ(program_.LogText(), "");
        }
    }
    int Sent() const { return sent_; }
    std::size_t LogSize() const { return logged_ + expected_.size(); }

private:
    static constexpr std::size_t kLogKept = 16 * 1024;
    TProgram& program_;
    std::string expected_;
    std::size_t logged_ = 0;
    int sent_ = 0;
};

TEST(Malformed, SizesAcrossEveryFieldBoundaryAndFieldsWithoutNul) {
    TProgram program;
    ASSERT_NE(program.Main(), nullptr);
    TMalformedRun run(program);
    for (std::uint32_t word : {10u, 1u, 13u | 0x2000u, 15u | 0x8000u}) {
        for (std::uint32_t size : SweepSizes()) {
            TRawNotification n{0, FullFields(word), size, false};
            run.Send(n, "word " + std::to_string(word));
            // The same with a NUL early in each text.
            n.bytes[kSubject + 5] = 0;
            n.bytes[kContext + 2] = 0;
            n.bytes[kTarget + 7] = 0;
            run.Send(n, "NULs, word " + std::to_string(word));
        }
    }
    EXPECT_FALSE(program.Exited());
    std::printf("[ figures  ] %d notifications of 0 to 600 bytes, %zu bytes of log\n", run.Sent(), run.LogSize());
}

TEST(Malformed, NullDataIsIgnoredWhateverSizeItClaims) {
    TProgram program;
    ASSERT_NE(program.Main(), nullptr);
    TMalformedRun run(program);
    for (std::uint32_t size : {0u, 1u, 329u, 330u, 591u, 600u, 4096u})
        run.Send({0, FullFields(10), size, true}, "null data");
    // A whole record with dwData other than 0 is no notification either.
    run.Send({1, FullFields(10), 591, false}, "dwData 1");
    EXPECT_EQ(program.LogText(), "");
    EXPECT_EQ(program.Send({0, 10, "after", "c", "t"}), 0);
    EXPECT_EQ(program.LogText(), "after/c:ON_EVENT_EXECUTE(t)\r\n");
}

// What the system passes on between processes: Wine hands null data to the window as null with cbData 0,
// whatever size the sender claimed, and bytes as they were sent.
TEST(Malformed, BetweenProcessesNullDataArrivesNullAndBytesArriveAsSent) {
    tamo::testing::TChildProgram receiver;
    ASSERT_TRUE(receiver.Start("harden_receiver.exe", {}));
    HWND window = nullptr;
    ASSERT_TRUE(shell::WaitFor([&] { return (window = ::FindWindowA("HardenReceiver", nullptr)) != nullptr; }));
    std::vector<unsigned char> pattern(600);
    for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<unsigned char>(i * 7 + 3);
    struct TCase {
        DWORD cbData;
        bool nullData;
        DWORD_PTR seen;
    };
    const TCase cases[] = {
        {0, false, 0},      {1, false, 1},      {591, false, 591},    {600, false, 600},
        {0, true, 0x10000}, {1, true, 0x10000}, {591, true, 0x10000}, {600, true, 0x10000},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE("cbData " + std::to_string(c.cbData) + (c.nullData ? " null" : ""));
        COPYDATASTRUCT data{0, c.cbData, c.nullData ? nullptr : pattern.data()};
        DWORD_PTR seen = 0xDEAD;
        ASSERT_TRUE(::SendMessageTimeoutA(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_NORMAL,
                                          shell::kWait, &seen));
        // With no bytes to copy, an empty payload may reach the window as null: both are "nothing".
        if (c.cbData == 0 && !c.nullData)
            EXPECT_TRUE(seen == 0 || seen == 0x10000) << std::hex << seen;
        else
            EXPECT_EQ(seen, c.seen) << std::hex << seen;
    }
    ::PostMessageA(window, WM_CLOSE, 0, 0);
    EXPECT_TRUE(shell::WaitFor([&] { return receiver.Ended(); }));
}

TEST(Malformed, RandomPayloadsOfRandomSizes) {
    TProgram program;
    ASSERT_NE(program.Main(), nullptr);
    TMalformedRun run(program);
    std::mt19937 random(20261222);
    auto byte = [&] {
        // NULs often enough to end texts early; no control characters, so that lines stay lines.
        const unsigned value = random() % 256;
        if (value < 40)
            return static_cast<unsigned char>(0);
        if (value < 0x20 || (value >= 0x7F && value < 0xA0))
            return static_cast<unsigned char>('a' + value % 26);
        return static_cast<unsigned char>(value);
    };
    for (int i = 0; i < 150; ++i) {
        TRawNotification n;
        // Half of them long enough to be read at all.
        n.cbData = i % 2 == 0 ? random() % 601 : 330 + random() % 271;
        n.bytes.resize(600);
        for (auto& b : n.bytes) b = byte();
        // A handled code most of the time, any word otherwise; a class name may name a registered class,
        // so object creation is left to the sweep.
        std::uint32_t word = random();
        const std::uint32_t codes[] = {1, 10, 13, 14, 15, 12, 0};
        if (i % 4 != 0)
            word = (word & ~0xFFFu) | codes[random() % 7];
        if ((word & 0xFFF) == 11)
            word ^= 1;
        PutWord(n.bytes, word);
        run.Send(n, "random " + std::to_string(i));
        if (::testing::Test::HasFatalFailure())
            return;
    }
    EXPECT_FALSE(program.Exited());
    std::printf("[ figures  ] %d random payloads, %zu bytes of log\n", run.Sent(), run.LogSize());
}

// Object creation with the watched class as Target: the prompt, and with it a reply other than 0, comes
// only when the bytes given hold the whole name.
TEST(Malformed, ThePromptComesOnlyWhenTheTargetIsWholeWithinTheBytesGiven) {
    TProgram program;
    ASSERT_NE(program.Main(), nullptr);
    const std::string watched = "Scripting.FileSystemObject";
    std::vector<unsigned char> bytes(600, 0);
    std::memcpy(&bytes[kSubject], "p.exe", 5);
    std::memcpy(&bytes[kContext], "c", 1);
    PutWord(bytes, 11);
    std::memcpy(&bytes[kTarget], watched.data(), watched.size());
    const std::uint32_t whole = static_cast<std::uint32_t>(kTarget + watched.size());
    // One byte short: the name is cut, no prompt, reply 0.
    EXPECT_EQ(program.SendRaw({0, bytes, whole - 1, false}), 0);
    EXPECT_EQ(program.LogText(), "p.exe/c:ON_EVENT_CREATEOBJECT(Scripting.FileSystemObjec)\r\n");
    EXPECT_TRUE(program.Boxes("Warning").empty());
    // Exactly the name, with no NUL after it: the text ends with the bytes given, and it is whole.
    auto reply = program.SendRawAsync({0, bytes, whole, false});
    ASSERT_TRUE(shell::AnswerNo(program));
    ASSERT_EQ(reply.wait_for(std::chrono::milliseconds(shell::kWait)), std::future_status::ready);
    EXPECT_EQ(reply.get(), 1);
    EXPECT_EQ(program.LogText(), shell::Lines({"p.exe/c:ON_EVENT_CREATEOBJECT(Scripting.FileSystemObjec)",
                                               "p.exe/c:ON_EVENT_CREATEOBJECT(Scripting.FileSystemObject)"}));
}

}  // namespace
}  // namespace harden
