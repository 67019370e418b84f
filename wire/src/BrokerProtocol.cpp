#include "tamo/wire/BrokerProtocol.h"

namespace tamo {

void EncodeBrokerReply(const TBrokerReply& reply, unsigned char (&bytes)[kBrokerReplySize]) {
    const std::uint32_t reply32 = static_cast<std::uint32_t>(reply.reply);
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<unsigned char>(reply.status >> (8 * i));
        bytes[4 + i] = static_cast<unsigned char>(reply32 >> (8 * i));
    }
}

TBrokerReply DecodeBrokerReply(const unsigned char (&bytes)[kBrokerReplySize]) {
    std::uint32_t status = 0;
    std::uint32_t reply32 = 0;
    for (int i = 0; i < 4; ++i) {
        status |= std::uint32_t{bytes[i]} << (8 * i);
        reply32 |= std::uint32_t{bytes[4 + i]} << (8 * i);
    }
    return {status, static_cast<std::int32_t>(reply32)};
}

}  // namespace tamo
