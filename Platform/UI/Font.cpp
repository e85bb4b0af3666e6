/*
 * Answers what a font resolves to and how it reads as text. A size or weight that was set
 * explicitly wins; otherwise the text style supplies a default. The renderer takes its CSS size
 * and weight from these results.
 */
#include "Platform/UI/Font.h"

#include <cstdio>

namespace platform::ui {

// The weight is stored even when the caller leaves it at regular, so the description of such a
// font names it: size 34 gives "system(34).regular".
Font Font::system(double size, Weight weight, Design design) {
    Font f(TextStyle::system);
    f.size_ = size;
    f.weight_ = weight;
    f.design_ = design;
    return f;
}

double Font::pointSize() const {
    if (size_) return *size_;
    switch (style_) {
        case TextStyle::largeTitle: return 34;
        case TextStyle::title: return 28;
        case TextStyle::title2: return 22;
        case TextStyle::title3: return 20;
        case TextStyle::headline: return 17;
        case TextStyle::subheadline: return 15;
        case TextStyle::body: return 17;
        case TextStyle::callout: return 16;
        case TextStyle::footnote: return 13;
        case TextStyle::caption: return 12;
        case TextStyle::caption2: return 11;
        case TextStyle::system: return 17;
    }
    // Reached only by a value outside the enumerators; leaving out a default case lets compilers
    // warn when a new style is not handled.
    return 17;
}

Font::Weight Font::resolvedWeight() const {
    if (weight_) return *weight_;
    // Only an unset weight gets here: a headline given regular explicitly stays regular.
    return style_ == TextStyle::headline ? Weight::semibold : Weight::regular;
}

std::string_view rawValue(Font::Weight w) {
    switch (w) {
        case Font::Weight::ultraLight: return "ultraLight";
        case Font::Weight::thin: return "thin";
        case Font::Weight::light: return "light";
        case Font::Weight::regular: return "regular";
        case Font::Weight::medium: return "medium";
        case Font::Weight::semibold: return "semibold";
        case Font::Weight::bold: return "bold";
        case Font::Weight::heavy: return "heavy";
        case Font::Weight::black: return "black";
    }
    return "regular";
}

int cssWeight(Font::Weight w) {
    switch (w) {
        case Font::Weight::ultraLight: return 100;
        case Font::Weight::thin: return 200;
        case Font::Weight::light: return 300;
        case Font::Weight::regular: return 400;
        case Font::Weight::medium: return 500;
        case Font::Weight::semibold: return 600;
        case Font::Weight::bold: return 700;
        case Font::Weight::heavy: return 800;
        case Font::Weight::black: return 900;
    }
    return 400;
}

std::string Font::description() const {
    // Indexed by the enumerator's position (headline is 4), so the order must match TextStyle
    // exactly.
    static const char* names[] = {"largeTitle", "title",    "title2",  "title3",   "headline", "subheadline",
                                  "body",       "callout",  "footnote", "caption", "caption2", "system"};
    std::string text;
    if (style_ == TextStyle::system) {
        char buffer[32];
        // %g drops trailing zeros: 34.0 prints as 34, 12.5 as 12.5.
        std::snprintf(buffer, sizeof buffer, "system(%g)", pointSize());
        text = buffer;
    } else {
        text = names[static_cast<int>(style_)];
    }
    // Tests the stored weight, not the resolved one: a plain headline prints "headline" though it
    // draws semibold.
    if (weight_) text += "." + std::string(rawValue(*weight_));
    if (design_ == Design::rounded) text += ".rounded";
    if (design_ == Design::monospaced) text += ".monospaced";
    if (design_ == Design::serif) text += ".serif";
    if (monospacedDigits_) text += ".monospacedDigit";
    return text;
}

}  // namespace platform::ui
