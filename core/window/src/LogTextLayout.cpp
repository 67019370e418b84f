#include "tamo/LogTextLayout.h"

#include <algorithm>

namespace tamo {

TWrapLayout::TWrapLayout() {
    widths_.fill(1);
}

void TWrapLayout::SetMetrics(const ITextMeasurer& measurer) {
    for (int c = 0; c < 256; ++c)
        widths_[static_cast<std::size_t>(c)] = std::max(0, measurer.CharWidth(static_cast<unsigned char>(c)));
    lineHeight_ = std::max(1, measurer.LineHeight());
    // Tab stops every eight average characters, as the edit control's 32 dialog units are.
    tabStop_ = std::max(1, 8 * widths_['x']);
}

int TWrapLayout::Advance(unsigned char c, int x) const {
    if (c == '\t')
        return tabStop_ - x % tabStop_;
    return widths_[c];
}

void TWrapLayout::Wrap(std::string_view line, std::vector<std::size_t>& rowStarts) const {
    rowStarts.clear();
    rowStarts.push_back(0);
    std::size_t rowStart = 0;
    std::size_t breakAfterBlank = 0;  // where the row would break at its last blank run; 0 for none
    int x = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(line[i]);
        const bool blank = c == ' ' || c == '\t';
        const int advance = Advance(c, x);
        if (!blank && x + advance > width_ && i > rowStart) {
            const std::size_t breakAt = breakAfterBlank > rowStart ? breakAfterBlank : i;
            rowStarts.push_back(breakAt);
            rowStart = breakAt;
            breakAfterBlank = 0;
            x = 0;
            for (std::size_t j = breakAt; j < i; ++j) x += Advance(static_cast<unsigned char>(line[j]), x);
            --i;  // this character again, on the new row
            continue;
        }
        x += advance;
        if (blank)
            breakAfterBlank = i + 1;
    }
}

int TWrapLayout::XOf(std::string_view row, std::size_t count) const {
    int x = 0;
    count = std::min(count, row.size());
    for (std::size_t i = 0; i < count; ++i) x += Advance(static_cast<unsigned char>(row[i]), x);
    return x;
}

std::size_t TWrapLayout::HitTest(std::string_view row, int x) const {
    int left = 0;
    for (std::size_t i = 0; i < row.size(); ++i) {
        const int advance = Advance(static_cast<unsigned char>(row[i]), left);
        if (x < left + (advance + 1) / 2)
            return i;
        left += advance;
    }
    return row.size();
}

}  // namespace tamo
