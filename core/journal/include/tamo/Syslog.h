#pragma once
// Syslog messages for a collector: RFC 5424 messages carrying a journal line as MSG, in the
// octet-counted framing of RFC 6587 (TCP).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tamo {

constexpr int kSyslogFacilityUser = 1;
constexpr int kSyslogSeverityWarning = 4;
constexpr int kSyslogSeverityNotice = 5;
constexpr int kSyslogSeverityInformational = 6;
// The structured-data element of an event; 32473 is the enterprise number set aside for examples and
// private use (RFC 5612).
constexpr std::string_view kSyslogSdId = "tamo@32473";

struct TSyslogMessage {
    int Facility = kSyslogFacilityUser;
    int Severity = kSyslogSeverityInformational;
    std::string Timestamp;  // RFC 3339 form, or empty for "-"
    std::string HostName;
    std::string AppName;
    std::string ProcId;
    std::string MsgId;
    std::string StructuredData;  // whole elements as SyslogSdElement gives them, or empty for "-"
    std::string Msg;             // UTF-8, sent as it is (no BOM: the JSON must stay JSON for its readers)
};

// <PRI>1 TIMESTAMP HOSTNAME APP-NAME PROCID MSGID SD MSG
std::string FormatSyslogMessage(const TSyslogMessage& message);
// A header field: printable US-ASCII without spaces, cut to `maxLength`; "-" when nothing is left.
std::string SyslogHeaderField(std::string_view text, std::size_t maxLength);
// A PARAM-VALUE with '"', '\' and ']' escaped.
std::string SyslogParamValue(std::string_view value);
// "MSG-LEN SP SYSLOG-MSG".
std::string OctetCountedFrame(std::string_view message);

// The message for one journal line (without its "\n"): the line's time as the timestamp, MSGID its
// event name ("NOTICE" for a line of the journal's own, "PROCESS" and "EXIT" for a process's records),
// and an SD element with the process's key (the line's, else `ownKey`, the monitor's: a collector of
// many machines joins by it), the event's code, name, access kind and the answer to an object creation.
// Nothing when the line is not a journal line.
std::optional<TSyslogMessage> SyslogMessageOfJournalLine(std::string_view line, std::string_view hostName,
                                                         std::uint32_t procId, std::string_view ownKey = {});

// "host", "host:port", "[v6-address]:port"; port 1 to 65535, 514 when not given. With "tls://" before
// it, syslog over TLS (RFC 5425), 6514 when not given.
constexpr std::uint16_t kDefaultSyslogPort = 514;
constexpr std::uint16_t kDefaultSyslogTlsPort = 6514;
constexpr std::string_view kCollectorTlsScheme = "tls://";
struct TCollectorAddress {
    std::string Host;
    std::uint16_t Port = kDefaultSyslogPort;
    bool Tls = false;
};
std::optional<TCollectorAddress> ParseCollectorAddress(std::string_view text, std::string& problem);
// "host:port", "[v6-address]:port": the collector as notices name it.
std::string CollectorEndpointText(const TCollectorAddress& address);

}  // namespace tamo
