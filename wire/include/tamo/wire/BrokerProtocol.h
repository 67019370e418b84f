#pragma once
// What TAMO1.DLL's broker and its clients say to each other over the pipe (docs/broker.md).
//
// The pipe is message-mode and local to one user's session. A client writes one message of exactly
// 591 bytes, a TEventRecord; the broker answers each with one message of 8 bytes: uint32 status,
// int32 reply, both little-endian.
#include <windows.h>

#include <cstdint>

namespace tamo {

enum TBrokerStatus : std::uint32_t {
    bsDelivered = 0,     // reply is the window's answer
    bsReportingOff = 1,  // not delivered, reply 0
    bsMalformed = 2,     // the frame was not a whole record; the broker then disconnects
    bsShuttingDown = 3,  // not delivered: the monitor is being uninstalled
    bsCloseRefused = 4,  // a close request from a program that the monitor watches (tamo1/MonitorClose.h)
};

struct TBrokerReply {
    std::uint32_t status;
    std::int32_t reply;
};

constexpr DWORD kBrokerReplySize = 8;
// Connections the broker serves at once for one client process; a further one is let go at once,
// unread. No process can take the pipe from the others: instances are made as clients come, up to
// kBrokerMaxConnections in all (a bound on the broker's threads, not on any one client).
constexpr DWORD kBrokerMaxClientsPerProcess = 8;
constexpr DWORD kBrokerMaxConnections = 512;

// The reply as it travels: little-endian, 8 bytes.
void EncodeBrokerReply(const TBrokerReply& reply, unsigned char (&bytes)[kBrokerReplySize]);
TBrokerReply DecodeBrokerReply(const unsigned char (&bytes)[kBrokerReplySize]);

}  // namespace tamo
