#include <gtest/gtest.h>

#include "tamo/JournalSettings.h"

namespace tamo {
namespace {

TSettingValue Number(std::uint32_t n) {
    TSettingValue value;
    value.Kind = TSettingValue::TKind::Number;
    value.Number = n;
    return value;
}

TSettingValue Text(const std::string& text) {
    TSettingValue value;
    value.Kind = TSettingValue::TKind::Text;
    value.Text = text;
    return value;
}

TEST(JournalSettingsTest, OffByDefaultWithDefaultLimits) {
    std::vector<std::string> problems;
    const TJournalSettings settings = ParseJournalSettings({}, problems);
    EXPECT_FALSE(settings.Enabled);
    EXPECT_TRUE(settings.Folder.empty());
    EXPECT_EQ(settings.Limits.FileBytes, 10u * 1024 * 1024);
    EXPECT_EQ(settings.Limits.FileCount, 10u);
    EXPECT_FALSE(settings.Collector);
    EXPECT_TRUE(problems.empty());
}

TEST(JournalSettingsTest, GoodValuesAsNumbersOrText) {
    std::vector<std::string> problems;
    const TJournalSettings settings = ParseJournalSettings({{"Journal", Text(" 1 ")},
                                                            {"JournalFolder", Text("D:\\logs")},
                                                            {"JournalFileSizeKB", Number(64)},
                                                            {"JournalFileCount", Text("3")},
                                                            {"Collector", Text("10.0.0.5:1514")}},
                                                           problems);
    EXPECT_TRUE(problems.empty()) << problems.front();
    EXPECT_TRUE(settings.Enabled);
    EXPECT_EQ(settings.Folder, "D:\\logs");
    EXPECT_EQ(settings.Limits.FileBytes, 64u * 1024);
    EXPECT_EQ(settings.Limits.FileCount, 3u);
    ASSERT_TRUE(settings.Collector);
    EXPECT_EQ(settings.Collector->Host, "10.0.0.5");
    EXPECT_EQ(settings.Collector->Port, 1514);
}

TEST(JournalSettingsTest, EachBadValueGivesOneLineAndItsDefault) {
    TSettingValue other;
    const struct {
        const char* Name;
        TSettingValue Value;
        const char* Line;
    } cases[] = {
        {"Journal", Number(2), "setting Software\\TamoWatch\\Journal: 2 is neither 0 nor 1; the journal stays off"},
        {"Journal", Text("yes"),
         "setting Software\\TamoWatch\\Journal: \"yes\" is neither 0 nor 1; the journal stays off"},
        {"JournalFolder", Number(1),
         "setting Software\\TamoWatch\\JournalFolder: 1 is not a folder name; using the default folder"},
        {"JournalFileSizeKB", Number(0),
         "setting Software\\TamoWatch\\JournalFileSizeKB: 0 is out of the range 1 to 1048576; using 10240"},
        {"JournalFileSizeKB", Text("ten"),
         "setting Software\\TamoWatch\\JournalFileSizeKB: \"ten\" is not a number; using 10240"},
        {"JournalFileSizeKB", Text("99999999999"),
         "setting Software\\TamoWatch\\JournalFileSizeKB: \"99999999999\" is not a number; using 10240"},
        {"JournalFileCount", Number(0),
         "setting Software\\TamoWatch\\JournalFileCount: 0 is out of the range 1 to 10000; using 10"},
        {"JournalFileCount", other,
         "setting Software\\TamoWatch\\JournalFileCount: a value of an unusable type is not a number; using 10"},
        {"Collector", Text("host:0"),
         "setting Software\\TamoWatch\\Collector: \"host:0\" is not usable: the port is not a number from 1 to "
         "65535; nothing is forwarded"},
        {"Collector", Text("http://logs.example.net"),
         "setting Software\\TamoWatch\\Collector: \"http://logs.example.net\" is not usable: the only scheme is "
         "tls://: for plain TCP give the collector's host and port alone, as logs.example.net:514; nothing is "
         "forwarded"},
        {"Collector", Number(5),
         "setting Software\\TamoWatch\\Collector: 5 is not a host[:port] text; nothing is forwarded"},
        {"Collector", Text("udp://logs"),
         "setting Software\\TamoWatch\\Collector: \"udp://logs\" is not usable: the only scheme is tls://: for plain "
         "TCP give the collector's host and port alone, as logs.example.net:514; nothing is forwarded"},
        {"CollectorCA", Number(1),
         "setting Software\\TamoWatch\\CollectorCA: 1 is not a file name; the collector's certificate must chain "
         "to a trusted root"},
        {"CollectorCertificate", Text("12ab"),
         "setting Software\\TamoWatch\\CollectorCertificate: \"12ab\" is not a thumbprint: a thumbprint has 40 hex "
         "digits (SHA-1), and this has 4; no client certificate is offered"},
        {"CollectorCertificate", Number(7),
         "setting Software\\TamoWatch\\CollectorCertificate: 7 is not a thumbprint: it is not a text; no client "
         "certificate is offered"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Line);
        TRawSettings raw{{"Journal", Number(1)}};
        raw[c.Name] = c.Value;
        std::vector<std::string> problems;
        const TJournalSettings settings = ParseJournalSettings(raw, problems);
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_EQ(problems[0], c.Line);
        EXPECT_EQ(settings.Limits.FileBytes, 10u * 1024 * 1024);
        EXPECT_EQ(settings.Limits.FileCount, 10u);
        EXPECT_TRUE(settings.Folder.empty());
        EXPECT_FALSE(settings.Collector);
    }
}

TEST(JournalSettingsTest, ATlsCollectorWithItsCaFileAndCertificate) {
    std::vector<std::string> problems;
    const TJournalSettings settings = ParseJournalSettings(
        {{"Journal", Number(1)},
         {"Collector", Text("tls://logs.example.net")},
         {"CollectorCA", Text("C:\\certs\\ca.pem")},
         {"CollectorCertificate", Text("a9 09 50 2d d8 2a e4 14 33 e6 f8 38 86 b0 0d 42 77 a3 2a 7b")}},
        problems);
    EXPECT_TRUE(problems.empty()) << problems.front();
    ASSERT_TRUE(settings.Collector);
    EXPECT_TRUE(settings.Collector->Tls);
    EXPECT_EQ(settings.Collector->Port, 6514);
    EXPECT_EQ(settings.CollectorCA, "C:\\certs\\ca.pem");
    EXPECT_EQ(settings.CollectorCertificate, "A909502DD82AE41433E6F83886B00D4277A32A7B");
}

TEST(JournalSettingsTest, TlsSettingsBesideAPlainCollectorAreNamed) {
    std::vector<std::string> problems;
    const TJournalSettings settings = ParseJournalSettings(
        {{"Journal", Number(1)}, {"Collector", Text("logs:514")}, {"CollectorCA", Text("ca.pem")}}, problems);
    ASSERT_TRUE(settings.Collector);
    EXPECT_FALSE(settings.Collector->Tls);  // plain TCP stays plain TCP
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("used with a tls:// collector only"), std::string::npos) << problems[0];
}

TEST(JournalSettingsTest, TheTextShowsEverySettingOnALineOfItsOwn) {
    std::vector<std::string> problems;
    TJournalSettings settings = ParseJournalSettings(
        {{"Journal", Number(1)}, {"JournalFileCount", Number(3)}, {"Collector", Text("[::1]:1514")}}, problems);
    settings.Folder = "C:\\j";
    EXPECT_EQ(JournalSettingsText(settings),
              "journal: on\nfolder: C:\\j\nfile size limit: 10240 KiB\nfiles kept: 3\ncollector: ::1 port 1514\n");
    settings.Collector->Tls = true;
    settings.CollectorCertificate = "A909502DD82AE41433E6F83886B00D4277A32A7B";
    EXPECT_EQ(JournalSettingsText(settings),
              "journal: on\nfolder: C:\\j\nfile size limit: 10240 KiB\nfiles kept: 3\ncollector: ::1 port 1514, TLS\n"
              "collector CA: the user's and the machine's trusted roots\n"
              "client certificate: A909502DD82AE41433E6F83886B00D4277A32A7B\n");
    settings.Enabled = false;
    settings.Collector.reset();
    EXPECT_EQ(JournalSettingsText(settings),
              "journal: off\nfolder: C:\\j\nfile size limit: 10240 KiB\nfiles kept: 3\ncollector: none\n");
}

TEST(JournalSettingsTest, ForwardingNeedsTheJournal) {
    std::vector<std::string> problems;
    const TJournalSettings settings = ParseJournalSettings({{"Collector", Text("logs:514")}}, problems);
    EXPECT_FALSE(settings.Collector);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("the journal is off"), std::string::npos);
    problems.clear();
    EXPECT_FALSE(ParseJournalSettings({{"Journal", Number(1)}, {"Collector", Text("")}}, problems).Collector);
    EXPECT_TRUE(problems.empty());  // empty: no collector, said plainly
}

}  // namespace
}  // namespace tamo
