/*
 * Makes small HLS streams with ffmpeg and returns where they are, along with the key. Most
 * variants share one set of source arguments and differ in the options added behind them; the
 * master playlist uses a command of its own. Encryption is done by ffmpeg when the IV is explicit,
 * and by this code when the IV has to come from the segment's sequence number. Results are cached
 * by name, so changed options need a new name or a cleared cache.
 */
#include "tests/support/disc/HLSFixtures.h"

#include "tests/support/core/TestEnvironment.h"
#include "tests/support/disc/FixtureTools.h"

#include "Platform/Foundation/AES128CBC.h"

namespace varnu::testing {
namespace {

// Fixtures return this constant rather than reading the cached enc.key, so after a change here the
// encrypted fixtures must be made again.
const std::array<unsigned char, 16> fixtureKey = {0x3c, 0x1f, 0x82, 0x44, 0x9a, 0x05, 0xd1, 0x7e,
                                                  0x60, 0x2b, 0xf3, 0x11, 0xc8, 0x4d, 0x97, 0xaa};

// ffmpeg can cut segments only at key frames. At 25 frames per second a fixed interval of 25, with
// scene-cut key frames off, allows a cut at each full second. The list has no output name yet:
// callers add more output options and must put the playlist name last.
std::vector<std::string> sourceArguments(int seconds) {
    return {"ffmpeg", "-nostdin", "-y", "-loglevel", "error",
            "-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=" + std::to_string(seconds),
            "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=" + std::to_string(seconds),
            "-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-keyint_min", "25", "-sc_threshold", "0",
            "-c:a", "aac", "-b:a", "64k", "-f", "hls", "-hls_time", "1"};
}

// `ivLine` matters only when `encrypted` is set, and must then hold the IV in hex with its
// newline. The returned key is filled in for clear streams too, so it does not tell whether a
// stream is encrypted.
HLSFixture make(const std::string& name, int seconds, const std::vector<std::string>& extra, bool encrypted,
                const std::string& ivLine) {
    const auto dir = cachedFixture(name, [&](const std::filesystem::path& work) {
        auto args = sourceArguments(seconds);
        if (encrypted) {
            writeFile(work / "enc.key", std::vector<unsigned char>(fixtureKey.begin(), fixtureKey.end()));
            // ffmpeg reads three lines here: the key URI to put into the playlist, the path to
            // load the key from, and the IV. The URI is relative so that it still works after the
            // directory is renamed; the path is needed only during this run.
            writeText(work / "keyinfo", "enc.key\n" + (work / "enc.key").string() + "\n" + ivLine);
            args.insert(args.end(), {"-hls_key_info_file", (work / "keyinfo").string()});
        }
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), {"-hls_segment_filename", "seg%03d.ts", "index.m3u8"});
        runFixtureTool(args, work);
    });
    HLSFixture fixture{dir, dir / "index.m3u8", fixtureKey};
    return fixture;
}

}  // namespace

HLSFixture hlsAES128WithIV() {
    return make("hls-aes-iv", 4, {"-hls_list_size", "0", "-hls_playlist_type", "vod"}, true,
                "000102030405060708090a0b0c0d0e0f\n");
}

HLSFixture hlsAES128SequenceIV() {
    // ffmpeg always writes an explicit IV, so this one is packaged clear by ffmpeg (media sequence
    // starting at 5) and encrypted here, each segment with its sequence number as IV, under a key
    // line without IV.
    const auto dir = cachedFixture("hls-aes-seq", [&](const std::filesystem::path& work) {
        auto args = sourceArguments(4);
        args.insert(args.end(), {"-hls_list_size", "0", "-hls_playlist_type", "vod", "-start_number", "5",
                                 "-hls_segment_filename", "seg%03d.ts", "clear.m3u8"});
        runFixtureTool(args, work);
        writeFile(work / "enc.key", std::vector<unsigned char>(fixtureKey.begin(), fixtureKey.end()));
        const auto clear = readFileBytes(work / "clear.m3u8");
        std::string text(clear.begin(), clear.end()), out;
        // Must equal the -start_number above, because players derive the IV from the playlist's
        // media sequence number.
        std::int64_t sequence = 5;
        std::size_t start = 0;
        bool keyWritten = false;
        while (start < text.size()) {
            auto end = text.find('\n', start);
            // Handles a last line without a newline; start then moves past the end and the loop
            // stops.
            if (end == std::string::npos) end = text.size();
            const auto line = text.substr(start, end - start);
            start = end + 1;
            // A key line applies to the segments after it, so one ahead of the first #EXTINF
            // covers them all.
            if (!keyWritten && line.rfind("#EXTINF", 0) == 0) {
                out += "#EXT-X-KEY:METHOD=AES-128,URI=\"enc.key\"\n";
                keyWritten = true;
            }
            // In a playlist, a line that is neither empty nor starts with # is a URI, here a
            // segment file name.
            if (!line.empty() && line[0] != '#') {
                std::array<std::uint8_t, 16> iv{};
                // The IV is the sequence number as a 16-byte big-endian integer: the upper eight
                // bytes stay zero, and for segment 5 just iv[15] is set, to 5.
                for (int i = 0; i < 8; ++i) iv[8 + i] = static_cast<std::uint8_t>(sequence >> (56 - 8 * i));
                const auto plain = readFileBytes(work / line);
                const auto cipher = platform::AES128CBC::encrypt(plain, fixtureKey, iv);
                // Replaces the segment in place, so clear.m3u8 now lists encrypted files too and
                // only index.m3u8 describes them correctly.
                writeFile(work / line, std::vector<unsigned char>(cipher.begin(), cipher.end()));
                ++sequence;
            }
            out += line + "\n";
        }
        writeText(work / "index.m3u8", out);
    });
    return HLSFixture{dir, dir / "index.m3u8", fixtureKey};
}

HLSFixture hlsLiveWindow() {
    // ffmpeg has ended by the time this returns, so the window does not move: reloading the
    // playlist gives the same four segments.
    return make("hls-live", 10, {"-hls_list_size", "4", "-hls_flags", "delete_segments+omit_endlist"}, false, "");
}

HLSFixture hlsClearVOD() {
    // Same source, length and list options as hlsAES128WithIV, only without the key.
    return make("hls-vod", 4, {"-hls_list_size", "0", "-hls_playlist_type", "vod"}, false, "");
}

HLSFixture hlsMasterWithDemuxedAudio() {
    const auto dir = cachedFixture("hls-master", [](const std::filesystem::path& work) {
        // The shared agroup ties the audio rendition to the video variant. %v becomes the stream's
        // name where the map gives one and its index otherwise, which keeps the two sets of
        // segments apart.
        runFixtureTool({"ffmpeg", "-nostdin", "-y", "-loglevel", "error",
                        "-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=3",
                        "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=3",
                        "-map", "0:v", "-map", "1:a", "-c:v", "libx264", "-preset", "ultrafast", "-g", "25",
                        "-c:a", "aac", "-f", "hls", "-hls_time", "1", "-hls_playlist_type", "vod",
                        "-var_stream_map", "v:0,agroup:aud a:0,agroup:aud,default:yes,language:en,name:English",
                        "-master_pl_name", "master.m3u8", "-hls_segment_filename", "seg_%v_%03d.ts", "out_%v.m3u8"},
                       work);
    });
    return HLSFixture{dir, dir / "master.m3u8", {}};
}

}  // namespace varnu::testing
