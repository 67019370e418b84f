// The forwarder's connection to a real collector, in a 64-bit process of its own: rsyslogd on the
// loopback address, run by forward_test.sh (over TLS with its "tls", with the collectors to refuse
// beside it), which says where it listens and where it writes what it received. The journal's files
// are written here as the journal writes them, and the forwarder reads them as it does in the
// library. Skipped when run on its own.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Forwarder.h"
#include "tamo/EventRecord.h"
#include "tamo/JournalFormat.h"
#include "tamo/base/Clock.h"
#include "tamo/wire/TlsTrust.h"

namespace tamo::journal {
namespace {

constexpr DWORD kBoundMs = 30000;

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string ReadWholeFile(const std::string& path) {
    TUniqueKernelHandle file(::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    std::string bytes;
    if (!file)
        return bytes;
    char buffer[64 * 1024];
    DWORD read = 0;
    while (::ReadFile(file.Get(), buffer, sizeof buffer, &read, nullptr) && read > 0) bytes.append(buffer, read);
    return bytes;
}

std::size_t LineCount(const std::string& path) {
    const std::string bytes = ReadWholeFile(path);
    return static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
}

::testing::AssertionResult WaitUntil(const std::function<bool()>& done, DWORD timeoutMs = kBoundMs) {
    const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
    while (!done()) {
        if (::GetTickCount64() >= deadline)
            return ::testing::AssertionFailure() << "not within " << timeoutMs << " ms";
        ::Sleep(20);
    }
    return ::testing::AssertionSuccess();
}

// A journal folder of the test's own: one file, written in whole lines, listed as the writer lists it.
class TTestJournal {
public:
    TTestJournal() {
        char base[MAX_PATH];
        ::GetTempPathA(MAX_PATH, base);
        folder_ = std::string(base) + "tamo-forwarder-" + std::to_string(::GetCurrentProcessId()) + "-" +
                  std::to_string(++count_);
        ::CreateDirectoryA(folder_.c_str(), nullptr);
        name_ = JournalFileName({UtcDate(UtcNowMs()), 1});
    }
    ~TTestJournal() {
        for (const char* name : {name_.c_str(), kCursorFileName}) ::DeleteFileA((folder_ + "\\" + name).c_str());
        ::RemoveDirectoryA(folder_.c_str());
    }
    const std::string& Folder() const { return folder_; }

    // Appends the lines of events `first` to `first + count - 1` and returns them.
    std::vector<std::string> Append(int first, int count) {
        std::vector<std::string> lines;
        std::string bytes;
        for (int n = first; n < first + count; ++n) {
            TJournalEvent event;
            event.TimeMs = UtcNowMs();
            event.ProcessId = 1844;
            event.EventWord = ecFile | akReadOpen;
            event.Subject = "#" + std::to_string(n) + " C:\\Program Files\\Caf\xC3\xA9\\app.exe";
            event.Context = "ctx \"quoted\"";
            event.Target = "C:\\Users\\me\\Documents\\report-" + std::to_string(n) + ".txt";
            std::string line = FormatJournalLine(event);  // with its "\n"
            bytes += line;
            line.pop_back();
            lines.push_back(std::move(line));
        }
        std::lock_guard<std::mutex> lock(mutex_);
        TUniqueKernelHandle file(::CreateFileA((folder_ + "\\" + name_).c_str(), FILE_APPEND_DATA,
                                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                               FILE_ATTRIBUTE_NORMAL, nullptr));
        DWORD written = 0;
        if (file && ::WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr))
            length_ += written;
        return lines;
    }
    // The forwarder has confirmed every line: its cursor is at the journal's end.
    bool AllConfirmed() const {
        const auto cursor = ParseForwardCursor(ReadWholeFile(folder_ + "\\" + kCursorFileName));
        std::lock_guard<std::mutex> lock(mutex_);
        return cursor && cursor->File == name_ && cursor->Offset == length_;
    }
    std::vector<TJournalStateFile> Files() const {
        std::lock_guard<std::mutex> lock(mutex_);
        if (length_ == 0)
            return {};
        return {TJournalStateFile{name_, length_}};
    }

private:
    static inline int count_ = 0;
    std::string folder_, name_;
    mutable std::mutex mutex_;
    std::uint64_t length_ = 0;
};

// A forwarder over the test's journal, from its start, with the notices it gives kept.
class TTestForwarder {
public:
    TTestForwarder(TTestJournal& journal, const std::string& collector, const std::string& caFile = {},
                   const std::string& thumbprint = {}) {
        std::string problem;
        const auto address = ParseCollectorAddress(collector, problem);
        EXPECT_TRUE(address) << problem;
        forwarder_ = std::make_unique<TForwarder>(
            journal.Folder(), address.value_or(TCollectorAddress{}), TForwardCursor{},
            [&journal] { return journal.Files(); },
            [this](const std::string& text) {
                std::lock_guard<std::mutex> lock(mutex_);
                notices_.push_back(text);
            });
        if (address && address->Tls)
            forwarder_->UseTls(caFile, thumbprint);
        forwarder_->Start();
    }
    void Notify() { forwarder_->Notify(); }
    void Stop() { forwarder_->Stop(); }
    std::vector<std::string> Notices() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return notices_;
    }
    int NoticesWith(const std::string& text) const {
        const std::vector<std::string> notices = Notices();
        return static_cast<int>(std::count_if(notices.begin(), notices.end(), [&](const std::string& notice) {
            return notice.find(text) != std::string::npos;
        }));
    }
    std::string AllNotices() const {
        std::string text;
        for (const auto& notice : Notices()) text += notice + "\n";
        return text;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> notices_;
    std::unique_ptr<TForwarder> forwarder_;  // last: stopped before what its callbacks use goes
};

class ForwarderTest : public ::testing::Test {
protected:
    void SetUp() override {
        Collector = Env("TAMO_COLLECTOR");
        Received = Env("TAMO_COLLECTOR_RECEIVED");
        Control = Env("TAMO_COLLECTOR_CONTROL");
        Ca = Env("TAMO_COLLECTOR_CA");
        if (Collector.empty() || Received.empty() || Control.empty())
            GTEST_SKIP() << "needs the collector that forward_test.sh runs";
        ReceivedStart = ReadWholeFile(Received).size();
    }
    bool Tls() const { return Collector.rfind("tls://", 0) == 0; }

    // The MSG of each message the collector wrote since the test began (its template puts the
    // journal's line last, after the structured data).
    std::vector<std::string> ReceivedLines() const {
        std::vector<std::string> lines;
        const std::string bytes = ReadWholeFile(Received);
        for (std::size_t at = std::min(ReceivedStart, bytes.size()), end;
             (end = bytes.find('\n', at)) != std::string::npos; at = end + 1) {
            const std::size_t brace = bytes.find(" {", at);
            if (brace < end)
                lines.push_back(bytes.substr(brace + 1, end - brace - 1));
        }
        return lines;
    }
    ::testing::AssertionResult Arrived(std::size_t count, DWORD timeoutMs = kBoundMs) const {
        std::size_t seen = 0;
        if (WaitUntil([&] { return (seen = ReceivedLines().size()) >= count; }, timeoutMs))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << seen << " of " << count << " lines arrived";
    }
    // Asks forward_test.sh to stop or start the collector, and waits for its answer.
    ::testing::AssertionResult Ask(const char* request, const char* answer) const {
        ::CloseHandle(
            ::CreateFileA((Control + "\\" + request).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        const std::string path = Control + "\\" + answer;
        const ::testing::AssertionResult done =
            WaitUntil([&] { return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; });
        ::DeleteFileA(path.c_str());
        return done;
    }

    std::string Collector, Received, Control, Ca;
    std::size_t ReceivedStart = 0;
};

// What a relay kept of the bytes sent to a collector holds nothing of the journal's text.
::testing::AssertionResult NothingInTheClear(const std::string& relayFolder) {
    const std::string sent = ReadWholeFile(relayFolder + "\\capture.bin");
    if (sent.empty())
        return ::testing::AssertionFailure() << "nothing was sent at all";
    // The message's header (APP-NAME and PROCID), its structured data, and the journal's line. (A client
    // certificate's names do go in the clear in a TLS 1.2 handshake: they are no part of the journal.)
    const std::string header = "TamoWatch " + std::to_string(::GetCurrentProcessId());
    for (const std::string& plain : {header, std::string("tamo@32473"), std::string("\"subject\""),
                                     std::string("report-"), std::string("app.exe")})
        if (sent.find(plain) != std::string::npos)
            return ::testing::AssertionFailure() << "\"" << plain << "\" went over the wire in the clear";
    return ::testing::AssertionSuccess();
}

TEST_F(ForwarderTest, AThousandLinesArriveByteEqualOnceAndInOrder) {
    TTestJournal journal;
    TTestForwarder forwarder(journal, Collector, Ca);
    std::vector<std::string> lines;
    const ULONGLONG started = ::GetTickCount64();
    for (int part = 0; part < 10; ++part) {
        const std::vector<std::string> more = journal.Append(part * 100, 100);
        lines.insert(lines.end(), more.begin(), more.end());
        forwarder.Notify();
    }
    ASSERT_TRUE(Arrived(lines.size()));
    const ULONGLONG took = ::GetTickCount64() - started;
    forwarder.Stop();
    EXPECT_EQ(ReceivedLines(), lines);  // byte for byte, each once, in the journal's order
    EXPECT_EQ(forwarder.AllNotices(), "");
    std::printf("%zu lines over %s reached the collector in %llu ms\n", lines.size(), Tls() ? "TLS" : "TCP",
                static_cast<unsigned long long>(took));
    if (Tls())
        EXPECT_TRUE(NothingInTheClear(Env("TAMO_COLLECTOR_CAPTURE")));
}

TEST_F(ForwarderTest, ACollectorStoppedAndStartedMidStreamGetsEveryLineOnceInOrder) {
    TTestJournal journal;
    TTestForwarder forwarder(journal, Collector, Ca);
    std::vector<std::string> lines = journal.Append(0, 300);
    forwarder.Notify();
    ASSERT_TRUE(Arrived(300));
    // Stopped between batches, as a collector mostly is: nothing is sent twice then. (Stopped in the
    // middle of one, that batch is sent again whole: ForwardTest's restart in a flood.)
    ASSERT_TRUE(WaitUntil([&] { return journal.AllConfirmed(); }));
    ASSERT_TRUE(Ask("stop", "stopped"));
    for (int part = 0; part < 3; ++part) {
        const std::vector<std::string> more = journal.Append(300 + part * 100, 100);
        lines.insert(lines.end(), more.begin(), more.end());
        forwarder.Notify();
    }
    // Meanwhile the lines wait in the journal, and a notice says why.
    ASSERT_TRUE(WaitUntil([&] { return forwarder.NoticesWith("cannot be reached") == 1; })) << forwarder.AllNotices();
    ASSERT_TRUE(Ask("start", "started"));
    const std::vector<std::string> more = journal.Append(600, 300);
    lines.insert(lines.end(), more.begin(), more.end());
    forwarder.Notify();
    ASSERT_TRUE(Arrived(lines.size()));
    forwarder.Stop();
    EXPECT_EQ(ReceivedLines(), lines);
    EXPECT_EQ(forwarder.NoticesWith("cannot be reached"), 1) << forwarder.AllNotices();
    EXPECT_EQ(forwarder.NoticesWith("is back"), 1) << forwarder.AllNotices();
    EXPECT_EQ(forwarder.NoticesWith("not trusted"), 0) << forwarder.AllNotices();
}

// A collector that takes the connection and then says nothing: a stopping monitor does not wait for
// it longer than it gives the last batch.
TEST_F(ForwarderTest, AStoppingForwarderEndsItsConnectionWithinItsBound) {
    WSADATA data;
    ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0);
    const SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    int size = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), size), 0);
    ASSERT_EQ(::listen(listener, 4), 0);  // the system completes the connection; nobody answers on it
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
    const std::string silent = (Tls() ? "tls://127.0.0.1:" : "127.0.0.1:") + std::to_string(::ntohs(address.sin_port));
    TTestJournal journal;
    TTestForwarder forwarder(journal, silent, Ca);
    u_long nonBlocking = 1;
    ASSERT_EQ(::ioctlsocket(listener, FIONBIO, &nonBlocking), 0);
    journal.Append(0, 50);
    forwarder.Notify();
    // The forwarder has connected and waits on the connection (for the handshake's answer over TLS,
    // for the collector's close over TCP).
    SOCKET accepted = INVALID_SOCKET;
    ASSERT_TRUE(WaitUntil([&] { return (accepted = ::accept(listener, nullptr, nullptr)) != INVALID_SOCKET; }));
    const ULONGLONG started = ::GetTickCount64();
    forwarder.Stop();
    const ULONGLONG took = ::GetTickCount64() - started;
    EXPECT_LT(took, TForwarder::kFinishMs + 1000) << "the stop waited " << took << " ms";
    ::closesocket(accepted);
    ::closesocket(listener);
    ::WSACleanup();
}

class TlsForwarderTest : public ForwarderTest {
protected:
    void SetUp() override {
        ForwarderTest::SetUp();
        if (IsSkipped())
            return;
        if (!Tls())
            GTEST_SKIP() << "needs the TLS collectors of forward_test.sh tls";
        const std::string refused = Env("TAMO_REFUSED_COLLECTORS");  // name=port;...
        for (std::size_t at = 0, end; (end = refused.find(';', at)) != std::string::npos; at = end + 1) {
            const std::string entry = refused.substr(at, end - at);
            const std::size_t equals = entry.find('=');
            RefusedPorts[entry.substr(0, equals)] = entry.substr(equals + 1);
        }
        Work = Env("TAMO_COLLECTOR_WORK");
    }
    std::map<std::string, std::string> RefusedPorts;
    std::string Work;
};

TEST_F(TlsForwarderTest, CollectorsThatAreNotTrustedGetNothingAndAreNamedOnce) {
    const struct {
        const char* name;
        const char* notice;  // after "the collector localhost:PORT "
    } cases[] = {
        {"other-name", "was not trusted: the certificate's name is collector.example.com"},
        {"expired", "was not trusted: the certificate expired on 2020-12-31 00:00 UTC"},
        {"unknown-ca",
         "was not trusted: the certificate was issued by TamoWatch Test other-ca, which is not a certificate of the "
         "CA file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(RefusedPorts.count(c.name), 1u);
        const std::string folder = Work + "\\" + c.name;
        const std::string endpoint = "localhost:" + RefusedPorts[c.name];
        TTestJournal journal;
        TTestForwarder forwarder(journal, "tls://" + endpoint, Ca);
        journal.Append(0, 50);
        forwarder.Notify();
        // It tries again and again, and says why once.
        ASSERT_TRUE(WaitUntil([&] { return LineCount(folder + "\\connections") >= 3; }));
        forwarder.Stop();
        const std::vector<std::string> notices = forwarder.Notices();
        EXPECT_EQ(notices, std::vector<std::string>{"the collector " + endpoint + " " + c.notice});
        EXPECT_EQ(ReadWholeFile(folder + "\\received.log"), "");
        EXPECT_TRUE(NothingInTheClear(folder));
    }
}

// The CA file is read for each connection: one that was missing, put in place, is used without a
// restart, and the journal says so.
TEST_F(TlsForwarderTest, ACaFileThatComesLaterIsUsedAndTheCollectorIsSaidTrustedOnce) {
    const std::string late = Work + "\\late-ca.pem";
    TTestJournal journal;
    TTestForwarder forwarder(journal, Collector, late);
    const std::vector<std::string> lines = journal.Append(0, 100);
    forwarder.Notify();
    ASSERT_TRUE(WaitUntil([&] { return forwarder.NoticesWith("was not trusted: the CA file " + late) == 1; }))
        << forwarder.AllNotices();
    EXPECT_EQ(ReceivedLines(), std::vector<std::string>{});
    ASSERT_TRUE(::CopyFileA(Ca.c_str(), late.c_str(), FALSE));
    ASSERT_TRUE(Arrived(lines.size()));
    forwarder.Stop();
    ::DeleteFileA(late.c_str());
    EXPECT_EQ(ReceivedLines(), lines);
    EXPECT_EQ(forwarder.NoticesWith("was not trusted"), 1) << forwarder.AllNotices();
    EXPECT_EQ(forwarder.NoticesWith("is trusted now"), 1) << forwarder.AllNotices();
}

// Without CollectorCA the chain must end at a root of the user's or the machine's store: the test's CA
// put among the user's roots for the test, and taken out again.
TEST_F(TlsForwarderTest, WithoutACaFileTheUsersTrustedRootsAreUsed) {
    {
        TTestJournal journal;
        TTestForwarder forwarder(journal, Collector);
        journal.Append(0, 20);
        forwarder.Notify();
        ASSERT_TRUE(WaitUntil([&] { return forwarder.NoticesWith("was not trusted") == 1; })) << forwarder.AllNotices();
        forwarder.Stop();
        EXPECT_NE(forwarder.AllNotices().find("which is not a trusted root of this user or machine"), std::string::npos)
            << forwarder.AllNotices();
        EXPECT_EQ(ReceivedLines(), std::vector<std::string>{});
    }
    std::string why;
    const TUniqueCertStore caFile = LoadCaFile(Ca, why);
    ASSERT_TRUE(caFile) << why;
    const TUniqueCertContext ca(
        ::CertFindCertificateInStore(caFile.Get(), X509_ASN_ENCODING, 0, CERT_FIND_ANY, nullptr, nullptr));
    const TUniqueCertStore roots(
        ::CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, "Root"));
    ASSERT_TRUE(ca && roots);
    PCCERT_CONTEXT added = nullptr;
    ASSERT_TRUE(::CertAddCertificateContextToStore(roots.Get(), ca.Get(), CERT_STORE_ADD_REPLACE_EXISTING, &added));
    ::CertControlStore(roots.Get(), 0, CERT_STORE_CTRL_COMMIT, nullptr);
    TTestJournal journal;
    TTestForwarder forwarder(journal, Collector);
    const std::vector<std::string> lines = journal.Append(100, 100);
    forwarder.Notify();
    const ::testing::AssertionResult arrived = Arrived(lines.size());
    forwarder.Stop();
    ::CertDeleteCertificateFromStore(added);
    ::CertControlStore(roots.Get(), 0, CERT_STORE_CTRL_COMMIT, nullptr);
    ASSERT_TRUE(arrived) << forwarder.AllNotices();
    EXPECT_EQ(ReceivedLines(), lines);
    EXPECT_EQ(forwarder.AllNotices(), "");
}

// A client certificate of the user's personal store, imported for the test and taken out again.
class TClientCertificate {
public:
    explicit TClientCertificate(const std::string& pfxPath) {
        const std::string bytes = ReadWholeFile(pfxPath);
        CRYPT_DATA_BLOB blob{static_cast<DWORD>(bytes.size()),
                             reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
        TUniqueCertStore imported(::PFXImportCertStore(&blob, L"", CRYPT_USER_KEYSET));
        if (!imported)
            return;
        my_.Reset(::CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, "MY"));
        TUniqueCertContext certificate(
            ::CertFindCertificateInStore(imported.Get(), X509_ASN_ENCODING, 0, CERT_FIND_ANY, nullptr, nullptr));
        PCCERT_CONTEXT added = nullptr;
        if (!my_ || !certificate ||
            !::CertAddCertificateContextToStore(my_.Get(), certificate.Get(), CERT_STORE_ADD_REPLACE_EXISTING, &added))
            return;
        added_.Reset(added);
        ::CertControlStore(my_.Get(), 0, CERT_STORE_CTRL_COMMIT, nullptr);  // seen by other openers now (Wine)
        BYTE hash[20];
        DWORD size = sizeof hash;
        if (!::CertGetCertificateContextProperty(added, CERT_SHA1_HASH_PROP_ID, hash, &size))
            return;
        char hex[3];
        for (const BYTE b : hash) {
            std::snprintf(hex, sizeof hex, "%02X", b);
            thumbprint_ += hex;
        }
    }
    ~TClientCertificate() {
        if (added_)
            ::CertDeleteCertificateFromStore(added_.Release());  // frees the context too
        if (my_)
            ::CertControlStore(my_.Get(), 0, CERT_STORE_CTRL_COMMIT, nullptr);
    }
    const std::string& Thumbprint() const { return thumbprint_; }

private:
    TUniqueCertStore my_;
    TUniqueCertContext added_;
    std::string thumbprint_;
};

// A collector that takes only clients with a certificate from its CA: without CollectorCertificate
// it gets nothing; with it, every line.
TEST_F(TlsForwarderTest, ACollectorThatAsksForAClientCertificateGetsTheOneOfTheSettings) {
    ASSERT_EQ(RefusedPorts.count("client-certificate"), 1u);
    const std::string folder = Work + "\\client-certificate";
    const std::string collector = "tls://localhost:" + RefusedPorts["client-certificate"];
    {
        TTestJournal journal;
        TTestForwarder forwarder(journal, collector, Ca);
        journal.Append(0, 20);
        forwarder.Notify();
        ASSERT_TRUE(WaitUntil([&] { return LineCount(folder + "\\connections") >= 3; }));
        forwarder.Stop();
        EXPECT_EQ(ReadWholeFile(folder + "\\received.log"), "");
        EXPECT_EQ(forwarder.Notices().size(), 1u) << forwarder.AllNotices();  // why, once
    }
    const TClientCertificate certificate(Env("TAMO_CLIENT_PFX"));
    ASSERT_EQ(certificate.Thumbprint().size(), 40u) << "the test's client certificate was not imported";
    TTestJournal journal;
    TTestForwarder forwarder(journal, collector, Ca, certificate.Thumbprint());
    const std::vector<std::string> lines = journal.Append(100, 200);
    forwarder.Notify();
    const std::string received = folder + "\\received.log";
    ASSERT_TRUE(WaitUntil([&] { return LineCount(received) >= lines.size(); })) << forwarder.AllNotices();
    forwarder.Stop();
    std::string expected;
    for (const auto& line : lines) expected += line + "\n";
    EXPECT_EQ(ReadWholeFile(received), expected);
    EXPECT_EQ(forwarder.AllNotices(), "");
    EXPECT_TRUE(NothingInTheClear(folder));
    // tamojournal settings finds it, with its key.
    TJournalSettings settings;
    settings.Collector = TCollectorAddress{"localhost", 6514, true};
    settings.CollectorCertificate = certificate.Thumbprint();
    EXPECT_EQ(CollectorTlsProblems(settings), std::vector<std::string>{});
}

// What tamojournal settings checks of a TLS collector.
TEST_F(TlsForwarderTest, TheSettingsCheckTheCaFileAndTheClientCertificate) {
    TJournalSettings settings;
    settings.Enabled = true;
    settings.Collector = TCollectorAddress{"localhost", 6514, true};
    settings.CollectorCA = Ca;
    EXPECT_EQ(CollectorTlsProblems(settings), std::vector<std::string>{});
    settings.CollectorCA = Work + "\\no-such-ca.pem";
    settings.CollectorCertificate = "A909502DD82AE41433E6F83886B00D4277A32A7B";
    const std::vector<std::string> problems = CollectorTlsProblems(settings);
    ASSERT_EQ(problems.size(), 2u);
    EXPECT_EQ(problems[0].find("setting Software\\TamoWatch\\CollectorCA: the CA file " + settings.CollectorCA +
                               " cannot be read: "),
              0u)
        << problems[0];
    EXPECT_EQ(problems[1],
              "setting Software\\TamoWatch\\CollectorCertificate: the client certificate "
              "A909502DD82AE41433E6F83886B00D4277A32A7B is not in the user's certificate store (My); nothing is "
              "forwarded until it is");
    // A file that is no CA file.
    const std::string notCa = Work + "\\not-a-ca.pem";
    {
        TUniqueKernelHandle file(
            ::CreateFileA(notCa.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        DWORD written = 0;
        ASSERT_TRUE(::WriteFile(file.Get(), "hello\n", 6, &written, nullptr));
    }
    settings.CollectorCA = notCa;
    settings.CollectorCertificate.clear();
    const std::vector<std::string> notCaProblems = CollectorTlsProblems(settings);
    ASSERT_EQ(notCaProblems.size(), 1u);
    EXPECT_NE(notCaProblems[0].find("holds no certificate"), std::string::npos) << notCaProblems[0];
    // A plain collector has nothing of this to check.
    settings.Collector->Tls = false;
    EXPECT_EQ(CollectorTlsProblems(settings), std::vector<std::string>{});
}

}  // namespace
}  // namespace tamo::journal
