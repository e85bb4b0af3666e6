#pragma once
// Media for the caption suites, made by ffmpeg at test time. The captions are CEA-608 pop-on
// captions: "HELLO" from about 0.4 s until an erase at 2.4 s, then "WORLD" from about 3 s. They are
// first written as A/53 user-data SEI messages into an ffmpeg-encoded H.264 stream, then re-encoded
// by ffmpeg (libx264 copies the captions of every decoded picture into its own SEI messages, here
// with B-frames, so packets arrive in decode order), and once more cut by ffmpeg's own caption
// extraction into a QuickTime caption track (eia_608).
#include <filesystem>

namespace halvex::captionfixtures {

// 10 s of 320x240 H.264 at 25 fps carrying the captions as A/53 data, B-frames, stereo AAC; MP4.
std::filesystem::path a53CaptionedMP4();
// The same captions as a QuickTime caption track (stream 2), the video re-encoded without them.
std::filesystem::path captionTrackQuickTime();
// 4 s of H.264 and AAC in Matroska with an English SRT track (stream 2, "srt k" each second) and a
// Japanese one (stream 3, "jpn k").
std::filesystem::path twoLanguageMatroska();

}  // namespace halvex::captionfixtures
