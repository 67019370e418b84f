#include "tamo/Json.h"

#include <cstdlib>

namespace tamo {
namespace {

// The length of the UTF-8 sequence at `text[at]`, or 0 when it is not a valid one (overlong forms,
// surrogates and code points past U+10FFFF included).
std::size_t Utf8SequenceLength(std::string_view text, std::size_t at, std::uint32_t& codePoint) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    std::uint32_t min = 0;
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, min = 0x80, codePoint = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, min = 0x800, codePoint = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, min = 0x10000, codePoint = lead & 0x07;
    } else {
        return 0;
    }
    if (text.size() - at < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return 0;
        codePoint = (codePoint << 6) | (byte(i) & 0x3F);
    }
    if (codePoint < min || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
        return 0;
    return length;
}

// Four hexadecimal digits at text[at], `at` past them.
bool Hex4(std::string_view text, std::size_t& at, std::uint32_t& value) {
    if (text.size() - at < 4)
        return false;
    value = 0;
    for (int i = 0; i < 4; ++i) {
        const char c = text[at++];
        value <<= 4;
        if (c >= '0' && c <= '9')
            value |= c - '0';
        else if (c >= 'a' && c <= 'f')
            value |= c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            value |= c - 'A' + 10;
        else
            return false;
    }
    return true;
}

bool TakeChar(std::string_view text, std::size_t& at, char c) {
    if (at >= text.size() || text[at] != c)
        return false;
    ++at;
    return true;
}

bool TakeDigits(std::string_view text, std::size_t& at) {
    const std::size_t start = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    return at > start;
}

class TJsonReader {
public:
    explicit TJsonReader(std::string_view text) : text_(text) {}

    std::optional<TJsonValue> Document() {
        TJsonValue value;
        SkipSpace();
        if (!Value(value, 0))
            return std::nullopt;
        SkipSpace();
        if (at_ != text_.size())
            return std::nullopt;
        return value;
    }

private:
    static constexpr int kMaxDepth = 64;  // outside input must not exhaust the stack

    bool Value(TJsonValue& out, int depth) {
        if (at_ >= text_.size() || depth > kMaxDepth)
            return false;
        switch (text_[at_]) {
            case '{': return Object(out, depth);
            case '[': return Array(out, depth);
            case '"': out.Kind = TJsonValue::TKind::String; return String(out.Text);
            case 't': out.Kind = TJsonValue::TKind::Bool, out.Bool = true; return Word("true");
            case 'f': out.Kind = TJsonValue::TKind::Bool; return Word("false");
            case 'n': out.Kind = TJsonValue::TKind::Null; return Word("null");
            default: return Number(out);
        }
    }

    bool Object(TJsonValue& out, int depth) {
        out.Kind = TJsonValue::TKind::Object;
        ++at_;
        SkipSpace();
        if (Take('}'))
            return true;
        for (;;) {
            SkipSpace();
            std::string key;
            if (!Peek('"') || !String(key))
                return false;
            if (out.Find(key))
                return false;
            SkipSpace();
            if (!Take(':'))
                return false;
            SkipSpace();
            TJsonValue member;
            if (!Value(member, depth + 1))
                return false;
            out.Members.emplace_back(std::move(key), std::move(member));
            SkipSpace();
            if (Take('}'))
                return true;
            if (!Take(','))
                return false;
        }
    }

    bool Array(TJsonValue& out, int depth) {
        out.Kind = TJsonValue::TKind::Array;
        ++at_;
        SkipSpace();
        if (Take(']'))
            return true;
        for (;;) {
            SkipSpace();
            TJsonValue item;
            if (!Value(item, depth + 1))
                return false;
            out.Items.push_back(std::move(item));
            SkipSpace();
            if (Take(']'))
                return true;
            if (!Take(','))
                return false;
        }
    }

    bool String(std::string& out) {
        std::string_view content;
        return ScanJsonString(text_, at_, content) && UnescapeJson(content, out);
    }

    bool Number(TJsonValue& out) {
        const std::size_t start = at_;
        if (!ScanJsonNumber(text_, at_))
            return false;
        out.Kind = TJsonValue::TKind::Number;
        out.Text.assign(text_.substr(start, at_ - start));
        out.Number = std::strtod(out.Text.c_str(), nullptr);
        return true;
    }

    bool Word(std::string_view word) {
        if (text_.substr(at_, word.size()) != word)
            return false;
        at_ += word.size();
        return true;
    }

    bool Peek(char c) const { return at_ < text_.size() && text_[at_] == c; }
    bool Take(char c) {
        if (!Peek(c))
            return false;
        ++at_;
        return true;
    }
    void SkipSpace() {
        while (at_ < text_.size() &&
               (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
            ++at_;
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

}  // namespace

bool ScanJsonString(std::string_view text, std::size_t& at, std::string_view& content) {
    const std::size_t start = ++at;  // past the opening quote
    while (at < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        if (c == '"') {
            content = text.substr(start, at - start);
            ++at;
            return true;
        }
        if (c < 0x20)
            return false;
        if (c != '\\') {
            std::uint32_t codePoint = 0;
            const std::size_t length = c < 0x80 ? 1 : Utf8SequenceLength(text, at, codePoint);
            if (length == 0)
                return false;
            at += length;
            continue;
        }
        if (++at >= text.size())
            return false;
        const char escape = text[at++];
        if (JsonEscapedChar(escape))
            continue;
        std::uint32_t unit = 0;
        if (escape != 'u' || !Hex4(text, at, unit))
            return false;
        if (unit >= 0xDC00 && unit <= 0xDFFF)
            return false;  // a low surrogate alone
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            std::uint32_t low = 0;
            if (!TakeChar(text, at, '\\') || !TakeChar(text, at, 'u') || !Hex4(text, at, low) || low < 0xDC00 ||
                low > 0xDFFF)
                return false;
        }
    }
    return false;
}

bool ScanJsonNumber(std::string_view text, std::size_t& at) {
    TakeChar(text, at, '-');
    if (!TakeChar(text, at, '0') && !TakeDigits(text, at))
        return false;
    if (TakeChar(text, at, '.') && !TakeDigits(text, at))
        return false;
    if (TakeChar(text, at, 'e') || TakeChar(text, at, 'E')) {
        if (!TakeChar(text, at, '+'))
            TakeChar(text, at, '-');
        if (!TakeDigits(text, at))
            return false;
    }
    return true;
}

bool UnescapeJson(std::string_view escaped, std::string& text) {
    text.clear();
    std::size_t i = 0;
    while (i < escaped.size()) {
        const std::size_t slash = escaped.find('\\', i);
        if (slash == std::string_view::npos) {
            text.append(escaped.substr(i));
            break;
        }
        text.append(escaped.substr(i, slash - i));
        if (slash + 1 >= escaped.size())
            return false;
        const char c = escaped[slash + 1];
        i = slash + 2;
        if (const std::optional<char> simple = JsonEscapedChar(c)) {
            text += *simple;
            continue;
        }
        std::uint32_t cp = 0;
        if (c != 'u' || !Hex4(escaped, i, cp))
            return false;
        if (cp >= 0xD800 && cp < 0xDC00) {
            std::size_t at = i;
            std::uint32_t low = 0;
            if (TakeChar(escaped, at, '\\') && TakeChar(escaped, at, 'u') && Hex4(escaped, at, low) && low >= 0xDC00 &&
                low < 0xE000) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                i = at;
            } else {
                cp = 0xFFFD;
            }
        } else if (cp >= 0xDC00 && cp < 0xE000) {
            cp = 0xFFFD;
        }
        AppendUtf8(text, cp);
    }
    return true;
}

std::optional<char> JsonEscapedChar(char letter) {
    switch (letter) {
        case '"': return '"';
        case '\\': return '\\';
        case '/': return '/';
        case 'b': return '\b';
        case 'f': return '\f';
        case 'n': return '\n';
        case 'r': return '\r';
        case 't': return '\t';
        default: return std::nullopt;
    }
}

void AppendUtf8(std::string& out, std::uint32_t codePoint) {
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (codePoint >> 18));
        out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

bool IsValidUtf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        std::uint32_t codePoint = 0;
        const std::size_t length = Utf8SequenceLength(text, at, codePoint);
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}

std::string JsonString(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (std::size_t at = 0; at < text.size();) {
        std::uint32_t codePoint = 0;
        const std::size_t length = Utf8SequenceLength(text, at, codePoint);
        if (length == 0) {
            out += "\xEF\xBF\xBD";  // U+FFFD for a byte that starts no valid sequence
            ++at;
            continue;
        }
        switch (codePoint) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case 0x2028: out += "\\u2028"; break;
            case 0x2029: out += "\\u2029"; break;
            default:
                if (codePoint < 0x20 || codePoint == 0x7F) {
                    out += "\\u00";
                    out += kHex[codePoint >> 4];
                    out += kHex[codePoint & 0xF];
                } else {
                    out.append(text.substr(at, length));
                }
        }
        at += length;
    }
    out += '"';
    return out;
}

const TJsonValue* TJsonValue::Find(std::string_view key) const {
    for (const auto& member : Members)
        if (member.first == key)
            return &member.second;
    return nullptr;
}

std::optional<TJsonValue> ParseJson(std::string_view text) {
    return TJsonReader(text).Document();
}

}  // namespace tamo
