#include "VarnuIOS/emby/EmbyPlaybackInfoBody.h"

#include <nlohmann/json.hpp>

namespace varnu {

using platform::JSON;

namespace {

constexpr std::int64_t maxBitrate = 200000000;
constexpr const char* profileName = "Varnu iOS HalvexEngine";

}  // namespace

const JSON& hlsTranscodingProfile() {
    static const JSON profiles = JSON::array({
        JSON{{"Type", "Video"},
             {"Container", "ts"},
             {"VideoCodec", "h264,hevc"},
             {"AudioCodec", "aac"},
             {"Protocol", "hls"},
             {"EstimateContentLength", false},
             {"EnableMpegtsM2TsMode", false},
             {"TranscodeSeekInfo", "Auto"},
             {"CopyTimestamps", false},
             {"Context", "Streaming"},
             {"EnableSubtitlesInManifest", false},
             {"MaxAudioChannels", "6"},
             {"MinSegments", 1},
             {"SegmentLength", 3},
             {"BreakOnNonKeyFrames", true}},
        JSON{{"Type", "Audio"},
             {"Container", "ts"},
             {"AudioCodec", "aac"},
             {"Protocol", "hls"},
             {"EstimateContentLength", false},
             {"Context", "Streaming"},
             {"MaxAudioChannels", "2"},
             {"MinSegments", 0},
             {"SegmentLength", 3},
             {"BreakOnNonKeyFrames", true}},
    });
    return profiles;
}

JSON directPlayProfiles() {
    return JSON::array({
        JSON{{"Type", "Video"},
             {"Container", "mp4,m4v,mov,m3u8,m3u,ts,mpegts,m2ts,mts"},
             {"VideoCodec", "h264,avc1,hevc,h265,dvhe,dvh1,dvav,dva1"},
             {"AudioCodec", "aac,mp4a,ac3,eac3,ec3,mp3,alac"}},
        JSON{{"Type", "Audio"}, {"Container", "mp3,m4a,aac,alac"}},
    });
}

JSON playbackDeviceProfile() {
    return JSON{{"Name", profileName},
                {"Id", "varnu-ios-halvex-v2"},
                {"SupportedMediaTypes", "Video,Audio"},
                {"MaxStreamingBitrate", maxBitrate},
                {"MaxStaticBitrate", maxBitrate},
                {"MusicStreamingTranscodingBitrate", 320000},
                {"DirectPlayProfiles", directPlayProfiles()},
                {"TranscodingProfiles", hlsTranscodingProfile()},
                {"ContainerProfiles", JSON::array()},
                {"CodecProfiles", JSON::array()},
                {"ResponseProfiles", JSON::array()},
                {"SubtitleProfiles", JSON::array({JSON{{"Format", "vtt"}, {"Method", "External"}}, JSON{{"Format", "srt"}, {"Method", "External"}}})}};
}

JSON playbackInfoBody(std::string_view itemID, std::string_view userID, bool disableDirectPlay) {
    return JSON{{"Id", std::string(itemID)},
                {"UserId", std::string(userID)},
                {"IsPlayback", true},
                {"AutoOpenLiveStream", true},
                {"EnableDirectPlay", !disableDirectPlay},
                {"EnableDirectStream", true},
                {"EnableTranscoding", true},
                {"AllowVideoStreamCopy", true},
                {"AllowAudioStreamCopy", true},
                {"MaxStreamingBitrate", maxBitrate},
                {"DirectPlayProtocols", JSON::array({"Http"})},
                {"DeviceProfile", playbackDeviceProfile()}};
}

JSON directPlaybackInfoBody(std::string_view itemID, std::string_view userID) {
    JSON profile{{"Name", profileName},
                 {"Id", "varnu-ios-halvex-v1"},
                 {"SupportedMediaTypes", "Video"},
                 {"MaxStreamingBitrate", maxBitrate},
                 {"MaxStaticBitrate", maxBitrate},
                 {"DirectPlayProfiles", JSON::array({JSON{{"Type", "Video"}, {"Container", "mkv"}}})},
                 {"TranscodingProfiles", JSON::array()},
                 {"ContainerProfiles", JSON::array()},
                 {"CodecProfiles", JSON::array()},
                 {"ResponseProfiles", JSON::array()},
                 {"SubtitleProfiles", JSON::array()}};
    return JSON{{"Id", std::string(itemID)},
                {"UserId", std::string(userID)},
                {"IsPlayback", true},
                {"EnableDirectPlay", true},
                {"EnableDirectStream", false},
                {"EnableTranscoding", false},
                {"MaxStreamingBitrate", maxBitrate},
                {"DirectPlayProtocols", JSON::array({"Http"})},
                {"DeviceProfile", std::move(profile)}};
}

}  // namespace varnu
