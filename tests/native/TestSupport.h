#pragma once
#include <cstring>
#include <string>
#include <vector>

#include "tamo/EditControl.h"
#include "tamo/EventRecord.h"
#include "tamo/Notification.h"

namespace tamo::testing {

// The log pane as the memo keeps it: the real append rule over the edit-control model.
class TModelLog final : public ILogPane {
public:
    void AppendLine(std::string_view line) override {
        AppendMemoLine(Edit, line);
        ++Appends;
    }
    TEditModel Edit;
    int Appends = 0;
};

// Answers every prompt with a scripted button and records what was asked.
class TScriptedPrompter final : public IPrompter {
public:
    explicit TScriptedPrompter(int answer = kIdYes) : Answer(answer) {}
    int MessageBox(std::string_view text, std::string_view caption, std::uint32_t style) override {
        Texts.emplace_back(text);
        Captions.emplace_back(caption);
        Styles.push_back(style);
        return Answer;
    }
    int Answer;
    std::vector<std::string> Texts;
    std::vector<std::string> Captions;
    std::vector<std::uint32_t> Styles;
};

inline std::vector<char> RecordBytes(std::uint32_t word, std::string_view subject = "S", std::string_view context = "C",
                                     std::string_view target = "T") {
    const TEventRecord record = MakeEventRecord(word, subject, context, target);
    std::vector<char> bytes(sizeof record);
    std::memcpy(bytes.data(), &record, sizeof record);
    return bytes;
}

}  // namespace tamo::testing
