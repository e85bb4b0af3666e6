/*
 * Converts subtitle cues into the overlay's own cue type and shows them on the two layers of a
 * window overlay. `make` subscribes to both cue lists and to the clock; a change of a list
 * converts it with the current offset and shows it on its layer. A clock tick recomputes the
 * offset first, and when that has jumped, `publish` converts both lists again before the playhead
 * moves. The stored offset is the state these callbacks share.
 */
#include "HalvexEngine/subtitles/overlay/SubtitleOverlayFeed.h"

#include <cmath>
#include <cstdio>

#include "HalvexEngine/model/PlaybackClock.h"
#include "HalvexEngine/subtitles/session/SubtitleSession.h"

namespace halvex {

namespace {

// In seconds, measured against the offset last applied, not the previous tick: with 10.0 applied,
// 10.4 changes nothing and 10.6 converts the cues again. A slow drift therefore adds up until it
// crosses the limit.
constexpr double offsetTolerance = 0.5;

// Hashes the whole pixel buffer, any row padding included, with 64-bit arithmetic that wraps. The
// size is part of the key, so equal bytes in another shape get another key.
std::string pictureKey(const platform::CGImage& image) {
    std::uint64_t hash = 1469598103934665603ull;
    for (std::uint8_t byte : image.pixels()) hash = (hash ^ byte) * 1099511628211ull;
    char key[48];
    std::snprintf(key, sizeof key, "%zux%zu-%016llx", image.width(), image.height(),
                  static_cast<unsigned long long>(hash));
    return key;
}

std::optional<platform::SubtitleOverlayImage> overlayImage(const SubtitleImage& image) {
    if (!image.cgImage) return std::nullopt;
    const platform::CGImage& picture = *image.cgImage;
    platform::SubtitleOverlayImage out;
    out.key = pictureKey(picture);
    out.width = static_cast<int>(picture.width());
    out.height = static_cast<int>(picture.height());
    // The output rows are packed at width * 4 bytes, while source rows are bytesPerRow apart and
    // may be longer.
    out.rgba.resize(picture.width() * picture.height() * 4);
    for (std::size_t y = 0; y < picture.height(); ++y) {
        const std::uint8_t* row = picture.pixels().data() + y * picture.bytesPerRow();
        for (std::size_t x = 0; x < picture.width(); ++x) {
            const std::uint8_t* p = row + x * 4;
            std::uint8_t* q = out.rgba.data() + (y * picture.width() + x) * 4;
            const unsigned alpha = p[3];
            // Undoes premultiplied alpha: a colour of 64 at alpha 128 becomes 64 * 255 / 128 =
            // 127. The clamp covers a colour larger than its alpha, and alpha 0 gives black
            // instead of a division by zero.
            for (int c = 0; c < 3; ++c)
                q[c] = alpha ? static_cast<std::uint8_t>(std::min(255u, p[c] * 255u / alpha)) : 0;
            q[3] = p[3];
        }
    }
    out.x = image.position.origin.x;
    out.y = image.position.origin.y;
    out.w = image.position.size.width;
    out.h = image.position.size.height;
    return out;
}

}  // namespace

// Keeps the order of the cues. A start of 65 with an offset of 60 becomes 5; a cue that began
// before the media axis gets a negative start.
std::vector<platform::SubtitleOverlayCue> SubtitleOverlayFeed::overlayCues(const std::vector<SubtitleCue>& cues,
                                                                           double offset) {
    std::vector<platform::SubtitleOverlayCue> out;
    out.reserve(cues.size());
    for (const auto& cue : cues) {
        platform::SubtitleOverlayCue item;
        item.start = cue.startTime - offset;
        item.end = cue.endTime - offset;
        if (const auto* text = cue.body.asText()) {
            platform::SubtitleOverlayRun run;
            run.text = *text;
            item.runs.push_back(std::move(run));
        } else if (const auto* runs = cue.body.asRichText()) {
            for (const auto& run : *runs) {
                platform::SubtitleOverlayRun r;
                r.text = run.text;
                if (run.color) r.color = std::array<std::uint8_t, 3>{run.color->r, run.color->g, run.color->b};
                r.bold = run.isBold;
                r.italic = run.isItalic;
                r.underline = run.isUnderlined;
                r.strikethrough = run.isStruckThrough;
                if (run.fontSize) r.size = static_cast<int>(*run.fontSize);
                item.runs.push_back(std::move(r));
            }
        } else if (const auto* image = cue.body.asImage()) {
            item.image = overlayImage(*image);
            // An image cue without a picture is left out, so the result can be shorter than the
            // input.
            if (!item.image) continue;
        }
        if (cue.placement) {
            if (cue.placement->alignment) item.alignment = static_cast<int>(*cue.placement->alignment);
            if (cue.placement->position)
                item.position = std::make_pair(cue.placement->position->x, cue.placement->position->y);
        }
        out.push_back(std::move(item));
    }
    return out;
}

std::unique_ptr<SubtitleOverlayFeed> SubtitleOverlayFeed::make(SubtitleSession& session,
                                                               std::shared_ptr<platform::WindowSubtitleOverlay> overlay,
                                                               const PlaybackClock& clock) {
    // The constructor is private, which rules out std::make_unique.
    std::unique_ptr<SubtitleOverlayFeed> feed(new SubtitleOverlayFeed());
    feed->session_ = &session;
    feed->clock_ = &clock;
    feed->overlay_ = std::move(overlay);
    feed->offset_ = clock.sourceTime().get() - clock.currentTime().get();
    // The callbacks hold a plain pointer: the feed stays at its heap address when the unique_ptr
    // moves. The fields they read are set before the first subscription.
    SubtitleOverlayFeed* self = feed.get();
    auto keep = [&](platform::AnyCancellable token) {
        feed->subscriptions_.push_back(std::make_shared<platform::AnyCancellable>(std::move(token)));
    };
    // A published field tells its subscribers before it stores the new value: take the value given.
    keep(session.subtitleCues.sink([self](const std::vector<SubtitleCue>& cues) {
        self->overlay_->show(platform::WindowSubtitleOverlay::Layer::primary, overlayCues(cues, self->offset_));
    }));
    keep(session.secondarySubtitleCues.sink([self](const std::vector<SubtitleCue>& cues) {
        self->overlay_->show(platform::WindowSubtitleOverlay::Layer::secondary, overlayCues(cues, self->offset_));
    }));
    keep(clock.currentTime().sink([self](double time) {
        // The clock sets its source time before its current time, so both are the new values here.
        const double offset = self->clock_->sourceTime().get() - time;
        // A NaN or infinite difference keeps the last good offset. The new one is stored before
        // `publish`, which reads it.
        if (std::isfinite(offset) && std::abs(offset - self->offset_) > offsetTolerance) {
            self->offset_ = offset;
            self->publish(true, true);
        }
        self->overlay_->setPlayhead(time);
    }));
    return feed;
}

// Members go in reverse order of declaration, so the subscriptions are dropped before the overlay
// their callbacks use.
SubtitleOverlayFeed::~SubtitleOverlayFeed() = default;

// Reads the stored lists, which suits a clock tick. A cue callback can't use it, because the field
// still holds the old list at that moment.
void SubtitleOverlayFeed::publish(bool primary, bool secondary) {
    if (primary) {
        overlay_->show(platform::WindowSubtitleOverlay::Layer::primary,
                       overlayCues(session_->subtitleCues.get(), offset_));
    }
    if (secondary) {
        overlay_->show(platform::WindowSubtitleOverlay::Layer::secondary,
                       overlayCues(session_->secondarySubtitleCues.get(), offset_));
    }
}

}  // namespace halvex
