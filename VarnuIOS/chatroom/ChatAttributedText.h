#pragma once
// chatAttributedText: a member's message text read as inline Markdown (emphasis, strong, code,
// strike-through, links), whitespace and line breaks kept, as runs of styled text. Markers that
// open nothing stay as written. Links are shown with their target beside the label, and only http
// and https targets count as links at all: a label can never hide where it leads. Pure; any
// thread.
#include <string>
#include <string_view>
#include <vector>

namespace varnu {

struct ChatTextRun {
    std::string text;
    bool strong = false;
    bool emphasis = false;
    bool code = false;
    bool strikethrough = false;
    std::string link;  // an http(s) address, or empty
    bool operator==(const ChatTextRun&) const = default;
};

struct ChatAttributedText {
    std::vector<ChatTextRun> runs;
    // The text a reader sees: every run in order; a link reads "label (address)" unless the label
    // is the address itself.
    std::string plainText() const;
    bool operator==(const ChatAttributedText&) const = default;
};

ChatAttributedText chatAttributedText(std::string_view text);

}  // namespace varnu
