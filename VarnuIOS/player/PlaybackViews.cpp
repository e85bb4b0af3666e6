#include "VarnuIOS/player/PlaybackViews.h"

#include <cmath>

#include "Platform/UI/Node.h"
#include "VarnuIOS/player/SubtitleOverlayLayout.h"

namespace varnu {

using namespace platform::ui;
using platform::Task;

Node HalvexPlaybackView::body() {
    // The picture is the page's own media surface; the engine draws into it while it is bound.
    // The surface follows the engine's current layer, so the body is made again with every
    // snapshot (a new route or load may bring a new layer).
    auto controller = controller_;
    observe(controller->snapshot);
    const std::string name = controller->engine ? controller->engine->pictureSurface() : std::string("halvex-player");
    Node surface = Fill(Color::black());
    surface.mediaSurface(name).ownedByPage();
    surface.onAppear([controller] {
        if (controller->engine) controller->engine->bindView();
    });
    surface.onDisappear([controller] {
        if (controller->engine) controller->engine->unbindView();
    });
    return surface;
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

}  // namespace

Node HalvexSubtitleOverlay::body() {
    const auto& snapshot = observe(controller_->snapshot).get();
    const auto& cues = observe(controller_->subtitleCues).get();
    auto active = SubtitleOverlayLayout::activeCues(cues, snapshot.position);
    const auto preferences = preferences_.normalized();
    const auto format = snapshot.videoFormat;
    const double gain = SubtitleOverlayLayout::gain(headroom_, format);
    Node overlay = GeometryReader([active, preferences, format, gain](const GeometryProxy& proxy) {
        const double W = proxy.width, H = proxy.height, T = proxy.safeAreaInsets.top, B = proxy.safeAreaInsets.bottom;
        const int scale = static_cast<int>(preferences.subtitleScale),
                  margin = static_cast<int>(preferences.subtitleMargin);
        std::vector<Node> layers;
        if (W <= 0 || H <= 0) return ZStack(std::move(layers));
        if (!SubtitleOverlayLayout::usesHDRCanvas(format)) {
            const double padding = SubtitleOverlayLayout::bottomPadding(H, T, B, scale, margin,
                                                                        preferences.subtitleBackground);
            for (const auto& cue : active) {
                if (auto image = cue.body.asImage()) {
                    // Bitmap cues: their frame (the bitmap itself reaches the page through the
                    // engine's subtitle surface).
                    const auto& canvas = image->canvasSize;
                    platform::CGRect fraction{{canvas.width > 0 ? image->position.origin.x / canvas.width : 0,
                                               canvas.height > 0 ? image->position.origin.y / canvas.height : 0},
                                              {canvas.width > 0 ? image->position.size.width / canvas.width : 0,
                                               canvas.height > 0 ? image->position.size.height / canvas.height : 0}};
                    auto frame = SubtitleOverlayLayout::imageFrame(fraction, W, H, T, B, margin);
                    Node box = Rectangle();
                    box.fill(Color::clear())
                        .frame(frame.size.width, frame.size.height)
                        .offset(frame.origin.x, frame.origin.y);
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
        } else {
            // HDR: colours carry the gain (above standard white where the page can show it), and
            // positioned cues keep their placement. The label's size is estimated from its text.
            double offset = SubtitleOverlayLayout::canvasBottomOffset(H, T, B, scale, margin);
            const auto colour = Color::srgb(std::min(gain, 1.0), std::min(gain, 1.0), std::min(gain, 1.0));
            for (const auto& cue : active) {
                if (cue.body.asImage()) continue;
                const auto text = cueText(cue);
                const double h = std::min(scale * 1.2 + 10, 0.7 * H);
                const double w = std::min(static_cast<double>(text.size()) * scale * 0.5 + 28, 0.92 * W);
                auto origin = SubtitleOverlayLayout::placedOrigin(cue.placement, w, h, W, H, T, offset);
                if (!cue.placement) offset += h + 8;
                Node label = cueLabel(text, scale, preferences.subtitleBackground, w, colour);
                label.accessibilityIdentifier("subtitle.hdr." + std::to_string(cue.id));
                label.frame(w, h).offset(origin.x, origin.y);
                layers.push_back(ZStack(Alignment::topLeading(), {label}).frame(W, H, Alignment::topLeading()));
            }
        }
        return ZStack(std::move(layers));
    });
    overlay.allowsHitTesting(false);
    return overlay;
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
