#include "Platform/WindowMedia/WindowMediaSurfaces.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>
#include <utility>

#include <pthread.h>

#include "Platform/AVFoundation/AVFoundationTypes.h"
#include "Platform/AVFoundation/MediaSinkListeners.h"
#include "Platform/FFmpeg/FFmpegHandles.h"
#include "Platform/Foundation/JSONReaders.h"
#include "Platform/Foundation/PathMarks.h"
#include "Platform/UI/WindowHost.h"
#include "Platform/UI/WindowMediaChannel.h"
#include "Platform/VideoToolbox/VideoToolbox.h"
#include "Platform/WindowMedia/I420Picture.h"

namespace platform {
namespace {

using Channel = ui::WindowMediaChannel;

// How soon a sink holding pictures or sound takes its next turn (their times come, room on the
// channel), and how often a running timeline is sent again.
constexpr auto kBusyTurn = std::chrono::milliseconds(5);
constexpr auto kTimelineHeartbeat = std::chrono::seconds(1);

double secondsOf(CMTime time) { return CMTimeGetSeconds(time); }

std::optional<AVPixelFormat> sourceFormat(OSType format) {
    switch (format) {
        case kCVPixelFormatType_420YpCbCr8Planar:
        case kCVPixelFormatType_420YpCbCr8PlanarFullRange: return AV_PIX_FMT_YUV420P;
        case kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange:
        case kCVPixelFormatType_420YpCbCr8BiPlanarFullRange: return AV_PIX_FMT_NV12;
        case kCVPixelFormatType_420YpCbCr10BiPlanarVideoRange:
        case kCVPixelFormatType_420YpCbCr10BiPlanarFullRange: return AV_PIX_FMT_P010LE;
        case kCVPixelFormatType_420YpCbCr10PlanarVideoRange: return AV_PIX_FMT_YUV420P10LE;
        case kCVPixelFormatType_32BGRA: return AV_PIX_FMT_BGRA;
        default: return std::nullopt;
    }
}

// The layouts written to I420 without the scaler (at the decoder's own size).
std::optional<DecodedLayout> decodedLayout(AVPixelFormat format) {
    switch (format) {
        case AV_PIX_FMT_YUV420P: return DecodedLayout::i420;
        case AV_PIX_FMT_NV12: return DecodedLayout::nv12;
        case AV_PIX_FMT_P010LE: return DecodedLayout::p010;
        case AV_PIX_FMT_YUV420P10LE: return DecodedLayout::i420TenBit;
        default: return std::nullopt;
    }
}

// Limited-range 8-bit luma coded with PQ (or HLG) to limited-range 8-bit luma for an SDR display:
// the signal to light (reference white at 203 cd/m2), a soft knee above it, and BT.709's curve back.
std::array<std::uint8_t, 256> toneMapTable(bool hlg) {
    std::array<std::uint8_t, 256> table{};
    for (int code = 0; code < 256; ++code) {
        const double signal = std::clamp((code - 16) / 219.0, 0.0, 1.0);
        double nits;
        if (hlg) {
            const double a = 0.17883277, b = 0.28466892, c = 0.55991073;
            const double linear = signal <= 0.5 ? signal * signal / 3 : (std::exp((signal - c) / a) + b) / 12;
            nits = linear * 1000;
        } else {
            const double m1 = 0.1593017578125, m2 = 78.84375, c1 = 0.8359375, c2 = 18.8515625, c3 = 18.6875;
            const double p = std::pow(signal, 1 / m2);
            nits = 10000 * std::pow(std::max(p - c1, 0.0) / (c2 - c3 * p), 1 / m1);
        }
        double relative = nits / 203;                                                                   // 1: SDR white
        relative = relative <= 0.8 ? relative : 0.8 + (relative - 0.8) / (1 + (relative - 0.8) / 0.2);  // knee to 1
        const double gamma = relative < 0.018 ? 4.5 * relative : 1.099 * std::pow(relative, 0.45) - 0.099;
        table[static_cast<std::size_t>(code)] = static_cast<std::uint8_t>(
            std::lround(16 + 219 * std::clamp(gamma, 0.0, 1.0)));
    }
    return table;
}

// A timeline as the page reads it: media = m0 + rate * (clock - s0), on the page's clock (in the
// terms of the page the clock follows). A start ahead goes as the time it holds and the moment it
// runs from (s0 ahead of the page's clock).
// The page's object-fit for a layer's video gravity: aspect fit for any other value.
std::string pageFit(std::string_view gravity) {
    if (gravity == AVLayerVideoGravityResizeAspectFill) return "cover";
    if (gravity == AVLayerVideoGravityResize) return "fill";
    return "contain";
}

std::string timelineMessage(const CMTimebase& timebase, PageAudioClock& clock, std::optional<std::uint32_t> sink) {
    const CMTimebase::Reading now = timebase.read(), anchor = timebase.anchor();
    const bool ahead = anchor.rate != 0 && anchor.sourceTime > now.sourceTime;
    const Clock::Duration from = clock.continuous() + (ahead ? anchor.sourceTime - now.sourceTime : Clock::Duration(0));
    nlohmann::json m{{"type", "timeline"},
                     {"m0", CMTimeGetSeconds(now.time)},
                     {"s0", clock.pageSeconds(from)},
                     {"rate", now.rate}};
    if (sink) m["sink"] = *sink;
    return m.dump();
}

// The device's table of what it decodes is the process's, and the windows' providers that set it
// come and go in any order (a window's provider made while another's window holds the table, the
// first made going first): the table configured before the first of them set theirs comes back once
// the last of those goes, not as each goes (a provider that went first gave the other window's
// table away, and the one that went last set back the table of the first).
struct WindowsDecodeTable {
    std::mutex lock;
    int holders = 0;  // providers whose windows set the table
    VTHardwareDecodeCapabilities configured;
};
WindowsDecodeTable& windowsDecodeTable() {
    static WindowsDecodeTable table;
    return table;
}

}  // namespace

struct WindowMediaSurfaces::Impl {
    ui::WindowHost* host = nullptr;
    WindowMediaOptions options;
    std::unique_ptr<PageAudioClock> clock;
    std::shared_ptr<Channel> audioChannel;

    class WindowVideoSink;
    class WindowAudioSink;
    class AudioChannelListener;

    mutable std::mutex lock;
    std::condition_variable wakeup;
    bool wakePending = false;
    bool stopping = false;
    std::vector<std::weak_ptr<WindowVideoSink>> videoSinks;
    std::vector<std::weak_ptr<WindowAudioSink>> audioSinks;
    std::map<const CALayer*, std::string> names;
    std::shared_ptr<AudioChannelListener> audioListener;
    // Whether this window set the device's table, and whether the provider went (both under
    // windowsDecodeTable().lock): a report the host's I/O thread was handling as the provider went
    // (a closing page's last) sets nothing after the provider gave the table back.
    bool holdsDecodeTable = false;
    bool decodeTableGivenBack = false;

    // What the device decodes while this window is attached: what the browser reports it decodes,
    // and what HLSClientPlayer decodes for the canvas (H.264, HEVC Main and Main 10, Dolby Vision
    // profiles 5 and 8 as HEVC).
    void browserDecodes(const nlohmann::json& codecs) {
        VTHardwareDecodeCapabilities table;
        table.codecTypes = {kCMVideoCodecType_H264, kCMVideoCodecType_HEVC, kCMVideoCodecType_DolbyVisionHEVC};
        table.hevcProfiles = {1, 2};
        if (readJSONBool(codecs, "av1").value_or(false)) table.codecTypes.insert(kCMVideoCodecType_AV1);
        if (readJSONBool(codecs, "vp9").value_or(false)) table.codecTypes.insert(kCMVideoCodecType_VP9);
        auto& device = windowsDecodeTable();
        std::lock_guard guard(device.lock);
        if (decodeTableGivenBack) return;
        if (!holdsDecodeTable) {
            holdsDecodeTable = true;
            if (device.holders++ == 0) device.configured = VTHardwareDecodeCapabilitiesOfDevice();
        }
        if (VTHardwareDecodeCapabilitiesOfDevice() != table) VTSetHardwareDecodeCapabilities(table);
    }
    // The provider goes: the configured table back when no other window holds the device's.
    void giveDecodeTableBack() {
        auto& device = windowsDecodeTable();
        std::lock_guard guard(device.lock);
        decodeTableGivenBack = true;
        if (!std::exchange(holdsDecodeTable, false)) return;
        if (--device.holders == 0) VTSetHardwareDecodeCapabilities(device.configured);
    }
    struct Watch {
        std::weak_ptr<CMTimebase> timebase;
        std::function<void(const std::string&)> found;
    };
    std::map<std::uint64_t, Watch> watches;
    std::uint64_t watchNumbers = 0;

    // A sink of `name` follows `timebase` now.
    void timebaseTaken(const std::string& name, const std::shared_ptr<CMTimebase>& timebase) {
        if (!timebase) return;
        std::vector<std::function<void(const std::string&)>> found;
        {
            std::lock_guard guard(lock);
            for (auto it = watches.begin(); it != watches.end();) {
                if (it->second.timebase.lock() == timebase) {
                    found.push_back(std::move(it->second.found));
                    it = watches.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (auto& f : found) f(name);
    }
    // The page's clock took the page's time at its first report, moved by `moved`: the timelines
    // that run on it keep their place (one started before would stand for hours).
    void pageClockMoved(Clock::Duration moved);
    // The clock follows another page: every sink tells its timeline again, in that page's terms.
    void timelinesAgain();
    // The sinks still alive; `lock` held.
    struct LiveSinks {
        std::vector<std::shared_ptr<WindowVideoSink>> video;
        std::vector<std::shared_ptr<WindowAudioSink>> sound;
    };
    LiveSinks liveSinks() const;
    int surfaces = 0;
    std::uint32_t audioNumbers = 0;
    std::thread pump;

    void wake() {
        {
            std::lock_guard guard(lock);
            wakePending = true;
        }
        wakeup.notify_one();
    }
    void run();
};

// ---- video ----

class WindowMediaSurfaces::Impl::WindowVideoSink : public VideoSink,
                                                   public Channel::Listener,
                                                   public std::enable_shared_from_this<WindowVideoSink> {
public:
    WindowVideoSink(std::string name, std::shared_ptr<Channel> channel, std::weak_ptr<Impl> owner,
                    PageAudioClock& clock, const WindowMediaOptions& options)
        : name_(std::move(name)),
          channel_(std::move(channel)),
          owner_(std::move(owner)),
          clock_(clock),
          options_(options) {}

    const std::string& name() const { return name_; }

    void addListener(std::weak_ptr<VideoSink::Listener> listener) override { listeners_.add(std::move(listener)); }

    void setTimebase(std::shared_ptr<CMTimebase> timebase) override {
        std::shared_ptr<void> observation;
        if (timebase) {
            std::weak_ptr<WindowVideoSink> weak = weak_from_this();
            observation = timebase->addObserver([weak] {
                if (auto self = weak.lock()) self->timelineChanged();
            });
        }
        {
            std::lock_guard guard(lock_);
            std::swap(timebase_, timebase);
            std::swap(observation_, observation);
            timelineDirty_ = true;
        }
        observation.reset();  // the earlier timebase's, ended outside the lock
        std::shared_ptr<CMTimebase> current = currentTimebase();
        if (auto owner = owner_.lock()) owner->timebaseTaken(name_, current);
        wake();
    }

    std::shared_ptr<CMTimebase> currentTimebase() const {
        std::lock_guard guard(lock_);
        return timebase_;
    }
    std::shared_ptr<void> observeEvents(std::function<void(std::string_view)> handler) {
        auto shared = std::make_shared<std::function<void(std::string_view)>>(std::move(handler));
        std::lock_guard guard(lock_);
        events_ = shared;
        return shared;
    }
    // The page fits the picture in the surface as the layer says, and the pictures go at the size
    // that fit needs: covering the surface (cropped there) or stretched to it takes them larger.
    void setVideoGravity(std::string_view gravity) override {
        {
            std::lock_guard guard(lock_);
            const std::string fit = pageFit(gravity);
            if (fit == fit_) return;
            fit_ = fit;
            fitDirty_ = true;
        }
        wake();
    }

    bool sendControl(const std::string& json) { return channel_->send(Channel::Kind::control, json); }
    void holdStart(const std::string& json) { channel_->holdStart(json); }
    void tellTimelineAgain() { timelineChanged(); }

    void enqueue(const CMSampleBufferRef& picture) override {
        if (!picture || !picture->imageBuffer()) return;
        const double start = secondsOf(picture->presentationTimeStamp());
        double end = secondsOf(picture->endPresentationTimeStamp());
        if (!std::isfinite(end) || end <= start) end = start + 1.0 / 30;
        {
            std::lock_guard guard(lock_);
            if (timebase_ && timebase_->rate() > 0 && std::isfinite(start) && start < timebase_->seconds())
                ++counts_.arrivedLate;
            Queued queued{picture, std::isfinite(start) ? start : -1, end};
            auto at = std::upper_bound(queue_.begin(), queue_.end(), queued.start,
                                       [](double t, const Queued& q) { return t < q.start; });
            queue_.insert(at, std::move(queued));
            while (queue_.size() > options_.videoHardLimit) {
                queue_.pop_front();
                ++counts_.dropped;
            }
            counts_.peakQueued = std::max(counts_.peakQueued, queue_.size());
            if (queue_.size() >= options_.videoCapacity) refused_ = true;
        }
        wake();
    }

    bool isReadyForMoreMediaData() const override {
        std::lock_guard guard(lock_);
        return attached_ && queue_.size() < options_.videoCapacity;
    }

    void flush(bool removeDisplayedImage) override {
        {
            // No picture the pump took before the flush goes after it (see sendLock_).
            std::lock_guard sending(sendLock_);
            {
                std::lock_guard guard(lock_);
                counts_.dropped += static_cast<std::int64_t>(queue_.size());
                queue_.clear();
                if (removeDisplayedImage) displaysImage_ = false;
                preparedEnd_ = -std::numeric_limits<double>::infinity();
                // Counted before it goes: a report the page sends after it carries the new count.
                ++flushesSent_;
                ++flushGeneration_;
            }
            channel_->discard(Channel::Kind::video);
            if (!channel_->send(Channel::Kind::control,
                                nlohmann::json{{"type", "flush"}, {"removeImage", removeDisplayedImage}}.dump())) {
                std::lock_guard guard(lock_);
                --flushesSent_;  // no page had it
            }
        }
        if (removeDisplayedImage)
            listeners_.forEach([](VideoSink::Listener& l) { l.videoSinkDisplayStateChanged(false); });
        listeners_.forEach([](VideoSink::Listener& l) { l.videoSinkReadyForMoreMediaData(); });
    }

    bool displaysImage() const override {
        std::lock_guard guard(lock_);
        return displaysImage_;
    }

    // How far the page holds pictures ready to draw, as it told since the last flush.
    double preparedEnd() const override {
        std::lock_guard guard(lock_);
        return preparedEnd_;
    }

    // From how late the page told the latest timelines reached it.
    double startLead() const override {
        std::lock_guard guard(lock_);
        if (!attached_) return 0;
        if (!timelineLate_) return options_.startLeadSeconds;
        return std::clamp(1.5 * *timelineLate_ + 0.03, options_.startLeadLeast, options_.startLeadMost);
    }

    VideoSinkMetrics metrics() const override {
        std::lock_guard guard(lock_);
        VideoSinkMetrics m;
        m.totalNumberOfFrames = counts_.sent;
        m.numberOfDroppedFrames = counts_.dropped;
        return m;
    }

    WindowVideoSinkCounts counts() const {
        std::lock_guard guard(lock_);
        return counts_;
    }
    bool attached() const {
        std::lock_guard guard(lock_);
        return attached_;
    }

    // ---- the channel
    void mediaChannelAttached() override {
        {
            std::lock_guard guard(lock_);
            attached_ = true;
            timelineDirty_ = true;
            fitDirty_ = true;
            // A page of its own: it has none of the pictures before, and counts flushes from here.
            preparedEnd_ = -std::numeric_limits<double>::infinity();
            flushesSent_ = 0;
            timelineLate_.reset();
        }
        wake();
        // Told on the host's I/O thread, where the loss of the page before was told: in order with it.
        listeners_.forEach([](VideoSink::Listener& l) { l.videoSinkRestored(); });
        listeners_.forEach([](VideoSink::Listener& l) { l.videoSinkReadyForMoreMediaData(); });
        if (auto handler = events()) (*handler)(R"({"event":"attached"})");
    }
    std::shared_ptr<std::function<void(std::string_view)>> events() const {
        std::lock_guard guard(lock_);
        return events_.lock();
    }
    void mediaChannelDetached() override {
        {
            std::lock_guard guard(lock_);
            attached_ = false;
        }
        const NSError error("VarnuWindowMedia", -1, "The page showing the pictures went away.");
        listeners_.forEach([&](VideoSink::Listener& l) { l.videoSinkFailed(error); });
        if (auto handler = events()) (*handler)(R"({"event":"detached"})");
    }
    void mediaChannelReported(std::string_view report) override {
        auto value = nlohmann::json::parse(report, nullptr, false);
        if (!value.is_object()) return;
        if (value.contains("event")) {
            if (auto handler = events()) (*handler)(report);
            return;
        }
        if (value.contains("prepared")) {
            // The newest picture the page holds ready to draw, while the timeline stands: counted
            // only when the page had every flush sent (a report of before one is of pictures gone).
            const auto& prepared = value["prepared"];
            const auto& flushes = value["flushes"];
            if (!prepared.is_number() || !flushes.is_number_integer()) return;
            const double end = prepared.get<double>();
            if (!std::isfinite(end) || std::fabs(end) > 1e9) return;
            // A page that holds all it may of them is as ready as it gets.
            const bool full = value.contains("full") && value["full"].is_boolean() && value["full"].get<bool>();
            // How late (milliseconds of its clock) the latest timelines reached it.
            const auto late = value.find("late");
            std::lock_guard guard(lock_);
            if (late != value.end() && late->is_number() && std::isfinite(late->get<double>())) {
                timelineLate_ = std::clamp(late->get<double>() / 1000, 0.0, 10.0);
            }
            if (flushes.get<std::int64_t>() != flushesSent_) return;
            preparedEnd_ = full ? std::numeric_limits<double>::infinity() : std::max(preparedEnd_, end);
            return;
        }
        // (A field that is not a number is no size: value() would throw on the host's I/O thread.)
        const auto number = [&](const char* key) {
            const auto at = value.find(key);
            return at != value.end() && at->is_number() ? at->get<double>() : 0.0;
        };
        const double width = number("width"), height = number("height");
        if (!std::isfinite(width) || !std::isfinite(height) || width < 1 || height < 1 || width > 16384 ||
            height > 16384) {
            return;
        }
        std::lock_guard guard(lock_);
        targetWidth_ = static_cast<int>(width);
        targetHeight_ = static_cast<int>(height);
    }
    void mediaChannelDrained() override { wake(); }

    // ---- the pump thread. Returns when the sink wants its next turn unless woken before: soon
    // while pictures wait (their time comes, or room on the channel), at the timeline's next
    // heartbeat while it has one, else only when woken (a picture, a timeline, a page comes).
    std::chrono::steady_clock::time_point pump() {
        bool sendTimeline = false;
        std::shared_ptr<CMTimebase> timebase;
        std::string fit;
        {
            std::lock_guard guard(lock_);
            if (!attached_) return std::chrono::steady_clock::time_point::max();
            timebase = timebase_;
            if (fitDirty_) fit = fit_;
            fitDirty_ = false;
            const auto now = std::chrono::steady_clock::now();
            if (timelineDirty_ || now - lastTimeline_ >= kTimelineHeartbeat) {
                sendTimeline = timebase != nullptr;
                timelineDirty_ = false;
                lastTimeline_ = now;
            }
        }
        if (!fit.empty() &&
            !channel_->send(Channel::Kind::control, nlohmann::json{{"type", "fit"}, {"fit", fit}}.dump())) {
            std::lock_guard guard(lock_);
            fitDirty_ = true;  // the page went: the next one is told when it comes
        }
        if (sendTimeline) channel_->send(Channel::Kind::control, timelineMessage(*timebase, clock_, std::nullopt));
        bool becameReady = false, firstImage = false;
        for (;;) {
            Queued next;
            int width = 0, height = 0;
            bool covers = false;
            std::uint64_t generation = 0;
            {
                std::lock_guard guard(lock_);
                if (queue_.empty()) break;
                const double now = timebase ? timebase->seconds() : 0;
                const double rate = timebase ? timebase->rate() : 0;
                if (timebase && rate > 0 && queue_.front().end <= now) {
                    queue_.pop_front();
                    ++counts_.dropped;
                    continue;
                }
                // Not further ahead while the timeline stands: the page holds what it converted until
                // the timeline runs, and more than it takes would hold the channel, with the
                // timeline's own message behind them.
                if (timebase && queue_.front().start > now + options_.leadSeconds * std::max(1.0, rate)) break;
                next = queue_.front();
                generation = flushGeneration_;
                width = targetWidth_;
                height = targetHeight_;
                covers = fit_ != "contain";
            }
            // A picture that waited for room goes as it was converted (for the same size).
            std::string payload;
            if (waiting_ && waiting_->sample == next.sample && waiting_->width == width && waiting_->height == height &&
                waiting_->covers == covers) {
                payload = std::move(waiting_->payload);
                waiting_.reset();
            } else {
                waiting_.reset();
                if (!convert(*next.sample, next.start, width, height, covers, payload)) {
                    std::lock_guard guard(lock_);
                    if (!queue_.empty() && queue_.front().sample == next.sample) queue_.pop_front();
                    ++counts_.dropped;
                    continue;
                }
            }
            stampLead(payload, next.start, timebase.get());
            const std::size_t bytes = payload.size() - Channel::kFramingBytes;
            std::unique_lock sending(sendLock_);
            {
                // Flushed while it was converted: sent now, it would reach the page after the
                // flush's message, as a picture of after the seek. The page draws its pictures in
                // the order they came, and one of before the seek not due yet where the seek
                // stands kept every picture behind it from being drawn while paused. (The flush
                // counted it dropped.)
                std::lock_guard guard(lock_);
                if (flushGeneration_ != generation) continue;
            }
            // Refused for room, the channel says when it has room again (mediaChannelDrained).
            if (!channel_->sendFramed(Channel::Kind::video, std::move(payload))) {
                waiting_ = Waiting{next.sample, width, height, covers, std::move(payload)};
                std::lock_guard guard(lock_);
                ++counts_.waitedForRoom;
                break;
            }
            std::lock_guard guard(lock_);
            if (!queue_.empty() && queue_.front().sample == next.sample) queue_.pop_front();
            ++counts_.sent;
            counts_.bytesSent += static_cast<std::int64_t>(bytes);
            if (!displaysImage_) firstImage = displaysImage_ = true;
            if (refused_ && queue_.size() < options_.videoCapacity) {
                refused_ = false;
                becameReady = true;
            }
        }
        {
            std::lock_guard guard(lock_);
            if (refused_ && queue_.size() < options_.videoCapacity) {
                refused_ = false;
                becameReady = true;
            }
        }
        if (firstImage) listeners_.forEach([](VideoSink::Listener& l) { l.videoSinkDisplayStateChanged(true); });
        if (becameReady) listeners_.forEach([](VideoSink::Listener& l) { l.videoSinkReadyForMoreMediaData(); });
        std::lock_guard guard(lock_);
        return nextTurnLocked();
    }

private:
    struct Queued {
        CMSampleBufferRef sample;
        double start = 0;
        double end = 0;
    };

    std::chrono::steady_clock::time_point nextTurnLocked() const {
        if (!attached_) return std::chrono::steady_clock::time_point::max();
        if (!queue_.empty()) return std::chrono::steady_clock::now() + kBusyTurn;
        return timebase_ ? lastTimeline_ + kTimelineHeartbeat : std::chrono::steady_clock::time_point::max();
    }

    void timelineChanged() {
        {
            std::lock_guard guard(lock_);
            timelineDirty_ = true;
        }
        wake();
    }
    void wake() {
        if (auto owner = owner_.lock()) owner->wake();
    }

    // The header's last field: how far ahead of its time the picture goes, in microseconds of the
    // page's clock (0 while the timeline stands), for the page's account of late pictures.
    static void stampLead(std::string& payload, double start, const CMTimebase* timebase) {
        const double rate = timebase ? timebase->rate() : 0;
        const double lead = rate > 0 ? (start - timebase->seconds()) / rate * 1e6 : 0;
        const auto micros = static_cast<std::int32_t>(std::clamp(lead, -2e9, 2e9));
        std::memcpy(payload.data() + Channel::kFramingBytes + 20, &micros, 4);
    }

    // The picture as the page draws it: a header (time, size, layout) and three 8-bit planes,
    // scaled down to fit the surface's size on the page. Written after the channel's framing, so
    // the message goes as it is (megabytes a picture, not copied once more).
    bool convert(const CMSampleBuffer& sample, double start, int targetWidth, int targetHeight, bool covers,
                 std::string& out) {
        const CVPixelBufferRef& image = sample.imageBuffer();
        if (!image) return false;
        const auto format = sourceFormat(image->pixelFormatType());
        if (!format) return false;
        const int sw = static_cast<int>(image->width()), sh = static_cast<int>(image->height());
        if (sw <= 0 || sh <= 0) return false;
        double scale = 1;
        if (options_.scaleToSurface && targetWidth > 0 && targetHeight > 0) {
            const double across = static_cast<double>(targetWidth) / sw, down = static_cast<double>(targetHeight) / sh;
            scale = std::min(1.0, covers ? std::max(across, down) : std::min(across, down));
        }
        scale = std::min(
            {scale, static_cast<double>(options_.maximumWidth) / sw, static_cast<double>(options_.maximumHeight) / sh});
        const int dw = std::max(2, static_cast<int>(std::lround(sw * scale)) & ~1);
        const int dh = std::max(2, static_cast<int>(std::lround(sh * scale)) & ~1);
        const auto layout = decodedLayout(*format);
        const bool whole = layout && dw == sw && dh == sh;
        if (!whole && (!scaler_ || scalerKey_ != std::array<int, 5>{*format, sw, sh, dw, dh})) {
            scaler_.reset(
                sws_getContext(sw, sh, *format, dw, dh, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr));
            scalerKey_ = {*format, sw, sh, dw, dh};
            if (!scaler_) return false;
        }
        const std::size_t cw = static_cast<std::size_t>(dw + 1) / 2, ch = static_cast<std::size_t>(dh + 1) / 2;
        const std::size_t ySize = static_cast<std::size_t>(dw) * static_cast<std::size_t>(dh);
        constexpr std::size_t framing = Channel::kFramingBytes;
        out.assign(framing + 24 + ySize + 2 * cw * ch, '\0');
        auto put32 = [&](std::size_t at, std::uint32_t v) { std::memcpy(out.data() + framing + at, &v, 4); };
        std::memcpy(out.data() + framing, &start, 8);
        put32(8, static_cast<std::uint32_t>(dw));
        put32(12, static_cast<std::uint32_t>(dh));
        put32(16, 0);  // I420
        put32(20, 0);  // the lead, stamped when sent
        auto* base = reinterpret_cast<std::uint8_t*>(out.data() + framing + 24);
        std::uint8_t* dst[4] = {base, base + ySize, base + ySize + cw * ch, nullptr};
        int dstStride[4] = {dw, static_cast<int>(cw), static_cast<int>(cw), 0};
        const std::uint8_t* src[4] = {};
        int srcStride[4] = {};
        for (std::size_t p = 0; p < std::min<std::size_t>(3, std::max<std::size_t>(1, image->planeCount())); ++p) {
            src[p] = image->baseAddressOfPlane(p);
            srcStride[p] = static_cast<int>(image->bytesPerRowOfPlane(p));
        }
        if (whole) {
            // At the decoder's own size the picture is only repacked (ten bits rounded to eight).
            DecodedPlanes planes;
            for (int p = 0; p < 3; ++p) {
                planes.data[p] = src[p];
                planes.bytesPerRow[p] = srcStride[p];
            }
            writeI420(*layout, planes, dw, dh, base);
        } else {
            sws_scale(scaler_.get(), src, srcStride, 0, sh, dst, dstStride);
        }
        // High dynamic range pictures are brought to SDR on their luma.
        const auto transfer = image->stringAttachment(kCVImageBufferTransferFunctionKey);
        if (transfer && (*transfer == kCVImageBufferTransferFunction_SMPTE_ST_2084_PQ ||
                         *transfer == kCVImageBufferTransferFunction_ITU_R_2100_HLG)) {
            const bool hlg = *transfer == kCVImageBufferTransferFunction_ITU_R_2100_HLG;
            static const auto pq = toneMapTable(false);
            static const auto hlgTable = toneMapTable(true);
            const auto& table = hlg ? hlgTable : pq;
            for (std::size_t i = 0; i < ySize; ++i) base[i] = table[base[i]];
        }
        std::lock_guard guard(lock_);
        counts_.sentWidth = dw;
        counts_.sentHeight = dh;
        ++counts_.converted;
        return true;
    }

    const std::string name_;
    const std::shared_ptr<Channel> channel_;
    const std::weak_ptr<Impl> owner_;
    PageAudioClock& clock_;
    const WindowMediaOptions options_;
    MediaSinkListeners<VideoSink::Listener> listeners_;
    mutable std::mutex lock_;
    std::shared_ptr<CMTimebase> timebase_;
    std::shared_ptr<void> observation_;
    std::deque<Queued> queue_;
    bool attached_ = false;
    bool timelineDirty_ = true;
    bool refused_ = false;
    bool displaysImage_ = false;
    double preparedEnd_ = -std::numeric_limits<double>::infinity();
    std::optional<double> timelineLate_;  // seconds, as the page attached now told
    std::int64_t flushesSent_ = 0;        // to the page attached now
    std::uint64_t flushGeneration_ = 0;   // flushes so far, to any page
    // Held from the check that a picture is of after the latest flush to its send, and by a flush
    // until its message is on the channel: a picture the pump took before a flush and converted
    // while it came never follows the flush's message.
    std::mutex sendLock_;
    int targetWidth_ = 0, targetHeight_ = 0;
    std::string fit_ = "contain";  // the page's object-fit for the layer's gravity
    bool fitDirty_ = true;         // not yet told to the page attached now
    std::chrono::steady_clock::time_point lastTimeline_{};
    WindowVideoSinkCounts counts_;
    std::weak_ptr<std::function<void(std::string_view)>> events_;
    // Pump thread only.
    ffmpeg::ScaleContext scaler_;
    std::array<int, 5> scalerKey_{};
    // The picture at the front converted, while the channel had no room for it: it goes as it is
    // once there is room (converting it at each turn of the pump took the processor from a page
    // that was already reading late). Held with its sample, which it is compared with.
    struct Waiting {
        CMSampleBufferRef sample;
        int width = 0, height = 0;
        bool covers = false;
        std::string payload;
    };
    std::optional<Waiting> waiting_;
};

// ---- audio ----

class WindowMediaSurfaces::Impl::WindowAudioSink : public AudioSink,
                                                   public std::enable_shared_from_this<WindowAudioSink> {
public:
    WindowAudioSink(std::uint32_t number, std::shared_ptr<Channel> channel, std::weak_ptr<Impl> owner,
                    PageAudioClock& clock, const WindowMediaOptions& options)
        : number_(number), channel_(std::move(channel)), owner_(std::move(owner)), clock_(clock), options_(options) {}

    std::shared_ptr<CMTimebase> currentTimebase() const {
        std::lock_guard guard(lock_);
        return timebase_;
    }

    ~WindowAudioSink() override {
        channel_->send(Channel::Kind::control, nlohmann::json{{"type", "close"}, {"sink", number_}}.dump());
    }

    void addListener(std::weak_ptr<Listener> listener) override { listeners_.add(std::move(listener)); }

    void setTimebase(std::shared_ptr<CMTimebase> timebase) override {
        std::shared_ptr<void> observation;
        if (timebase) {
            std::weak_ptr<WindowAudioSink> weak = weak_from_this();
            observation = timebase->addObserver([weak] {
                if (auto self = weak.lock()) self->changed();
            });
        }
        {
            std::lock_guard guard(lock_);
            std::swap(timebase_, timebase);
            std::swap(observation_, observation);
            timelineDirty_ = true;
        }
        observation.reset();  // the earlier timebase's, ended outside the lock
        wake();
    }

    void enqueue(const CMSampleBufferRef& pcm) override {
        if (!pcm || !pcm->dataBuffer() || !pcm->formatDescription()) return;
        const AudioStreamBasicDescription* asbd = pcm->formatDescription()->streamBasicDescription();
        if (!asbd || !asbd->isFloat32Interleaved() || asbd->mChannelsPerFrame == 0 || asbd->mSampleRate <= 0) return;
        Queued queued{pcm, secondsOf(pcm->presentationTimeStamp()), secondsOf(pcm->endPresentationTimeStamp())};
        if (!std::isfinite(queued.start) || !std::isfinite(queued.end)) return;
        {
            std::lock_guard guard(lock_);
            auto at = std::upper_bound(queue_.begin(), queue_.end(), queued.start,
                                       [](double t, const Queued& q) { return t < q.start; });
            queue_.insert(at, std::move(queued));
            while (queue_.size() > 1 && queue_.back().end - queue_.front().start > options_.audioHardLimitSeconds) {
                queue_.pop_front();
                ++dropped_;
            }
            if (aheadLocked() >= options_.audioCapacitySeconds) refused_ = true;
        }
        wake();
    }

    bool isReadyForMoreMediaData() const override {
        std::lock_guard guard(lock_);
        return channel_->isAttached() && aheadLocked() < options_.audioCapacitySeconds;
    }

    void flush() override {
        {
            std::lock_guard guard(lock_);
            dropped_ += static_cast<std::int64_t>(queue_.size());
            queue_.clear();
        }
        channel_->send(Channel::Kind::control, nlohmann::json{{"type", "flush"}, {"sink", number_}}.dump());
        listeners_.forEach([](Listener& l) { l.audioSinkReadyForMoreMediaData(); });
    }

    void setVolume(float volume) override {
        {
            std::lock_guard guard(lock_);
            volume_ = volume;
        }
        sendVolume();
    }
    void setMuted(bool muted) override {
        {
            std::lock_guard guard(lock_);
            muted_ = muted;
        }
        sendVolume();
    }
    Clock* masterClock() override { return &clock_; }

    void flushAutomatically() override {
        CMTime at = kCMTimeInvalid;
        {
            std::lock_guard guard(lock_);
            if (timebase_) at = timebase_->time();
        }
        flush();
        listeners_.forEach([&](Listener& l) { l.audioSinkFlushedAutomatically(at); });
    }

    void tellTimelineAgain() { changed(); }

    // The audio channel has a new page: it holds nothing of this sink yet.
    void attached() {
        {
            std::lock_guard guard(lock_);
            timelineDirty_ = true;
        }
        sendVolume();
        wake();
        listeners_.forEach([](Listener& l) { l.audioSinkReadyForMoreMediaData(); });
    }

    // Returns when the sink wants its next turn unless woken before (as a picture sink does).
    std::chrono::steady_clock::time_point pump() {
        if (!channel_->isAttached()) return std::chrono::steady_clock::time_point::max();
        std::shared_ptr<CMTimebase> timebase;
        bool sendTimeline = false;
        {
            std::lock_guard guard(lock_);
            timebase = timebase_;
            const auto now = std::chrono::steady_clock::now();
            if (timebase && (timelineDirty_ || now - lastTimeline_ >= kTimelineHeartbeat)) {
                sendTimeline = true;
                timelineDirty_ = false;
                lastTimeline_ = now;
            }
        }
        if (sendTimeline) channel_->send(Channel::Kind::control, timelineMessage(*timebase, clock_, number_));
        if (!timebase) return std::chrono::steady_clock::time_point::max();
        bool becameReady = false;
        for (;;) {
            Queued next;
            {
                std::lock_guard guard(lock_);
                if (queue_.empty()) break;
                const double now = timebase->seconds();
                const double rate = timebase->rate();
                if (rate > 0 && queue_.front().end <= now) {
                    queue_.pop_front();
                    ++dropped_;
                    continue;
                }
                if (queue_.front().start > now + options_.audioLeadSeconds * std::max(1.0, rate)) break;
                next = queue_.front();
            }
            const AudioStreamBasicDescription* asbd = next.sample->formatDescription()->streamBasicDescription();
            const auto& bytes = next.sample->dataBuffer()->bytes();
            std::string payload(24 + bytes.size(), '\0');
            const std::uint32_t header[4] = {number_, static_cast<std::uint32_t>(std::lround(asbd->mSampleRate)),
                                             asbd->mChannelsPerFrame, 0};
            std::memcpy(payload.data(), header, 16);
            std::memcpy(payload.data() + 16, &next.start, 8);
            std::memcpy(payload.data() + 24, bytes.data(), bytes.size() - bytes.size() % 4);
            if (!channel_->send(Channel::Kind::audio, payload)) break;
            std::lock_guard guard(lock_);
            if (!queue_.empty() && queue_.front().sample == next.sample) queue_.pop_front();
            if (refused_ && aheadLocked() < options_.audioCapacitySeconds) {
                refused_ = false;
                becameReady = true;
            }
        }
        if (becameReady) listeners_.forEach([](Listener& l) { l.audioSinkReadyForMoreMediaData(); });
        std::lock_guard guard(lock_);
        if (!timebase_) return std::chrono::steady_clock::time_point::max();
        return queue_.empty() ? lastTimeline_ + kTimelineHeartbeat : std::chrono::steady_clock::now() + kBusyTurn;
    }

    std::int64_t dropped() const {
        std::lock_guard guard(lock_);
        return dropped_;
    }

private:
    struct Queued {
        CMSampleBufferRef sample;
        double start = 0;
        double end = 0;
    };
    double aheadLocked() const {
        if (queue_.empty()) return 0;
        const double now = timebase_ ? timebase_->seconds() : queue_.front().start;
        return std::max(0.0, queue_.back().end - std::max(now, queue_.front().start));
    }
    void changed() {
        {
            std::lock_guard guard(lock_);
            timelineDirty_ = true;
        }
        wake();
    }
    void wake() {
        if (auto owner = owner_.lock()) owner->wake();
    }
    void sendVolume() {
        float level;
        {
            std::lock_guard guard(lock_);
            level = muted_ ? 0.0f : volume_;
        }
        channel_->send(Channel::Kind::control,
                       nlohmann::json{{"type", "volume"}, {"sink", number_}, {"volume", level}}.dump());
    }

    const std::uint32_t number_;
    const std::shared_ptr<Channel> channel_;
    const std::weak_ptr<Impl> owner_;
    PageAudioClock& clock_;
    const WindowMediaOptions options_;
    MediaSinkListeners<Listener> listeners_;
    mutable std::mutex lock_;
    std::shared_ptr<CMTimebase> timebase_;
    std::shared_ptr<void> observation_;
    std::deque<Queued> queue_;
    bool timelineDirty_ = true;
    bool refused_ = false;
    float volume_ = 1;
    bool muted_ = false;
    std::int64_t dropped_ = 0;
    std::chrono::steady_clock::time_point lastTimeline_{};
};

// The page's reports on the audio channel carry its clock.
class WindowMediaSurfaces::Impl::AudioChannelListener : public Channel::Listener {
public:
    explicit AudioChannelListener(std::weak_ptr<Impl> owner) : owner_(std::move(owner)) {}
    void mediaChannelAttached() override {
        auto owner = owner_.lock();
        if (!owner) return;
        std::vector<std::shared_ptr<WindowAudioSink>> sinks;
        {
            std::lock_guard guard(owner->lock);
            for (const auto& weak : owner->audioSinks) {
                if (auto sink = weak.lock()) sinks.push_back(std::move(sink));
            }
        }
        for (const auto& sink : sinks) sink->attached();
    }
    void mediaChannelReportedBy(std::string_view report, const std::string& page) override {
        auto owner = owner_.lock();
        if (!owner) return;
        auto value = nlohmann::json::parse(report, nullptr, false);
        if (!value.is_object() || !value.contains("clock") || !value["clock"].is_number()) return;
        const auto state = value.contains("state") && value["state"].is_string() ? value["state"].get<std::string>()
                                                                                 : std::string("none");
        const double latency = value.contains("outputLatency") && value["outputLatency"].is_number()
                                   ? value["outputLatency"].get<double>()
                                   : 0;
        // The clock followed is that of the page holding the sound. A page taking the sound over
        // reports while its channel opens, and the page holding it reports until then: heard both,
        // the clock would follow each in turn.
        const std::string holder = owner->audioChannel->holder();
        if (page.empty() || holder.empty() || holder == page) {
            const auto observed = owner->clock->observe(value["clock"].get<double>(), state, latency, page);
            if (observed.moved) owner->pageClockMoved(*observed.moved);
            if (observed.anotherPage) owner->timelinesAgain();
        } else {
            owner->clock->heard(value["clock"].get<double>(), page);
        }
        if (value.contains("codecs") && value["codecs"].is_object()) owner->browserDecodes(value["codecs"]);
    }
    void mediaChannelDrained() override {
        if (auto owner = owner_.lock()) owner->wake();
    }

private:
    std::weak_ptr<Impl> owner_;
};

void WindowMediaSurfaces::Impl::pageClockMoved(Clock::Duration moved) {
    std::vector<std::shared_ptr<CMTimebase>> timebases;
    {
        std::lock_guard guard(lock);
        const auto add = [&](std::shared_ptr<CMTimebase> timebase) {
            if (timebase && std::find(timebases.begin(), timebases.end(), timebase) == timebases.end())
                timebases.push_back(std::move(timebase));
        };
        const LiveSinks live = liveSinks();
        for (const auto& sink : live.video) add(sink->currentTimebase());
        for (const auto& sink : live.sound) add(sink->currentTimebase());
    }
    for (const auto& timebase : timebases) {
        if (&timebase->sourceClock() == clock.get()) timebase->moveSourceTime(moved);
    }
}

WindowMediaSurfaces::Impl::LiveSinks WindowMediaSurfaces::Impl::liveSinks() const {
    LiveSinks live;
    for (const auto& weak : videoSinks) {
        if (auto sink = weak.lock()) live.video.push_back(std::move(sink));
    }
    for (const auto& weak : audioSinks) {
        if (auto sink = weak.lock()) live.sound.push_back(std::move(sink));
    }
    return live;
}

void WindowMediaSurfaces::Impl::timelinesAgain() {
    LiveSinks live;
    {
        std::lock_guard guard(lock);
        live = liveSinks();
    }
    for (const auto& sink : live.video) sink->tellTimelineAgain();
    for (const auto& sink : live.sound) sink->tellTimelineAgain();
}

void WindowMediaSurfaces::Impl::run() {
    // A turn for every sink whenever one is woken or the earliest asks for it: on the <video> path
    // and while nothing plays, no sink holds anything to send, and the thread sleeps (it woke every
    // 5 ms, some 200 times a second, for nothing).
    auto next = std::chrono::steady_clock::now();
    for (;;) {
        LiveSinks live;
        {
            std::unique_lock guard(lock);
            const auto woken = [&] { return wakePending || stopping; };
            if (next == std::chrono::steady_clock::time_point::max()) wakeup.wait(guard, woken);
            else wakeup.wait_until(guard, next, woken);
            if (stopping) return;
            wakePending = false;
            std::erase_if(videoSinks, [](const auto& weak) { return weak.expired(); });
            std::erase_if(audioSinks, [](const auto& weak) { return weak.expired(); });
            live = liveSinks();
        }
        next = std::chrono::steady_clock::time_point::max();
        for (const auto& sink : live.sound) next = std::min(next, sink->pump());
        for (const auto& sink : live.video) next = std::min(next, sink->pump());
    }
}

std::shared_ptr<WindowMediaSurfaces> WindowMediaSurfaces::make(ui::WindowHost& host, Clock& base,
                                                               WindowMediaOptions options) {
    std::shared_ptr<WindowMediaSurfaces> surfaces(new WindowMediaSurfaces());
    auto impl = std::make_shared<Impl>();
    impl->host = &host;
    impl->options = options;
    impl->clock = std::make_unique<PageAudioClock>(base);
    impl->audioChannel = host.mediaChannel("audio");
    impl->audioListener = std::make_shared<Impl::AudioChannelListener>(impl);
    impl->audioChannel->setListener(impl->audioListener);
    Impl* raw = impl.get();
    impl->pump = std::thread([raw] {
        pthread_setname_np(pthread_self(), "window media");
        raw->run();
    });
    surfaces->impl_ = std::move(impl);
    return surfaces;
}

WindowMediaSurfaces::~WindowMediaSurfaces() {
    {
        std::lock_guard guard(impl_->lock);
        impl_->stopping = true;
    }
    impl_->wakeup.notify_one();
    if (impl_->pump.joinable()) impl_->pump.join();
    impl_->giveDecodeTableBack();
}

std::shared_ptr<VideoSink> WindowMediaSurfaces::makeVideoSink(const CALayer& layer) {
    pathMark("surfaces: surface made");
    std::string name;
    {
        std::lock_guard guard(impl_->lock);
        name = "surface-" + std::to_string(++impl_->surfaces);
        impl_->names[&layer] = name;
    }
    auto channel = impl_->host->mediaChannel(name);
    auto sink = std::make_shared<Impl::WindowVideoSink>(name, channel, impl_, *impl_->clock, impl_->options);
    channel->setListener(sink);
    if (channel->isAttached()) sink->mediaChannelAttached();
    {
        std::lock_guard guard(impl_->lock);
        impl_->videoSinks.push_back(sink);
    }
    // The pump sleeps until a sink wants it: a page attached before the sink was listed woke it
    // for a list without the sink.
    impl_->wake();
    return sink;
}

std::shared_ptr<AudioSink> WindowMediaSurfaces::makeAudioSink() {
    std::uint32_t number;
    {
        std::lock_guard guard(impl_->lock);
        number = ++impl_->audioNumbers;
    }
    auto sink = std::make_shared<Impl::WindowAudioSink>(number, impl_->audioChannel, impl_, *impl_->clock,
                                                        impl_->options);
    {
        std::lock_guard guard(impl_->lock);
        impl_->audioSinks.push_back(sink);
    }
    impl_->wake();
    return sink;
}

std::string WindowMediaSurfaces::surfaceName(const CALayer& layer) const {
    std::lock_guard guard(impl_->lock);
    auto it = impl_->names.find(&layer);
    return it == impl_->names.end() ? std::string() : it->second;
}

PageAudioClock& WindowMediaSurfaces::pageClock() { return *impl_->clock; }

WindowVideoSinkCounts WindowMediaSurfaces::counts(const std::string& surface) const {
    std::lock_guard guard(impl_->lock);
    for (const auto& weak : impl_->videoSinks) {
        if (auto sink = weak.lock(); sink && sink->name() == surface) return sink->counts();
    }
    return {};
}

bool WindowMediaSurfaces::isAttached(const std::string& surface) const {
    std::lock_guard guard(impl_->lock);
    for (const auto& weak : impl_->videoSinks) {
        if (auto sink = weak.lock(); sink && sink->name() == surface) return sink->attached();
    }
    return false;
}

std::shared_ptr<void> WindowMediaSurfaces::watchSurface(const std::shared_ptr<CMTimebase>& timebase,
                                                        std::function<void(const std::string&)> found) {
    std::string existing;
    std::uint64_t number = 0;
    {
        std::lock_guard guard(impl_->lock);
        for (const auto& weak : impl_->videoSinks) {
            if (auto sink = weak.lock(); sink && sink->currentTimebase() == timebase) existing = sink->name();
        }
        if (existing.empty()) {
            number = ++impl_->watchNumbers;
            impl_->watches[number] = {timebase, std::move(found)};
        }
    }
    if (!existing.empty()) {
        found(existing);
        return nullptr;
    }
    std::weak_ptr<Impl> weak = impl_;
    return std::shared_ptr<void>(nullptr, [weak, number](void*) {
        if (auto impl = weak.lock()) {
            std::lock_guard guard(impl->lock);
            impl->watches.erase(number);
        }
    });
}

bool WindowMediaSurfaces::sendControl(const std::string& surface, const std::string& json) {
    std::shared_ptr<Impl::WindowVideoSink> target;
    {
        std::lock_guard guard(impl_->lock);
        for (const auto& weak : impl_->videoSinks) {
            if (auto sink = weak.lock(); sink && sink->name() == surface) target = std::move(sink);
        }
    }
    return target && target->sendControl(json);
}

void WindowMediaSurfaces::holdStart(const std::string& surface, const std::string& json) {
    std::shared_ptr<Impl::WindowVideoSink> target;
    {
        std::lock_guard guard(impl_->lock);
        for (const auto& weak : impl_->videoSinks) {
            if (auto sink = weak.lock(); sink && sink->name() == surface) target = std::move(sink);
        }
    }
    if (target) target->holdStart(json);
}

std::shared_ptr<void> WindowMediaSurfaces::observeSurfaceEvents(const std::string& surface,
                                                                std::function<void(std::string_view)> handler) {
    std::shared_ptr<Impl::WindowVideoSink> target;
    {
        std::lock_guard guard(impl_->lock);
        for (const auto& weak : impl_->videoSinks) {
            if (auto sink = weak.lock(); sink && sink->name() == surface) target = std::move(sink);
        }
    }
    return target ? target->observeEvents(std::move(handler)) : nullptr;
}

}  // namespace platform
