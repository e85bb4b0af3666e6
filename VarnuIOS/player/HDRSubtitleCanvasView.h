#pragma once
// HDRSubtitleCanvasView: the subtitle canvas over an HDR picture. It lays out the active cues
// itself (rich-text styling and cue placement included) with colours and bitmaps multiplied by a
// brightness gain of at most 1.45 in extended-range sRGB, so subtitles are not a dim grey next to
// PQ or HLG video. Its drawing is a list of subviews (labels and image views with their frames),
// made again only when the cue ids, the subtitle preferences, the gain or the bounds change; a
// bitmap cue is brightened once per cue id and gain. The window shows the subviews as nodes
// (HalvexHDRSubtitleOverlay in PlaybackViews.h). Owned by that overlay's identity; main executor only.
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "HalvexEngine/model/SubtitleCue.h"
#include "Platform/Media/CGGeometry.h"
#include "VarnuIOS/model/emby/EmbyPlayerPreferences.h"
#include "VarnuIOS/player/SubtitlePictures.h"

namespace varnu {

// The extended-range sRGB colour space: sRGB primaries and curve, components may leave 0...1.
inline constexpr const char* kExtendedSRGBColorSpace = "extendedSRGB";

// One run of a label as the canvas draws it.
struct HDRSubtitleRunStyle {
    std::string text;
    double fontSize = 0;                  // points
    std::optional<std::string> fontName;  // none: the system font, semibold
    bool isBold = false, isItalic = false, isUnderlined = false, isStruckThrough = false;
    std::array<double, 3> color{1, 1, 1};  // extended-range sRGB, alpha 1
};

struct HDRSubtitleLabel {
    long cueID = 0;
    std::vector<HDRSubtitleRunStyle> runs;
    platform::CGRect frame;
    bool background = false;  // black at 0.68 behind the text
};

struct HDRSubtitleImageView {
    long cueID = 0;
    platform::CGRect frame;
    std::shared_ptr<const platform::CGImage> source;     // the cue's own bitmap
    std::shared_ptr<const ExtendedRangeBitmap> boosted;  // none at gain 1 (or when brightening failed)
};

using HDRSubtitleSubview = std::variant<HDRSubtitleLabel, HDRSubtitleImageView>;

// The canvas's image-processing context: applies the gain's colour matrix to a bitmap and renders
// the result as half-float RGBA in its output space. Keeps no intermediate results.
class HDRSubtitleImageContext {
public:
    HDRSubtitleImageContext(std::string workingColorSpace, std::string outputColorSpace)
        : workingColorSpace_(std::move(workingColorSpace)), outputColorSpace_(std::move(outputColorSpace)) {}
    // Red, green and blue multiplied by `gain` (alpha as it is), over the bitmap's whole extent;
    // none for a bitmap without pixels.
    std::shared_ptr<const ExtendedRangeBitmap> renderColorMatrix(const platform::CGImage& image, double gain);
    const std::string& workingColorSpace() const { return workingColorSpace_; }
    const std::string& outputColorSpace() const { return outputColorSpace_; }
    bool cachesIntermediates() const { return false; }
    int renderCount() const { return renders_; }

private:
    std::string workingColorSpace_, outputColorSpace_;
    int renders_ = 0;
};

class HDRSubtitleCanvasView {
public:
    HDRSubtitleCanvasView() : HDRSubtitleCanvasView(platform::CGRect{}) {}
    explicit HDRSubtitleCanvasView(const platform::CGRect& frame);

    // Takes new input; does nothing when the cue ids, scale, margin, background and gain equal
    // those of the current drawing. `preferences` arrive normalized.
    void update(const std::vector<halvex::SubtitleCue>& cues, const EmbyPlayerPreferences& preferences, double gain);
    // The platform's geometry: the canvas's bounds and the safe-area insets of its top and bottom.
    void setBounds(const platform::CGRect& bounds) { bounds_ = bounds; }
    void setSafeAreaInsets(double top, double bottom) {
        topInset_ = top;
        bottomInset_ = bottom;
    }
    // The layout pass: rebuilds when asked to or when the bounds changed, never for empty bounds.
    void layoutSubviews();
    // Removes the drawing and builds one subview per cue.
    void rebuild();

    const std::vector<HDRSubtitleSubview>& subviews() const { return subviews_; }
    const std::vector<halvex::SubtitleCue>& cues() const { return cues_; }
    const EmbyPlayerPreferences& preferences() const { return preferences_; }
    double gain() const { return gain_; }
    const platform::CGRect& renderedBounds() const { return renderedBounds_; }
    bool needsRebuild() const { return needsRebuild_; }
    const std::map<std::string, std::shared_ptr<const ExtendedRangeBitmap>>& boostedImages() const {
        return boostedImages_;
    }
    const std::string& extendedSpace() const { return extendedSpace_; }
    // Null until the first bitmap cue is brightened.
    const HDRSubtitleImageContext* imageContext() const { return imageContext_.get(); }
    int rebuildCount() const { return rebuilds_; }
    bool hasSignature() const { return signature_.has_value(); }

    // The cue ids of the current drawing, in cue order.
    std::vector<long> cueIDs() const { return signature_ ? signature_->cueIDs : std::vector<long>{}; }

    // The style of one run: sizes relative to 16 scaled by `scale`, the named font when the window
    // has it (else the semibold system font), the colour times the gain.
    static HDRSubtitleRunStyle runStyle(const halvex::SubtitleTextRun& run, int scale, double gain, bool richText);
    // The label's fitting size for its runs within maxWidth × maxHeight (wrapping inside maxWidth).
    static platform::CGSize fittingSize(const std::vector<HDRSubtitleRunStyle>& runs, double maxWidth,
                                        double maxHeight);
    // Whether the window can show the named font family (the machine's fontconfig lists it); a
    // name it cannot show falls back to the semibold system font.
    static bool fontIsAvailable(const std::string& name);

private:
    struct Signature {
        std::vector<long> cueIDs;
        int scale = 0;
        int margin = 0;
        bool background = false;
        double gain = 1;
        bool operator==(const Signature&) const = default;
    };

    // Places one label; returns the bottom offset for the next unplaced cue.
    double addLabel(const halvex::SubtitleCue& cue, std::vector<HDRSubtitleRunStyle> runs, double offset);
    void addImageView(const halvex::SubtitleCue& cue, const halvex::SubtitleImage& image);
    std::shared_ptr<const ExtendedRangeBitmap> boostedBitmap(const platform::CGImage& image);

    std::vector<halvex::SubtitleCue> cues_;
    EmbyPlayerPreferences preferences_;
    double gain_ = 1;
    std::optional<Signature> signature_;
    platform::CGRect renderedBounds_{};
    bool needsRebuild_ = true;
    std::map<std::string, std::shared_ptr<const ExtendedRangeBitmap>> boostedImages_;
    std::string extendedSpace_ = kExtendedSRGBColorSpace;
    std::unique_ptr<HDRSubtitleImageContext> imageContext_;

    platform::CGRect bounds_{};
    double topInset_ = 0, bottomInset_ = 0;
    std::vector<HDRSubtitleSubview> subviews_;
    int rebuilds_ = 0;
};

}  // namespace varnu
