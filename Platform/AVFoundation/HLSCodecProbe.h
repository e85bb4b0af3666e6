#pragma once
// The codecs of an HLS presentation whose playlists name none: a media playlist given directly,
// or a master whose variants declare no CODECS. The probe reads the playlist, then the
// initialization segment (EXT-X-MAP) of the first segment, or the start of that segment when it
// has no map, and names its tracks' codecs (MP4CodecStrings.h): the window asks its browser
// about those before it plays the item in a <video> element.
//
// Reads go through HLSClientPlayer's HTTP access: only http and https, the asset's header fields
// only to the asset URL's own origin, bounded sizes (playlists as the player bounds them, media at
// most kMaximumInitSegmentBytes), no byte for `stallTimeout` fails a read, and the whole probe
// ends at `deadline` on the injected clock. Any failure answers "no codecs".
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Concurrency/Clock.h"
#include "Platform/Foundation/URL.h"

namespace platform::hls {

class HTTPAccess;

struct CodecProbeOptions {
    Clock::Duration stallTimeout = std::chrono::seconds(5);
    Clock::Duration deadline = std::chrono::seconds(10);
    // Bodies of addresses already at hand (an asset's known bodies): read from here, not fetched.
    std::map<std::string, std::string> knownBodies{};
    // Reads nothing from the network: an address without a known body fails at once.
    bool networkless = false;
};

class HLSCodecProbe {
public:
    HLSCodecProbe(URL assetURL, std::map<std::string, std::string> headers, Clock& clock,
                  CodecProbeOptions options = {});
    ~HLSCodecProbe();
    HLSCodecProbe(const HLSCodecProbe&) = delete;
    HLSCodecProbe& operator=(const HLSCodecProbe&) = delete;

    // Blocking; call once. The RFC 6381 entries of the presentation's media when its playlist names
    // no CODECS (the first variant's, with its audio rendition's when that has a playlist of its
    // own). Empty when the master names CODECS (those are the answer), and when the media cannot be
    // read or named: failures, time-outs, cancellation, encrypted or unreadable media.
    std::vector<std::string> codecsOfUndeclaredMedia();
    // After codecsOfUndeclaredMedia(): the asset's own playlist as it read it, when it came from the
    // asset's URL itself (no redirect) and was a playlist; the window hands it to its page, which
    // would read it again first thing.
    const std::optional<std::string>& assetPlaylist() const { return assetPlaylist_; }
    // After codecsOfUndeclaredMedia(), when the asset's playlist is a master of one variant and no
    // rendition of its own (the one media playlist a player of it reads next): that media playlist
    // as read from the variant's address itself (no redirect), on the asset's origin. The window
    // hands it to its page with the master, so the page's player asks the network for media first.
    struct VariantPlaylist {
        URL url;
        std::string text;
    };
    const std::optional<VariantPlaylist>& variantPlaylist() const { return variantPlaylist_; }
    // Ends the probe's transfers: a blocked codecsOfUndeclaredMedia() returns (empty). Any thread.
    void cancel();

private:
    URL assetURL_;
    Clock& clock_;
    CodecProbeOptions options_;
    std::shared_ptr<HTTPAccess> http_;
    std::optional<std::string> assetPlaylist_;
    std::optional<VariantPlaylist> variantPlaylist_;
};

}  // namespace platform::hls
