// The codecs of HLS media whose playlists name none: RFC 6381 entries read from ffmpeg-made
// fragmented-MP4 initialization segments, hostile segments (truncated, mutated, lying boxes), and
// the probe reading playlists and segments from loopback origins (header fields only to the
// asset's origin, bounded reads, stalls and deadlines on a ManualClock).
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <regex>
#include <thread>

#include "Platform/AVFoundation/HLSCodecProbe.h"
#include "Platform/AVFoundation/MP4CodecStrings.h"
#include "Platform/Concurrency/ManualClock.h"
#include "Platform/Concurrency/SystemClock.h"
#include "tests/support/core/AtScopeEnd.h"
#include "tests/support/core/ByteCorruption.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/core/TestEnvironment.h"
#include "tests/support/disc/FixtureTools.h"
#include "tests/support/http/LoopbackHTTPServer.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using varnu::testing::eventually;
using varnu::testing::LoopbackContent;
using varnu::testing::LoopbackGate;
using varnu::testing::LoopbackHTTPServer;
using varnu::testing::LoopbackRangeOptions;
using varnu::testing::LoopbackRequest;
using varnu::testing::LoopbackResponse;
using Codecs = std::vector<std::string>;

// One ffmpeg-made HLS output per case: NAME.m3u8 with its init map NAME.mp4 and segments.
struct InitCase {
    std::string name;
    std::vector<std::string> encode;  // inputs and codec options
    Codecs expected;
};

const std::vector<std::string> kPicture{"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=1"};
const std::vector<std::string> kSound{"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=1"};

std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// What each sample entry's record says, by the bytes the encoders write: H.264 High is profile 100
// (0x64), no constraint flags, level 30 (0x1e); HEVC Main 10 is profile 2 with compatibility flag 2
// (bit-reversed: 4), level 3.1 (93), and the progressive and frame-only constraint flags (0x90).
const std::vector<InitCase>& initCases() {
    static const std::vector<InitCase> cases{
        {"h264-aac",
         joined({kPicture,
                 kSound,
                 {"-map", "0:v", "-map", "1:a", "-c:v", "libx264", "-preset", "veryfast", "-profile:v", "high",
                  "-level:v", "3.0", "-pix_fmt", "yuv420p", "-c:a", "aac", "-ac", "2"}}),
         {"avc1.64001e", "mp4a.40.2"}},
        {"hevc-main10",
         joined({kPicture,
                 {"-c:v", "libx265", "-preset", "ultrafast", "-pix_fmt", "yuv420p10le", "-x265-params",
                  "log-level=error:level-idc=3.1", "-tag:v", "hvc1"}}),
         {"hvc1.2.4.L93.90"}},
        {"hevc-main10-hev1",
         joined({kPicture,
                 {"-c:v", "libx265", "-preset", "ultrafast", "-pix_fmt", "yuv420p10le", "-x265-params",
                  "log-level=error:level-idc=3.1", "-tag:v", "hev1"}}),
         {"hev1.2.4.L93.90"}},
        {"aac-lc", joined({kSound, {"-c:a", "aac", "-profile:a", "aac_low"}}), {"mp4a.40.2"}},
        {"eac3", joined({kSound, {"-c:a", "eac3", "-b:a", "192k"}}), {"ec-3"}},
        {"ac3", joined({kSound, {"-c:a", "ac3"}}), {"ac-3"}},
        {"flac", joined({kSound, {"-c:a", "flac", "-strict", "-2"}}), {"fLaC"}},
        {"opus", joined({kSound, {"-c:a", "libopus"}}), {"Opus"}},
        {"vp9",
         joined({kPicture, {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8"}}),
         {"vp09.00.20.08"}},
        {"av1", joined({kPicture, {"-c:v", "libsvtav1", "-preset", "12"}}), {"av01.0.00M.08"}},
    };
    return cases;
}

std::filesystem::path fixtures() {
    static const auto dir = varnu::testing::cachedFixture("mp4-codec-init-segments-v1", [](const auto& work) {
        for (const auto& c : initCases()) {
            auto argv = joined({{"ffmpeg", "-nostdin", "-y", "-loglevel", "error"},
                                c.encode,
                                {"-f", "hls", "-hls_time", "1", "-hls_list_size", "0", "-hls_playlist_type", "vod",
                                 "-hls_segment_type", "fmp4", "-hls_fmp4_init_filename", c.name + ".mp4",
                                 "-hls_segment_filename", c.name + "-%d.m4s", c.name + ".m3u8"}});
            varnu::testing::runFixtureTool(argv, work);
        }
        const auto base = joined({{"ffmpeg", "-nostdin", "-y", "-loglevel", "error"}, kPicture, kSound});
        // A fragmented movie whose one file starts with its movie box (no separate map).
        varnu::testing::runFixtureTool(joined({base,
                                               {"-map", "0:v", "-map", "1:a", "-c:v", "libx264", "-preset", "veryfast",
                                                "-profile:v", "high", "-level:v", "3.0", "-c:a", "aac", "-movflags",
                                                "+frag_keyframe+empty_moov+default_base_moof", "-f", "mp4",
                                                "self-initializing.mp4"}}),
                                       work);
        // H.264 with a text track beside it, which names no codec of its own.
        varnu::testing::writeText(work / "cue.srt", "1\n00:00:00,000 --> 00:00:01,000\nHello\n");
        varnu::testing::runFixtureTool(joined({{"ffmpeg", "-nostdin", "-y", "-loglevel", "error"},
                                               kPicture,
                                               {"-i",       "cue.srt",    "-map",
                                                "0:v",      "-map",       "1:s",
                                                "-c:v",     "libx264",    "-preset",
                                                "veryfast", "-profile:v", "high",
                                                "-level:v", "3.0",        "-c:s",
                                                "mov_text", "-movflags",  "+frag_keyframe+empty_moov+default_base_moof",
                                                "-f",       "mp4",        "with-text.mp4"}}),
                                       work);
        // Protected (CENC) tracks: their sample entries hide the codec.
        varnu::testing::runFixtureTool(joined({base,
                                               {"-map",
                                                "0:v",
                                                "-map",
                                                "1:a",
                                                "-c:v",
                                                "libx264",
                                                "-preset",
                                                "veryfast",
                                                "-c:a",
                                                "aac",
                                                "-encryption_scheme",
                                                "cenc-aes-ctr",
                                                "-encryption_key",
                                                "00112233445566778899aabbccddeeff",
                                                "-encryption_kid",
                                                "ffeeddccbbaa99887766554433221100",
                                                "-movflags",
                                                "+frag_keyframe+empty_moov+default_base_moof",
                                                "-f",
                                                "mp4",
                                                "protected.mp4"}}),
                                       work);
        // MPEG-TS segments: no movie box at all.
        varnu::testing::runFixtureTool(joined({base,
                                               {"-map", "0:v", "-map", "1:a", "-c:v", "libx264", "-preset", "veryfast",
                                                "-c:a", "aac", "-f", "hls", "-hls_time", "1", "-hls_playlist_type",
                                                "vod", "-hls_segment_filename", "ts-%d.ts", "ts.m3u8"}}),
                                       work);
    });
    return dir;
}

std::vector<std::uint8_t> bytesOf(const std::string& file) {
    const auto bytes = varnu::testing::readFileBytes(fixtures() / file);
    return {bytes.begin(), bytes.end()};
}

std::string textOf(const std::string& file) { return varnu::testing::readTextFile(fixtures() / file); }

TEST(MP4CodecStringsTest, NamesTheTracksOfFfmpegMadeInitSegments) {
    for (const auto& c : initCases()) {
        EXPECT_EQ(mp4::codecsOfInitSegment(bytesOf(c.name + ".mp4")), c.expected) << c.name;
    }
    // A movie followed by its fragments in one file, read from its start; a text track passes over.
    const auto whole = bytesOf("self-initializing.mp4");
    EXPECT_EQ(mp4::codecsOfInitSegment(whole), (Codecs{"avc1.64001e", "mp4a.40.2"}));
    EXPECT_EQ(mp4::codecsOfInitSegment(std::span(whole).first(std::min<std::size_t>(whole.size(), 4096))),
              (Codecs{"avc1.64001e", "mp4a.40.2"}));
    EXPECT_EQ(mp4::codecsOfInitSegment(bytesOf("with-text.mp4")), (Codecs{"avc1.64001e"}));
}

TEST(MP4CodecStringsTest, WhatItCannotNameIsNoCodecs) {
    EXPECT_TRUE(mp4::codecsOfInitSegment({}).empty());
    EXPECT_TRUE(mp4::codecsOfInitSegment(bytesOf("ts-0.ts")).empty()) << "MPEG-TS";
    EXPECT_TRUE(mp4::codecsOfInitSegment(bytesOf("protected.mp4")).empty()) << "encv/enca";
    // A media segment without its map holds fragments, no movie.
    EXPECT_TRUE(mp4::codecsOfInitSegment(bytesOf("h264-aac-0.m4s")).empty());
}

// Where in `bytes` the header of the first box of `type` starts (its size field).
std::size_t headerOf(const std::vector<std::uint8_t>& bytes, std::string_view type) {
    for (std::size_t i = 4; i + 4 <= bytes.size(); ++i) {
        if (std::equal(type.begin(), type.end(), bytes.begin() + static_cast<std::ptrdiff_t>(i))) return i - 4;
    }
    ADD_FAILURE() << "no " << type;
    return 0;
}

void setSize(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t size) {
    for (int i = 0; i < 4; ++i)
        bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(size >> (24 - 8 * i));
}

TEST(MP4CodecStringsTest, HostileInitSegmentsNeverCrashOrHangAndAnswerNoCodecs) {
    const std::regex entry("^[A-Za-z0-9.-]{4,40}$");
    std::mt19937 random(20240611);
    for (const auto& c : initCases()) {
        const auto original = bytesOf(c.name + ".mp4");
        // Cut anywhere inside the movie (the last box of an init segment): nothing is named.
        for (std::size_t n = 0; n < original.size(); ++n) {
            ASSERT_TRUE(mp4::codecsOfInitSegment(std::span(original).first(n)).empty()) << c.name << " cut at " << n;
        }
        // Boxes on the way to the codec record that lie about their size: too large for what holds
        // them, smaller than their own header, or a 64-bit size past the end.
        for (const char* type : {"moov", "trak", "mdia", "minf", "stbl", "stsd", "hdlr"}) {
            for (std::uint32_t size : {0x7fffffffu, 7u, 1u}) {
                auto lying = original;
                const auto at = headerOf(lying, type);
                setSize(lying, at, size);
                EXPECT_TRUE(mp4::codecsOfInitSegment(lying).empty()) << c.name << " " << type << " size " << size;
            }
        }
        // Random edits (flips, bytes, cuts, runs of 0x00 and 0xFF): never a crash or a hang, and an
        // answer is either none or well-formed entries, no more than the movie's tracks.
        for (int round = 0; round < 1500; ++round) {
            const auto mutated = varnu::testing::corruptBytes(original, random);
            const auto codecs = mp4::codecsOfInitSegment(mutated);
            ASSERT_LE(codecs.size(), c.expected.size()) << c.name << " round " << round;
            for (const auto& codec : codecs) ASSERT_TRUE(std::regex_match(codec, entry)) << codec;
        }
    }
    // The codec records themselves, lying: a record cut short, and descriptors that run past esds.
    for (const auto& [file, record] : {std::pair{"h264-aac.mp4", "avcC"},
                                       {"hevc-main10.mp4", "hvcC"},
                                       {"h264-aac.mp4", "esds"},
                                       {"av1.mp4", "av1C"},
                                       {"vp9.mp4", "vpcC"}}) {
        auto lying = bytesOf(file);
        const auto at = headerOf(lying, record);
        setSize(lying, at, 9);  // a header and one byte: the record's fields run out
        EXPECT_TRUE(mp4::codecsOfInitSegment(lying).empty()) << file << " " << record;
    }
    // More tracks than a presentation has: refused whole.
    {
        const auto movie = bytesOf("aac-lc.mp4");
        const auto moovAt = headerOf(movie, "moov");
        const auto trakAt = headerOf(movie, "trak");
        const std::uint32_t trakSize = static_cast<std::uint32_t>(movie[trakAt]) << 24 | movie[trakAt + 1] << 16 |
                                       movie[trakAt + 2] << 8 | movie[trakAt + 3];
        std::vector<std::uint8_t> many(movie.begin(), movie.begin() + static_cast<std::ptrdiff_t>(moovAt + 8));
        for (std::size_t i = 0; i <= mp4::kMaximumTracks; ++i) {
            many.insert(many.end(), movie.begin() + static_cast<std::ptrdiff_t>(trakAt),
                        movie.begin() + static_cast<std::ptrdiff_t>(trakAt + trakSize));
        }
        setSize(many, moovAt, static_cast<std::uint32_t>(many.size() - moovAt));
        EXPECT_TRUE(mp4::codecsOfInitSegment(many).empty());
        many.resize(moovAt + 8 + 2 * trakSize);
        setSize(many, moovAt, static_cast<std::uint32_t>(many.size() - moovAt));
        EXPECT_EQ(mp4::codecsOfInitSegment(many), (Codecs{"mp4a.40.2", "mp4a.40.2"}));
    }
}

// An origin serving the fixture directory (and written playlists) with ranges.
void serveFixtures(LoopbackHTTPServer& server, std::map<std::string, std::string> written = {}) {
    server.setFallback([written](const LoopbackRequest& request) {
        const std::string name = request.path.substr(1);
        if (auto it = written.find(name); it != written.end()) return LoopbackResponse::text(200, it->second);
        if (name.find('/') != std::string::npos || name.find("..") != std::string::npos ||
            !std::filesystem::exists(fixtures() / name))
            return LoopbackResponse::text(404, "not found");
        return LoopbackResponse::ranged(request, textOf(name));
    });
}

Codecs probe(const std::string& url, std::map<std::string, std::string> headers = {}) {
    hls::HLSCodecProbe probe(*URL::parse(url), std::move(headers), systemClock());
    return probe.codecsOfUndeclaredMedia();
}

TEST(HLSCodecProbeTest, AMediaPlaylistIsNamedByItsInitSegmentWithTheAssetsFields) {
    LoopbackHTTPServer server;
    serveFixtures(server);
    EXPECT_EQ(probe(server.url("/h264-aac.m3u8"), {{"X-Emby-Token", "secret"}}), (Codecs{"avc1.64001e", "mp4a.40.2"}));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].path, "/h264-aac.mp4");
    for (const auto& r : requests) EXPECT_EQ(r.header("X-Emby-Token"), std::optional<std::string>("secret"));
    // The map names no range: the read is bounded all the same.
    EXPECT_EQ(requests[1].header("Range"),
              std::optional<std::string>("bytes=0-" + std::to_string(mp4::kMaximumInitSegmentBytes - 1)));
}

TEST(HLSCodecProbeTest, AMasterWithoutCodecsIsNamedByItsVariantAndAudioRenditionAndFieldsStayOnItsOrigin) {
    LoopbackHTTPServer sound;  // another origin: the rendition's playlist and its map
    serveFixtures(sound);
    LoopbackHTTPServer server;
    serveFixtures(server, {{"master.m3u8",
                            "#EXTM3U\n#EXT-X-VERSION:7\n"
                            "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"Main\",DEFAULT=YES,URI=\"" +
                                sound.url("/eac3.m3u8") +
                                "\"\n"
                                "#EXT-X-STREAM-INF:BANDWIDTH=2000000,AUDIO=\"a\"\nhevc-main10.m3u8\n"
                                "#EXT-X-STREAM-INF:BANDWIDTH=1000000,AUDIO=\"a\"\nh264-aac.m3u8\n"}});
    EXPECT_EQ(probe(server.url("/master.m3u8"), {{"X-Emby-Token", "secret"}}), (Codecs{"hvc1.2.4.L93.90", "ec-3"}));
    ASSERT_EQ(server.requestCount(), 3u);
    for (const auto& r : server.requests()) EXPECT_TRUE(r.header("X-Emby-Token")) << r.path;
    ASSERT_EQ(sound.requestCount(), 2u);
    for (const auto& r : sound.requests()) EXPECT_FALSE(r.header("X-Emby-Token")) << r.path;
}

TEST(HLSCodecProbeTest, AMasterThatNamesCodecsIsLeftToThem) {
    LoopbackHTTPServer server;
    serveFixtures(server, {{"master.m3u8",
                            "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1000000,CODECS=\"avc1.64001e,"
                            "mp4a.40.2\"\nh264-aac.m3u8\n#EXT-X-STREAM-INF:BANDWIDTH=500000,CODECS=\"avc1.64001e,"
                            "mp4a.40.2\"\nh264-aac.m3u8\n"}});
    EXPECT_TRUE(probe(server.url("/master.m3u8")).empty());
    EXPECT_EQ(server.requestCount(), 1u);
}

// The probe kept the master as it was read and, when `kept`, the media playlist of its one variant
// (h264-aac.m3u8 of `server`) with the fixture's text.
void expectKeptPlaylists(const hls::HLSCodecProbe& probe, const LoopbackHTTPServer& server, const std::string& master,
                         bool kept, const std::string& name) {
    EXPECT_EQ(probe.assetPlaylist(), std::optional<std::string>(master)) << name;
    const auto& variant = probe.variantPlaylist();
    EXPECT_EQ(variant.has_value(), kept) << name;
    if (variant) {
        EXPECT_EQ(variant->url.absoluteString(), server.url("/h264-aac.m3u8")) << name;
        EXPECT_EQ(variant->text, textOf("h264-aac.m3u8")) << name;
    }
}

// Of a master of one variant and no rendition of its own, the probe keeps the variant's media
// playlist for the page (read once, never its media when the master names the codecs); of any
// other master, one that redirected, or a variant on another origin, none.
TEST(HLSCodecProbeTest, TheMediaPlaylistOfAMastersOneVariantIsKeptWhenItIsTheOnlyOneAPlayerReads) {
    LoopbackHTTPServer elsewhere;
    serveFixtures(elsewhere);
    const std::string declared = "#EXT-X-STREAM-INF:BANDWIDTH=1000000,CODECS=\"avc1.64001e,mp4a.40.2\"\n";
    struct Case {
        std::string name, master;
        bool kept;
        Codecs codecs;
        std::size_t requests;  // of the asset's origin
    };
    const std::vector<Case> cases{
        {"declared", "#EXTM3U\n" + declared + "h264-aac.m3u8\n", true, {}, 2},
        {"undeclared",
         "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1000000\nh264-aac.m3u8\n",
         true,
         {"avc1.64001e", "mp4a.40.2"},
         3},
        {"audio rendition",
         "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"Main\",URI=\"aac-lc.m3u8\"\n"
         "#EXT-X-STREAM-INF:BANDWIDTH=1000000,AUDIO=\"a\",CODECS=\"avc1.64001e,mp4a.40.2\"\nh264-aac.m3u8\n",
         false,
         {},
         1},
        {"another origin", "#EXTM3U\n" + declared + elsewhere.url("/h264-aac.m3u8") + "\n", false, {}, 1},
        {"redirected variant", "#EXTM3U\n" + declared + "moved.m3u8\n", false, {}, 3},
        {"missing variant", "#EXTM3U\n" + declared + "gone.m3u8\n", false, {}, 2},
        {"variant not a media playlist", "#EXTM3U\n" + declared + "master.m3u8\n", false, {}, 2},
    };
    for (const auto& c : cases) {
        LoopbackHTTPServer server;
        serveFixtures(server, {{"master.m3u8", c.master}});
        server.route("/moved.m3u8", [&server](const LoopbackRequest&) {
            return LoopbackResponse::redirect(302, server.url("/h264-aac.m3u8"));
        });
        hls::HLSCodecProbe probe(*URL::parse(server.url("/master.m3u8")), {}, systemClock());
        EXPECT_EQ(probe.codecsOfUndeclaredMedia(), c.codecs) << c.name;
        expectKeptPlaylists(probe, server, c.master, c.kept, c.name);
        EXPECT_EQ(server.requestCount(), c.requests) << c.name;
    }
}

// Bodies already at hand are read from there, as their origin would answer them: a master that names
// its codecs and the media playlist of its one variant need no request. A probe that reads nothing
// from the network gives what the bodies at hand tell (no variant without its playlist); one that
// may read fetches what is not at hand.
TEST(HLSCodecProbeTest, BodiesAtHandAreReadWithoutARequest) {
    const std::string master =
        "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1000000,CODECS=\"avc1.64001e,mp4a.40.2\"\nh264-aac.m3u8\n";
    struct Case {
        std::string name;
        bool variantAtHand;
        bool networkless;
        bool kept;
        std::size_t requests;
    };
    const std::vector<Case> cases{
        {"both at hand", true, true, true, 0},
        {"the variant not at hand, no network", false, true, false, 0},
        {"the variant not at hand, fetched", false, false, true, 1},
    };
    for (const auto& c : cases) {
        LoopbackHTTPServer server;
        serveFixtures(server, {{"master.m3u8", master}});
        hls::CodecProbeOptions options;
        options.networkless = c.networkless;
        options.knownBodies[server.url("/master.m3u8")] = master;
        if (c.variantAtHand) options.knownBodies[server.url("/h264-aac.m3u8")] = textOf("h264-aac.m3u8");
        hls::HLSCodecProbe probe(*URL::parse(server.url("/master.m3u8")), {}, systemClock(), options);
        EXPECT_TRUE(probe.codecsOfUndeclaredMedia().empty()) << c.name;
        expectKeptPlaylists(probe, server, master, c.kept, c.name);
        EXPECT_EQ(server.requestCount(), c.requests) << c.name;
    }
}

TEST(HLSCodecProbeTest, MediaItCannotReadIsNoCodecs) {
    LoopbackHTTPServer server;
    const std::string head = "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-TARGETDURATION:1\n";
    serveFixtures(server,
                  {{"oversized-range.m3u8", head + "#EXT-X-MAP:URI=\"h264-aac.mp4\",BYTERANGE=\"2000000@0\"\n"
                                                   "#EXTINF:1,\nh264-aac-0.m4s\n#EXT-X-ENDLIST\n"},
                   {"missing.m3u8", head + "#EXT-X-MAP:URI=\"gone.mp4\"\n#EXTINF:1,\nh264-aac-0.m4s\n#EXT-X-ENDLIST\n"},
                   {"large.m3u8", head + "#EXT-X-MAP:URI=\"large.mp4\"\n#EXTINF:1,\nh264-aac-0.m4s\n#EXT-X-ENDLIST\n"},
                   {"keyed.m3u8", head +
                                      "#EXT-X-KEY:METHOD=AES-128,URI=\"key.bin\",IV=0x1\n"
                                      "#EXT-X-MAP:URI=\"h264-aac.mp4\"\n#EXTINF:1,\nh264-aac-0.m4s\n#EXT-X-ENDLIST\n"},
                   {"empty.m3u8", head + "#EXT-X-ENDLIST\n"},
                   {"text.m3u8", "not a playlist"}});
    // 3 MiB that start like a movie box whose size claims all of it.
    server.route("/large.mp4", [](const LoopbackRequest& request) {
        std::string bytes(3 * 1024 * 1024, '\0');
        const std::uint32_t size = static_cast<std::uint32_t>(bytes.size());
        bytes.replace(0, 8,
                      std::string{static_cast<char>(size >> 24), static_cast<char>(size >> 16),
                                  static_cast<char>(size >> 8), static_cast<char>(size), 'm', 'o', 'o', 'v'});
        LoopbackRangeOptions options;
        options.ignoreRange = true;
        return LoopbackResponse::rangedContent(request, LoopbackContent::bytes(std::move(bytes)), options);
    });
    struct Case {
        std::string playlist;
        std::vector<std::string> fetched;  // paths after the playlist's
    };
    const std::vector<Case> cases{
        {"ts.m3u8", {"/ts-0.ts"}},        // MPEG-TS: read (boundedly), nothing named
        {"oversized-range.m3u8", {}},     // a map larger than any: not read
        {"missing.m3u8", {"/gone.mp4"}},  // 404
        {"large.m3u8", {"/large.mp4"}},   // more than the bound, the range ignored: cut off
        {"keyed.m3u8", {}},               // under a key: not read
        {"empty.m3u8", {}},               // no segment
        {"text.m3u8", {}},                // not HLS
        {"nothing-here.m3u8", {}},        // 404
    };
    for (const auto& c : cases) {
        server.clearLog();
        EXPECT_TRUE(probe(server.url("/" + c.playlist)).empty()) << c.playlist;
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 1 + c.fetched.size()) << c.playlist;
        for (std::size_t i = 0; i < c.fetched.size(); ++i) {
            EXPECT_EQ(requests[i + 1].path, c.fetched[i]);
            EXPECT_EQ(requests[i + 1].header("Range"),
                      std::optional<std::string>("bytes=0-" + std::to_string(mp4::kMaximumInitSegmentBytes - 1)));
        }
    }
    // A header field that would split the request is never sent: nothing is asked of the origin.
    server.clearLog();
    EXPECT_TRUE(probe(server.url("/h264-aac.m3u8"), {{"X-Emby-Token", "a\r\nX-Injected: 1"}}).empty());
    EXPECT_EQ(server.requestCount(), 0u);
}

// A probe on its own thread over a ManualClock, against an origin that never answers.
TEST(HLSCodecProbeTest, AStalledOriginEndsTheProbeOnTheClock) {
    auto gate = std::make_shared<LoopbackGate>();
    LoopbackHTTPServer server;
    server.route("/stalled.m3u8", [gate](const LoopbackRequest&) {
        gate->waitOpen(60s);
        return LoopbackResponse::text(503, "late");
    });
    struct Case {
        const char* what;
        hls::CodecProbeOptions options;
        Clock::Duration ends;  // when the probe gives up (none: cancelled)
    };
    const std::vector<Case> cases{
        {"no answer for the stall time-out", {.stallTimeout = 5s, .deadline = 60s}, 5s},
        {"the whole probe past its deadline", {.stallTimeout = 60s, .deadline = 10s}, 10s},
        {"cancelled", {.stallTimeout = 60s, .deadline = 60s}, 0s},
    };
    for (const auto& c : cases) {
        ManualClock clock;
        hls::HLSCodecProbe probe(*URL::parse(server.url("/stalled.m3u8")), {}, clock, c.options);
        std::atomic<bool> done{false};
        Codecs answer{"unset"};
        std::thread runner([&] {
            answer = probe.codecsOfUndeclaredMedia();
            done = true;
        });
        // Also when an assertion ends the case early: the probe is let go and its thread joined (a
        // thread left joinable ends the program without the failure's message).
        const varnu::testing::AtScopeEnd ending([&] {
            probe.cancel();
            if (runner.joinable()) runner.join();
        });
        // The deadline's timer and the request's, waiting for the answer's head.
        ASSERT_TRUE(clock.waitForPendingTimers(2)) << c.what;
        if (c.ends > 0s) {
            clock.advance(c.ends - 1s);
            EXPECT_TRUE(varnu::testing::stillTrueAfter([&] { return !done.load(); }, 50ms)) << c.what << " ended early";
            clock.advance(1s);
        } else {
            probe.cancel();
        }
        EXPECT_TRUE(eventually([&] { return done.load(); }, 5s)) << c.what;
        runner.join();
        EXPECT_TRUE(answer.empty()) << c.what;
    }
    gate->open();
}

}  // namespace
}  // namespace platform
