#include "tamo/TextFormat.h"

namespace tamo {

std::string FormatText(std::string_view format, std::initializer_list<std::string_view> args) {
    std::size_t total = format.size();
    for (std::string_view arg : args) total += arg.size();
    std::string out;
    out.reserve(total);

    auto next = args.begin();
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's') {
            if (next != args.end())
                out.append(*next++);
            ++i;
        } else {
            out.push_back(format[i]);
        }
    }
    return out;
}

char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string LoweredAscii(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = LowerAscii(c);
    return lower;
}

}  // namespace tamo
