#pragma once
// How wide a line of text is drawn, estimated from its characters. A screen that must choose its
// layout before the window draws it (one line or two, a row or a column) has no layout pass of the
// window to ask; the estimate errs wide, so a text near its room is given the roomier layout
// rather than cut.
#include <string_view>

namespace varnu {

// The width in points of `utf8` on one line at `size` points: a full-width character (the CJK
// scripts, kana, hangul, the full-width forms) and any other character outside ASCII the whole
// size, a space and the thin marks , . ' 0.3 of it, any other ASCII character (a letter, a digit)
// `letter` of it.
double estimatedLineWidth(std::string_view utf8, double size, double letter = 0.6);

}  // namespace varnu
