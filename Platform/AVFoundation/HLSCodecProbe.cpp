#include "Platform/AVFoundation/HLSCodecProbe.h"

#include <algorithm>
#include <span>

#include "Platform/AVFoundation/HLSPlaylist.h"
#include "Platform/AVFoundation/MP4CodecStrings.h"
#include "Platform/AVFoundation/private/HLSHTTP.h"

namespace platform::hls {
namespace {

constexpr auto kMaximumMediaBytes = static_cast<std::int64_t>(mp4::kMaximumInitSegmentBytes);

// The probe's reads: a whole body at hand is taken as it is (its address its final one); anything
// else is fetched, or fails at once when the probe reads nothing from the network.
struct ProbeReads {
    HTTPAccess* http;  // none when the probe reads nothing from the network
    const CodecProbeOptions& options;

    HTTPAccess::Body fetch(const std::string& url, std::size_t maximumBytes,
                           std::optional<ByteRange> range = std::nullopt) {
        if (!range) {
            const auto known = options.knownBodies.find(url);
            if (known != options.knownBodies.end() && known->second.size() <= maximumBytes) {
                if (auto address = URL::parse(url)) return {known->second, *address};
            }
        }
        if (!http) {
            LoadFailure failure;
            failure.error.localizedDescription = "not at hand: " + url;
            failure.retryable = false;
            throw LoadFailed(std::move(failure));
        }
        return http->fetch(url, maximumBytes, range);
    }
};

// The media playlist at `url`; nothing when it is another kind or none. `text`, when given, gets
// its text when it came from `url` itself (no redirect).
std::optional<MediaPlaylist> mediaPlaylist(ProbeReads& http, const std::string& url,
                                           std::optional<std::string>* text = nullptr) {
    auto body = http.fetch(url, kMaximumPlaylistBytes);
    auto parsed = parsePlaylist(body.bytes, body.finalURL);
    auto* media = std::get_if<MediaPlaylist>(&parsed);
    if (!media) return std::nullopt;
    if (text && body.finalURL.absoluteString() == url) *text = std::move(body.bytes);
    return std::move(*media);
}

bool sameOrigin(const URL& a, const URL& b) {
    return a.scheme() == b.scheme() && a.host() == b.host() && a.port() == b.port();
}

// The codecs of a media playlist's first segment, from its map, or from the start of the segment
// when it has none (a segment that carries its own movie box). Bytes under a key are not read.
std::vector<std::string> codecsOfMedia(ProbeReads& http, const MediaPlaylist& playlist) {
    if (playlist.segments.empty()) return {};
    const auto& first = playlist.segments.front();
    std::string url;
    ByteRange range{kMaximumMediaBytes, 0};
    if (first.map) {
        if (first.map->key) return {};
        url = first.map->uri;
        if (first.map->byteRange) {
            if (first.map->byteRange->length > kMaximumMediaBytes) return {};
            range = *first.map->byteRange;
        }
    } else {
        if (first.encrypted) return {};
        url = first.uri;
        if (first.byteRange) range = {std::min(first.byteRange->length, kMaximumMediaBytes), first.byteRange->offset};
    }
    // A range bounds what a server sends even when the map names none (one ignoring the range is
    // read up to its length and no further).
    const auto body = http.fetch(url, static_cast<std::size_t>(range.length), range);
    return mp4::codecsOfInitSegment(
        std::span(reinterpret_cast<const std::uint8_t*>(body.bytes.data()), body.bytes.size()));
}

std::vector<std::string> probePresentation(ProbeReads& http, const URL& assetURL,
                                           std::optional<std::string>& assetPlaylist,
                                           std::optional<HLSCodecProbe::VariantPlaylist>& variantPlaylist) {
    const auto body = http.fetch(assetURL.absoluteString(), kMaximumPlaylistBytes);
    auto parsed = parsePlaylist(body.bytes, body.finalURL);
    const bool own = body.finalURL == assetURL;
    if (own && !std::holds_alternative<ParseError>(parsed)) assetPlaylist = body.bytes;
    if (auto* media = std::get_if<MediaPlaylist>(&parsed)) return codecsOfMedia(http, *media);
    const auto* master = std::get_if<MasterPlaylist>(&parsed);
    if (!master || master->variants.empty()) return {};
    const bool declared = std::any_of(master->variants.begin(), master->variants.end(),
                                      [](const auto& v) { return !v.codecs.empty(); });
    // The variant a player starts with when nothing tells them apart: the first. Of a master of that
    // one alone its media playlist is what a player reads next, so it is read here too (once).
    const auto& variant = master->variants.front();
    const bool single = own && master->variants.size() == 1 &&
                        std::none_of(master->renditions.begin(), master->renditions.end(),
                                     [](const auto& r) { return r.uri; });
    std::optional<std::string> variantText;
    std::optional<MediaPlaylist> main;
    const auto variantURL = URL::parse(variant.uri);
    const bool keep = single && variantURL && sameOrigin(*variantURL, assetURL);
    if (keep || !declared) {
        try {
            main = mediaPlaylist(http, variant.uri, keep ? &variantText : nullptr);
        } catch (const LoadFailed&) {
            if (!declared) throw;
        }
    }
    if (keep && variantText) variantPlaylist = HLSCodecProbe::VariantPlaylist{*variantURL, std::move(*variantText)};
    if (declared) return {};
    if (!main) return {};
    auto codecs = codecsOfMedia(http, *main);
    if (codecs.empty() || !variant.audioGroup) return codecs;
    // Its audio rendition with a playlist of its own (the group's default, else its first) holds the sound.
    const Rendition* audio = nullptr;
    for (const auto& r : master->renditions) {
        if (r.type != "AUDIO" || r.groupID != *variant.audioGroup || !r.uri) continue;
        if (!audio || (r.isDefault && !audio->isDefault)) audio = &r;
    }
    if (!audio || *audio->uri == variant.uri) return codecs;
    auto sound = mediaPlaylist(http, *audio->uri);
    auto more = sound ? codecsOfMedia(http, *sound) : std::vector<std::string>();
    if (more.empty()) return {};
    codecs.insert(codecs.end(), more.begin(), more.end());
    return codecs;
}

}  // namespace

HLSCodecProbe::HLSCodecProbe(URL assetURL, std::map<std::string, std::string> headers, Clock& clock,
                             CodecProbeOptions options)
    : assetURL_(assetURL),
      clock_(clock),
      options_(options),
      http_(options.networkless
                ? nullptr
                : std::make_shared<HTTPAccess>(std::move(assetURL), std::move(headers), clock, options.stallTimeout)) {}

HLSCodecProbe::~HLSCodecProbe() {
    if (http_) http_->cancelAll();
}

void HLSCodecProbe::cancel() {
    if (http_) http_->cancelAll();
}

std::vector<std::string> HLSCodecProbe::codecsOfUndeclaredMedia() {
    // The whole probe ends at its deadline, however slowly an origin paces its bytes (one that reads
    // only bodies at hand needs none).
    std::optional<Clock::TimerID> timer;
    if (http_) {
        std::weak_ptr<HTTPAccess> weak = http_;
        timer = clock_.schedule(clock_.deadlineAfter(options_.deadline), [weak] {
            if (auto http = weak.lock()) http->cancelAll();
        });
    }
    std::vector<std::string> codecs;
    try {
        ProbeReads reads{http_.get(), options_};
        codecs = probePresentation(reads, assetURL_, assetPlaylist_, variantPlaylist_);
    } catch (const std::exception&) {
        // Failed, timed out or cancelled: no codecs.
        codecs.clear();
    }
    if (timer) clock_.cancelTimer(*timer);
    return codecs;
}

}  // namespace platform::hls
