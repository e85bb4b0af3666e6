#pragma once
// One styled run of subtitle text (ASS/SSA, WebVTT, rich sidecars). Plain value; equality over all fields.
#include <optional>
#include <string>

#include "HalvexEngine/model/SubtitleColor.h"

namespace halvex {

struct SubtitleTextRun {
    std::string text;
    std::optional<SubtitleColor> color;
    bool isBold = false;
    bool isItalic = false;
    bool isUnderlined = false;
    bool isStruckThrough = false;
    std::optional<std::string> fontName;
    std::optional<long> fontSize;

    bool operator==(const SubtitleTextRun&) const = default;

    // A colour, bold, italic, underline, strike-through, a font name or a font size.
    bool isStyled() const {
        return color || isBold || isItalic || isUnderlined || isStruckThrough || fontName || fontSize;
    }
};

}  // namespace halvex
