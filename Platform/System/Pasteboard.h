#pragma once
// Pasteboard: the system's general pasteboard, the one text a screen copies for the person to
// paste elsewhere ("copy the tracker's address"). The process keeps it; the last copy replaces
// the one before. Any thread.
//
// The person's clipboard is the browser's that shows the window: the window host observes every
// copy while it serves and passes it to the page the person pressed in (WindowHost.h). What the
// app reads back here is the text it copied last, whatever the browser made of it.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Combine/AnyCancellable.h"

namespace platform {

class Pasteboard {
public:
    using Observer = std::function<void(const std::string& text)>;

    Pasteboard();
    static Pasteboard& general();

    void setString(std::string text);
    // The text copied last; none before the first copy.
    std::optional<std::string> string() const;

    // `observer` hears each copy from now on, on the thread that copied, once the text is the
    // pasteboard's, also a copy of the same text again. The observation lasts until the token is
    // cancelled or destroyed; one cancelled on another thread while a copy is under way may still
    // hear that copy.
    [[nodiscard]] AnyCancellable observe(Observer observer);

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace platform
