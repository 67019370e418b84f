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

}  // namespace tamo
