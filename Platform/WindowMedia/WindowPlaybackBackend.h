#pragma once
// The window's playback backend: the engine sees one AVPlayer whichever way the page plays.
//
// When a player's item becomes current the backend waits for the surface showing it (the page
// node of a layer following the item's timeline) and tells the page to load the item. The page
// asks the browser whether it decodes the master playlist's CODECS (MediaSource.isTypeSupported)
// and says what it chose. A playlist that names no CODECS (a media playlist, or a master without
// them) is judged by the codecs of its media: before the first load the backend reads them from
// the init segment of the first segment (HLSCodecProbe: the asset's header fields only to its own
// origin, bounded reads, a deadline) and hands them over with the load; media it cannot read or
// name give none, and the item plays on the canvas path as before:
//   - video: the page plays the playlist in a <video> element through hls.js and relays its
//     events (loadedmetadata, canplay, playing, waiting, stalled, timeupdate, progress, seeking,
//     seeked, ended, error with its code, hls.js track lists), which this backend publishes as the
//     item's state; play, pause, seek, rate, volume and track choices go to the page;
//   - canvas (HEVC, Dolby Vision, E-AC-3 in Chromium on Linux): the decoding factory's backend
//     (HLSClientPlayer) plays the item into the window's sinks, drawn and played by the page.
// An asset whose segments open on H.264 recovery points (AVURLAsset::Options) goes to the canvas
// without asking the page: a seek starts decoding at such a segment, whose leading pictures the
// browser's decoder fails on and libavcodec skips.
// A page that opens the surface later (a reload, a second window) is told to load again. When the
// page playing the item goes (closed, reloaded, its surface taken by another window), the item's
// clock stands where the element left it and the load is held for the pages, so that a window
// still open takes the surface back and plays on from there. Until an element of the next page can
// play the item, a player told to play waits for that page (AVPlayerWaitingForWindowPageReason).
// A surface outlives its items: each load carries its item's number, and every report the page
// makes of an item (its choice, the element's events, hls.js's tracks and errors) names it; a report
// naming no item, or another, is not this item's (the element of the item before may report late).
//
// The page fetches the playlist and its segments itself, so it can send no header field of the
// asset and reach no origin but loopback. An asset with header fields, or of another origin, is
// loaded by the page through the factory's page route (a loopback relay that adds the fields, sent
// only to the asset's own origin); without a route the page is given the asset's URL as it is,
// fails to read it and the item plays on the canvas path, where HLSClientPlayer sends the fields.
//
// Driven by AVPlayer on the main executor (the decoding backend is made and driven there too);
// page events arrive on the window host's I/O thread.
#include <functional>
#include <memory>
#include <optional>

#include "Platform/AVFoundation/AVPlaybackBackend.h"

namespace platform {

class WindowMediaSurfaces;

class WindowPlaybackBackendFactory : public AVPlaybackBackendFactory {
public:
    // The loopback address the page loads for an asset it cannot fetch itself; nothing when there is
    // none. Called on the host's I/O thread or the main executor.
    using PageRoute = std::function<std::optional<URL>(const AVURLAsset& asset)>;

    // `decoder` makes the backend that decodes in C++ (HLSClientPlayerFactory).
    WindowPlaybackBackendFactory(std::shared_ptr<WindowMediaSurfaces> surfaces,
                                 std::shared_ptr<AVPlaybackBackendFactory> decoder, PageRoute route = {});
    // Whether the page can load `url` with no help: a loopback http(s) address.
    static bool pageCanFetch(const URL& url);
    std::unique_ptr<AVPlaybackBackend> makeBackend(AVPlaybackContext context) override;
    AVAssetProperties loadAssetProperties(const AVURLAsset& asset) override;
    AVAssetProperties loadCancellableAssetProperties(
        const AVURLAsset& asset, const std::shared_ptr<AVAssetLoadCancellation>& cancellation) override;

private:
    std::shared_ptr<WindowMediaSurfaces> surfaces_;
    std::shared_ptr<AVPlaybackBackendFactory> decoder_;
    PageRoute route_;
};

}  // namespace platform
