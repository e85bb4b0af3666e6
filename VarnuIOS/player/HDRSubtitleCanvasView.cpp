/*
 * Turns the active subtitle cues into a list of framed labels and brightened bitmaps. New input is
 * stored and marks the drawing stale; the next layout pass with real bounds rebuilds it. A rebuild
 * walks the cues in order: text cues without a placement stack by a running bottom offset, while
 * bitmap cues take their own fraction of the canvas. Text is sized from estimated character
 * advances, not measured glyphs. Brightened bitmaps last until the next accepted input, so a
 * rebuild for new bounds alone reuses them.
 */
#include "VarnuIOS/player/HDRSubtitleCanvasView.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>

#include "VarnuIOS/player/SubtitleOverlayLayout.h"

namespace varnu {

namespace {

// The next code point of UTF-8 text at `at` (advanced past it); malformed bytes count as one each.
char32_t hdrCanvasNextCodePoint(const std::string& text, std::size_t& at) {
    const auto lead = static_cast<unsigned char>(text[at++]);
    // The lead byte tells how many continuation bytes follow. E4 B8 AD gives 2 extra and a start
    // value of 4, then 0x138, then 0x4E2D.
    int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    char32_t value = extra == 3 ? lead & 0x07u : extra == 2 ? lead & 0x0Fu : extra == 1 ? lead & 0x1Fu : lead;
    // Stops before a byte that is not a continuation, leaving it for the next call, so a cut-off
    // sequence neither swallows the next character nor reads past the end.
    while (extra-- > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0u) == 0x80u) {
        value = (value << 6) | (static_cast<unsigned char>(text[at++]) & 0x3Fu);
    }
    return value;
}

// The advance of one character in em: ideographs, kana, hangul and full-width forms take a whole
// em, the rest about half of one.
double hdrCanvasAdvance(char32_t c, bool bold) {
    const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
                      (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
                      (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
    if (wide) return 1.0;
    return bold ? 0.6 : 0.55;
}

}  // namespace

std::shared_ptr<const ExtendedRangeBitmap> HDRSubtitleImageContext::renderColorMatrix(const platform::CGImage& image,
                                                                                      double gain) {
    const std::size_t width = image.width(), height = image.height();
    if (width == 0 || height == 0) return nullptr;
    // Counts attempts on bitmaps with pixels, including those whose PNG encoding then fails.
    ++renders_;
    auto out = std::make_shared<ExtendedRangeBitmap>();
    out->width = width;
    out->height = height;
    out->rgba.resize(width * height * 4);
    const auto& pixels = image.pixels();
    const auto g = static_cast<float>(gain);
    for (std::size_t y = 0; y < height; ++y) {
        // Source rows are found through bytesPerRow because they may be padded; the output is
        // packed at four values per pixel.
        const std::uint8_t* row = pixels.data() + y * image.bytesPerRow();
        for (std::size_t x = 0; x < width; ++x) {
            const std::uint8_t* p = row + x * 4;
            const float alpha = p[3] / 255.0f;
            std::uint16_t* o = out->rgba.data() + (y * width + x) * 4;
            // The colour matrix works on straight colours: (gain, 0, 0, 0), (0, gain, 0, 0),
            // (0, 0, gain, 0), alpha and bias as they are.
            for (int c = 0; c < 3; ++c) {
                // The source colours are premultiplied, so alpha is divided out first: a byte of
                // 64 under alpha 128 is 0.5 straight, and 0.725 after a gain of 1.45. Zero alpha
                // would divide by zero and becomes black. The cap at 1 comes before the gain, so
                // that a result above 1 can only stem from the gain.
                const float straight = p[3] == 0 ? 0.0f : std::min(1.0f, p[c] / 255.0f / alpha);
                o[c] = halfFromFloat(straight * g);
            }
            o[3] = halfFromFloat(alpha);
        }
    }
    auto bytes = encodeExtendedRangePNG(*out);
    if (bytes.empty()) return nullptr;
    out->picture = std::make_shared<const platform::ui::Bitmap>(
        platform::ui::Bitmap{"image/png", std::move(bytes), static_cast<int>(width), static_cast<int>(height)});
    return out;
}

// Only the frame's size is kept: subviews are laid out from a zero origin.
HDRSubtitleCanvasView::HDRSubtitleCanvasView(const platform::CGRect& frame) : bounds_{{0, 0}, frame.size} {}

bool HDRSubtitleCanvasView::fontIsAvailable(const std::string& name) {
    // The window is drawn by a browser on this machine, which finds fonts through fontconfig: a
    // family that fontconfig lists is one the page can show. Answers are kept (cue names repeat).
    if (name.empty() || name.size() > 256) return false;
    static std::mutex lock;
    static std::map<std::string, bool> known;
    // The cache is shared by all canvases, and the lock is held through the fontconfig query as
    // well, so a name is looked up by one caller at a time.
    std::lock_guard guard(lock);
    if (auto found = known.find(name); found != known.end()) return found->second;
    bool available = false;
    // Each fontconfig object is destroyed inside the branch that obtained it. If any step returns
    // null, the answer stays false and is remembered like any other.
    if (FcPattern* pattern = FcPatternCreate()) {
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
        if (FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr)) {
            if (FcFontSet* fonts = FcFontList(nullptr, pattern, objects)) {
                available = fonts->nfont > 0;
                FcFontSetDestroy(fonts);
            }
            FcObjectSetDestroy(objects);
        }
        FcPatternDestroy(pattern);
    }
    // Bounds the cache at 256 names by dropping them all; a dropped name is simply asked for
    // again.
    if (known.size() >= 256) known.clear();
    known.emplace(name, available);
    return available;
}

void HDRSubtitleCanvasView::update(const std::vector<halvex::SubtitleCue>& cues,
                                   const EmbyPlayerPreferences& preferences, double gain) {
    Signature next;
    for (const auto& cue : cues) next.cueIDs.push_back(cue.id);
    next.scale = static_cast<int>(preferences.subtitleScale);
    next.margin = static_cast<int>(preferences.subtitleMargin);
    next.background = preferences.subtitleBackground;
    next.gain = gain;
    // Cues are compared by id alone, so a cue with changed content needs a new id to be redrawn.
    // Before the first update there is no signature, so that one always goes through, even with no
    // cues.
    if (signature_ && *signature_ == next) return;
    cues_ = cues;
    preferences_ = preferences;
    gain_ = gain;
    signature_ = std::move(next);
    boostedImages_.clear();
    needsRebuild_ = true;
}

void HDRSubtitleCanvasView::layoutSubviews() {
    // Returning here leaves needsRebuild_ set, so the pending drawing is made once the bounds have
    // an area.
    if (bounds_.size.width <= 0 || bounds_.size.height <= 0) return;
    if (!needsRebuild_ && bounds_ == renderedBounds_) return;
    rebuild();
    renderedBounds_ = bounds_;
    needsRebuild_ = false;
}

HDRSubtitleRunStyle HDRSubtitleCanvasView::runStyle(const halvex::SubtitleTextRun& run, int scale, double gain,
                                                    bool richText) {
    HDRSubtitleRunStyle style;
    style.text = run.text;
    // 0.0625 is 1/16: a run of size 24 at scale 20 becomes 30 points. A run without a size takes
    // the scale itself, as if it were 16.
    style.fontSize = run.fontSize ? static_cast<double>(*run.fontSize) * scale * 0.0625 : scale;
    if (run.fontName && fontIsAvailable(*run.fontName)) style.fontName = run.fontName;
    // The system font offers both traits.
    style.isBold = run.isBold;
    style.isItalic = run.isItalic;
    if (run.color) {
        // Components may pass 1: a red of 255 at gain 1.2 becomes 1.2.
        style.color = {run.color->r / 255.0 * gain, run.color->g / 255.0 * gain, run.color->b / 255.0 * gain};
    } else {
        style.color = {gain, gain, gain};
    }
    if (richText) {
        style.isUnderlined = run.isUnderlined;
        style.isStruckThrough = run.isStruckThrough;
    }
    return style;
}

// Breaks lines between any two characters, not at words, and gives each line the height of its
// tallest run. At size 20 and maxWidth 100, eight ideographs of 20 each put five on the first line
// (100 is not over 100) and three on the second, giving 100 × 48.
platform::CGSize HDRSubtitleCanvasView::fittingSize(const std::vector<HDRSubtitleRunStyle>& runs, double maxWidth,
                                                    double maxHeight) {
    double widest = 0, height = 0, lineWidth = 0, lineHeight = 0;
    auto endLine = [&] {
        widest = std::max(widest, lineWidth);
        height += lineHeight;
        lineWidth = 0;
        lineHeight = 0;
    };
    bool any = false;
    for (const auto& run : runs) {
        for (std::size_t at = 0; at < run.text.size();) {
            const char32_t c = hdrCanvasNextCodePoint(run.text, at);
            any = true;
            if (c == U'\n') {
                // The newline counts towards the height, so a blank line still takes up room.
                lineHeight = std::max(lineHeight, run.fontSize * 1.2);
                endLine();
                continue;
            }
            const double advance = hdrCanvasAdvance(c, run.isBold) * run.fontSize;
            // A character wider than maxWidth on its own stays on the line it starts; without the
            // first test it would close an empty line before itself. The final clamp trims the
            // reported width.
            if (lineWidth > 0 && lineWidth + advance > maxWidth) endLine();
            lineWidth += advance;
            lineHeight = std::max(lineHeight, run.fontSize * 1.2);
        }
    }
    if (any) endLine();
    return {std::min(widest, maxWidth), std::min(height, maxHeight)};
}

void HDRSubtitleCanvasView::rebuild() {
    ++rebuilds_;
    // Cleared before the empty check, so an update without cues wipes the old drawing.
    subviews_.clear();
    if (cues_.empty()) return;
    const double H = bounds_.size.height;
    const int scale = static_cast<int>(preferences_.subtitleScale),
              margin = static_cast<int>(preferences_.subtitleMargin);
    double offset = SubtitleOverlayLayout::canvasBottomOffset(H, topInset_, bottomInset_, scale, margin);
    for (const auto& cue : cues_) {
        if (auto text = cue.body.asText()) {
            halvex::SubtitleTextRun plain;
            plain.text = *text;
            offset = addLabel(cue, {runStyle(plain, scale, gain_, false)}, offset);
        } else if (auto runs = cue.body.asRichText()) {
            std::vector<HDRSubtitleRunStyle> styles;
            for (const auto& run : *runs) styles.push_back(runStyle(run, scale, gain_, true));
            offset = addLabel(cue, std::move(styles), offset);
        } else if (auto image = cue.body.asImage()) {
            // Bitmap cues leave the offset alone, so they never push text cues up.
            addImageView(cue, *image);
        }
    }
}

double HDRSubtitleCanvasView::addLabel(const halvex::SubtitleCue& cue, std::vector<HDRSubtitleRunStyle> runs,
                                       double offset) {
    const double W = bounds_.size.width, H = bounds_.size.height;
    const auto fitting = fittingSize(runs, 0.92 * W, 0.7 * H);
    // The padding is 10 high and 28 wide, capped at the same limits as the text. Text of 200 × 24
    // on a 1000 × 500 canvas becomes a label of 228 × 34; from offset 60, the next unplaced cue
    // starts at 102.
    const double h = std::min(fitting.height + 10, 0.7 * H);
    const double w = std::min(fitting.width + 28, 0.92 * W);
    const auto origin = SubtitleOverlayLayout::placedOrigin(cue.placement, w, h, W, H, topInset_, offset);
    HDRSubtitleLabel label;
    label.cueID = cue.id;
    label.runs = std::move(runs);
    label.frame = {origin, {w, h}};
    label.background = preferences_.subtitleBackground;
    subviews_.emplace_back(std::move(label));
    // A cue with its own placement stands outside the stack and uses up none of it.
    return cue.placement ? offset : offset + h + 8;
}

void HDRSubtitleCanvasView::addImageView(const halvex::SubtitleCue& cue, const halvex::SubtitleImage& image) {
    const double W = bounds_.size.width, H = bounds_.size.height;
    const auto fraction = SubtitleOverlayLayout::imageFraction(image);
    HDRSubtitleImageView view;
    view.cueID = cue.id;
    view.source = image.cgImage;
    if (image.cgImage) {
        char key[64];
        std::snprintf(key, sizeof key, "%ld:%g", cue.id, gain_);
        if (auto found = boostedImages_.find(key); found != boostedImages_.end()) {
            view.boosted = found->second;
        } else if (auto boosted = boostedBitmap(*image.cgImage)) {
            boostedImages_.emplace(key, boosted);
            view.boosted = std::move(boosted);
        }
    }
    const double width = std::max(W * fraction.size.width, 1.0), height = std::max(H * fraction.size.height, 1.0);
    const double x = W * fraction.origin.x;
    double y = H * fraction.origin.y - preferences_.subtitleMargin;
    // Keeps the bitmap between the insets. With H 500, insets 20 and 30, height 100 and y 440, the
    // lower limit is 370, so y becomes 370. The bottom limit is applied last and wins when the
    // bitmap is too tall for both.
    y = std::min(std::max(y, topInset_), H - bottomInset_ - height);
    view.frame = {{x, y}, {width, height}};
    subviews_.emplace_back(std::move(view));
}

std::shared_ptr<const ExtendedRangeBitmap> HDRSubtitleCanvasView::boostedBitmap(const platform::CGImage& image) {
    // At gain 1 the bitmap itself is the result.
    if (gain_ <= 1) return nullptr;
    // Made on first need and then kept, so text-only playback never creates one.
    if (!imageContext_) imageContext_ = std::make_unique<HDRSubtitleImageContext>(extendedSpace_, extendedSpace_);
    return imageContext_->renderColorMatrix(image, gain_);
}

}  // namespace varnu
