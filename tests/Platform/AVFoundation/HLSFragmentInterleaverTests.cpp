// Movie fragments read with their tracks interleaved in time, on ffmpeg-made segments whose one
// fragment holds 10 s of video ahead of its audio: libavformat demuxes the same packets from what is
// handed on, each track within a slice of the other; what is not rewritten goes on byte for byte;
// cut and corrupted fragments, and sources that fail, do no harm.
#include "Platform/AVFoundation/HLSFragmentInterleaver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <stdexcept>

#include "Platform/FFmpeg/FFmpegHandles.h"
#include "tests/support/avfoundation/HLSPlaybackFixtures.h"
#include "tests/support/core/TestEnvironment.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/crc.h>
#include <libavutil/log.h>
}

namespace platform::hls {
namespace {

using varnu::testing::readTextFile;

// A segment's bytes served from memory, a source per open; a source read more than `failAfter`
// times throws while `failures` last, `decline` refuses the opens it names.
struct Origin {
    std::string bytes;
    int opens = 0;
    int failAfter = -1;
    int failures = 0;
    std::function<bool(std::int64_t, std::optional<std::int64_t>)> decline{};
    std::size_t chunk = 64 * 1024;

    struct Source : SegmentByteSource {
        Origin* origin;
        std::int64_t at, end;
        int reads = 0;
        std::size_t read(std::uint8_t* into, std::size_t size) override {
            if (++reads > origin->failAfter && origin->failures > 0) {
                --origin->failures;
                throw std::runtime_error("the transfer broke");
            }
            const auto n = static_cast<std::size_t>(std::clamp<std::int64_t>(
                std::min<std::int64_t>(end - at, static_cast<std::int64_t>(std::min(size, origin->chunk))), 0,
                INT64_MAX));
            std::memcpy(into, origin->bytes.data() + at, n);
            at += static_cast<std::int64_t>(n);
            return n;
        }
    };

    SegmentOpener opener() {
        return [this](std::int64_t from, std::optional<std::int64_t> to,
                      bool mayDecline) -> std::unique_ptr<SegmentByteSource> {
            ++opens;
            if (mayDecline && decline && decline(from, to)) return nullptr;
            auto source = std::make_unique<Source>();
            source->origin = this;
            const auto size = static_cast<std::int64_t>(bytes.size());
            source->at = std::min(from, size);
            source->end = std::min(to.value_or(size), size);
            return source;
        };
    }
};

// What the interleaver hands on of the origin's segment, read `readSize` bytes at a time; a read
// that throws is retried, as the run's reader does.
std::string interleave(const std::vector<FragmentTrackInfo>& tracks, Origin& origin, int* fragments = nullptr,
                       std::size_t readSize = 16 * 1024) {
    FragmentInterleaver interleaver(tracks, origin.opener());
    std::string out;
    std::vector<std::uint8_t> buffer(readSize);
    for (int failures = 0;;) {
        std::size_t n = 0;
        try {
            n = interleaver.read(buffer.data(), buffer.size());
        } catch (const std::runtime_error&) {
            if (++failures > 100) break;
            continue;
        }
        if (n == 0) break;
        out.append(reinterpret_cast<const char*>(buffer.data()), n);
    }
    if (fragments) *fragments = interleaver.fragmentsInterleaved();
    return out;
}

struct Demuxed {
    int stream = 0;
    std::int64_t pts = 0, dts = 0, duration = 0;
    int flags = 0, size = 0;
    bool corrupt = false;  // cut short
    std::uint32_t crc = 0;
    double seconds = 0;
    bool operator==(const Demuxed& o) const {
        return stream == o.stream && pts == o.pts && dts == o.dts && duration == o.duration && flags == o.flags &&
               size == o.size && crc == o.crc;
    }
};

// Every packet libavformat reads from `bytes`, in the order it reads them, read as a stream (no
// seeking: the demuxer then takes the file's order, as the player's feed does).
std::vector<Demuxed> demux(const std::string& bytes) {
    av_log_set_level(AV_LOG_QUIET);
    struct Reader {
        const std::string* bytes;
        std::size_t at = 0;
        static int read(void* opaque, std::uint8_t* into, int size) {
            auto* r = static_cast<Reader*>(opaque);
            const std::size_t n = std::min(r->bytes->size() - r->at, static_cast<std::size_t>(size));
            if (n == 0) return AVERROR_EOF;
            std::memcpy(into, r->bytes->data() + r->at, n);
            r->at += n;
            return static_cast<int>(n);
        }
    } reader{&bytes};
    std::vector<Demuxed> packets;
    ffmpeg::IOContext io = ffmpeg::makeIOContext(64 * 1024, false, &reader, &Reader::read, nullptr, nullptr);
    io->seekable = 0;
    ffmpeg::InputFormatContext input(avformat_alloc_context());
    input->pb = io.get();
    input->flags |= AVFMT_FLAG_CUSTOM_IO;
    if (ffmpeg::openInput(input, nullptr, nullptr, nullptr) < 0) return packets;
    const AVCRC* table = av_crc_get_table(AV_CRC_32_IEEE);
    for (;;) {
        ffmpeg::Packet packet(av_packet_alloc());
        if (av_read_frame(input.get(), packet.get()) < 0) break;
        Demuxed d;
        d.stream = packet->stream_index;
        d.pts = packet->pts;
        d.dts = packet->dts;
        d.duration = packet->duration;
        d.flags = packet->flags & AV_PKT_FLAG_KEY;
        d.corrupt = packet->flags & AV_PKT_FLAG_CORRUPT;
        d.size = packet->size;
        d.crc = av_crc(table, 0, packet->data, static_cast<std::size_t>(packet->size));
        d.seconds = static_cast<double>(packet->dts) * av_q2d(input->streams[packet->stream_index]->time_base);
        packets.push_back(d);
    }
    return packets;
}

std::vector<Demuxed> ofStream(const std::vector<Demuxed>& packets, int stream) {
    std::vector<Demuxed> out;
    std::copy_if(packets.begin(), packets.end(), std::back_inserter(out),
                 [&](const Demuxed& p) { return p.stream == stream; });
    return out;
}

// How far, read in order, a packet's time ever lay ahead of the latest packet of the other stream
// (from the run's first time while the other has shown none).
double largestLead(const std::vector<Demuxed>& packets) {
    if (packets.empty()) return 0;
    double start = packets.front().seconds;
    for (const auto& p : packets) start = std::min(start, p.seconds);
    std::map<int, double> latest{{0, start}, {1, start}};
    double lead = 0;
    for (const auto& p : packets) {
        lead = std::max(lead, p.seconds - latest[1 - p.stream]);
        latest[p.stream] = std::max(latest[p.stream], p.seconds);
    }
    return lead;
}

struct Presentation {
    std::string init;
    std::vector<std::string> segments;
    std::vector<FragmentTrackInfo> tracks;
};

const Presentation& tenSecondFragments() {
    static const Presentation presentation = [] {
        const auto hls = varnu::testing::hlsH264AACTenSecondFragments();
        Presentation p;
        p.init = readTextFile(hls.directory / "init.mp4");
        for (int i = 0;; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "seg%03d.m4s", i);
            if (!std::filesystem::exists(hls.directory / name)) break;
            p.segments.push_back(readTextFile(hls.directory / name));
        }
        if (auto tracks = fragmentTracksOf(p.init)) p.tracks = *tracks;
        return p;
    }();
    return presentation;
}

TEST(FragmentInterleaverTest, FragmentsDemuxToTheSamePacketsWithEachTrackWithinASliceOfTheOther) {
    const auto& p = tenSecondFragments();
    ASSERT_EQ(p.segments.size(), 3u);
    ASSERT_EQ(p.tracks.size(), 2u);
    EXPECT_EQ(p.tracks[0].timescale, 12800u);
    EXPECT_EQ(p.tracks[1].timescale, 48000u);

    std::string original = p.init;
    for (const auto& segment : p.segments) original += segment;
    const auto expected = demux(original);
    ASSERT_GT(expected.size(), 1000u);
    // As the muxer wrote it: a fragment's 10 s of video come before any of its sound.
    EXPECT_GT(largestLead(expected), 9.0);

    for (const std::size_t readSize : {std::size_t{1} << 20, std::size_t{4096}, std::size_t{7}}) {
        SCOPED_TRACE("reads of " + std::to_string(readSize) + " bytes");
        std::string run = p.init;
        int opens = 0;
        for (const auto& segment : p.segments) {
            Origin origin{segment};
            int fragments = 0;
            run += interleave(p.tracks, origin, &fragments, readSize);
            EXPECT_EQ(fragments, 1);
            // The segment's own stream and one ranged read of the run that comes second.
            opens += origin.opens;
        }
        EXPECT_EQ(opens, 6);
        const auto got = demux(run);
        ASSERT_EQ(got.size(), expected.size());
        for (int stream : {0, 1}) EXPECT_TRUE(ofStream(got, stream) == ofStream(expected, stream)) << stream;
        EXPECT_LE(largestLead(got), FragmentInterleaver::kSliceSeconds + 0.05);
    }
}

// The offset of the `n`th box of `type` in `bytes` (found by its name), and its payload's offset.
std::size_t boxAt(const std::string& bytes, const char* type, int n = 0) {
    std::size_t at = 0;
    for (int i = 0; i <= n; ++i) {
        at = bytes.find(type, i == 0 ? 0 : at + 1);
        if (at == std::string::npos) return std::string::npos;
    }
    return at - 4;
}
std::uint32_t get32(const std::string& b, std::size_t at) {
    return (std::uint32_t(std::uint8_t(b[at])) << 24) | (std::uint32_t(std::uint8_t(b[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(b[at + 2])) << 8) | std::uint8_t(b[at + 3]);
}
void set32(std::string& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (24 - 8 * i));
}

TEST(FragmentInterleaverTest, WhatItDoesNotRewriteGoesOnByteForByte) {
    const auto& p = tenSecondFragments();
    ASSERT_FALSE(p.segments.empty());
    const std::string& segment = p.segments[0];
    const std::size_t videoTrun = boxAt(segment, "trun", 0), audioTrun = boxAt(segment, "trun", 1);
    const std::size_t mdat = boxAt(segment, "mdat");
    ASSERT_NE(audioTrun, std::string::npos);
    // A trun's data offset follows its header, flags and sample count.
    const std::size_t videoOffset = videoTrun + 16, audioOffset = audioTrun + 16;
    const std::uint32_t mdatEnd = static_cast<std::uint32_t>(mdat + get32(segment, mdat));
    struct Case {
        const char* name;
        std::function<void(std::string&)> change;
    };
    const Case cases[] = {
        {"as it came, its tracks two seconds long or less", {}},
        {"a run past the mdat's end", [&](std::string& s) { set32(s, audioOffset, mdatEnd + 100); }},
        {"runs overlapping", [&](std::string& s) { set32(s, audioOffset, get32(s, videoOffset) + 16); }},
        {"a run inside the moof", [&](std::string& s) { set32(s, videoOffset, 8); }},
        {"more samples than the run's box holds", [&](std::string& s) { set32(s, videoTrun + 12, 0xFFFFFF); }},
        {"a track the initialization section does not have",
         [&](std::string& s) { set32(s, boxAt(s, "tfhd") + 12, 99); }},
        {"sample groups in a track fragment", [&](std::string& s) { s.replace(boxAt(s, "tfdt", 1) + 4, 4, "sbgp"); }},
        {"a segment index ahead",
         [&](std::string& s) {
             std::string sidx(44, '\0');
             set32(sidx, 0, 44);
             sidx.replace(4, 4, "sidx");
             s.insert(0, sidx);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string changed = segment;
        std::vector<FragmentTrackInfo> tracks = p.tracks;
        if (c.change) {
            c.change(changed);
        } else {
            // Read at eight times the rate, its 10 s last 1.25 s: not worth a second request.
            tracks[0].timescale *= 8;
            tracks[1].timescale *= 8;
        }
        Origin origin{changed};
        int fragments = -1;
        EXPECT_TRUE(interleave(tracks, origin, &fragments) == changed);
        EXPECT_EQ(fragments, 0);
        EXPECT_EQ(origin.opens, 1);
    }

    // A second source that cannot open leaves the fragment as it came.
    Origin declining{segment};
    declining.decline = [](std::int64_t, std::optional<std::int64_t> to) { return to.has_value(); };
    int fragments = -1;
    EXPECT_TRUE(interleave(p.tracks, declining, &fragments) == segment);
    EXPECT_EQ(fragments, 0);

    // Initialization sections that describe no movie fragments.
    EXPECT_FALSE(fragmentTracksOf(p.init.substr(0, p.init.size() / 2)));
    std::string unfragmented = p.init;
    unfragmented.replace(boxAt(unfragmented, "mvex") + 4, 4, "free");
    EXPECT_FALSE(fragmentTracksOf(unfragmented));
    EXPECT_FALSE(fragmentTracksOf(""));
}

TEST(FragmentInterleaverTest, ASourceThatBreaksIsReadOnFromWhereItStopped) {
    const auto& p = tenSecondFragments();
    ASSERT_FALSE(p.segments.empty());
    Origin steady{p.segments[0]};
    const std::string expected = interleave(p.tracks, steady);
    Origin breaking{p.segments[0]};
    breaking.failAfter = 3;
    breaking.failures = 4;
    breaking.chunk = 1500;
    int fragments = 0;
    EXPECT_TRUE(interleave(p.tracks, breaking, &fragments) == expected);
    EXPECT_EQ(fragments, 1);
    EXPECT_GT(breaking.opens, 2);
}

TEST(FragmentInterleaverTest, CutAndCorruptedFragmentsReadNothingBeyondWhatCame) {
    const auto& p = tenSecondFragments();
    ASSERT_FALSE(p.segments.empty());
    const std::string& segment = p.segments[0];
    const auto original = demux(p.init + segment);
    const std::size_t moofSize = get32(segment, 0);

    // Cut inside the video run (the sound's run never comes: the fragment's first second stops at
    // it) and inside the sound's run (the seconds before the cut go on): what goes on demuxes to
    // packets of the segment, and stops where the cut is.
    for (const std::size_t cut : {segment.size() / 2, segment.size() - 1000}) {
        Origin origin{segment.substr(0, cut)};
        const std::string out = interleave(p.tracks, origin);
        const auto got = demux(p.init + out);
        if (cut > segment.size() / 2) {
            EXPECT_GT(got.size(), original.size() / 2);
        }
        EXPECT_LT(got.size(), original.size());
        for (const auto& packet : got) {
            if (packet.corrupt) continue;  // the sample the cut went through
            EXPECT_NE(std::find(original.begin(), original.end(), packet), original.end());
        }
    }

    std::mt19937 random(20261230);
    for (int round = 0; round < 400; ++round) {
        std::string corrupted = segment;
        const int changes = 1 + static_cast<int>(random() % 4);
        for (int i = 0; i < changes; ++i) {
            const std::size_t at = random() % (moofSize + 16);
            if (random() % 2) {
                corrupted[at] = static_cast<char>(random());
            } else if (at + 4 <= corrupted.size()) {
                set32(corrupted, at, static_cast<std::uint32_t>(random()));
            }
        }
        if (random() % 3 == 0) corrupted.resize(random() % corrupted.size());
        Origin origin{corrupted};
        int fragments = 0;
        const std::string out = interleave(p.tracks, origin, &fragments);
        if (fragments == 0) {
            ASSERT_TRUE(out == corrupted) << "round " << round;
        } else {
            // Rewritten: never more than the samples' bytes it read and the boxes that list them.
            ASSERT_LE(out.size(), corrupted.size() + 2 * moofSize + 64 * 1024) << "round " << round;
            demux(p.init + out);
        }
    }
}

}  // namespace
}  // namespace platform::hls
