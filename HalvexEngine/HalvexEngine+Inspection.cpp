// Pure helpers that read an opened demuxer or its libavformat streams and say what they hold in the
// engine's own words: the probe record, a stream's dynamic-range format, its Dolby Vision record,
// frame rate and stereo layout, track choices by language, the audio codecs fragmented MP4 carries
// unchanged, the caption and bitmap subtitle codec families, and the decoder labels.
#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "HalvexEngine/HalvexEngine.h"
#include "HalvexEngine/decode/Demuxer.h"
#include "HalvexEngine/model/DisplayCriteriaController.h"
#include "HalvexEngine/subtitles/SubtitleTrackRanking.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/stereo3d.h>
}

namespace halvex {
namespace {

// The FFmpeg enum values are held as plain ints, which is why videoFormatOf and
// clampDolbyVisionFormat cast color_trc to int before they compare it with the transfer constants.
constexpr int kSideDataDolbyVisionConfig = AV_PKT_DATA_DOVI_CONF;
constexpr int kSideDataStereo3D = AV_PKT_DATA_STEREO3D;
constexpr int kTransferPQ = AVCOL_TRC_SMPTE2084;
constexpr int kTransferHLG = AVCOL_TRC_ARIB_STD_B67;

// Trims on the view and copies once at the end. Spaces and tabs are the blanks it knows, so a line
// break stays in the text. Input made of blanks alone comes out empty, and languageCodesMatch
// relies on that to reject it.
std::string lowercasedTrimmed(std::string_view text) {
    auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    std::string out(text);
    // tolower is undefined for negative values other than EOF, and a plain char above 127 can be
    // negative, so it goes through unsigned char first. uppercased does the same.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Code or name -> the groups that hold it ("por" sits in three groups: Portuguese and both regions).
const std::unordered_map<std::string, std::vector<int>>& languageGroups() {
    // Built by the first call, under the language's thread-safe static initialisation. The map is
    // never deleted, so the reference handed out stays valid until the process ends, even while
    // other statics are being destroyed.
    static const auto* table = [] {
        static constexpr std::array<std::initializer_list<const char*>, 36> groups{{
            {"de", "deu", "ger", "german"},
            {"en", "eng", "english"},
            {"fr", "fra", "fre", "french"},
            {"es", "spa", "spanish"},
            {"it", "ita", "italian"},
            {"ja", "jpn", "japanese"},
            {"ko", "kor", "korean"},
            {"zh", "zho", "chi", "chinese"},
            {"pt", "por", "portuguese"},
            {"ru", "rus", "russian"},
            {"nl", "nld", "dut", "dutch"},
            {"sv", "swe", "swedish"},
            {"da", "dan", "danish"},
            {"no", "nor", "norwegian"},
            {"nb", "nob"},
            {"nn", "nno"},
            {"fi", "fin", "finnish"},
            {"pl", "pol", "polish"},
            {"cs", "ces", "cze", "czech"},
            {"hu", "hun", "hungarian"},
            {"tr", "tur", "turkish"},
            {"el", "ell", "gre", "greek"},
            {"ar", "ara", "arabic"},
            {"he", "heb", "hebrew"},
            {"hi", "hin", "hindi"},
            {"id", "ind", "indonesian"},
            {"th", "tha", "thai"},
            {"vi", "vie", "vietnamese"},
            {"uk", "ukr", "ukrainian"},
            {"ro", "ron", "rum", "romanian"},
            {"sk", "slk", "slo", "slovak"},
            {"hr", "hrv", "croatian"},
            {"bg", "bul", "bulgarian"},
            {"sr", "srp", "serbian"},
            {"pt-br", "por"},
            {"pt-pt", "por"},
        }};
        auto* map = new std::unordered_map<std::string, std::vector<int>>();
        for (int g = 0; g < static_cast<int>(groups.size()); ++g) {
            // The group numbers are positions in the array, so inserting a group shifts them
            // without harm, as nothing outside this map stores them. "en" gets {1}, while "por"
            // gets {8, 34, 35}.
            for (const char* code : groups[static_cast<std::size_t>(g)]) (*map)[code].push_back(g);
        }
        return map;
    }();
    return *table;
}

std::string uppercased(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

// Without a format context or a usable best video stream, the video fields keep their defaults.
// Duration, tracks, metadata and the live flag are still filled from the demuxer.
SourceProbe HalvexEngine::probeVideoStream(const Demuxer& demuxer, const platform::URL& url) {
    SourceProbe probe{.url = url,
                      .videoCodecName = {},
                      .videoFrameRate = {},
                      .dvProfile = {},
                      .audioTracks = {},
                      .subtitleTracks = {},
                      .metadata = {}};
    const AVFormatContext* format = demuxer.formatContext();
    const int best = format ? demuxer.bestVideoStreamIndex() : -1;
    // The tests run left to right: best must be known to be non-negative before the cast to
    // unsigned, and below nb_streams before the array is read.
    if (format && best >= 0 && static_cast<unsigned>(best) < format->nb_streams && format->streams[best]) {
        const AVStream& video = *format->streams[best];
        probe.videoFormat = videoFormatOf(video);
        probe.videoCodecID = video.codecpar->codec_id;
        // Id 0 is FFmpeg's "no codec", for which avcodec_get_name would still return a text.
        // Skipping it leaves the name unset.
        if (probe.videoCodecID != 0) {
            if (const char* name = avcodec_get_name(video.codecpar->codec_id)) probe.videoCodecName = std::string(name);
        }
        probe.videoWidth = video.codecpar->width;
        probe.videoHeight = video.codecpar->height;
        // The profile can stay empty although isDolbyVision ends up true: videoFormatOf asks for
        // the side data type alone, while dolbyVisionConfiguration also needs a payload of at
        // least 8 bytes.
        if (auto config = dolbyVisionConfiguration(video)) probe.dvProfile = config->profile;
        if (auto rate = frameRate(video)) probe.videoFrameRate = DisplayCriteriaController::nominalFrameRate(*rate);
    }
    const double duration = demuxer.durationSeconds();
    // NaN and infinity become 0. This comes before the live test below, which is given the cleaned
    // value and not the demuxer's raw one.
    probe.durationSeconds = std::isfinite(duration) ? duration : 0;
    probe.isDolbyVision = probe.videoFormat == VideoFormat::dolbyVision;
    probe.carriesHDR10PlusMetadata = false;
    probe.audioTracks = demuxer.audioTracks();
    probe.subtitleTracks = demuxer.subtitleTracks();
    probe.metadata = demuxer.metadata();
    probe.isLive = SourceProbe::isLiveSource(url, probe.durationSeconds);
    return probe;
}

// The Dolby Vision side data is looked for before the transfer function, so a PQ stream that
// carries it is reported as dolbyVision and not as hdr10. A transfer other than PQ or HLG,
// unspecified included, counts as sdr.
VideoFormat HalvexEngine::videoFormatOf(const AVStream& stream) {
    for (int i = 0; i < stream.nb_side_data; ++i) {
        if (stream.side_data[i].type == kSideDataDolbyVisionConfig) return VideoFormat::dolbyVision;
    }
    switch (static_cast<int>(stream.codecpar->color_trc)) {
        case kTransferPQ: return VideoFormat::hdr10;
        case kTransferHLG: return VideoFormat::hlg;
        default: return VideoFormat::sdr;
    }
}

std::optional<HalvexEngine::DolbyVisionRecord> HalvexEngine::dolbyVisionConfiguration(const AVStream& stream) {
    for (int i = 0; i < stream.nb_side_data; ++i) {
        const AVPacketSideData& entry = stream.side_data[i];
        // FFmpeg's record is a run of single-byte fields: byte 2 is the profile and byte 7 the
        // base layer's compatibility id. Reading byte 7 is what makes 8 the smallest size
        // accepted.
        if (entry.type == kSideDataDolbyVisionConfig && entry.data && entry.size >= 8) {
            return DolbyVisionRecord{entry.data[2], entry.data[7]};
        }
    }
    return std::nullopt;
}

VideoFormat HalvexEngine::clampDolbyVisionFormat(VideoFormat format, const AVStream& stream, bool displayDolbyVision,
                                                 bool displayHDR10, bool displayHLG) {
    // Only Dolby Vision is ever clamped; an hdr10 or hlg format comes back as given, whatever the
    // display flags say.
    if (format != VideoFormat::dolbyVision || displayDolbyVision) return format;
    // The fallback follows the stream's own transfer function. An HLG-based stream on a display
    // with HDR10 but no HLG becomes sdr, not hdr10; a PQ-based one on the same display becomes
    // hdr10.
    if (static_cast<int>(stream.codecpar->color_trc) == kTransferHLG) {
        return displayHLG ? VideoFormat::hlg : VideoFormat::sdr;
    }
    return displayHDR10 ? VideoFormat::hdr10 : VideoFormat::sdr;
}

std::optional<double> HalvexEngine::frameRate(const AVStream& stream) {
    // The average rate is preferred and r_frame_rate is the fallback. Both terms must be positive,
    // which rules out a division by zero: an average of 0/0 with r_frame_rate 24000/1001 gives
    // about 23.976.
    for (AVRational rate : {stream.avg_frame_rate, stream.r_frame_rate}) {
        if (rate.num > 0 && rate.den > 0) return static_cast<double>(rate.num) / static_cast<double>(rate.den);
    }
    return std::nullopt;
}

std::optional<std::int32_t> HalvexEngine::stereo3DType(const AVStream& stream) {
    for (int i = 0; i < stream.nb_side_data; ++i) {
        const AVPacketSideData& entry = stream.side_data[i];
        // The record must hold the whole stereo structure of the FFmpeg in use (12 bytes here).
        if (entry.type == kSideDataStereo3D && entry.data && entry.size >= sizeof(AVStereo3D)) {
            // The type is the first member of AVStereo3D, and memcpy reads it without assuming
            // that the byte buffer is aligned. Value 0 is FFmpeg's plain 2D, so callers must keep
            // it apart from nullopt, which means that no record was found.
            std::int32_t type = 0;
            std::memcpy(&type, entry.data, sizeof type);
            return type;
        }
    }
    return std::nullopt;
}

bool HalvexEngine::languageCodesMatch(const std::optional<std::string>& first, std::string_view second) {
    if (!first) return false;
    const std::string a = lowercasedTrimmed(*first);
    const std::string b = lowercasedTrimmed(second);
    // Without this test two blank codes would compare equal on the next line and count as a match.
    if (a.empty() || b.empty()) return false;
    // Equality is tried before the table, so a tag the table lacks still matches itself: "en-US"
    // matches "en-us", but not "en".
    if (a == b) return true;
    const auto& table = languageGroups();
    const auto ga = table.find(a);
    const auto gb = table.find(b);
    if (ga == table.end() || gb == table.end()) return false;
    // One shared group is enough, so matching is not transitive: "por" matches both "pt-br" and
    // "pt-pt", yet those two share no group and do not match each other.
    return std::any_of(ga->second.begin(), ga->second.end(), [&](int group) {
        return std::find(gb->second.begin(), gb->second.end(), group) != gb->second.end();
    });
}

std::optional<std::int32_t> HalvexEngine::resolveAudioStreamIndex(const std::vector<TrackInfo>& tracks,
                                                                  std::optional<std::int32_t> requested,
                                                                  const std::vector<std::string>& preferredLanguages) {
    // A requested id that is not among the tracks is not an error; the search goes on with the
    // languages.
    if (requested) {
        for (const TrackInfo& track : tracks) {
            if (track.id == *requested) return static_cast<std::int32_t>(track.id);
        }
    }
    // The languages form the outer loop, so their order beats the order of the tracks. With tracks
    // eng (id 1) and fra (id 2) and the preferences fr, en, the result is 2.
    for (const std::string& language : preferredLanguages) {
        for (const TrackInfo& track : tracks) {
            if (languageCodesMatch(track.language, language)) return static_cast<std::int32_t>(track.id);
        }
    }
    return std::nullopt;
}

std::optional<std::int32_t> HalvexEngine::preferredSubtitleTrack(const std::vector<TrackInfo>& tracks,
                                                                 const std::vector<std::string>& languages) {
    // The ranking is handed this class's own language comparison, so subtitle and audio choices
    // agree on which codes are the same language.
    const auto pick = SubtitleTrackRanking::preferredTrack(tracks, languages, &languageCodesMatch);
    if (!pick) return std::nullopt;
    return static_cast<std::int32_t>(*pick);
}

bool HalvexEngine::isStreamCopyAudioCodec(std::int32_t codecID) {
    // MP2 86016, MP3, AAC, AC-3 (..86019), FLAC 86028, ALAC 86032, E-AC-3 86056, MP1 86058.
    constexpr std::uint64_t kCompressed = (1ull << 0) | (1ull << 1) | (1ull << 2) | (1ull << 3) | (1ull << 12) |
                                          (1ull << 16) | (1ull << 40) | (1ull << 42);
    // PCM s16le 65536, s16be 65537, s24le 65548, s24be 65549, f32le 65557.
    constexpr std::uint32_t kPCM = (1u << 0) | (1u << 1) | (1u << 12) | (1u << 13) | (1u << 21);
    // The bit number is the id minus the start of its range: E-AC-3 gives 86056 - 86016 = 40,
    // which is set, while 86020 gives bit 4, which is not. The range test also keeps the shift
    // below the mask's width, so a new codec needs both its bit and a range that reaches it.
    if (codecID >= 86016 && codecID <= 86058) return (kCompressed >> (codecID - 86016)) & 1u;
    if (codecID >= 65536 && codecID <= 65557) return (kPCM >> (codecID - 65536)) & 1u;
    return false;
}

bool HalvexEngine::isClosedCaptionCodecName(std::string_view name) {
    const std::string lowered = lowercasedTrimmed(name);
    // "cc_dec": FFmpeg's line-21 decoder, whose name the probe gives an EIA-608 stream.
    return lowered == "eia_608" || lowered == "eia_708" || lowered == "cea708" || lowered == "cea_708" ||
           lowered == "cc_dec";
}

bool HalvexEngine::isBitmapSubtitleCodecName(std::string_view name) {
    return SubtitleTrackRanking::isBitmapCodecName(name);
}

std::optional<std::string> HalvexEngine::videoDecoderLabel(std::int32_t codecID, bool software) {
    if (codecID == 0) return std::nullopt;
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(static_cast<AVCodecID>(codecID));
    // An id without a descriptor is shown as "VIDEO" and still gets a label; only id 0 gives none.
    const std::string name = uppercased(descriptor && descriptor->name ? descriptor->name : "video");
    // Hardware is decided before the codec is looked at, so AV1 in hardware reads "VideoToolbox
    // AV1 (HW)" and only software AV1 names dav1d.
    if (!software) return "VideoToolbox " + name + " (HW)";
    if (codecID == AV_CODEC_ID_AV1) return "dav1d " + name + " (SW)";
    return "libavcodec " + name + " (SW)";
}

std::optional<std::string> HalvexEngine::audioDecoderLabel(std::int32_t streamIndex,
                                                           const std::vector<TrackInfo>& tracks) {
    if (streamIndex < 0) return std::nullopt;
    for (const TrackInfo& track : tracks) {
        // The stream index is compared with the track ids, so this works for tracks whose id is
        // their stream index. An index that matches no track gives no label.
        if (track.id == streamIndex) return "libavcodec " + uppercased(track.codec) + " \u2192 CoreAudio";
    }
    return std::nullopt;
}

}  // namespace halvex
