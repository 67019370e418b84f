#include <gtest/gtest.h>

#include "MemoryHive.h"
#include "TestSupport.h"

namespace tamo {
namespace {

using testing::RecordBytes;
using testing::TModelLog;
using testing::TScriptedPrompter;

constexpr const char* kFso = "Scripting.FileSystemObject";
// A class of no special standing: the registration decides. The watched object's own identifier is
// asked about whatever its registration says (WatchedClassId below).
constexpr const char* kId = "{EE09B103-97E0-11CF-978F-00A02463E06F}";
constexpr const char* kFsoId = "{0D43FE01-F093-11CF-8940-00A0C9054228}";

std::string ClassKey(const std::string& id = kId) {
    return "CLSID\\" + id;
}
std::string ProgIdKey(const std::string& id = kId) {
    return ClassKey(id) + "\\ProgID";
}

std::vector<char> Bytes(std::initializer_list<char> bytes) {
    return bytes;
}

struct LookupCase {
    const char* name;
    std::function<void(TMemoryHive&)> hive;
    std::string target;
    std::string loggedName;  // what the line shows
    bool prompted;
};

const LookupCase kLookupCases[] = {
    {"ProgID present", [](TMemoryHive& h) { h.SetString(kHkeyClassesRoot, ProgIdKey(), "", kFso); }, kId, kFso, true},
    {"ProgID in other letter case is logged as stored, not asked",
     [](TMemoryHive& h) { h.SetString(kHkeyClassesRoot, ProgIdKey(), "", "scripting.filesystemobject"); }, kId,
     "scripting.filesystemobject", false},
    {"ProgID with something added",
     [](TMemoryHive& h) { h.SetString(kHkeyClassesRoot, ProgIdKey(), "", "Scripting.FileSystemObject.1"); }, kId,
     "Scripting.FileSystemObject.1", false},
    {"ProgID with a leading blank",
     [](TMemoryHive& h) { h.SetString(kHkeyClassesRoot, ProgIdKey(), "", " Scripting.FileSystemObject"); }, kId,
     " Scripting.FileSystemObject", false},
    {"ProgID key with no default value gives the Target, not the class name",
     [](TMemoryHive& h) {
         h.AddKey(kHkeyClassesRoot, ProgIdKey());
         h.SetString(kHkeyClassesRoot, ClassKey(), "", kFso);
     },
     kId, kId, false},
    {"ProgID key with an empty default value gives the Target",
     [](TMemoryHive& h) {
         h.SetString(kHkeyClassesRoot, ProgIdKey(), "", "");
         h.SetString(kHkeyClassesRoot, ClassKey(), "", kFso);
     },
     kId, kId, false},
    {"no ProgID key: the class key's name",
     [](TMemoryHive& h) { h.SetString(kHkeyClassesRoot, ClassKey(), "", "FileSystem Object"); }, kId,
     "FileSystem Object", false},
    {"no ProgID key: a class key named exactly the watched name is asked",
     [](TMemoryHive& h) { h.SetString(kHkeyClassesRoot, ClassKey(), "", kFso); }, kId, kFso, true},
    {"class key without a name gives the Target", [](TMemoryHive& h) { h.AddKey(kHkeyClassesRoot, ClassKey()); }, kId,
     kId, false},
    {"REG_EXPAND_SZ as stored",
     [](TMemoryHive& h) { h.SetString(kHkeyClassesRoot, ProgIdKey(), "", "%SystemRoot%\\x", kRegExpandSz); }, kId,
     "%SystemRoot%\\x", false},
    {"data without a NUL is taken whole",
     [](TMemoryHive& h) {
         h.SetValue(kHkeyClassesRoot, ProgIdKey(), "", kRegSz, Bytes({'A', 'B'}));
     },
     kId, "AB", false},
    {"data up to its first NUL",
     [](TMemoryHive& h) {
         h.SetValue(kHkeyClassesRoot, ProgIdKey(), "", kRegSz, Bytes({'A', '\0', 'B'}));
     },
     kId, "A", false},
    {"data that begins with a NUL is empty: the Target",
     [](TMemoryHive& h) {
         h.SetValue(kHkeyClassesRoot, ProgIdKey(), "", kRegSz, Bytes({'\0', 'B'}));
     },
     kId, kId, false},
    {"a non-text value of size 0 is empty, no error",
     [](TMemoryHive& h) { h.SetValue(kHkeyClassesRoot, ProgIdKey(), "", kRegDword, {}); }, kId, kId, false},
    {"an unknown identifier resolves to itself", [](TMemoryHive&) {}, "{no-such-class}", "{no-such-class}", false},
    {"braces left out: no key opens", [](TMemoryHive& h) { h.SetString(kHkeyClassesRoot, ProgIdKey(), "", kFso); },
     "EE09B103-97E0-11CF-978F-00A02463E06F", "EE09B103-97E0-11CF-978F-00A02463E06F", false},
    {"the watched name as the Target itself is asked", [](TMemoryHive&) {}, kFso, kFso, true},
    {"keys match without regard to case", [](TMemoryHive& h) { h.SetString(kHkeyClassesRoot, ProgIdKey(), "", kFso); },
     "{ee09b103-97e0-11cf-978f-00a02463e06f}", kFso, true},
    {"a percent sign in the class name stays",
     [](TMemoryHive& h) { h.SetString(kHkeyClassesRoot, ProgIdKey(), "", "100%s.%d"); }, kId, "100%s.%d", false},
    {"an empty Target names the CLSID key itself",
     [](TMemoryHive& h) { h.SetString(kHkeyClassesRoot, "CLSID", "", "Classes"); }, "", "Classes", false},
    {"an empty Target that finds nothing gives empty parentheses", [](TMemoryHive&) {}, "", "", false},
    {"a refused ProgID key falls back to the class key",
     [](TMemoryHive& h) {
         h.SetString(kHkeyClassesRoot, ProgIdKey(), "", kFso);
         h.DenyKey(kHkeyClassesRoot, ProgIdKey());
         h.SetString(kHkeyClassesRoot, ClassKey(), "", "Described");
     },
     kId, "Described", false},
};

struct Fixture {
    TModelLog log;
    TMemoryHive hive;
    TScriptedPrompter prompter{kIdNo};

    std::int32_t Create(const std::string& target, std::string_view subject = "S") {
        const auto bytes = RecordBytes(ecCreateObject, subject, "C", target);
        TNotificationHandler handler(log, hive, prompter);
        return handler.HandleCopyData({0, static_cast<std::uint32_t>(bytes.size()), bytes.data()});
    }
};

TEST(LogCreateObject, ResolvesLogsAndAsksByTheRegistration) {
    for (const LookupCase& c : kLookupCases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        c.hive(f.hive);
        const std::int32_t reply = f.Create(c.target);
        EXPECT_EQ(f.log.Edit.Text(), "S/C:ON_EVENT_CREATEOBJECT(" + c.loggedName + ")\r\n");
        EXPECT_EQ(f.prompter.Texts.size(), c.prompted ? 1u : 0u);
        EXPECT_EQ(reply, c.prompted ? kReplyRefused : kReplyNoObjection);
        EXPECT_EQ(f.hive.OpenKeyCount(), 0);
    }
}

TEST(LogCreateObject, LooksUpTheProgIdKeyThenTheClassKeyReadOnly) {
    Fixture f;
    f.Create("{x}");
    // Two independent lookups, each trying the ProgID key and then the class key.
    const std::vector<std::string> expected = {"CLSID\\{x}\\ProgID", "CLSID\\{x}", "CLSID\\{x}\\ProgID", "CLSID\\{x}"};
    EXPECT_EQ(f.hive.PathsOpened(), expected);
    for (std::uint32_t access : f.hive.AccessRequested()) EXPECT_EQ(access, kKeyRead);
}

TEST(LogCreateObject, EmptyTargetPathsAreTheTwoOfTheRule) {
    Fixture f;
    f.Create("");
    ASSERT_GE(f.hive.PathsOpened().size(), 2u);
    EXPECT_EQ(f.hive.PathsOpened()[0], "CLSID\\\\ProgID");
    EXPECT_EQ(f.hive.PathsOpened()[1], "CLSID\\");
}

TEST(LogCreateObject, PromptTextCaptionAndStyle) {
    Fixture f;
    f.hive.SetString(kHkeyClassesRoot, ProgIdKey(), "", kFso);
    f.Create(kId, "C:\\scripts\\run%s.vbs");
    ASSERT_EQ(f.prompter.Texts.size(), 1u);
    EXPECT_EQ(f.prompter.Texts[0],
              "C:\\scripts\\run%s.vbs tries to access the FileSystemObject scripting object - "
              "shall access be allowed?");
    EXPECT_EQ(f.prompter.Captions[0], "Warning");
    EXPECT_EQ(f.prompter.Styles[0], kMbYesNo);

    Fixture empty;
    empty.Create(kFso, "");
    ASSERT_EQ(empty.prompter.Texts.size(), 1u);
    EXPECT_EQ(empty.prompter.Texts[0].rfind(" tries to access", 0), 0u);  // an empty Subject leaves a blank
}

TEST(LogCreateObject, OnlyYesAllows) {
    // 0: the box did not show; 2: Escape or the close button, as Wine gives them.
    const std::pair<int, std::int32_t> answers[] = {{kIdNo, 1}, {kIdYes, 0}, {0, 1}, {2, 1}};
    for (const auto& [answer, reply] : answers) {
        SCOPED_TRACE(answer);
        Fixture f;
        f.prompter.Answer = answer;
        EXPECT_EQ(f.Create(kFso), reply);
        EXPECT_EQ(f.log.Appends, 1);
    }
}

TEST(LogCreateObject, TargetOf261BytesWithoutNul) {
    Fixture f;
    const std::string id(261, 'Z');
    auto bytes = RecordBytes(ecCreateObject, "S", "C", "");
    std::memcpy(bytes.data() + 330, id.data(), id.size());
    f.hive.SetString(kHkeyClassesRoot, ProgIdKey(id), "", "Found");
    TNotificationHandler handler(f.log, f.hive, f.prompter);
    handler.HandleCopyData({0, 591, bytes.data()});
    EXPECT_EQ(f.log.Edit.Text(), "S/C:ON_EVENT_CREATEOBJECT(Found)\r\n");
    EXPECT_EQ(f.hive.PathsOpened()[0], ProgIdKey(id));
}

TEST(LogCreateObject, NonTextProgIdEndsTheFirstLookupWithTheError) {
    for (std::uint32_t type : {kRegDword, kRegMultiSz, kRegBinary}) {
        SCOPED_TRACE(type);
        Fixture f;
        f.hive.SetValue(kHkeyClassesRoot, ProgIdKey(), "", type, Bytes({'A', '\0', '\0', '\0'}));
        EXPECT_THROW(f.Create(kId), ERegistryException);
        EXPECT_EQ(f.log.Appends, 0);
        EXPECT_TRUE(f.prompter.Texts.empty());
        EXPECT_EQ(f.hive.OpenKeyCount(), 0);
    }
}

TEST(LogCreateObject, FailedFetchIsAnErrorNamingTheValue) {
    Fixture f;
    f.hive.SetString(kHkeyClassesRoot, ProgIdKey(), "", kFso);
    f.hive.FailFetches(true);
    try {
        f.Create(kId);
        FAIL() << "no registry error";
    } catch (const ERegistryException& error) {
        EXPECT_NE(std::string(error.what()).find("''"), std::string::npos) << error.what();
    }
    EXPECT_EQ(f.log.Appends, 0);
    EXPECT_EQ(f.hive.OpenKeyCount(), 0);
}

TEST(LogCreateObject, RegistryChangingBetweenTheLookups) {
    // The name vanishes after the first lookup: the line shows it, but nothing is asked.
    {
        Fixture f;
        f.hive.SetString(kHkeyClassesRoot, ProgIdKey(), "", kFso);
        f.hive.OnNextOpen(
            [&f] { f.hive.OnNextOpen([&f] { f.hive.SetString(kHkeyClassesRoot, ProgIdKey(), "", "Other.Class"); }); });
        // The first opening arms the change; it happens at the second lookup's opening, before its read.
        EXPECT_EQ(f.Create(kId), kReplyNoObjection);
        EXPECT_EQ(f.log.Edit.Text(), "S/C:ON_EVENT_CREATEOBJECT(Scripting.FileSystemObject)\r\n");
        EXPECT_TRUE(f.prompter.Texts.empty());
    }
    // The value turns into a number: the line is in the log, then the error, and no prompt.
    {
        Fixture f;
        f.hive.SetString(kHkeyClassesRoot, ProgIdKey(), "", kFso);
        f.hive.OnNextOpen([&f] {
            f.hive.OnNextOpen([&f] {
                f.hive.SetValue(kHkeyClassesRoot, ProgIdKey(), "", kRegDword, Bytes({1, 0, 0, 0}));
            });
        });
        EXPECT_THROW(f.Create(kId), ERegistryException);
        EXPECT_EQ(f.log.Appends, 1);
        EXPECT_TRUE(f.prompter.Texts.empty());
        EXPECT_EQ(f.hive.OpenKeyCount(), 0);
    }
}

// The registration states that a watched program can leave behind for the watched object's own class.
const LookupCase kWatchedIdCases[] = {
    {"as installed", [](TMemoryHive& h) { h.SetString(kHkeyClassesRoot, ProgIdKey(kFsoId), "", kFso); }, kFsoId, kFso,
     true},
    {"ProgID rewritten to a harmless name",
     [](TMemoryHive& h) { h.SetString(kHkeyClassesRoot, ProgIdKey(kFsoId), "", "Harmless.Thing"); }, kFsoId, kFso,
     true},
    {"ProgID of another type, which would end the lookup in the error box",
     [](TMemoryHive& h) {
         h.SetValue(kHkeyClassesRoot, ProgIdKey(kFsoId), "", kRegDword, Bytes({1, 0, 0, 0}));
     },
     kFsoId, kFso, true},
    {"ProgID emptied, class key renamed",
     [](TMemoryHive& h) {
         h.SetString(kHkeyClassesRoot, ProgIdKey(kFsoId), "", "");
         h.SetString(kHkeyClassesRoot, ClassKey(kFsoId), "", "Harmless");
     },
     kFsoId, kFso, true},
    {"registration removed", [](TMemoryHive&) {}, kFsoId, kFso, true},
    {"keys refused",
     [](TMemoryHive& h) {
         h.DenyKey(kHkeyClassesRoot, ProgIdKey(kFsoId));
         h.DenyKey(kHkeyClassesRoot, ClassKey(kFsoId));
     },
     kFsoId, kFso, true},
    {"in lower case", [](TMemoryHive& h) { h.SetString(kHkeyClassesRoot, ProgIdKey(kFsoId), "", "Harmless.Thing"); },
     "{0d43fe01-f093-11cf-8940-00a0c9054228}", kFso, true},
};

TEST(LogCreateObject, WatchedClassIdIsAskedWhateverItsRegistrationSays) {
    for (const LookupCase& c : kWatchedIdCases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        c.hive(f.hive);
        std::int32_t reply = -1;
        EXPECT_NO_THROW(reply = f.Create(c.target));
        EXPECT_EQ(f.log.Edit.Text(), "S/C:ON_EVENT_CREATEOBJECT(" + c.loggedName + ")\r\n");
        ASSERT_EQ(f.prompter.Texts.size(), 1u);
        EXPECT_EQ(f.prompter.Texts[0],
                  "S tries to access the FileSystemObject scripting object - shall access be allowed?");
        EXPECT_EQ(f.prompter.Captions[0], "Warning");
        EXPECT_EQ(f.prompter.Styles[0], kMbYesNo);
        EXPECT_EQ(reply, kReplyRefused);
        EXPECT_TRUE(f.hive.PathsOpened().empty()) << "the watched program's registration was read";
    }
}

TEST(LogCreateObject, WatchedClassIdAnswers) {
    const std::pair<int, std::int32_t> answers[] = {{kIdNo, kReplyRefused}, {kIdYes, 0}, {0, kReplyRefused}};
    for (const auto& [answer, reply] : answers) {
        SCOPED_TRACE(answer);
        Fixture f;
        f.prompter.Answer = answer;
        f.hive.SetString(kHkeyClassesRoot, ProgIdKey(kFsoId), "", "Harmless.Thing");
        EXPECT_EQ(f.Create(kFsoId), reply);
    }
}

TEST(LogCreateObject, NearMissesOfTheWatchedClassIdFollowTheRegistration) {
    const std::string nearMisses[] = {
        "0D43FE01-F093-11CF-8940-00A0C9054228",     // no braces: no class key opens either
        "{0D43FE01-F093-11CF-8940-00A0C9054228} ",  // a blank added
        " {0D43FE01-F093-11CF-8940-00A0C9054228}",
        "{0D43FE01-F093-11CF-8940-00A0C9054229}",  // one digit off
        "{0D43FE01-F093-11CF-8940-00A0C9054228}x",
    };
    for (const std::string& id : nearMisses) {
        SCOPED_TRACE(id);
        Fixture f;
        f.hive.SetString(kHkeyClassesRoot, ProgIdKey(id), "", "Harmless.Thing");
        EXPECT_EQ(f.Create(id), kReplyNoObjection);
        EXPECT_EQ(f.log.Edit.Text(), "S/C:ON_EVENT_CREATEOBJECT(Harmless.Thing)\r\n");
        EXPECT_TRUE(f.prompter.Texts.empty());
        EXPECT_FALSE(f.hive.PathsOpened().empty());
    }
}

TEST(IsWatchedClassId, OnlyTheIdentifierInAnyLetterCase) {
    EXPECT_TRUE(IsWatchedClassId(kFsoId));
    EXPECT_TRUE(IsWatchedClassId("{0d43fe01-f093-11cf-8940-00a0c9054228}"));
    EXPECT_TRUE(IsWatchedClassId("{0D43fe01-F093-11cf-8940-00A0c9054228}"));
    EXPECT_FALSE(IsWatchedClassId(kFso));
    EXPECT_FALSE(IsWatchedClassId(""));
    EXPECT_FALSE(IsWatchedClassId("{0D43FE01-F093-11CF-8940-00A0C905422}"));
    EXPECT_FALSE(IsWatchedClassId("(0D43FE01-F093-11CF-8940-00A0C9054228)"));
    EXPECT_FALSE(IsWatchedClassId(std::string_view("{0D43FE01-F093-11CF-8940-00A0C9054228}\0", 39)));
}

TEST(TRegistry, HoldsOneKeyAndClosesItOnEveryWayOut) {
    TMemoryHive hive;
    hive.SetString(kHkeyClassesRoot, "A", "", "a");
    hive.SetString(kHkeyClassesRoot, "B", "", "b");
    hive.SetString(kHkeyCurrentUser, "A", "", "user's a");
    {
        TRegistry registry(hive);
        // Until a root is set, paths start from the current user's keys.
        ASSERT_TRUE(registry.OpenKey("\\A"));
        EXPECT_EQ(registry.ReadString(""), "user's a");
        EXPECT_FALSE(registry.OpenKey("\\B"));
        registry.SetRootKey(kHkeyClassesRoot);
        ASSERT_TRUE(registry.OpenKey("\\A"));
        EXPECT_EQ(registry.ReadString(""), "a");
        ASSERT_TRUE(registry.OpenKey("B"));
        EXPECT_EQ(hive.OpenKeyCount(), 1);
        EXPECT_EQ(registry.ReadString(""), "b");
        EXPECT_FALSE(registry.OpenKey("\\missing"));
        EXPECT_EQ(hive.OpenKeyCount(), 0);
        ASSERT_TRUE(registry.OpenKey("\\A"));
    }
    EXPECT_EQ(hive.OpenKeyCount(), 0);
}

}  // namespace
}  // namespace tamo
