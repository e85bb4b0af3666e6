#include "Platform/System/Pasteboard.h"

namespace platform {

Pasteboard& Pasteboard::general() {
    static Pasteboard board;
    return board;
}

void Pasteboard::setString(std::string text) {
    std::lock_guard lock(mutex_);
    text_ = std::move(text);
}

std::optional<std::string> Pasteboard::string() const {
    std::lock_guard lock(mutex_);
    return text_;
}

}  // namespace platform
