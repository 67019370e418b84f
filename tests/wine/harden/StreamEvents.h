#pragma once
// The events that harden_stream hands over, and how a test tells them apart again.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "tamo/EventRecord.h"

namespace harden {

inline std::string StreamSubject(const std::string& tag, int thread) {
    return tag + "-" + std::to_string(thread) + ".exe";
}

inline std::string StreamTarget(std::uint32_t seq) {
    return "C:\\stream\\" + std::to_string(seq) + ".dat";
}

inline tamo::TEventRecord StreamRecord(const std::string& tag, int thread, std::uint32_t seq) {
    return tamo::MakeEventRecord(tamo::ecFile | tamo::akReadOpen, StreamSubject(tag, thread), "ctx", StreamTarget(seq));
}

// The number in a target that StreamTarget made.
inline std::optional<std::uint32_t> StreamSeq(const std::string& target) {
    unsigned long seq = 0;
    char tail[8] = {};
    if (std::sscanf(target.c_str(), "C:\\stream\\%lu%7s", &seq, tail) != 2 || std::string(tail) != ".dat")
        return std::nullopt;
    return static_cast<std::uint32_t>(seq);
}

}  // namespace harden
