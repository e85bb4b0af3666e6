#pragma once
// The plain records the player screens read instead of the engine's own types: one
// VarnuPlaybackSnapshot per playback controller, with its tracks, disc titles and chapters, the
// state and the picture's dynamic range; engine enums with payloads or many cases (phase, route,
// audio delivery) arrive as fixed label texts. Also the dynamic-range hint of an Emby item that the
// playback-information requests carry. Plain values; any thread; none refers to an engine.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvex {
class PlaybackState;
class PlaybackPhase;
enum class VideoFormat;
enum class VideoRoute;
enum class AudioDelivery;
struct TrackInfo;
struct TitleInfo;
struct ChapterInfo;
}  // namespace halvex

namespace varnu {

struct EmbyPlaybackStream;
struct EmbyMediaItem;

class VarnuPlaybackState {
public:
    enum class Kind { failed, idle, loading, playing, paused, seeking, ended };
    static VarnuPlaybackState failed(std::string message) {
        return VarnuPlaybackState(Kind::failed, std::move(message));
    }
    static VarnuPlaybackState idle() { return VarnuPlaybackState(Kind::idle); }
    static VarnuPlaybackState loading() { return VarnuPlaybackState(Kind::loading); }
    static VarnuPlaybackState playing() { return VarnuPlaybackState(Kind::playing); }
    static VarnuPlaybackState paused() { return VarnuPlaybackState(Kind::paused); }
    static VarnuPlaybackState seeking() { return VarnuPlaybackState(Kind::seeking); }
    static VarnuPlaybackState ended() { return VarnuPlaybackState(Kind::ended); }
    // The engine's state, case for case; an error keeps its text.
    static VarnuPlaybackState from(const halvex::PlaybackState& state);

    Kind kind() const { return kind_; }
    const std::string& failureMessage() const { return message_; }  // empty unless failed
    bool operator==(const VarnuPlaybackState&) const = default;

private:
    explicit VarnuPlaybackState(Kind kind, std::string message = {}) : kind_(kind), message_(std::move(message)) {}
    Kind kind_ = Kind::idle;
    std::string message_;
};

enum class VarnuVideoFormat { sdr, hdr10, hdr10Plus, hlg, dolbyVision, unknown };
std::string_view rawValue(VarnuVideoFormat format);
// Exactly one of the six raw texts (case matters), else nothing.
std::optional<VarnuVideoFormat> varnuVideoFormatFromRawValue(std::string_view raw);
// By name, never by position (the engine orders hlg and dolbyVision the other way round).
VarnuVideoFormat varnuVideoFormat(halvex::VideoFormat format);

struct VarnuPlaybackTrack {
    std::int64_t id = 0;
    std::string name;
    std::string codec;
    std::optional<std::string> language;
    std::int64_t channels = 0;
    bool isDefault = false;
    bool isForced = false;
    bool isHearingImpaired = false;
    bool isCommentary = false;
    bool isExternal = false;
    bool operator==(const VarnuPlaybackTrack&) const = default;
    static VarnuPlaybackTrack from(const halvex::TrackInfo& track);
};

struct VarnuPlaybackTitle {
    std::int64_t id = 0;
    std::string name;
    double duration = 0;
    std::int64_t chapterCount = 0;
    bool operator==(const VarnuPlaybackTitle&) const = default;
    static VarnuPlaybackTitle from(const halvex::TitleInfo& title);
};

struct VarnuPlaybackChapter {
    std::int64_t id = 0;
    std::string name;
    double start = 0;
    double duration = 0;
    bool operator==(const VarnuPlaybackChapter&) const = default;
    static VarnuPlaybackChapter from(const halvex::ChapterInfo& chapter);
};

// What a controller publishes; the defaults are the initial snapshot of a new controller.
struct VarnuPlaybackSnapshot {
    VarnuPlaybackState state = VarnuPlaybackState::idle();
    std::string phase = "idle";
    bool isBuffering = false;
    bool isSeeking = false;
    bool isSessionReady = false;
    bool hasFirstFrame = false;
    double position = 0;
    double bufferedPosition = 0;
    double duration = 0;
    // The picture's width over height as shown (0 while unknown), and whether it fills the view
    // (fill or stretch gravity) instead of standing fitted inside it.
    double pictureAspectRatio = 0;
    bool pictureFillsView = false;
    VarnuVideoFormat videoFormat = VarnuVideoFormat::sdr;
    VarnuVideoFormat sourceVideoFormat = VarnuVideoFormat::sdr;
    std::optional<std::int64_t> sourceDVProfile;
    std::string videoRoute = "none";
    std::string audioDelivery = "none";
    std::optional<std::string> container;
    std::optional<std::string> videoCodec;
    std::vector<VarnuPlaybackTrack> audioTracks;
    std::vector<VarnuPlaybackTrack> subtitleTracks;
    std::vector<VarnuPlaybackTitle> discTitles;
    std::optional<std::int64_t> selectedDiscTitleID;
    std::vector<VarnuPlaybackChapter> chapters;
    std::optional<std::string> errorMessage;
    std::optional<std::string> errorKind;
    std::optional<std::string> errorUnderlyingDomain;
    std::optional<std::int64_t> errorUnderlyingCode;
    bool operator==(const VarnuPlaybackSnapshot&) const = default;
};

// "stalled-reconnecting", "stalled", "error:" + text, or the phase's case name.
std::string phaseLabel(const halvex::PlaybackPhase& phase);
std::string routeLabel(halvex::VideoRoute route);
std::string audioDeliveryLabel(halvex::AudioDelivery delivery);
template <class To, class From>
std::vector<To> convertEach(const std::vector<From>& list) {
    std::vector<To> out;
    out.reserve(list.size());
    for (const auto& element : list) out.push_back(To::from(element));
    return out;
}

enum class DynamicRangeClass { sdr = 0, hdr = 1, hlg = 2, dolbyVision = 3 };
bool looksLikeDolbyVision(std::string_view text);
// The item's video stream (absent: none) and the item: Dolby Vision, HLG, HDR or SDR by the markers
// of the stream's fields and the item's name and path, else the item's hasHDR flag.
DynamicRangeClass indicatesHDR(const EmbyPlaybackStream* stream, const EmbyMediaItem& item);

}  // namespace varnu
