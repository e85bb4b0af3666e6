#pragma once
// A screen's message line that lies far from the controls that cause it (at the end of a long
// page, or at its top): a new message is brought into view once, by the render that shows it (asked
// for once that render had gone, the move came an update later, after the page had drawn the line
// out of sight); the message the screen opened with stays where it is.
#include <optional>

namespace varnu {

template <class Message>
struct ShownMessage {
    // Whether `now` is new since the last render, so to be brought into view: none before the first
    // render, nor when the line is empty. Notes `now` as the one shown.
    bool isNew(const std::optional<Message>& now) {
        const bool fresh = rendered_ && now && shown_ != now;
        rendered_ = true;
        shown_ = now;
        return fresh;
    }

private:
    bool rendered_ = false;
    std::optional<Message> shown_;
};

}  // namespace varnu
