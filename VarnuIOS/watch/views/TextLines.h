#pragma once
// The lines of the watch home's texts. The home lays its sections out before the window draws them
// (it builds only the ones near sight), so the heights it reckons with must be the drawn ones: a
// text left to its font's own line gap draws lines of a height the font decides (the window's fonts
// differ from machine to machine), while one given `fixedLines` draws each line `lineHeight` of its
// size, the line the window gives a text with line spacing, whatever the font.
#include "Platform/UI/Node.h"

namespace varnu {

// The height in points of one line of a text of `size` points given `fixedLines`.
constexpr double lineHeight(double size) { return size * 1.2; }

// `text` drawn with lines of `lineHeight` of its font's size (no spacing added between them).
inline platform::ui::Node& fixedLines(platform::ui::Node& text) { return text.lineSpacing(0); }

}  // namespace varnu
