#include "tamo/EditControl.h"

#include <algorithm>

namespace tamo {

void AppendMemoLine(IEditControl& edit, std::string_view line) {
    int count = edit.GetLineCount();
    if (edit.LineLength(edit.LineIndex(count - 1)) == 0)
        --count;  // an empty last line is where the new line goes

    int insertAt = edit.LineIndex(count);
    std::string text;
    if (insertAt >= 0) {
        text.reserve(line.size() + 2);
        text.append(line).append("\r\n");
    } else {
        // Text typed after the last line break: end it first.
        insertAt = edit.LineIndex(count - 1);
        if (insertAt < 0)
            return;
        const int length = edit.LineLength(insertAt);
        if (length == 0)
            return;
        insertAt += length;
        text.reserve(line.size() + 2);
        text.append("\r\n").append(line);
    }
    edit.SetSel(insertAt, insertAt);
    edit.ReplaceSel(text);
}

int TEditModel::GetLineCount() {
    int lines = 1;
    for (std::size_t pos = text_.find("\r\n"); pos != std::string::npos; pos = text_.find("\r\n", pos + 2)) ++lines;
    return lines;
}

int TEditModel::LineIndex(int line) {
    if (line < 0)
        line = 0;  // the control takes -1 as the caret's line; the model's callers never ask for it
    std::size_t start = 0;
    for (int i = 0; i < line; ++i) {
        const std::size_t pos = text_.find("\r\n", start);
        if (pos == std::string::npos)
            return -1;
        start = pos + 2;
    }
    return static_cast<int>(start);
}

int TEditModel::LineLength(int charIndex) {
    if (charIndex < 0 || static_cast<std::size_t>(charIndex) > text_.size())
        return 0;
    // The line holding charIndex starts after the last CR LF that ends at or before it.
    std::size_t start = 0;
    if (charIndex >= 2) {
        const std::size_t breakAt = text_.rfind("\r\n", static_cast<std::size_t>(charIndex) - 2);
        if (breakAt != std::string::npos)
            start = breakAt + 2;
    }
    std::size_t end = text_.find("\r\n", start);
    if (end == std::string::npos)
        end = text_.size();
    return static_cast<int>(end - start);
}

void TEditModel::SetSel(int start, int end) {
    const int size = static_cast<int>(text_.size());
    auto clamp = [size](int v) { return v < 0 ? size : std::min(v, size); };
    selStart_ = clamp(start);
    selEnd_ = clamp(end);
    if (selStart_ > selEnd_)
        std::swap(selStart_, selEnd_);
}

void TEditModel::ReplaceSel(std::string_view text) {
    text_.replace(static_cast<std::size_t>(selStart_), static_cast<std::size_t>(selEnd_ - selStart_), text);
    selStart_ += static_cast<int>(text.size());
    selEnd_ = selStart_;
}

void TEditModel::SetText(std::string text) {
    text_ = std::move(text);
    selStart_ = selEnd_ = 0;
}

}  // namespace tamo
