#include "tamo/Syslog.h"

#include "tamo/JournalLine.h"
#include "tamo/Json.h"
#include "tamo/TextFormat.h"

namespace tamo {
namespace {

// A member's text with its escapes resolved (a journal's keys and names hold none, but a line is
// outside input).
std::string Unescaped(std::string_view escaped) {
    std::string text;
    if (!UnescapeJson(escaped, text))
        text.clear();
    return text;
}

}  // namespace

std::string SyslogHeaderField(std::string_view text, std::size_t maxLength) {
    std::string out;
    for (const char c : text) {
        if (out.size() >= maxLength)
            break;
        if (c >= 33 && c <= 126)
            out += c;
    }
    return out.empty() ? "-" : out;
}

std::string SyslogParamValue(std::string_view value) {
    std::string out;
    for (const char c : value) {
        if (c == '"' || c == '\\' || c == ']')
            out += '\\';
        out += c;
    }
    return out;
}

std::string FormatSyslogMessage(const TSyslogMessage& message) {
    std::string out = "<" + std::to_string(message.Facility * 8 + message.Severity) + ">1 ";
    out += message.Timestamp.empty() ? "-" : SyslogHeaderField(message.Timestamp, 64);
    out += ' ' + SyslogHeaderField(message.HostName, 255);
    out += ' ' + SyslogHeaderField(message.AppName, 48);
    out += ' ' + SyslogHeaderField(message.ProcId, 128);
    out += ' ' + SyslogHeaderField(message.MsgId, 32);
    out += ' ';
    out += message.StructuredData.empty() ? "-" : message.StructuredData;
    if (!message.Msg.empty()) {
        out += ' ';
        out += message.Msg;
    }
    return out;
}

std::string OctetCountedFrame(std::string_view message) {
    std::string frame = std::to_string(message.size());
    frame += ' ';
    frame.append(message);
    return frame;
}

std::optional<TSyslogMessage> SyslogMessageOfJournalLine(std::string_view line, std::string_view hostName,
                                                         std::uint32_t procId, std::string_view ownKey) {
    TJournalFields fields;
    const TJournalLineKind kind = ReadJournalLine(line, fields);
    if (kind == TJournalLineKind::Bad)
        return std::nullopt;
    TSyslogMessage message;
    message.Timestamp = std::string(fields.Time);  // the journal's time form holds no escapes
    message.HostName = std::string(hostName);
    message.AppName = "TamoWatch";
    message.ProcId = std::to_string(procId);
    message.Msg = std::string(line);
    const std::string key = TJournalFields::Given(fields.Key) ? Unescaped(fields.Key) : std::string(ownKey);
    const std::string keyParam = key.empty() ? std::string() : " key=\"" + SyslogParamValue(key) + "\"";
    if (kind == TJournalLineKind::Notice) {
        message.Severity = kSyslogSeverityNotice;
        message.MsgId = "NOTICE";
        if (!keyParam.empty())
            message.StructuredData = "[" + std::string(kSyslogSdId) + keyParam + "]";
        return message;
    }
    if (kind == TJournalLineKind::Process || kind == TJournalLineKind::Exit) {
        message.MsgId = kind == TJournalLineKind::Process ? "PROCESS" : "EXIT";
        std::string sd = "[" + std::string(kSyslogSdId) + keyParam + " pid=\"" + std::string(fields.Pid) + "\"";
        if (TJournalFields::Given(fields.ParentKey))
            sd += " parentKey=\"" + SyslogParamValue(Unescaped(fields.ParentKey)) + "\"";
        if (TJournalFields::Given(fields.ExitCode))
            sd += " exitCode=\"" + std::string(fields.ExitCode) + "\"";
        message.StructuredData = sd + "]";
        return message;
    }
    const bool named = TJournalFields::Given(fields.Event);
    const std::string name = Unescaped(fields.Event);
    message.MsgId = named ? name : "EVENT";
    std::string sd = "[" + std::string(kSyslogSdId) + keyParam + " code=\"" + std::string(fields.Code) + "\"";
    if (named)
        sd += " event=\"" + SyslogParamValue(name) + "\"";
    sd += " access=\"" + std::string(fields.Access) + "\"";
    if (TJournalFields::Given(fields.Answer)) {
        const std::string answer = Unescaped(fields.Answer);
        sd += " answer=\"" + SyslogParamValue(answer) + "\"";
        if (answer == "refused")
            message.Severity = kSyslogSeverityWarning;
    }
    sd += "]";
    message.StructuredData = std::move(sd);
    return message;
}

std::optional<TCollectorAddress> ParseCollectorAddress(std::string_view text, std::string& problem) {
    TCollectorAddress address;
    if (StartsWithIgnoringCase(text, kCollectorTlsScheme)) {
        address.Tls = true;
        address.Port = kDefaultSyslogTlsPort;
        text.remove_prefix(kCollectorTlsScheme.size());
    }
    if (!address.Tls && text.find("://") != std::string_view::npos) {
        // A web address is what people paste most; plain TCP takes the host and the port alone.
        problem =
            "the only scheme is tls://: for plain TCP give the collector's host and port alone, as "
            "logs.example.net:514";
        return std::nullopt;
    }
    std::string_view portText;
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos || close == 1) {
            problem = "an IPv6 address needs its closing ']'";
            return std::nullopt;
        }
        address.Host.assign(text.substr(1, close - 1));
        const std::string_view rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') {
                problem = "expected ':port' after ']'";
                return std::nullopt;
            }
            portText = rest.substr(1);
            if (portText.empty()) {
                problem = "the port is missing after ':'";
                return std::nullopt;
            }
        }
    } else {
        const std::size_t colon = text.find(':');
        if (colon != std::string_view::npos && text.find(':', colon + 1) != std::string_view::npos) {
            problem = "write an IPv6 address in brackets, as [::1]:514";
            return std::nullopt;
        }
        address.Host.assign(text.substr(0, colon));
        if (colon != std::string_view::npos) {
            portText = text.substr(colon + 1);
            if (portText.empty()) {
                problem = "the port is missing after ':'";
                return std::nullopt;
            }
        }
    }
    if (address.Host.empty()) {
        problem = "no host name";
        return std::nullopt;
    }
    for (const char c : address.Host)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
              c == ':' || c == '_')) {
            problem = "the host name has a character that no host name has";
            return std::nullopt;
        }
    if (!portText.empty()) {
        unsigned long port = 0;
        for (const char c : portText) {
            if (c < '0' || c > '9' || port > 65535) {
                problem = "the port is not a number from 1 to 65535";
                return std::nullopt;
            }
            port = port * 10 + static_cast<unsigned long>(c - '0');
        }
        if (port < 1 || port > 65535) {
            problem = "the port is not a number from 1 to 65535";
            return std::nullopt;
        }
        address.Port = static_cast<std::uint16_t>(port);
    }
    return address;
}

std::string CollectorEndpointText(const TCollectorAddress& address) {
    const bool v6 = address.Host.find(':') != std::string::npos;
    return (v6 ? "[" + address.Host + "]" : address.Host) + ":" + std::to_string(address.Port);
}

}  // namespace tamo
