#pragma once
// JSON text for the journal: writing strings with every escape JSON needs, and a strict reader for
// the journal's own lines (the forwarder takes the event's fields back out of them; tests check them).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tamo {

// `text` as a JSON string with its quotes. Text that is not valid UTF-8 has each bad byte replaced by
// U+FFFD, so a line always parses; controls are escaped (\n, \t, ..., else \u00XX), and so are
// U+2028 and U+2029, which some JavaScript readers take for line ends.
std::string JsonString(std::string_view text);

bool IsValidUtf8(std::string_view text);
// The character that a JSON escape of one letter (\", \\, \/, \b, \f, \n, \r, \t) stands for; none for
// any other letter.
std::optional<char> JsonEscapedChar(char letter);
// Appends `codePoint`, one below U+110000 and no surrogate, as UTF-8.
void AppendUtf8(std::string& out, std::uint32_t codePoint);

// At text[at] == '"': one JSON string by RFC 8259's rules (valid UTF-8, no raw control character,
// every escape whole, a \u surrogate only in its pair); its content between the quotes, escapes kept,
// and `at` past the closing quote. False, `at` anywhere, when it is no such string.
bool ScanJsonString(std::string_view text, std::size_t& at, std::string_view& content);
// At text[at]: one JSON number (-?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?), `at` past it.
bool ScanJsonNumber(std::string_view text, std::size_t& at);
// The text of a JSON string's content (as ScanJsonString gives it), escapes resolved; false for a bad
// escape. A lone half of a surrogate pair, which ScanJsonString refuses, stands for U+FFFD here.
bool UnescapeJson(std::string_view escaped, std::string& text);

struct TJsonValue {
    enum class TKind { Null, Bool, Number, String, Array, Object };
    TKind Kind = TKind::Null;
    bool Bool = false;
    double Number = 0;
    std::string Text;  // a string's value, or a number as written
    std::vector<TJsonValue> Items;
    std::vector<std::pair<std::string, TJsonValue>> Members;  // in the order written

    // The member named `key` of an object, or null.
    const TJsonValue* Find(std::string_view key) const;
    bool IsString() const { return Kind == TKind::String; }
    bool IsNumber() const { return Kind == TKind::Number; }
    bool IsNull() const { return Kind == TKind::Null; }
};

// The whole of `text` as one JSON value (RFC 8259: no trailing commas, no comments, strings of valid
// UTF-8 only, a duplicated member name refused); nothing when it is not exactly that.
std::optional<TJsonValue> ParseJson(std::string_view text);

}  // namespace tamo
