#pragma once
// The events that the flood senders report and the log line that each must leave: shared by the
// sender program and the tests that check the log.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "tamo/EventRecord.h"

namespace harden {

// Every code the window handles, with every access kind, and one it ignores (12).
struct TSoakKind {
    std::uint32_t word;
    const char* access;  // the line's access text, for the access events
};
constexpr TSoakKind kSoakKinds[] = {
    {tamo::ecExecute, ""},
    {tamo::ecFile | tamo::akReadOpen, "Read/Open"},
    {tamo::ecRegKey | tamo::akWriteCreate, "Write/Create"},
    {tamo::ecRegValue | tamo::akEnum, "Enum"},
    {tamo::ecQCheckProcess, ""},
    {tamo::ecFile | tamo::akDelete, "Delete"},
    {tamo::ecCreateObject, ""},
    {12, ""},
};
constexpr std::size_t kSoakKindCount = sizeof(kSoakKinds) / sizeof(kSoakKinds[0]);
// No class is registered under this identifier: the line names it as it came.
constexpr char kUnknownClass[] = "{5E2A3C10-0000-4000-8000-00000000ABCD}";

inline const TSoakKind& SoakKind(std::uint32_t seq) {
    return kSoakKinds[seq % kSoakKindCount];
}

inline std::string SoakSubject(const std::string& tag, std::uint32_t seq) {
    char text[64];
    std::snprintf(text, sizeof text, "%s-%07u.exe", tag.c_str(), static_cast<unsigned>(seq));
    return text;
}

inline std::string SoakTarget(std::uint32_t seq) {
    if ((SoakKind(seq).word & tamo::kEventCodeMask) == tamo::ecCreateObject)
        return kUnknownClass;
    return "C:\\soak\\file-" + std::to_string(seq) + ".dat";
}

inline tamo::TEventRecord SoakRecord(const std::string& tag, std::uint32_t seq) {
    return tamo::MakeEventRecord(SoakKind(seq).word, SoakSubject(tag, seq), "ctx", SoakTarget(seq));
}

// The line that the record must leave, or nothing for a code the window ignores.
inline std::optional<std::string> SoakLine(const std::string& tag, std::uint32_t seq) {
    const TSoakKind& kind = SoakKind(seq);
    const std::string subject = SoakSubject(tag, seq);
    const std::string target = SoakTarget(seq);
    switch (kind.word & tamo::kEventCodeMask) {
        case tamo::ecQCheckProcess: return "ON_EVENT_QCHECKPROCESS(" + subject + ":" + target + ")";
        case tamo::ecExecute: return subject + "/ctx:ON_EVENT_EXECUTE(" + target + ")";
        case tamo::ecCreateObject: return subject + "/ctx:ON_EVENT_CREATEOBJECT(" + target + ")";
        case tamo::ecFile: return subject + "/ctx:ON_EVENT_FILE(" + kind.access + ":" + target + ")";
        case tamo::ecRegKey: return subject + "/ctx:ON_EVENT_REGKEY(" + kind.access + ":" + target + ")";
        case tamo::ecRegValue: return subject + "/ctx:ON_EVENT_REGVALUE(" + kind.access + ":" + target + ")";
        default: return std::nullopt;
    }
}

}  // namespace harden
