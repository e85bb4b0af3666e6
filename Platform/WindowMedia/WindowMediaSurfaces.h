#pragma once
// The member's window as the surface of every layer and renderer: the sinks here send what they
// get over the window host's media channels (Platform/UI/WindowMediaChannel.h) to the page, which
// draws pictures on a <canvas> and plays sound through an AudioWorklet against the page's audio
// clock (PageAudioClock), the master clock of the audio sinks.
//
// A video sink belongs to one surface, named after its layer ("surface-1", ...); a view shows it
// with Node::mediaSurface(surfaceName(layer)). Its pictures go to the page a little ahead of their
// time (`leadSeconds`), converted to 8-bit I420 (10-bit pictures reduced, PQ and HLG pictures tone
// mapped to SDR) and scaled down to the size the page reports for the surface. Audio sinks share
// the channel "audio": interleaved 32-bit float PCM, tagged with the sink's number, a few hundred
// milliseconds ahead. With every change of a sink's timebase the page gets the new timeline.
//
// Memory is bounded: a sink holds at most `videoCapacity` pictures (`audioCapacitySeconds` of
// sound) before it refuses readiness, drops the oldest past its hard limit, and sends only while
// the channel has room; a page that stops reading or goes away makes the sinks refuse readiness and
// the producer wait (or drop late pictures), never the app hold more.
//
// One pump thread per provider converts and sends. Thread-safe.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/AVFoundation/MediaSinks.h"
#include "Platform/WindowMedia/PageAudioClock.h"

namespace platform::ui {
class WindowHost;
}

namespace platform {

struct WindowMediaOptions {
    // Pictures go to the page this far ahead of their time (of the page's clock: more media at a
    // higher rate): on a loaded machine a picture can take a few hundred milliseconds to reach the
    // page's worker, which holds them until the page has room for their conversion.
    double leadSeconds = 0.5;
    double audioLeadSeconds = 0.4;       // sound goes this far ahead
    // A player sets a standing timeline going this far ahead of its page's clock (the video sink's
    // startLead()): the timeline's message takes a while to reach the page, and on a loaded machine
    // a start taken at once found its first pictures due together there. Half as much again as the
    // latest timelines took to reach the page, and 30 ms, within these bounds; `startLeadSeconds`
    // until the page told.
    double startLeadSeconds = 0.12;
    double startLeadLeast = 0.04;
    double startLeadMost = 0.3;
    std::size_t videoCapacity = 8;       // pictures held before readiness is refused
    std::size_t videoHardLimit = 16;     // pictures held at most (the oldest go)
    double audioCapacitySeconds = 1.0;   // sound held ahead before readiness is refused
    double audioHardLimitSeconds = 4.0;  // sound held at most
    int maximumWidth = 3840;             // pictures are never sent larger than this
    int maximumHeight = 2160;
    bool scaleToSurface = true;  // false: whole pictures whatever the surface's size (benchmarks)
};

// What a surface's sink did, for tests and the benchmark.
struct WindowVideoSinkCounts {
    std::int64_t sent = 0;     // pictures sent to the page
    std::int64_t dropped = 0;  // late, pushed out, or refused for lack of room
    std::int64_t bytesSent = 0;
    std::size_t peakQueued = 0;         // pictures held at once at most
    // Who was late: pictures that reached the sink after their time had come (the decoder's), and
    // pictures due within the lead that waited for room on the channel (the page reading slowly).
    std::int64_t arrivedLate = 0;
    std::int64_t waitedForRoom = 0;
    std::int64_t converted = 0;         // pictures converted for the page (a picture waiting for room, once)
    int sentWidth = 0, sentHeight = 0;  // the size of the last picture sent
};

class WindowMediaSurfaces : public MediaSurfaceProvider, public std::enable_shared_from_this<WindowMediaSurfaces> {
public:
    // `host` must outlive the provider and every sink it made.
    static std::shared_ptr<WindowMediaSurfaces> make(ui::WindowHost& host, Clock& base,
                                                     WindowMediaOptions options = {});
    ~WindowMediaSurfaces() override;

    std::shared_ptr<VideoSink> makeVideoSink(const CALayer& layer) override;
    std::shared_ptr<AudioSink> makeAudioSink() override;

    // The surface name of the layer whose sink this provider made; empty for another layer.
    std::string surfaceName(const CALayer& layer) const;
    PageAudioClock& pageClock();
    WindowVideoSinkCounts counts(const std::string& surface) const;
    // Whether a page holds the surface now.
    bool isAttached(const std::string& surface) const;

    // The surface showing a player item's timeline: `found(name)` runs once (on any thread) when a
    // layer's sink of this provider follows `timebase` (at once when one already does). The watch
    // ends with the returned token.
    [[nodiscard]] std::shared_ptr<void> watchSurface(const std::shared_ptr<CMTimebase>& timebase,
                                                     std::function<void(const std::string&)> found);
    // Sends a control message (a JSON text) to the page holding the surface; false when none does.
    bool sendControl(const std::string& surface, const std::string& json);
    // While no page holds the surface: the control message a page given its element starts it with
    // (WindowMediaChannel::holdStart), before its channel is open.
    void holdStart(const std::string& surface, const std::string& json);
    // The page's item events on the surface (its reports carrying "event", as sent; outside input),
    // and {"event":"attached"} when a page opens the surface. On the host's I/O thread; ends with
    // the returned token.
    [[nodiscard]] std::shared_ptr<void> observeSurfaceEvents(const std::string& surface,
                                                             std::function<void(std::string_view)> handler);

    struct Impl;

private:
    WindowMediaSurfaces() = default;
    std::shared_ptr<Impl> impl_;
};

}  // namespace platform
