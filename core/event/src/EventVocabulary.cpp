#include "tamo/EventVocabulary.h"

#include "tamo/TextFormat.h"

namespace tamo {
namespace {

template <typename TRow, std::size_t N, typename TNameOf>
std::string JoinedNames(const TRow (&rows)[N], std::string_view lastJoin, TNameOf nameOf) {
    std::string joined;
    for (std::size_t i = 0; i < N; ++i) {
        if (i > 0)
            joined += i + 1 == N ? lastJoin : std::string_view(", ");
        joined += nameOf(rows[i]);
    }
    return joined;
}

}  // namespace

const TEventKind* EventKindOf(std::uint32_t code) {
    for (const TEventKind& kind : kEventKinds)
        if (kind.Code == code)
            return &kind;
    return nullptr;
}

std::optional<std::uint32_t> EventCodeOfName(std::string_view name) {
    for (const TEventKind& kind : kEventKinds)
        if (EqualsIgnoringCase(name, kind.Name))
            return kind.Code;
    return std::nullopt;
}

std::optional<std::uint32_t> AccessKindOfOption(std::string_view option) {
    for (const TAccessName& access : kAccessNames)
        if (EqualsIgnoringCase(option, access.Option))
            return access.Kind;
    return std::nullopt;
}

std::string EventCodeNames(std::string_view lastJoin) {
    return JoinedNames(kEventKinds, lastJoin, [](const TEventKind& kind) { return kind.Name; });
}

std::string AccessOptionNames(std::string_view lastJoin) {
    return JoinedNames(kAccessNames, lastJoin, [](const TAccessName& access) { return access.Option; });
}

}  // namespace tamo
