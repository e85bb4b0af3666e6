#pragma once
// A font as the view layer records it: a text style of the platform's type ramp or a fixed point
// size, with weight and design. The HTML renderer turns it into CSS; nothing measures glyphs.
#include <optional>
#include <string>

namespace platform::ui {

class Font {
public:
    enum class TextStyle {
        largeTitle, title, title2, title3, headline, subheadline, body, callout, footnote, caption, caption2,
        system   // a fixed size given by `size`
    };
    enum class Weight { ultraLight, thin, light, regular, medium, semibold, bold, heavy, black };
    enum class Design { standard, rounded, monospaced, serif };

    Font() = default;
    static Font largeTitle() { return Font(TextStyle::largeTitle); }
    static Font title() { return Font(TextStyle::title); }
    static Font title2() { return Font(TextStyle::title2); }
    static Font title3() { return Font(TextStyle::title3); }
    static Font headline() { return Font(TextStyle::headline); }
    static Font subheadline() { return Font(TextStyle::subheadline); }
    static Font body() { return Font(TextStyle::body); }
    static Font callout() { return Font(TextStyle::callout); }
    static Font footnote() { return Font(TextStyle::footnote); }
    static Font caption() { return Font(TextStyle::caption); }
    static Font caption2() { return Font(TextStyle::caption2); }
    static Font system(double size, Weight weight = Weight::regular, Design design = Design::standard);

    Font weight(Weight w) const { Font f = *this; f.weight_ = w; return f; }
    Font bold() const { return weight(Weight::bold); }
    Font monospacedDigit() const { Font f = *this; f.monospacedDigits_ = true; return f; }

    TextStyle textStyle() const { return style_; }
    // Point size: the given size, or the style's default size (body 17, headline 17 semibold, ...).
    double pointSize() const;
    // The weight given, or the style's own (headline is semibold, the rest regular).
    Weight resolvedWeight() const;
    Design design() const { return design_; }

    std::string description() const;   // "headline", "system(34,heavy)", "body.bold"
    bool operator==(const Font&) const = default;

private:
    explicit Font(TextStyle s) : style_(s) {}
    TextStyle style_ = TextStyle::body;
    std::optional<double> size_;
    std::optional<Weight> weight_;
    Design design_ = Design::standard;
    bool monospacedDigits_ = false;
};

std::string_view rawValue(Font::Weight);
int cssWeight(Font::Weight);

}  // namespace platform::ui
