#pragma once
// Appending a line to a multi-line edit control, over the few edit-control requests it needs, so the
// same rule drives the real control and the in-memory model.
#include <string>
#include <string_view>

namespace tamo {

class IEditControl {
public:
    virtual ~IEditControl() = default;
    virtual int GetLineCount() = 0;             // EM_GETLINECOUNT: 1 for an empty control
    virtual int LineIndex(int line) = 0;        // EM_LINEINDEX: -1 past the last line
    virtual int LineLength(int charIndex) = 0;  // EM_LINELENGTH of the line holding charIndex
    virtual void SetSel(int start, int end) = 0;
    virtual void ReplaceSel(std::string_view text) = 0;  // without undo
};

// The memo's append: one new last line, CR LF after it, or before it when the text does not end with
// a line break; the selection collapsed at the insertion point and replaced.
void AppendMemoLine(IEditControl& edit, std::string_view line);

// A multi-line edit control held in memory: CR LF separates lines, no wrapping. Follows the control's
// answers for the requests above.
class TEditModel final : public IEditControl {
public:
    int GetLineCount() override;
    int LineIndex(int line) override;
    int LineLength(int charIndex) override;
    void SetSel(int start, int end) override;
    void ReplaceSel(std::string_view text) override;

    const std::string& Text() const { return text_; }
    void SetText(std::string text);
    int SelStart() const { return selStart_; }
    int SelEnd() const { return selEnd_; }

private:
    std::string text_;
    int selStart_ = 0;
    int selEnd_ = 0;
};

}  // namespace tamo
