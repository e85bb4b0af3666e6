#pragma once
// HLS fixtures made by the ffmpeg tool at test time (cached in the build tree): a short
// low-resolution H.264 + AAC stream cut into one-second MPEG-TS segments.
#include <array>
#include <filesystem>
#include <string>

namespace varnu::testing {

struct HLSFixture {
    std::filesystem::path directory;  // holds the playlist, the segments and the key file
    std::filesystem::path playlist;   // the media playlist
    std::array<unsigned char, 16> key{};
};

// VOD, AES-128 with the explicit IV 000102...0F on the key line.
HLSFixture hlsAES128WithIV();
// VOD, AES-128 without an IV (segments use their sequence-number IV).
HLSFixture hlsAES128SequenceIV();
// Live: a four-segment sliding window without EXT-X-ENDLIST, made from ten segments.
HLSFixture hlsLiveWindow();
// VOD, clear, all segments listed.
HLSFixture hlsClearVOD();
// VOD master playlist ("master.m3u8", in `playlist`) with one video variant (out_0.m3u8) and a
// demuxed audio rendition (group "group_aud", out_English.m3u8, DEFAULT=YES, LANGUAGE "en").
HLSFixture hlsMasterWithDemuxedAudio();

}  // namespace varnu::testing
