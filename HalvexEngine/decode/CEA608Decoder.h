#pragma once
// The CEA-608 caption-channel state machine for field 1, channel 1: two 15 x 32 screens (displayed
// and non-displayed memory), pop-on, roll-up and paint-on captioning, special and extended
// characters. Fed byte pairs as transmitted (parity included); reports when the displayed text
// changes. Owned by the closed-caption tap, which serialises every call.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace halvex {

class CEA608Decoder {
public:
    static constexpr int rows = 15;
    static constexpr int columns = 32;

    struct Mode {
        enum class Kind { rollUp, popOn, paintOn };
        Kind kind = Kind::popOn;
        int rollUpRows = 0;  // rollUp only: 2, 3 or 4
        bool operator==(const Mode&) const = default;
    };

    struct Action {
        enum class Kind { display, clear };
        Kind kind = Kind::clear;
        std::string text;  // display only
        static Action display(std::string text) { return {Kind::display, std::move(text)}; }
        static Action clear() { return {Kind::clear, {}}; }
        bool operator==(const Action&) const = default;
    };

    CEA608Decoder() { reset(); }
    void reset();

    // One field-1 pair; empty, or one action when the displayed text changed.
    std::vector<Action> decode(std::uint8_t b1, std::uint8_t b2);

    const Mode& mode() const { return mode_; }
    int cursorRow() const { return cursorRow_; }
    int cursorColumn() const { return cursorCol_; }

private:
    using Screen = std::array<std::array<char32_t, columns>, rows>;

    Screen& current() { return mode_.kind == Mode::Kind::popOn ? hidden_ : displayed_; }
    std::vector<Action> control(std::uint8_t c1, std::uint8_t c2);
    void write(char32_t character);
    void backspace();
    std::vector<Action> render();

    Screen displayed_{};
    Screen hidden_{};
    Mode mode_;
    int cursorRow_ = 14;
    int cursorCol_ = 0;
    int rollBaseRow_ = 14;
    std::optional<std::pair<std::uint8_t, std::uint8_t>> lastControlPair_;
    std::string lastRendered_;
};

}  // namespace halvex
