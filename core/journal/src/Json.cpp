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

    bool Hex4(std::uint32_t& value) {
        if (text_.size() - at_ < 4)
            return false;
        value = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text_[at_++];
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

    bool String(std::string& out) {
        ++at_;  // the opening quote
        while (at_ < text_.size()) {
            const unsigned char c = static_cast<unsigned char>(text_[at_]);
            if (c == '"') {
                ++at_;
                return true;
            }
            if (c < 0x20)
                return false;
            if (c != '\\') {
                std::uint32_t codePoint = 0;
                const std::size_t length = Utf8SequenceLength(text_, at_, codePoint);
                if (length == 0)
                    return false;
                out.append(text_.substr(at_, length));
                at_ += length;
                continue;
            }
            if (++at_ >= text_.size())
                return false;
            const char escape = text_[at_++];
            if (const std::optional<char> escaped = JsonEscapedChar(escape)) {
                out += *escaped;
                continue;
            }
            std::uint32_t unit = 0;
            if (escape != 'u' || !Hex4(unit))
                return false;
            if (unit >= 0xDC00 && unit <= 0xDFFF)
                return false;  // a low surrogate alone
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                std::uint32_t low = 0;
                if (!Take('\\') || !Take('u') || !Hex4(low) || low < 0xDC00 || low > 0xDFFF)
                    return false;
                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            }
            AppendUtf8(out, unit);
        }
        return false;
    }

    bool Number(TJsonValue& out) {
        const std::size_t start = at_;
        Take('-');
        if (Take('0')) {
        } else if (!Digits()) {
            return false;
        }
        if (Take('.') && !Digits())
            return false;
        if (Take('e') || Take('E')) {
            if (!Take('+'))
                Take('-');
            if (!Digits())
                return false;
        }
        out.Kind = TJsonValue::TKind::Number;
        out.Text.assign(text_.substr(start, at_ - start));
        out.Number = std::strtod(out.Text.c_str(), nullptr);
        return true;
    }

    bool Digits() {
        const std::size_t start = at_;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
        return at_ > start;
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
