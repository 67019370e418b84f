#pragma once
// What the main window does with a notification: dispatch by event code, one log line per event, and
// the check on object creation with its prompt. Reaches the window system only through the three
// interfaces below.
#include <cstdint>
#include <string>
#include <string_view>

#include "tamo/EventRecord.h"
#include "tamo/Registry.h"

namespace tamo {

class ILogPane {
public:
    virtual ~ILogPane() = default;
    virtual void AppendLine(std::string_view line) = 0;  // one new last line
};

class IPrompter {
public:
    virtual ~IPrompter() = default;
    // A modal message box: the button chosen (kIdYes, kIdNo), or 0 when the box could not be shown.
    virtual int MessageBox(std::string_view text, std::string_view caption, std::uint32_t style) = 0;
};

constexpr std::uint32_t kMbYesNo = 0x4;
constexpr int kIdYes = 6;
constexpr int kIdNo = 7;

constexpr std::string_view kWatchedClassName = "Scripting.FileSystemObject";
// The watched object's own class identifier. A watched program can rewrite its registration (any user
// can, through HKEY_CURRENT_USER\Software\Classes), so for this identifier the registry is not asked.
constexpr std::string_view kWatchedClassId = "{0D43FE01-F093-11CF-8940-00A0C9054228}";
constexpr std::string_view kPromptCaption = "Warning";
constexpr std::string_view kPromptFormat =
    "%s tries to access the FileSystemObject scripting object - shall access be allowed?";

// The access kind of EventWord: one of four texts, or empty for any other value of bits 12-19.
std::string AccessKindText(std::uint32_t eventWord);

// The line the window logs for an event, `className` standing for the target of an object creation;
// empty for a code the window ignores.
std::string LogLineOf(const TEventView& event, std::string_view className);

// True for the watched object's class identifier in any letter case, as the registry would match it.
bool IsWatchedClassId(std::string_view target);

// The class name registered for a class identifier: the default value of CLSID\<id>\ProgID, else of
// CLSID\<id>, else the identifier itself. May raise ERegistryException.
std::string ProgIdOfClsid(IRegistryApi& registry, std::string_view clsid);
// The class name the window shows for an object creation's target: the watched object's own name for
// its identifier, else the registry's answer (ProgIdOfClsid). May raise ERegistryException.
std::string ShownClassName(IRegistryApi& registry, std::string_view clsid);

// Built for one notification on the window's behalf; holds nothing but its three references.
class TNotificationHandler {
public:
    TNotificationHandler(ILogPane& log, IRegistryApi& registry, IPrompter& prompter)
        : Log(log), Registry(registry), Prompter(prompter) {}

    // The reply: 0, or 1 when the user refused an object creation.
    std::int32_t HandleCopyData(const TCopyData& data);

    // One handler per event code that the window shows. An object creation is asked about; every
    // other event has its line only, formed from the event vocabulary's row.
    std::int32_t LogCheckProcess(const TEventView& event);
    std::int32_t LogExecute(const TEventView& event);
    std::int32_t LogCreateObject(const TEventView& event);
    std::int32_t LogFileAccess(const TEventView& event);
    std::int32_t LogRegKey(const TEventView& event);
    std::int32_t LogRegValue(const TEventView& event);

private:
    std::int32_t LogEvent(const TEventView& event);

    ILogPane& Log;
    IRegistryApi& Registry;
    IPrompter& Prompter;
};

}  // namespace tamo
