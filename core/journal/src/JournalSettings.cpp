#include "tamo/JournalSettings.h"

#include "tamo/CollectorTls.h"

namespace tamo {
namespace {

std::string Describe(const TSettingValue& value) {
    switch (value.Kind) {
        case TSettingValue::TKind::Number: return std::to_string(value.Number);
        case TSettingValue::TKind::Text: return "\"" + value.Text + "\"";
        case TSettingValue::TKind::Other: break;
    }
    return "a value of an unusable type";
}

std::string Problem(const char* name, const TSettingValue& value, const std::string& why, const std::string& used) {
    return std::string("setting ") + kSettingsKey + "\\" + name + ": " + Describe(value) + " " + why + "; " + used;
}

// A number from a DWORD or from decimal text (spaces around it allowed).
std::optional<std::uint32_t> NumberOf(const TSettingValue& value) {
    if (value.Kind == TSettingValue::TKind::Number)
        return value.Number;
    if (value.Kind != TSettingValue::TKind::Text)
        return std::nullopt;
    const std::string& text = value.Text;
    std::size_t begin = text.find_first_not_of(' ');
    const std::size_t end = text.find_last_not_of(' ');
    if (begin == std::string::npos)
        return std::nullopt;
    std::uint64_t number = 0;
    for (std::size_t i = begin; i <= end; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        number = number * 10 + static_cast<std::uint64_t>(text[i] - '0');
        if (number > 0xFFFFFFFFu)
            return std::nullopt;
    }
    return static_cast<std::uint32_t>(number);
}

std::uint32_t Bounded(const TRawSettings& raw, const char* name, std::uint32_t min, std::uint32_t max,
                      std::uint32_t fallback, std::vector<std::string>& problems) {
    const auto found = raw.find(name);
    if (found == raw.end())
        return fallback;
    const std::optional<std::uint32_t> number = NumberOf(found->second);
    const std::string used = "using " + std::to_string(fallback);
    if (!number) {
        problems.push_back(Problem(name, found->second, "is not a number", used));
        return fallback;
    }
    if (*number < min || *number > max) {
        problems.push_back(Problem(name, found->second,
                                   "is out of the range " + std::to_string(min) + " to " + std::to_string(max), used));
        return fallback;
    }
    return *number;
}

}  // namespace

TJournalSettings ParseJournalSettings(const TRawSettings& raw, std::vector<std::string>& problems) {
    TJournalSettings settings;
    if (const auto found = raw.find(kSettingJournal); found != raw.end()) {
        const std::optional<std::uint32_t> number = NumberOf(found->second);
        if (number && *number <= 1)
            settings.Enabled = *number == 1;
        else
            problems.push_back(Problem(kSettingJournal, found->second, "is neither 0 nor 1", "the journal stays off"));
    }
    if (const auto found = raw.find(kSettingJournalFolder); found != raw.end()) {
        if (found->second.Kind != TSettingValue::TKind::Text)
            problems.push_back(
                Problem(kSettingJournalFolder, found->second, "is not a folder name", "using the default folder"));
        else
            settings.Folder = found->second.Text;
    }
    settings.Limits.FileBytes = std::uint64_t{Bounded(raw, kSettingJournalFileSizeKB, kMinFileSizeKB, kMaxFileSizeKB,
                                                      kDefaultFileSizeKB, problems)} *
                                1024;
    settings.Limits.FileCount =
        Bounded(raw, kSettingJournalFileCount, kMinFileCount, kMaxFileCount, kDefaultFileCount, problems);
    if (const auto found = raw.find(kSettingCollector); found != raw.end()) {
        if (found->second.Kind != TSettingValue::TKind::Text) {
            problems.push_back(
                Problem(kSettingCollector, found->second, "is not a host[:port] text", "nothing is forwarded"));
        } else if (!found->second.Text.empty()) {
            std::string why;
            settings.Collector = ParseCollectorAddress(found->second.Text, why);
            if (!settings.Collector)
                problems.push_back(
                    Problem(kSettingCollector, found->second, "is not usable: " + why, "nothing is forwarded"));
        }
    }
    if (const auto found = raw.find(kSettingCollectorCA); found != raw.end()) {
        if (found->second.Kind != TSettingValue::TKind::Text)
            problems.push_back(Problem(kSettingCollectorCA, found->second, "is not a file name",
                                       "the collector's certificate must chain to a trusted root"));
        else
            settings.CollectorCA = found->second.Text;
    }
    if (const auto found = raw.find(kSettingCollectorCertificate); found != raw.end()) {
        std::string why = "it is not a text";
        const std::optional<std::string> thumbprint =
            found->second.Kind == TSettingValue::TKind::Text ? ParseThumbprint(found->second.Text, why) : std::nullopt;
        if (thumbprint)
            settings.CollectorCertificate = *thumbprint;
        else if (found->second.Kind != TSettingValue::TKind::Text || !found->second.Text.empty())
            problems.push_back(Problem(kSettingCollectorCertificate, found->second, "is not a thumbprint: " + why,
                                       "no client certificate is offered"));
    }
    if (settings.Collector && !settings.Collector->Tls) {
        // Plain TCP stays plain TCP: these do not turn TLS on.
        const std::pair<const char*, const std::string*> tlsOnly[] = {
            {kSettingCollectorCA, &settings.CollectorCA},
            {kSettingCollectorCertificate, &settings.CollectorCertificate}};
        for (const auto& [name, value] : tlsOnly)
            if (!value->empty())
                problems.push_back(std::string("setting ") + kSettingsKey + "\\" + name +
                                   ": used with a tls:// collector only, and " + kSettingCollector +
                                   " is plain TCP; it is not used");
    }
    if (settings.Collector && !settings.Enabled) {
        problems.push_back(std::string("setting ") + kSettingsKey + "\\" + kSettingCollector +
                           ": forwarding sends what the journal keeps, and the journal is off; nothing is forwarded");
        settings.Collector.reset();
    }
    return settings;
}

std::string JournalSettingsText(const TJournalSettings& settings) {
    std::string text = std::string("journal: ") + (settings.Enabled ? "on" : "off") + "\n";
    text += "folder: " + settings.Folder + "\n";
    text += "file size limit: " + std::to_string(settings.Limits.FileBytes / 1024) + " KiB\n";
    text += "files kept: " + std::to_string(settings.Limits.FileCount) + "\n";
    if (!settings.Collector) {
        text += "collector: none\n";
        return text;
    }
    text += "collector: " + settings.Collector->Host + " port " + std::to_string(settings.Collector->Port) +
            (settings.Collector->Tls ? ", TLS" : "") + "\n";
    if (settings.Collector->Tls) {
        text += "collector CA: " +
                (settings.CollectorCA.empty() ? std::string("the user's and the machine's trusted roots")
                                              : settings.CollectorCA) +
                "\n";
        text += "client certificate: " +
                (settings.CollectorCertificate.empty() ? std::string("none") : settings.CollectorCertificate) + "\n";
    }
    return text;
}

}  // namespace tamo
