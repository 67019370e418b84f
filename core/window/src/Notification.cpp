#include "tamo/Notification.h"

#include <array>

#include "tamo/TextFormat.h"

namespace tamo {
namespace {

using THandler = std::int32_t (TNotificationHandler::*)(const TEventView&);

// One entry per event code 0 to 15; the codes without a handler are ignored.
constexpr std::array<THandler, 16> kHandlers = {
    nullptr,                                 // 0
    &TNotificationHandler::LogCheckProcess,  // 1
    nullptr,
    nullptr,
    nullptr,
    nullptr,  // 2-5
    nullptr,
    nullptr,
    nullptr,
    nullptr,                                 // 6-9
    &TNotificationHandler::LogExecute,       // 10
    &TNotificationHandler::LogCreateObject,  // 11
    nullptr,                                 // 12
    &TNotificationHandler::LogFileAccess,    // 13
    &TNotificationHandler::LogRegKey,        // 14
    &TNotificationHandler::LogRegValue,      // 15
};

std::string AccessLine(std::string_view format, const TEventView& event) {
    const std::string access = AccessKindText(event.EventWord);
    return FormatText(format, {event.Subject, event.Context, access, event.Target});
}

std::string DefaultValueOf(TRegistry& registry, std::string_view path, bool& opened) {
    opened = registry.OpenKey(path);
    return opened ? registry.ReadString("") : std::string();
}

}  // namespace

std::string AccessKindText(std::uint32_t eventWord) {
    switch (eventWord & kAccessKindMask) {
        case akReadOpen: return "Read/Open";
        case akWriteCreate: return "Write/Create";
        case akEnum: return "Enum";
        case akDelete: return "Delete";
        default: return {};
    }
}

bool IsWatchedClassId(std::string_view target) {
    if (target.size() != kWatchedClassId.size())
        return false;
    for (std::size_t i = 0; i < target.size(); ++i) {
        const char c = target[i];
        const char upper = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        if (upper != kWatchedClassId[i])
            return false;
    }
    return true;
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
    switch (event.EventWord & kEventCodeMask) {
        case ecQCheckProcess: return FormatText("ON_EVENT_QCHECKPROCESS(%s:%s)", {event.Subject, event.Target});
        case ecExecute: return FormatText("%s/%s:ON_EVENT_EXECUTE(%s)", {event.Subject, event.Context, event.Target});
        case ecCreateObject:
            return FormatText("%s/%s:ON_EVENT_CREATEOBJECT(%s)", {event.Subject, event.Context, className});
        case ecFile: return AccessLine("%s/%s:ON_EVENT_FILE(%s:%s)", event);
        case ecRegKey: return AccessLine("%s/%s:ON_EVENT_REGKEY(%s:%s)", event);
        case ecRegValue: return AccessLine("%s/%s:ON_EVENT_REGVALUE(%s:%s)", event);
        default: return {};
    }
}

std::int32_t TNotificationHandler::LogCheckProcess(const TEventView& event) {
    Log.AppendLine(LogLineOf(event, {}));
    return kReplyNoObjection;
}

std::int32_t TNotificationHandler::LogExecute(const TEventView& event) {
    Log.AppendLine(LogLineOf(event, {}));
    return kReplyNoObjection;
}

std::int32_t TNotificationHandler::LogCreateObject(const TEventView& event) {
    // The watched object's own identifier is logged by its name and asked about whatever its
    // registration says now: that registration is data the watched program can write.
    const bool watchedId = IsWatchedClassId(event.Target);

    // The line is in the log before anything is asked; the comparison uses a lookup of its own.
    const std::string loggedName = watchedId ? std::string(kWatchedClassName) : ProgIdOfClsid(Registry, event.Target);
    Log.AppendLine(LogLineOf(event, loggedName));

    if (!watchedId && ProgIdOfClsid(Registry, event.Target) != kWatchedClassName)
        return kReplyNoObjection;
    // Only Yes lets the object be made: a question that ends any other way (No, Escape, the box's
    // close button, a box that did not show, the program closing under it) was not allowed by anyone.
    const int answer = Prompter.MessageBox(FormatText(kPromptFormat, {event.Subject}), kPromptCaption, kMbYesNo);
    return answer == kIdYes ? kReplyNoObjection : kReplyRefused;
}

std::int32_t TNotificationHandler::LogFileAccess(const TEventView& event) {
    return LogAccess(event);
}

std::int32_t TNotificationHandler::LogRegKey(const TEventView& event) {
    return LogAccess(event);
}

std::int32_t TNotificationHandler::LogRegValue(const TEventView& event) {
    return LogAccess(event);
}

std::int32_t TNotificationHandler::LogAccess(const TEventView& event) {
    Log.AppendLine(LogLineOf(event, {}));
    return kReplyNoObjection;
}

}  // namespace tamo
