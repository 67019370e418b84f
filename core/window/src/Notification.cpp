#include "tamo/Notification.h"

#include <array>

#include "tamo/EventVocabulary.h"
#include "tamo/TextFormat.h"

namespace tamo {
namespace {

using THandler = std::int32_t (TNotificationHandler::*)(const TEventView&);

// The handlers by event code; the codes without one are ignored.
struct THandlerRow {
    std::uint32_t Code;
    THandler Handler;
};
constexpr THandlerRow kHandlerRows[] = {
    {ecQCheckProcess, &TNotificationHandler::LogCheckProcess},
    {ecExecute, &TNotificationHandler::LogExecute},
    {ecCreateObject, &TNotificationHandler::LogCreateObject},
    {ecFile, &TNotificationHandler::LogFileAccess},
    {ecRegKey, &TNotificationHandler::LogRegKey},
    {ecRegValue, &TNotificationHandler::LogRegValue},
};

// One entry per event code 0 to 15.
constexpr std::array<THandler, 16> HandlerTable() {
    std::array<THandler, 16> handlers{};
    for (const THandlerRow& row : kHandlerRows) handlers[row.Code] = row.Handler;
    return handlers;
}

constexpr std::array<THandler, 16> kHandlers = HandlerTable();

// Every event that the vocabulary gives a window line has its handler, and no other has one. Told by
// the codes alone: a member pointer's comparison is no constant expression where the sanitizers
// instrument it.
constexpr bool HandlersMatchVocabulary() {
    std::size_t shown = 0;
    for (const TEventKind& kind : kEventKinds) {
        bool handled = false;
        for (const THandlerRow& row : kHandlerRows) handled = handled || row.Code == kind.Code;
        if (!handled || kind.Code >= kHandlers.size())
            return false;
        ++shown;
    }
    for (std::size_t i = 0; i < std::size(kHandlerRows); ++i)
        for (std::size_t j = i + 1; j < std::size(kHandlerRows); ++j)
            if (kHandlerRows[i].Code == kHandlerRows[j].Code)
                return false;
    return shown == std::size(kHandlerRows);
}
static_assert(HandlersMatchVocabulary(), "a window handler without its vocabulary row, or a row without one");

std::string DefaultValueOf(TRegistry& registry, std::string_view path, bool& opened) {
    opened = registry.OpenKey(path);
    return opened ? registry.ReadString("") : std::string();
}

}  // namespace

std::string AccessKindText(std::uint32_t eventWord) {
    for (const TAccessName& access : kAccessNames)
        if ((eventWord & kAccessKindMask) == access.Kind)
            return std::string(access.Text);
    return {};
}

bool IsWatchedClassId(std::string_view target) {
    return EqualsIgnoringCase(target, kWatchedClassId);
}

std::string ProgIdOfClsid(IRegistryApi& api, std::string_view clsid) {
    TRegistry registry(api);
    registry.SetRootKey(kHkeyClassesRoot);

    const std::string classKey = "\\CLSID\\" + std::string(clsid);
    bool opened = false;
    std::string name = DefaultValueOf(registry, classKey + "\\ProgID", opened);
    if (!opened)
        name = DefaultValueOf(registry, classKey, opened);  // only when the ProgID key did not open
    if (name.empty())
        name = std::string(clsid);
    return name;
}

std::string ShownClassName(IRegistryApi& registry, std::string_view clsid) {
    return IsWatchedClassId(clsid) ? std::string(kWatchedClassName) : ProgIdOfClsid(registry, clsid);
}

std::int32_t TNotificationHandler::HandleCopyData(const TCopyData& data) {
    if (data.dwData != 0)
        return kReplyNoObjection;
    const auto event = DecodeEventRecord(data.lpData, data.cbData);
    if (!event)
        return kReplyNoObjection;
    const std::uint32_t code = event->EventWord & kEventCodeMask;
    if (code >= kHandlers.size() || kHandlers[code] == nullptr)
        return kReplyNoObjection;
    return (this->*kHandlers[code])(*event);
}

std::string LogLineOf(const TEventView& event, std::string_view className) {
    const TEventKind* kind = EventKindOf(event.EventWord & kEventCodeMask);
    if (kind == nullptr)
        return {};
    switch (kind->Shape) {
        case TEventLineShape::Process:
            return FormatText("ON_EVENT_%s(%s:%s)", {kind->Name, event.Subject, event.Target});
        case TEventLineShape::Target:
            return FormatText("%s/%s:ON_EVENT_%s(%s)", {event.Subject, event.Context, kind->Name, event.Target});
        case TEventLineShape::ClassName:
            return FormatText("%s/%s:ON_EVENT_%s(%s)", {event.Subject, event.Context, kind->Name, className});
        case TEventLineShape::Access:
            return FormatText("%s/%s:ON_EVENT_%s(%s:%s)", {event.Subject, event.Context, kind->Name,
                                                           AccessKindText(event.EventWord), event.Target});
    }
    return {};
}

std::int32_t TNotificationHandler::LogEvent(const TEventView& event) {
    Log.AppendLine(LogLineOf(event, {}));
    return kReplyNoObjection;
}

std::int32_t TNotificationHandler::LogCheckProcess(const TEventView& event) {
    return LogEvent(event);
}

std::int32_t TNotificationHandler::LogExecute(const TEventView& event) {
    return LogEvent(event);
}

std::int32_t TNotificationHandler::LogFileAccess(const TEventView& event) {
    return LogEvent(event);
}

std::int32_t TNotificationHandler::LogRegKey(const TEventView& event) {
    return LogEvent(event);
}

std::int32_t TNotificationHandler::LogRegValue(const TEventView& event) {
    return LogEvent(event);
}

std::int32_t TNotificationHandler::LogCreateObject(const TEventView& event) {
    // The watched object's own identifier is logged by its name and asked about whatever its
    // registration says now: that registration is data the watched program can write.
    const bool watchedId = IsWatchedClassId(event.Target);

    // The line is in the log before anything is asked; the comparison uses a lookup of its own.
    Log.AppendLine(LogLineOf(event, ShownClassName(Registry, event.Target)));

    if (!watchedId && ProgIdOfClsid(Registry, event.Target) != kWatchedClassName)
        return kReplyNoObjection;
    // Only Yes lets the object be made: a question that ends any other way (No, Escape, the box's
    // close button, a box that did not show, the program closing under it) was not allowed by anyone.
    const int answer = Prompter.MessageBox(FormatText(kPromptFormat, {event.Subject}), kPromptCaption, kMbYesNo);
    return answer == kIdYes ? kReplyNoObjection : kReplyRefused;
}

}  // namespace tamo
