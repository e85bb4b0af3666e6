#pragma once
// Media files for the engine suites, made by the ffmpeg tool at test time into the build tree
// (VARNU_TEST_MEDIA_DIR) and cached there: the first suite that asks writes the file under a
// temporary name and renames it into place, so suites running in parallel never see half a file.
// Each call returns the file's path; a failed ffmpeg run throws std::runtime_error with its command.
#include <filesystem>
#include <string>
#include <vector>

namespace varnu::testing {

class MediaFixtures {
public:
    // 1 s of 320x240 HEVC Main10 at 24 fps, tagged BT.2020 / SMPTE ST 2084 (PQ), with a stereo AAC
    // track in English and the title "PQ Fixture", in MP4.
    static std::filesystem::path hevcPQ();
    // 1 s of 320x240 HEVC Main10 at 25 fps, tagged BT.2020 / ARIB STD-B67 (HLG), with a 6-channel
    // AAC track in German and an English SRT subtitle, in Matroska.
    static std::filesystem::path hevcHLG();
    // 1 s of H.264 at 30000/1001 fps, SDR, no audio, in MPEG-TS.
    static std::filesystem::path h264TransportStream();
    // 1 s of stereo FLAC at 48 kHz with artist and album tags, no video.
    static std::filesystem::path audioOnly();

    // 4 s of 320x240 H.264 at 25 fps with a keyframe exactly every 25 frames (1 s, no scene cuts)
    // and a stereo AAC track, in MP4 with the index (moov) at the start of the file.
    static std::filesystem::path mp4MoovAtStart();
    // The same content with the index at the end of the file (FFmpeg's default layout).
    static std::filesystem::path mp4MoovAtEnd();
    // 2 s of 320x240 H.264 (GOP 25) in Matroska with three audio tracks (AAC "eng" default titled
    // "Main", AC-3 5.1 "ger", MP3 "und" commentary), two subtitles (SRT "eng" forced, ASS "jpn"), a
    // font attachment "fixture.ttf" (application/x-truetype-font), chapters at 0 s ("Opening") and
    // 1 s (untitled) and the title "Multi Track".
    static std::filesystem::path matroskaMultiTrack();
    // 2 s of 720x576 interlaced H.264 (top field first, field-coded pictures) at 25 fps, in MPEG-TS.
    static std::filesystem::path interlacedH264();
    // The same tagged as a PAL broadcast is: BT.601 625-line matrix and primaries, limited range.
    static std::filesystem::path interlacedTaggedH264();

    // `seconds` of H.264 (libx264 "veryfast", 4:2:0, a keyframe every 25 frames) at 25 fps in `size`
    // pictures over a 440 Hz stereo AAC tone: the film the player, window and app suites play. A
    // ".mp4" `name` gets its index (moov) at the start; another extension names its muxer.
    static std::filesystem::path h264AACFilm(const std::string& name, int seconds, const std::string& size = "320x180");

    // Makes `name` with the given ffmpeg arguments (inputs and outputs options; the output path is
    // appended) unless it is already cached.
    static std::filesystem::path make(const std::string& name, const std::vector<std::string>& ffmpegArguments);
    // Writes a text source (subtitles, scripts) named `name` with `content` unless it is already
    // cached; a new content needs a new name.
    static std::filesystem::path text(const std::string& name, const std::string& content);
    static std::filesystem::path directory();
};

}  // namespace varnu::testing
