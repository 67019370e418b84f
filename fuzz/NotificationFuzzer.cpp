// libFuzzer target over the notification path: one WM_COPYDATA triple (dwData, cbData, payload), a class
// registration hive and a prompt answer, all chosen by the input, handed to HandleCopyData. Every run is
// checked against a model of what the window must do, and against the bounded-read rule: the payload
// sits alone in a heap block of exactly cbData bytes, and the bytes the window must not read (the leading
// area, the bytes after each text's NUL, anything past the record) are poisoned for ASan.
//
// Input layout (missing bytes read as 0); make_seeds.py writes the same layout:
//   [0]    bits 0-1 dwData: 0, 1, 0xFFFFFFFF, all bits; bit 7: lpData null
//   [1..2] cbData, little-endian: 0xFFFF = the payload bytes given; else the value mod 1024 (with lpData
//          null the value itself, 0xFFFE meaning 0xFFFFFFFF)
//   [3]    fill byte for payload bytes past the input
//   [4]    CLSID\<target>\ProgID key, [5] CLSID\<target> key: bits 0-1 presence (absent, present, denied,
//          present under an upper-case path), bits 2-5 default value kind, bits 6-7 value text
//   [6]    prompt answer, bits 0-1: 0 Yes, 1 No, 2 box failed (0), 3 the byte itself; the nested
//          prompt's answer: bits 2-7 mod 3, Yes, No, failed
//   [7]    bit 0 fetches fail; bits 1-3 change the hive right after that many successful openings;
//          bits 4-5 log pane text before the notification; bit 6: while the prompt is open the same
//          notification arrives again, nested
//   [8]    ProgID key shape after the change, [9] class key shape after the change
//   [10]   length of the free value text (mod 48), that many bytes follow, then the payload
#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "MemoryHive.h"
#include "tamo/EditControl.h"
#include "tamo/EventRecord.h"
#include "tamo/Notification.h"
#include "tamo/Registry.h"

namespace {

using namespace tamo;

constexpr std::size_t kHeaderSize = 11;
constexpr std::size_t kSubjectAt = 16, kSubjectSize = 297;
constexpr std::size_t kContextAt = 313, kContextSize = 13;
constexpr std::size_t kWordAt = 326;
constexpr std::size_t kTargetAt = 330, kTargetSize = 261;
constexpr std::size_t kRecordEnd = 591;

[[noreturn]] void Fail(const char* what, const std::string& detail = {}) {
    std::fprintf(stderr, "INVARIANT BROKEN: %s\n", what);
    if (!detail.empty())
        std::fprintf(stderr, "  %s\n", detail.c_str());
    std::abort();
}

void Expect(bool ok, const char* what, const std::string& detail = {}) {
    if (!ok)
        Fail(what, detail);
}

std::string Quoted(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"') {
            out.push_back(static_cast<char>(c));
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out + "\"";
}

// The texts of the payload as the window may take them, worked out here on their own.
std::string_view FieldText(const char* payload, std::uint32_t size, std::size_t at, std::size_t fieldSize) {
    if (size <= at)
        return {};
    const std::size_t available = std::min<std::size_t>(fieldSize, size - at);
    std::size_t length = 0;
    while (length < available && payload[at + length] != '\0') ++length;
    return {payload + at, length};
}

// What a key of the hive holds, as far as a class-name lookup can tell.
struct TKeyShape {
    bool exists = false;
    bool denied = false;
    bool upperPath = false;
    bool hasDefault = false;
    bool namedOnly = false;  // a value with a name, but no default value
    TMemoryHive::Value value;
};

TKeyShape DecodeKeyShape(std::uint8_t shape, std::string_view freeText) {
    TKeyShape key;
    const int presence = shape & 3;
    key.exists = presence != 0;
    key.denied = presence == 2;
    key.upperPath = presence == 3;

    std::string text;
    switch (shape >> 6) {
        case 0: text = std::string(kWatchedClassName); break;
        case 1: text = "scripting.filesystemobject"; break;
        case 2: text = std::string(kWatchedClassName) + ".1"; break;
        default: text = std::string(freeText); break;
    }
    std::vector<char> bytes(text.begin(), text.end());
    std::vector<char> withNul = bytes;
    withNul.push_back('\0');

    key.hasDefault = true;
    switch ((shape >> 2) & 0xF) {
        case 0: key.hasDefault = false; break;
        case 2: key.value = {kRegSz, bytes}; break;
        case 3: key.value = {kRegExpandSz, withNul}; break;
        case 4: key.value = {kRegExpandSz, bytes}; break;
        case 5: {
            std::vector<char> word(4, '\0');
            std::copy_n(bytes.begin(), std::min<std::size_t>(4, bytes.size()), word.begin());
            key.value = {kRegDword, word};
            break;
        }
        case 6: {
            std::vector<char> multi = withNul;
            multi.push_back('\0');
            key.value = {kRegMultiSz, multi};
            break;
        }
        case 7: key.value = {kRegSz, {}}; break;
        case 8: key.value = {kRegDword, {}}; break;
        case 9: key.value = {kRegBinary, bytes}; break;
        case 10: {
            std::vector<char> leadingNul(1, '\0');
            leadingNul.insert(leadingNul.end(), bytes.begin(), bytes.end());
            key.value = {kRegSz, leadingNul};
            break;
        }
        case 11: key.value = {kRegNone, bytes}; break;
        case 12:
            key.hasDefault = false;
            key.namedOnly = true;
            key.value = {kRegSz, withNul};
            break;
        default: key.value = {kRegSz, withNul}; break;
    }
    if (!key.exists)
        key.hasDefault = key.namedOnly = false;
    return key;
}

std::string Upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

void ApplyKey(TMemoryHive& hive, const std::string& path, const TKeyShape& key) {
    hive.RemoveKey(kHkeyClassesRoot, path);
    if (key.denied)
        hive.DenyKey(kHkeyClassesRoot, path);
    if (!key.exists)
        return;
    const std::string stored = key.upperPath ? Upper(path) : path;
    hive.AddKey(kHkeyClassesRoot, stored);
    if (key.hasDefault)
        hive.SetValue(kHkeyClassesRoot, stored, "", key.value.type, key.value.data);
    if (key.namedOnly)
        hive.SetValue(kHkeyClassesRoot, stored, "x", key.value.type, key.value.data);
}

// The lookup of a class name as the window must do it, over the key specs instead of the hive.
struct TLookupModel {
    TKeyShape keys[2];  // 0: ...\ProgID, 1: the class key
    TKeyShape changed[2];
    int changeAfter = 0;  // successful openings, counted over both lookups; 0: never
    int openings = 0;
    bool failFetches = false;
    std::vector<std::string> pathsOpened;

    struct TResult {
        bool raised = false;
        std::string name;
    };

    void CountOpening() {
        if (++openings != changeAfter)
            return;
        for (int i = 0; i < 2; ++i) {
            const bool wasDenied = keys[i].denied;
            keys[i] = changed[i];
            keys[i].denied = keys[i].denied || wasDenied;  // a refusal cannot be taken back in the hive
        }
    }

    TResult ReadDefault(const TKeyShape& key) const {
        if (!key.exists || !key.hasDefault || key.value.data.empty())
            return {};
        if (failFetches)
            return {true, {}};
        if (key.value.type != kRegSz && key.value.type != kRegExpandSz)
            return {true, {}};
        const auto& data = key.value.data;
        return {false, std::string(data.begin(), std::find(data.begin(), data.end(), '\0'))};
    }

    TResult Lookup(const std::string& target) {
        const std::string paths[2] = {"CLSID\\" + target + "\\ProgID", "CLSID\\" + target};
        TResult result;
        for (int i = 0; i < 2; ++i) {
            pathsOpened.push_back(paths[i]);
            if (!keys[i].exists || keys[i].denied)
                continue;
            CountOpening();
            result = ReadDefault(keys[i]);
            break;
        }
        if (!result.raised && result.name.empty())
            result.name = target;
        return result;
    }
};

class TFuzzLog final : public ILogPane {
public:
    void AppendLine(std::string_view line) override {
        AppendMemoLine(Edit, line);
        Lines.emplace_back(line);
    }
    TEditModel Edit;
    std::vector<std::string> Lines;
};

// Answers with a fixed button; while its box is "open" it may run a hook, as a box's modal loop lets a
// further notification in.
class TFuzzPrompter final : public IPrompter {
public:
    TFuzzPrompter(int answer, std::vector<std::string>& shown) : Answer(answer), Shown(shown) {}
    int MessageBox(std::string_view text, std::string_view caption, std::uint32_t style) override {
        Shown.emplace_back(text);
        ++Count;
        Expect(caption == kPromptCaption, "prompt caption", Quoted(caption));
        Expect(style == kMbYesNo, "prompt style", std::to_string(style));
        if (WhileOpen)
            WhileOpen();
        return Answer;
    }
    int Answer;
    int Count = 0;
    std::vector<std::string>& Shown;  // every prompt of the run, in order
    std::function<void()> WhileOpen;
};

// A payload in a heap block of its own, exactly cbData bytes long, with the bytes the window must not
// read poisoned.
class TPayload {
public:
    TPayload(std::uint32_t size, const std::uint8_t* bytes, std::size_t given, std::uint8_t fill)
        : size_(size), data_(new char[size]) {
        const std::size_t copied = std::min<std::size_t>(size, given);
        if (copied)
            std::memcpy(data_.get(), bytes, copied);
        std::memset(data_.get() + copied, fill, size - copied);
    }
    ~TPayload() { ASAN_UNPOISON_MEMORY_REGION(data_.get(), size_); }
    TPayload(const TPayload&) = delete;
    TPayload& operator=(const TPayload&) = delete;

    const char* Data() const { return data_.get(); }

    void PoisonAll() { Poison(0, size_); }
    void PoisonUnread() {
        Poison(0, kSubjectAt);
        PoisonAfterText(kSubjectAt, kSubjectSize);
        PoisonAfterText(kContextAt, kContextSize);
        PoisonAfterText(kTargetAt, kTargetSize);
        Poison(kRecordEnd, size_);
    }

private:
    // ASan poisons in 8-byte granules and never poisons a byte outside the range, so the bytes just
    // before a readable field may stay readable: a miss, never a false report.
    void Poison(std::size_t from, std::size_t to) {
        to = std::min<std::size_t>(to, size_);
        if (from < to)
            ASAN_POISON_MEMORY_REGION(data_.get() + from, to - from);
    }
    void PoisonAfterText(std::size_t at, std::size_t fieldSize) {
        const std::string_view text = FieldText(data_.get(), size_, at, fieldSize);
        Poison(at + text.size() + 1, at + fieldSize);
    }

    std::uint32_t size_;
    std::unique_ptr<char[]> data_;
};

std::string AccessText(std::uint32_t word) {
    switch (word & 0xFF000) {
        case 0x1000: return "Read/Open";
        case 0x2000: return "Write/Create";
        case 0x4000: return "Enum";
        case 0x8000: return "Delete";
        default: return "";
    }
}

const char* const kPaneTexts[4] = {"", "earlier line\r\n", "typed", "earlier line\r\ntyped"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t inputSize) {
    std::uint8_t header[kHeaderSize] = {};
    std::memcpy(header, input, std::min(inputSize, kHeaderSize));
    std::size_t at = std::min(inputSize, kHeaderSize);
    const std::size_t freeLength = std::min<std::size_t>(header[10] % 48, inputSize - at);
    const std::string freeText(reinterpret_cast<const char*>(input) + at, freeLength);
    at += freeLength;
    const std::uint8_t* given = input + at;
    const std::size_t givenSize = inputSize - at;

    // The notification.
    static const std::uintptr_t kDwData[4] = {0, 1, 0xFFFFFFFFu, ~std::uintptr_t{0}};
    const std::uintptr_t dwData = kDwData[header[0] & 3];
    const bool nullData = (header[0] & 0x80) != 0;
    const unsigned sizeChoice = header[1] | header[2] << 8;
    std::uint32_t cbData;
    if (sizeChoice == 0xFFFF)
        cbData = static_cast<std::uint32_t>(givenSize);
    else if (nullData)
        cbData = sizeChoice == 0xFFFE ? 0xFFFFFFFFu : sizeChoice;
    else
        cbData = sizeChoice % 1024;

    std::unique_ptr<TPayload> payload;
    if (!nullData)
        payload = std::make_unique<TPayload>(cbData, given, givenSize, header[3]);
    const char* bytes = payload ? payload->Data() : nullptr;

    // What the window may take from it.
    const bool accepted = dwData == 0 && bytes != nullptr && cbData >= kWordAt + 4;
    std::uint32_t word = 0;
    std::string subject, context, target;
    if (accepted) {
        const auto* w = reinterpret_cast<const unsigned char*>(bytes + kWordAt);
        word = std::uint32_t{w[0]} | std::uint32_t{w[1]} << 8 | std::uint32_t{w[2]} << 16 | std::uint32_t{w[3]} << 24;
        subject = std::string(FieldText(bytes, cbData, kSubjectAt, kSubjectSize));
        context = std::string(FieldText(bytes, cbData, kContextAt, kContextSize));
        target = std::string(FieldText(bytes, cbData, kTargetAt, kTargetSize));
    }
    const std::uint32_t code = word & 0xFFF;

    // The hive, keyed by the target the window will look up.
    TLookupModel model;
    model.keys[0] = DecodeKeyShape(header[4], freeText);
    model.keys[1] = DecodeKeyShape(header[5], freeText);
    model.changed[0] = DecodeKeyShape(header[8], freeText);
    model.changed[1] = DecodeKeyShape(header[9], freeText);
    model.changeAfter = (header[7] >> 1) & 7;
    model.failFetches = (header[7] & 1) != 0;
    const std::string paths[2] = {"CLSID\\" + target + "\\ProgID", "CLSID\\" + target};

    TMemoryHive hive;
    ApplyKey(hive, paths[0], model.keys[0]);
    ApplyKey(hive, paths[1], model.keys[1]);
    hive.FailFetches(model.failFetches);
    int openings = 0;
    std::function<void()> onOpen = [&] {
        Expect(hive.OpenKeyCount() == 1, "more than one key open", std::to_string(hive.OpenKeyCount()));
        if (++openings == model.changeAfter) {
            ApplyKey(hive, paths[0], model.changed[0]);
            ApplyKey(hive, paths[1], model.changed[1]);
        }
        hive.OnNextOpen(onOpen);
    };
    hive.OnNextOpen(onOpen);

    static const int kAnswers[3] = {kIdYes, kIdNo, 0};
    const int answer = header[6] % 4 == 3 ? header[6] : kAnswers[header[6] % 4];
    const int nestedAnswer = kAnswers[(header[6] >> 2) % 3];
    const bool nest = (header[7] & 0x40) != 0;  // a second notification arrives while the prompt is open
    std::vector<std::string> prompts;
    TFuzzPrompter prompter(answer, prompts);
    TFuzzPrompter nestedPrompter(nestedAnswer, prompts);
    TFuzzLog log;
    const std::string paneBefore = kPaneTexts[(header[7] >> 4) & 3];
    log.Edit.SetText(paneBefore);

    if (payload) {
        if (dwData != 0)
            payload->PoisonAll();  // nothing behind lpData may be read
        else
            payload->PoisonUnread();
    }

    // The expected outcome. The nested notification is the same one, so it is an object creation too.
    std::vector<std::string> lines;
    std::vector<std::string> promptTexts;
    struct TOutcome {
        bool raises = false;
        std::int32_t reply = 0;
    };
    TOutcome nestedExpected;
    bool nestedDue = false;
    const auto simulate = [&](bool outer) {
        TOutcome outcome;
        switch (accepted ? code : 0) {
            case 1: lines.push_back("ON_EVENT_QCHECKPROCESS(" + subject + ":" + target + ")"); break;
            case 10: lines.push_back(subject + "/" + context + ":ON_EVENT_EXECUTE(" + target + ")"); break;
            case 13:
                lines.push_back(subject + "/" + context + ":ON_EVENT_FILE(" + AccessText(word) + ":" + target + ")");
                break;
            case 14:
                lines.push_back(subject + "/" + context + ":ON_EVENT_REGKEY(" + AccessText(word) + ":" + target + ")");
                break;
            case 15:
                lines.push_back(subject + "/" + context + ":ON_EVENT_REGVALUE(" + AccessText(word) + ":" + target +
                                ")");
                break;
            case 11: {
                // The watched object's own class identifier is never looked up.
                const bool watchedId = IsWatchedClassId(target);
                const auto logged =
                    watchedId ? TLookupModel::TResult{false, std::string(kWatchedClassName)} : model.Lookup(target);
                if (logged.raised) {
                    outcome.raises = true;
                    break;
                }
                lines.push_back(subject + "/" + context + ":ON_EVENT_CREATEOBJECT(" + logged.name + ")");
                const auto compared = watchedId ? logged : model.Lookup(target);
                if (compared.raised) {
                    outcome.raises = true;
                    break;
                }
                if (compared.name == kWatchedClassName) {
                    promptTexts.push_back(
                        subject + " tries to access the FileSystemObject scripting object - shall access be allowed?");
                    outcome.reply = (outer ? answer : nestedAnswer) == kIdYes ? 0 : 1;
                    return outcome;
                }
                break;
            }
            default: break;
        }
        return outcome;
    };
    TOutcome expected = simulate(true);
    if (nest && !promptTexts.empty()) {
        nestedDue = true;
        nestedExpected = simulate(false);
    }

    // The run.
    const TCopyData data{dwData, cbData, bytes};
    const auto handle = [&](IPrompter& asked, bool& raised) {
        std::int32_t reply = -1;
        TNotificationHandler handler(log, hive, asked);
        try {
            reply = handler.HandleCopyData(data);
        } catch (const ERegistryException&) {
            raised = true;  // the platform's error box; the reply stays 0
        } catch (const std::exception& e) {
            Fail("an exception other than ERegistryException escaped", e.what());
        } catch (...) {
            Fail("an unknown exception escaped");
        }
        return reply;
    };
    bool nestedRaised = false;
    std::int32_t nestedGot = -1;
    bool nestedRan = false;
    prompter.WhileOpen = [&] {
        Expect(hive.OpenKeyCount() == 0, "a key open while the prompt is shown");
        if (nest) {
            nestedRan = true;
            nestedGot = handle(nestedPrompter, nestedRaised);
        }
    };
    nestedPrompter.WhileOpen = [&] { Expect(hive.OpenKeyCount() == 0, "a key open while the prompt is shown"); };
    bool raised = false;
    const std::int32_t got = handle(prompter, raised);

    // The invariants that hold whatever the hive says.
    const std::size_t notifications = nestedRan ? 2 : 1;
    Expect(hive.OpenKeyCount() == 0, "a key left open", std::to_string(hive.OpenKeyCount()));
    Expect(raised || got == 0 || got == 1, "reply neither 0 nor 1", std::to_string(got));
    Expect(got != 1 || (prompter.Count == 1 && answer != kIdYes), "reply 1 without a prompt that was not answered Yes");
    Expect(!nestedRan || nestedRaised || nestedGot == 0 || nestedGot == 1, "nested reply neither 0 nor 1");
    Expect(nestedGot != 1 || (nestedPrompter.Count == 1 && nestedAnswer != kIdYes),
           "nested reply 1 without a prompt that was not answered Yes");
    Expect(log.Lines.size() <= notifications, "more lines than notifications", std::to_string(log.Lines.size()));
    Expect(accepted || log.Lines.empty(), "a line for a notification that is not accepted");
    Expect(accepted || hive.OpenCalls() == 0, "registry read for a notification that is not accepted");
    Expect(prompter.Count <= 1 && nestedPrompter.Count <= 1, "more than one prompt for one notification");
    Expect(raised || prompter.Count == 1 || got == 0, "reply without a prompt");
    // No text longer than its field: the fixed part of a line plus its fields at their largest. For code
    // 11 the name is the target or a value of the hive, and the hive's texts are shorter.
    const std::size_t kLongestFixed = std::string_view("%s/%s:ON_EVENT_REGVALUE(Write/Create:%s)").size();
    for (const std::string& logged : log.Lines)
        Expect(logged.size() <= kLongestFixed + kSubjectSize + kContextSize + kTargetSize,
               "a line longer than its fields allow", std::to_string(logged.size()));
    const auto& access = hive.AccessRequested();
    Expect(std::adjacent_find(access.begin(), access.end(), std::not_equal_to<>()) == access.end(),
           "openings ask for different access");

    // The outcome against the model.
    Expect(raised == expected.raises, expected.raises ? "expected a registry error" : "unexpected registry error",
           "target " + Quoted(target));
    if (!raised)
        Expect(got == expected.reply, "reply", std::to_string(got) + " expected " + std::to_string(expected.reply));
    Expect(nestedRan == nestedDue, "nested notification ran or not as due");
    if (nestedRan) {
        Expect(nestedRaised == nestedExpected.raises, "nested registry error as due");
        if (!nestedRaised)
            Expect(nestedGot == nestedExpected.reply, "nested reply",
                   std::to_string(nestedGot) + " expected " + std::to_string(nestedExpected.reply));
    }
    std::string joined;
    for (const std::string& l : lines) joined += Quoted(l) + " ";
    Expect(log.Lines == lines, "lines",
           (log.Lines.empty() ? std::string("none") : Quoted(log.Lines[0])) + " expected " + joined);
    std::string pane = paneBefore;
    for (const std::string& l : lines) {
        const bool endsOpen = !pane.empty() && (pane.size() < 2 || pane.compare(pane.size() - 2, 2, "\r\n") != 0);
        pane = endsOpen ? pane + "\r\n" + l : pane + l + "\r\n";
    }
    Expect(log.Edit.Text() == pane, "pane text", Quoted(log.Edit.Text()) + " expected " + Quoted(pane));
    Expect(prompts == promptTexts, "prompts",
           std::to_string(prompts.size()) + " expected " + std::to_string(promptTexts.size()));
    if (code == 11 && accepted)
        Expect(hive.PathsOpened() == model.pathsOpened, "keys opened differ from the lookup's order");
    else
        Expect(hive.OpenCalls() == 0, "registry read for a code other than 11");
    return 0;
}
