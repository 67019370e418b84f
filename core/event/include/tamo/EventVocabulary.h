#pragma once
// The words of an event, written once for the window, the journal and the tools: each event code's
// name and the shape of its line in the window, each access kind's option name and window text. A new
// event code is one row of kEventKinds.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tamo/EventRecord.h"

namespace tamo {

// What the window's line of an event holds between the parentheses after "ON_EVENT_<name>".
enum class TEventLineShape {
    Process,    // ON_EVENT_<name>(subject:target), no context
    Target,     // subject/context:ON_EVENT_<name>(target)
    ClassName,  // subject/context:ON_EVENT_<name>(class name): an object creation, asked about
    Access,     // subject/context:ON_EVENT_<name>(access kind:target)
};

struct TEventKind {
    std::uint32_t Code;
    std::string_view Name;  // in the window's line, the journal and both tools' options
    TEventLineShape Shape;
};

inline constexpr TEventKind kEventKinds[] = {
    {ecQCheckProcess, "QCHECKPROCESS", TEventLineShape::Process},
    {ecExecute, "EXECUTE", TEventLineShape::Target},
    {ecCreateObject, "CREATEOBJECT", TEventLineShape::ClassName},
    {ecFile, "FILE", TEventLineShape::Access},
    {ecRegKey, "REGKEY", TEventLineShape::Access},
    {ecRegValue, "REGVALUE", TEventLineShape::Access},
};

struct TAccessName {
    std::uint32_t Kind;       // one bit of EventWord's bits 12-19
    std::string_view Option;  // as tamosend and tamojournal take it, in any letter case
    std::string_view Text;    // as the window and the journal show it
};

inline constexpr TAccessName kAccessNames[] = {
    {akReadOpen, "read", "Read/Open"},
    {akWriteCreate, "write", "Write/Create"},
    {akEnum, "enum", "Enum"},
    {akDelete, "delete", "Delete"},
};

// The row of an event code (EventWord's bits 0-11), or null for a code the window ignores.
const TEventKind* EventKindOf(std::uint32_t code);
// The code an event name stands for, in any letter case.
std::optional<std::uint32_t> EventCodeOfName(std::string_view name);
// The access-kind bit an option name stands for, in any letter case.
std::optional<std::uint32_t> AccessKindOfOption(std::string_view option);

// The names in table order, joined by ", ": "QCHECKPROCESS, EXECUTE, ..." and "read, write, ...";
// `lastJoin` goes before the last one instead.
std::string EventCodeNames(std::string_view lastJoin = ", ");
std::string AccessOptionNames(std::string_view lastJoin = ", ");

}  // namespace tamo
