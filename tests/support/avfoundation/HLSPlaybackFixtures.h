#pragma once
// HLS presentations for HLSClientPlayer's suites and the surface benchmark, made by the ffmpeg tool
// at test time (cached in the build tree): each a directory with a media playlist ("video.m3u8")
// and its segments, and a master playlist written here ("master.m3u8") whose variant declares the
// codecs given. Test support only.
#include <filesystem>
#include <string>

namespace varnu::testing {

struct HLSPresentation {
    std::filesystem::path directory;
    std::string master = "master.m3u8";
    std::string media = "video.m3u8";
    double duration = 0;
    int frameRate = 25;
};

// 6 s of 320x240 H.264 (a keyframe every second) and stereo AAC at 48 kHz in one-second MPEG-TS
// segments; the master declares "avc1.64001e,mp4a.40.2".
HLSPresentation hlsH264AAC();
// 6 s of 320x240 H.264 High (level 3.0) and stereo AAC LC at 48 kHz in one-second fragmented-MP4
// segments with an init map ("init.mp4"); the master declares "avc1.64001e,mp4a.40.2". Its media
// playlist alone names no codecs (as a remux session serves a film without an audio language).
HLSPresentation hlsH264AACFragmented();
// The content of hlsH264AACFragmented with keyframes at 0 and 1 s only: two fragmented-MP4 segments,
// of 1 and 5 s, each one fragment whose video run lies ahead of its audio run.
HLSPresentation hlsH264AACUnevenFragments();
// 24 s of the content of hlsH264AACFragmented with keyframes at 0, 10 and 20 s, cut as the engine's
// muxer cuts: three fragmented-MP4 segments of 10, 10 and 4 s ("seg000.m4s", ...), each one
// fragment (no segment index) whose video run lies ahead of its audio run.
HLSPresentation hlsH264AACTenSecondFragments();
// hlsH264AAC with every segment AES-128 encrypted under the key "key.bin" (kHLSFixtureKey, next
// to the playlists).
HLSPresentation hlsH264AACEncrypted();
inline constexpr char kHLSFixtureKey[] = "0123456789abcdef";
// 6 s of 320x240 HEVC Main 10 (BT.2020, PQ) and stereo E-AC-3 in one-second fragmented-MP4
// segments with an init map; the master declares "hvc1.2.4.L90.B0,ec-3".
HLSPresentation hlsHEVC10EAC3();
// 6 s of 320x240 H.264 + AAC where frame 0 of every second is white and the rest black, and
// every second begins with a 40 ms 1 kHz beep (silence otherwise): A/V sync is read off it.
HLSPresentation hlsFlashAndBeep();
// 6 s of 320x240 HEVC Main 10 (BT.709) and stereo E-AC-3 in one-second fragmented-MP4 segments,
// one colour a second: red, green, blue, red, green, blue (colourAt); frame 0 of every second is
// white and every second begins with a 40 ms 1 kHz beep (A/V sync is read off it). The master
// declares "hvc1.2.4.L90.B0,ec-3".
HLSPresentation hlsHEVC10EAC3Colours();
// `seconds` of 320x240 HEVC Main 10 (BT.709; lavfi's testsrc2) and stereo E-AC-3 in one-second
// fragmented-MP4 segments, for suites whose film must go on for longer than six seconds; the master
// declares "hvc1.2.4.L90.B0,ec-3".
HLSPresentation hlsHEVC10EAC3Lasting(int seconds);
// The colour of second `second` of hlsHEVC10EAC3Colours: 0 red, 1 green, 2 blue.
inline int colourAt(double seconds) { return static_cast<int>(seconds) % 3; }
// `seconds` of 1920x1080 HEVC Main 10 at 24 fps with stereo AAC in two-second fragmented-MP4
// segments (the surface benchmark).
HLSPresentation hlsHEVC10At1080p(int seconds);

// 20 s of 320x180 HEVC Main 10 at 25 fps (a keyframe every second) and stereo AAC at 48 kHz in
// two-second MPEG-TS segments ("video0.ts", ...), as an Emby server serves a packaged copy or a
// transcode of a film; the master declares "hvc1.2.4.L63.90,mp4a.40.2".
HLSPresentation hlsHEVC10TransportStream();

// Writes (or replaces) a master playlist `name` in the presentation's directory with one variant
// pointing at its media playlist and declaring `codecs`.
std::filesystem::path writeMaster(const HLSPresentation& presentation, const std::string& name,
                                  const std::string& codecs);

}  // namespace varnu::testing
