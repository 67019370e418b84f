#pragma once
// Word wrap of one CR LF line at a width in pixels, over the widths of single-byte characters. The
// pane's font has no kerning for these calls, so a row's width is the sum of its characters' widths.
#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

namespace tamo {

class ITextMeasurer {
public:
    virtual ~ITextMeasurer() = default;
    virtual int CharWidth(unsigned char c) const = 0;
    virtual int LineHeight() const = 0;
};

class TWrapLayout {
public:
    TWrapLayout();
    void SetMetrics(const ITextMeasurer& measurer);
    // The width rows are wrapped at; at least one character goes on every row whatever it is.
    void SetWidth(int width) { width_ = width; }
    int Width() const { return width_; }
    int LineHeight() const { return lineHeight_; }

    // The offsets in line at which its rows start: 0 first, then one per soft break. A row breaks
    // after the last blank that fits, or inside a word longer than the row; blanks at a break stay at
    // the end of the upper row, even past the width.
    void Wrap(std::string_view line, std::vector<std::size_t>& rowStarts) const;

    // Advance of c drawn at x on its row: tabs reach the next stop.
    int Advance(unsigned char c, int x) const;
    // Pixel offset of row[count] from the row's start.
    int XOf(std::string_view row, std::size_t count) const;
    // The offset in row nearest to x: a click on the right half of a character goes behind it.
    std::size_t HitTest(std::string_view row, int x) const;

private:
    std::array<int, 256> widths_;
    int lineHeight_ = 1;
    int tabStop_ = 8;
    int width_ = 1;
};

}  // namespace tamo
