/*
 * Holds the full cue lists of two layers and sends the page only the part near the playhead, as
 * one JSON message per layer. New cues, a playhead that has moved far enough and a newly attached
 * page all lead to send, which builds the text under the lock and hands it to the channel after
 * releasing it. Building a message also records where it was sent from, how many cues it held and
 * which pictures the page now has, and later calls depend on those records.
 */
#include "Platform/WindowMedia/WindowSubtitleOverlay.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

#include "Platform/UI/WindowHost.h"
#include "Platform/UI/WindowMediaChannel.h"

namespace platform {

namespace {

constexpr double behindSeconds = 2;
constexpr double aheadSeconds = 60;
// With a window sent at playhead 100, cues up to 160 are on the page. The next send comes once the
// playhead passes 130 or falls below 98.
constexpr double resendAfterSeconds = 30;  // the page holds at least this much ahead

std::string base64(const std::vector<std::uint8_t>& bytes) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Each group of three bytes, full or not, gives four characters: 4 bytes reserve (4 + 2) / 3 *
    // 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // Missing bytes of the last group count as zero and their characters become '='. The
        // single byte 0x4D gives the indexes 19 and 16, so the result is "TQ==".
        const std::uint32_t n = (static_cast<std::uint32_t>(bytes[i]) << 16) |
                                (i + 1 < bytes.size() ? static_cast<std::uint32_t>(bytes[i + 1]) << 8 : 0) |
                                (i + 2 < bytes.size() ? bytes[i + 2] : 0);
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += i + 1 < bytes.size() ? alphabet[(n >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? alphabet[n & 63] : '=';
    }
    return out;
}

std::string hex(const std::array<std::uint8_t, 3>& color) {
    // Seven characters and the terminating null: {255, 128, 0} becomes "#ff8000".
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", color[0], color[1], color[2]);
    return text;
}

// JSON has no NaN or infinity, and the library would write them as null, so the page gets 0
// instead.
double finite(double value) { return std::isfinite(value) ? value : 0; }

}  // namespace

struct WindowSubtitleOverlay::Impl : std::enable_shared_from_this<Impl>, ui::WindowMediaChannel::Listener {
    std::shared_ptr<ui::WindowMediaChannel> channel;
    mutable std::mutex lock;
    std::vector<SubtitleOverlayCue> cues[2];
    double playhead = 0;
    std::optional<double> sentFrom[2];  // the playhead each layer's window was sent for
    std::set<std::string> imagesSent;   // keys whose pixels the attached page holds
    std::size_t sentCount[2] = {0, 0};

    // Under `lock`.
    std::string message(int layer) {
        nlohmann::json list = nlohmann::json::array();
        std::size_t count = 0;
        for (const auto& cue : cues[layer]) {
            // Keeps cues that overlap the window, not just those that start in it. At playhead
            // 100, a cue from 90 to 99 stays and one that ended at 97 is left out.
            if (cue.end < playhead - behindSeconds || cue.start > playhead + aheadSeconds) continue;
            nlohmann::json item = {{"start", finite(cue.start)}, {"end", finite(cue.end)}};
            if (!cue.runs.empty()) {
                nlohmann::json runs = nlohmann::json::array();
                for (const auto& run : cue.runs) {
                    nlohmann::json r = {{"text", run.text}};
                    if (run.color) r["color"] = hex(*run.color);
                    if (run.bold) r["bold"] = true;
                    if (run.italic) r["italic"] = true;
                    if (run.underline) r["underline"] = true;
                    if (run.strikethrough) r["strike"] = true;
                    // A size of zero or less is left out, while 100 is sent as 64 and 2 as 4.
                    if (run.size && *run.size > 0) r["size"] = std::clamp(*run.size, 4, 64);
                    runs.push_back(std::move(r));
                }
                item["runs"] = std::move(runs);
            }
            if (cue.alignment && *cue.alignment >= 1 && *cue.alignment <= 9) item["align"] = *cue.alignment;
            // Two numbers in braces become a JSON array [x, y], not an object.
            if (cue.position) item["pos"] = {finite(cue.position->first), finite(cue.position->second)};
            // The pixel count must fit the dimensions exactly: 100 × 50 needs 20000 bytes. The
            // cast makes the product a size_t, so large dimensions do not overflow int. If the
            // check fails, the cue still goes out, without its picture.
            if (cue.image && cue.image->width > 0 && cue.image->height > 0 &&
                cue.image->rgba.size() == static_cast<std::size_t>(cue.image->width) * cue.image->height * 4) {
                const auto& image = *cue.image;
                nlohmann::json i = {{"key", image.key},     {"width", image.width}, {"height", image.height},
                                    {"x", finite(image.x)}, {"y", finite(image.y)}, {"w", finite(image.w)},
                                    {"h", finite(image.h)}};
                // insert reports true only for a key not yet in the set, so later cues with that
                // key, on either layer, carry the key without pixels.
                if (imagesSent.insert(image.key).second) i["rgba"] = base64(image.rgba);
                item["image"] = std::move(i);
            }
            list.push_back(std::move(item));
            ++count;
        }
        sentFrom[layer] = playhead;
        sentCount[layer] = count;
        // Cue text that is not valid UTF-8 gets replacement characters; the default handler would
        // throw.
        return nlohmann::json{{"type", "cues"},
                              {"layer", layer == 0 ? "primary" : "secondary"},
                              {"cues", std::move(list)}}
            .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }

    void send(int layer) {
        std::string text;
        {
            std::lock_guard guard(lock);
            // Returning before message leaves the records alone, so nothing counts as sent while
            // no page is attached.
            if (!channel->isAttached()) return;
            text = message(layer);
        }
        channel->send(ui::WindowMediaChannel::Kind::control, text);
    }

    void mediaChannelAttached() override {
        {
            // A new page holds no pictures, so the set is emptied before either layer is built;
            // otherwise the page would get keys without pixels.
            std::lock_guard guard(lock);
            imagesSent.clear();
        }
        send(0);
        send(1);
    }
};

std::shared_ptr<WindowSubtitleOverlay> WindowSubtitleOverlay::make(ui::WindowHost& host, const std::string& surface) {
    std::shared_ptr<WindowSubtitleOverlay> overlay(new WindowSubtitleOverlay());
    auto impl = std::make_shared<Impl>();
    impl->channel = host.mediaChannel(channelName(surface));
    impl->channel->setListener(impl);
    overlay->impl_ = impl;
    // Covers a page that is already attached. Both layers are still empty here, so it gets two
    // messages without cues.
    if (impl->channel->isAttached()) impl->mediaChannelAttached();
    return overlay;
}

WindowSubtitleOverlay::~WindowSubtitleOverlay() {
    // impl_ is null if make fails with an exception before assigning it.
    if (impl_) impl_->channel->setListener({});
}

void WindowSubtitleOverlay::show(Layer layer, std::vector<SubtitleOverlayCue> cues) {
    const int index = layer == Layer::primary ? 0 : 1;
    {
        std::lock_guard guard(impl_->lock);
        // Replaces the whole list. An empty one is still sent, which takes the layer's cues off
        // the page.
        impl_->cues[index] = std::move(cues);
    }
    impl_->send(index);
}

void WindowSubtitleOverlay::setPlayhead(double seconds) {
    if (!std::isfinite(seconds)) return;
    bool resend[2] = {false, false};
    {
        std::lock_guard guard(impl_->lock);
        impl_->playhead = seconds;
        for (int layer = 0; layer < 2; ++layer) {
            const auto from = impl_->sentFrom[layer];
            // An empty layer has nothing to refresh, and a layer never sent has no position to
            // compare with, so it is sent at once.
            resend[layer] = !impl_->cues[layer].empty() &&
                            (!from || seconds < *from - behindSeconds || seconds > *from + resendAfterSeconds);
        }
    }
    // send takes the lock itself, so the decisions are made above and acted on only after the lock
    // is released.
    for (int layer = 0; layer < 2; ++layer)
        if (resend[layer]) impl_->send(layer);
}

void WindowSubtitleOverlay::clear() {
    show(Layer::primary, {});
    show(Layer::secondary, {});
}

std::size_t WindowSubtitleOverlay::sentCueCount(Layer layer) const {
    std::lock_guard guard(impl_->lock);
    return impl_->sentCount[layer == Layer::primary ? 0 : 1];
}

}  // namespace platform
