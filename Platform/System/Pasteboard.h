#pragma once
// Pasteboard: the system's general pasteboard, the one text a screen copies for the person to
// paste elsewhere ("copy the tracker's address"). The process keeps it; the last copy replaces
// the one before. Any thread.
#include <mutex>
#include <optional>
#include <string>

namespace platform {

class Pasteboard {
public:
    static Pasteboard& general();

    void setString(std::string text);
    // The text copied last; none before the first copy.
    std::optional<std::string> string() const;

private:
    mutable std::mutex mutex_;
    std::optional<std::string> text_;
};

}  // namespace platform
