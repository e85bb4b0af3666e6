#include "VarnuIOS/player/PlaybackViews.h"

#include <algorithm>
#include <cmath>

#include "Platform/UI/Node.h"
#include "VarnuIOS/player/SubtitleOverlayLayout.h"
#include "VarnuIOS/player/SubtitlePictures.h"

namespace varnu {

using namespace platform::ui;
using platform::Task;

Node HalvexPlaybackView::body() {
    // The picture is the page's own media surface; the engine draws into it while it is bound.
    // The surface follows the engine's current layer (a new route or load may bring a new one),
    // read at every snapshot; the body is made again only when it is another, not with each of a
    // playing film's ten snapshots a second.
    auto controller = controller_;
    std::weak_ptr<HalvexPlaybackController> followed = controller;
    observe(controller->snapshot.publisher()
                .map([followed](const VarnuPlaybackSnapshot&) {
                    auto held = followed.lock();
                    return held && held->engine ? held->engine->pictureSurface() : std::string();
                })
                .removeDuplicates());
    const std::string name = controller->engine ? controller->engine->pictureSurface() : std::string();
    Node surface = Fill(Color::black());
    // A new surface is a new page element (the page keeps an element's media by its identity, and
    // never touches an element it owns). Until the engine has a layer in the window the picture is
    // black and names no surface: the page opens a surface's channel only once the window serves one.
    if (!name.empty()) surface.mediaSurface(name);
    surface.ownedByPage().id(name.empty() ? std::string("halvex-player") : name);
    surface.onAppear([controller] {
        if (controller->engine) controller->engine->bindView();
    });
    surface.onDisappear([controller] {
        if (controller->engine) controller->engine->unbindView();
    });
    // The identity counts only below the body's root (the root is named by the view's own place),
    // so the surface goes in a group, which draws no box of its own. A picture whose place stays
    // when its engine's layer comes (a switch's candidate, made before its load) gets the surface's
    // element then; as the root, the page kept the black element it had, which named no surface, and
    // the candidate's player never loaded.
    return Group({std::move(surface)});
}

namespace {

std::string cueText(const halvex::SubtitleCue& cue) {
    if (auto text = cue.body.asText()) return *text;
    std::string joined;
    if (auto runs = cue.body.asRichText()) {
        for (const auto& run : *runs) joined += run.text;
    }
    return joined;
}

Node cueLabel(const std::string& text, double size, bool background, double maxWidth, const Color& colour) {
    Node label = Text(text);
    label.font(Font::system(size, Font::Weight::semibold))
        .foregroundStyle(colour)
        .multilineTextAlignment(TextAlignment::center)
        .padding(EdgeInsets{5, 14, 5, 14})
        .background(background ? Color::black().opacity(0.68) : Color::clear(),
                    Shape::roundedRectangle(6, RoundedCornerStyle::continuous))
        .shadow(Color::black(), 2)
        .frame(FrameLimits{.maxWidth = maxWidth, .alignment = Alignment::center()});
    return label;
}

// The canvas's runs as the window's styled text: each with its own size, weight, font, styles and
// colour. A colour brighter than standard white stays in extended-range sRGB, which a page on an
// HDR screen shows above white (an SDR screen shows white).
std::vector<TextRun> hdrTextRuns(const std::vector<HDRSubtitleRunStyle>& styles) {
    std::vector<TextRun> runs;
    runs.reserve(styles.size());
    for (const auto& style : styles) {
        TextRun run;
        run.text = style.text;
        run.size = style.fontSize > 0 ? style.fontSize : 30;
        // A named font keeps its own weight unless the run is bold; the system font is semibold.
        run.weight = style.isBold     ? Font::Weight::bold
                     : style.fontName ? Font::Weight::regular
                                      : Font::Weight::semibold;
        run.family = style.fontName;
        run.italic = style.isItalic;
        run.underline = style.isUnderlined;
        run.strikethrough = style.isStruckThrough;
        const auto& c = style.color;
        const bool brighter = c[0] > 1 || c[1] > 1 || c[2] > 1;
        run.color = brighter ? Color::extendedSRGB(c[0], c[1], c[2]) : Color::srgb(c[0], c[1], c[2]);
        runs.push_back(std::move(run));
    }
    return runs;
}

}  // namespace

Node HalvexSubtitleOverlay::body() {
    const auto& snapshot = observe(controller_->snapshot).get();
    const auto& cues = observe(controller_->subtitleCues).get();
    auto active = SubtitleOverlayLayout::activeCues(cues, snapshot.position);
    const auto preferences = preferences_.normalized();
    const auto format = snapshot.videoFormat;
    if (SubtitleOverlayLayout::usesHDRCanvas(format)) {
        Node canvas = view<HalvexHDRSubtitleOverlay>(std::move(active), preferences_, format, headroom_,
                                                     snapshot.pictureAspectRatio, snapshot.pictureFillsView);
        canvas.allowsHitTesting(false);
        return canvas;
    }
    const double aspect = snapshot.pictureAspectRatio;
    const bool fills = snapshot.pictureFillsView;
    Node overlay = GeometryReader([active, preferences, aspect, fills](const GeometryProxy& proxy) {
        // The cues stand on the picture's own rectangle (a film fitted in a tall window has bars
        // above and below it); the safe areas count only where the picture reaches the edges.
        const auto picture = SubtitleOverlayLayout::pictureRect(proxy.width, proxy.height, aspect, fills);
        const double W = picture.size.width, H = picture.size.height;
        const double T = std::max(0.0, proxy.safeAreaInsets.top - picture.origin.y);
        const double B = std::max(0.0, proxy.safeAreaInsets.bottom - (proxy.height - picture.origin.y - H));
        const double left = picture.origin.x, top = picture.origin.y;
        const int scale = static_cast<int>(preferences.subtitleScale),
                  margin = static_cast<int>(preferences.subtitleMargin);
        std::vector<Node> layers;
        if (W <= 0 || H <= 0) return ZStack(std::move(layers));
        const double padding = SubtitleOverlayLayout::bottomPadding(H, T, B, scale, margin,
                                                                    preferences.subtitleBackground);
        for (const auto& cue : active) {
            if (auto image = cue.body.asImage()) {
                // The bitmap at scale 1, stretched to its frame.
                auto frame = SubtitleOverlayLayout::imageFrame(SubtitleOverlayLayout::imageFraction(*image), W, H, T, B,
                                                               margin);
                auto picture = subtitlePicture(image->cgImage);
                Node box = picture ? Image(picture) : Rectangle();
                if (picture) {
                    box.resizable();
                } else {
                    box.fill(Color::clear());
                }
                box.frame(frame.size.width, frame.size.height).offset(frame.origin.x, frame.origin.y);
                box.accessibilityIdentifier("subtitle.image." + std::to_string(cue.id));
                layers.push_back(ZStack(Alignment::topLeading(), {box}).frame(W, H, Alignment::topLeading()));
                continue;
            }
            Node label = cueLabel(cueText(cue), scale, preferences.subtitleBackground, 0.92 * W, Color::white());
            label.accessibilityIdentifier("subtitle.text." + std::to_string(cue.id));
            Node placed = VStack({Spacer(), label});
            placed.padding(EdgeSet(Edge::bottom), padding).frame(W, H);
            layers.push_back(std::move(placed));
        }
        Node placedLayers = ZStack(std::move(layers));
        placedLayers.frame(W, H).padding(EdgeInsets{top, left, 0, 0});
        Node whole = ZStack(Alignment::topLeading(), {placedLayers});
        whole.frame(proxy.width, proxy.height, Alignment::topLeading()).accessibilityIdentifier("subtitle.picture");
        return whole;
    });
    overlay.allowsHitTesting(false);
    return overlay;
}

Node HalvexHDRSubtitleOverlay::body() {
    auto canvas = canvas_.get();
    canvas->update(cues_, preferences_.normalized(), SubtitleOverlayLayout::gain(headroom_, format_));
    const double aspect = pictureAspectRatio_;
    const bool fills = pictureFillsView_;
    Node content = GeometryReader([canvas, aspect, fills](const GeometryProxy& proxy) {
        // The canvas covers the picture's own rectangle, as the standard layout's cues do; the
        // safe areas count only where the picture reaches the edges.
        const auto picture = SubtitleOverlayLayout::pictureRect(proxy.width, proxy.height, aspect, fills);
        const double W = picture.size.width, H = picture.size.height;
        canvas->setBounds(platform::CGRect{{0, 0}, {W, H}});
        canvas->setSafeAreaInsets(std::max(0.0, proxy.safeAreaInsets.top - picture.origin.y),
                                  std::max(0.0, proxy.safeAreaInsets.bottom - (proxy.height - picture.origin.y - H)));
        canvas->layoutSubviews();
        std::vector<Node> layers;
        for (const auto& subview : canvas->subviews()) {
            Node placed;
            if (const auto* label = std::get_if<HDRSubtitleLabel>(&subview)) {
                placed = Text(hdrTextRuns(label->runs));
                placed.multilineTextAlignment(TextAlignment::center)
                    .frame(label->frame.size.width, label->frame.size.height)
                    .background(label->background ? Color::black().opacity(0.68) : Color::clear(),
                                Shape::roundedRectangle(6, RoundedCornerStyle::continuous))
                    .shadow(Color::black().opacity(0.9), 2)
                    .offset(label->frame.origin.x, label->frame.origin.y);
                placed.accessibilityIdentifier("subtitle.hdr." + std::to_string(label->cueID));
            } else {
                const auto& image = std::get<HDRSubtitleImageView>(subview);
                auto picture = image.boosted ? image.boosted->picture : subtitlePicture(image.source);
                placed = picture ? Image(picture) : Rectangle();
                if (picture) {
                    placed.resizable();
                } else {
                    placed.fill(Color::clear());
                }
                placed.frame(image.frame.size.width, image.frame.size.height)
                    .offset(image.frame.origin.x, image.frame.origin.y);
                placed.accessibilityIdentifier("subtitle.hdr.image." + std::to_string(image.cueID));
            }
            layers.push_back(ZStack(Alignment::topLeading(), {placed}).frame(W, H, Alignment::topLeading()));
        }
        Node placedLayers = ZStack(std::move(layers));
        placedLayers.frame(W, H).padding(EdgeInsets{picture.origin.y, picture.origin.x, 0, 0});
        Node whole = ZStack(Alignment::topLeading(), {placedLayers});
        whole.frame(proxy.width, proxy.height, Alignment::topLeading()).accessibilityIdentifier("subtitle.picture");
        return whole;
    });
    content.allowsHitTesting(false);
    return content;
}

Node HalvexLocalMediaPlayerView::body() {
    auto controller = controller_.get();
    auto error = errorMessage_.binding();
    const std::string url = url_;
    std::vector<Node> layers{Fill(Color::black()), view<HalvexPlaybackView>(controller)};
    if (auto message = errorMessage_.get()) {
        Node text = Text(*message);
        text.foregroundStyle(Color::white()).padding();
        layers.push_back(std::move(text));
    }
    Node content = ZStack(std::move(layers));
    content.ignoresSafeArea();
    content.task(AnyEquatable(url), TaskPriority::userInitiated, [controller, error, url]() -> Task<void> {
        try {
            co_await controller->load(url, {}, std::nullopt);
            if (controller->engine) controller->engine->play();
            controller->refreshSnapshot();
        } catch (const std::exception& failure) {
            error.set(std::string(HalvexLocalMediaPlayerView::openFailurePrefix) + failure.what());
        }
    });
    content.onDisappear([controller] {
        if (controller->engine) controller->engine->stop(true);
        controller->refreshSnapshot();
    });
    return content;
}

}  // namespace varnu
