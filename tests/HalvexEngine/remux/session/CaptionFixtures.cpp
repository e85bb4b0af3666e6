/*
 * Builds the caption test media in stages, each public function returning the path of its file. A
 * script of CEA-608 byte pairs, keyed by picture number, is set into a plain H.264 stream, which
 * ffmpeg encodes again into an MP4; the QuickTime file is then made from that MP4, so asking for
 * it runs the whole chain. The captioned H.264 stream is kept under a fixed name and reused when
 * it exists. The Matroska file stands apart and muxes two generated SRT texts that share their
 * timings.
 */
#include "tests/HalvexEngine/remux/session/CaptionFixtures.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "tests/HalvexEngine/decode/UserDataSEI.h"
#include "tests/support/media/MediaFixtures.h"

namespace halvex::captionfixtures {

using varnu::testing::MediaFixtures;

namespace {

// Reads the whole file into memory. A file that cannot be opened gives an empty vector, not an
// error.
std::vector<std::uint8_t> readCaptionFixture(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// CEA-608 bytes carry seven data bits and an odd parity bit on top. 0x14 has two bits set and
// becomes 0x94; 0x20 has one and stays as it is; 0 becomes 0x80. The argument must come with its
// top bit clear.
std::uint8_t withOddParity(std::uint8_t c) {
    return std::popcount(static_cast<unsigned>(c)) % 2 ? c : static_cast<std::uint8_t>(c | 0x80);
}

// The CEA-608 pairs by picture number (25 per second); every other picture carries padding.
std::map<int, std::pair<std::uint8_t, std::uint8_t>> captionScript() {
    std::map<int, std::pair<std::uint8_t, std::uint8_t>> script;
    // Lays the pairs on consecutive pictures from `picture` on, one pair a picture. The counter is
    // the lambda's own copy, so each call names its start anew, and a run that overlapped an
    // earlier one would overwrite its pairs.
    const auto put = [&](int picture, std::initializer_list<std::pair<int, int>> pairs) {
        for (const auto& [a, b] : pairs) {
            script[picture++] = {withOddParity(static_cast<std::uint8_t>(a)),
                                 withOddParity(static_cast<std::uint8_t>(b))};
        }
    };
    // Resume caption loading, erase the hidden screen, row 15, the text, end of caption (shows it).
    put(5, {{0x14, 0x20}, {0x14, 0x2E}, {0x14, 0x70}, {'H', 'E'}, {'L', 'L'}, {'O', 0}, {0x14, 0x2F}});
    put(60, {{0x14, 0x2C}});  // erase the displayed screen at 2.4 s
    // Seven pairs fill pictures 70 to 76. The text shows with the last one, at 76 / 25 = 3.04 s,
    // just as the first caption, begun at picture 5, shows at 11 / 25 = 0.44 s. No later pair
    // erases it.
    put(70, {{0x14, 0x20}, {0x14, 0x2E}, {0x14, 0x70}, {'W', 'O'}, {'R', 'L'}, {'D', 0}, {0x14, 0x2F}});
    return script;
}

}  // namespace

std::filesystem::path a53CaptionedMP4() {
    const auto raw = MediaFixtures::directory() / "loopback-captions-v2.h264";
    // An existing file is taken as it is, whatever its contents: a change to the script or to the
    // base encode takes effect only under a new file name.
    if (!std::filesystem::exists(raw)) {
        // Without B-frames the coded order is the display order, so picture n of the stream is
        // shown at n / 25 s and the script's picture numbers are times. One slice a picture keeps
        // each picture in a single slice NAL unit.
        const auto plain = MediaFixtures::make("loopback-captions-base-v2.h264",
                                               {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-t", "10",
                                                "-c:v", "libx264", "-bf", "0", "-x264-params", "slices=1", "-pix_fmt",
                                                "yuv420p", "-f", "h264"});
        const auto bytes = readCaptionFixture(plain);
        const auto script = captionScript();
        const auto out = halvex::testing::withCaptionSEIs(bytes, [&](std::size_t picture) {
            const auto found = script.find(static_cast<int>(picture));
            // 0x80 0x80 is the pair 0, 0 with odd parity, the CEA-608 padding.
            return found == script.end() ? std::pair<std::uint8_t, std::uint8_t>{0x80, 0x80} : found->second;
        });
        // Written beside its final name first: a run that stops halfway leaves a partial ".tmp",
        // which the existence check above does not take for the finished stream.
        const auto temporary = raw.string() + ".tmp";
        // The stream object lives only for this statement, so the file is flushed and closed
        // before the rename below.
        std::ofstream(temporary, std::ios::binary)
            .write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
        std::filesystem::rename(temporary, raw);
    }
    // The raw H.264 has no container timestamps, so "-r 25" ahead of its input sets them. "-bf 2"
    // is needed because the ultrafast preset turns B-frames off, and "-a53cc 1" has libx264 write
    // the decoded captions out again. The sine source has no end; "-t 10" stops it.
    return MediaFixtures::make("loopback-captions-a53-v2.mp4",
                               {"-r",       "25",        "-i",     raw.string(),
                                "-f",       "lavfi",     "-i",     "sine=frequency=440:sample_rate=48000",
                                "-t",       "10",        "-map",   "0:v",
                                "-map",     "1:a",       "-c:v",   "libx264",
                                "-preset",  "ultrafast", "-bf",    "2",
                                "-g",       "25",        "-a53cc", "1",
                                "-pix_fmt", "yuv420p",   "-c:a",   "aac"});
}

std::filesystem::path captionTrackQuickTime() {
    const auto source = a53CaptionedMP4();
    // "out0+subcc" makes the movie source offer the closed captions as a subtitle stream next to
    // the video. The maps put video, audio and captions at 0, 1 and 2; "-a53cc 0" keeps the
    // captions out of the new video, so the track is their one carrier. The path stands in the
    // filter description as it is and must hold no character that has a meaning there.
    return MediaFixtures::make("loopback-captions-c608-v2.mov",
                               {"-f",       "lavfi",   "-i",      "movie=" + source.string() + "[out0+subcc]",
                                "-f",       "lavfi",   "-i",      "sine=frequency=440:sample_rate=48000",
                                "-t",       "10",      "-map",    "0:v",
                                "-map",     "1:a",     "-map",    "0:s",
                                "-c:v",     "libx264", "-preset", "ultrafast",
                                "-g",       "25",      "-a53cc",  "0",
                                "-pix_fmt", "yuv420p", "-c:a",    "aac",
                                "-c:s",     "copy"});
}

namespace {

std::string subtitleScriptTime(double seconds, char separator) {
    // Rounded to whole milliseconds before the split, so a carry reaches the seconds: 1.9996 s
    // becomes 2000 ms and prints 00:00:02,000.
    const int ms = static_cast<int>(std::lround(seconds * 1000));
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d%c%03d", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, separator,
                  ms % 1000);
    return text;
}

}  // namespace

std::filesystem::path twoLanguageMatroska() {
    std::string english, japanese;
    for (int k = 0; k < 4; ++k) {
        // Both languages share each span. For k = 2 it is "00:00:02,000 --> 00:00:02,800", which
        // leaves 0.2 s without a cue before the next; the last cue ends at 3.8 s, inside the 4 s
        // file.
        const std::string span = subtitleScriptTime(k, ',') + " --> " + subtitleScriptTime(k + 0.8, ',') + "\n";
        // Cue numbers start at 1 but the texts at 0, so cue 1 reads "srt 0". The empty line ends
        // the cue.
        english += std::to_string(k + 1) + "\n" + span + "srt " + std::to_string(k) + "\n\n";
        japanese += std::to_string(k + 1) + "\n" + span + "jpn " + std::to_string(k) + "\n\n";
    }
    const auto eng = MediaFixtures::text("loopback-order-eng-v1.srt", english);
    const auto jpn = MediaFixtures::text("loopback-order-jpn-v1.srt", japanese);
    // The order of the maps fixes the stream numbers: video 0, audio 1, English 2, Japanese 3. The
    // language tags count subtitle streams only, so "s:s:0" is stream 2; swapping the last two
    // maps would swap the languages.
    return MediaFixtures::make("loopback-order-two-languages-v1.mkv", {"-f",
                                                                       "lavfi",
                                                                       "-i",
                                                                       "testsrc=size=320x240:rate=25",
                                                                       "-f",
                                                                       "lavfi",
                                                                       "-i",
                                                                       "sine=frequency=440:sample_rate=48000",
                                                                       "-i",
                                                                       eng.string(),
                                                                       "-i",
                                                                       jpn.string(),
                                                                       "-t",
                                                                       "4",
                                                                       "-map",
                                                                       "0:v",
                                                                       "-map",
                                                                       "1:a",
                                                                       "-map",
                                                                       "2",
                                                                       "-map",
                                                                       "3",
                                                                       "-c:v",
                                                                       "libx264",
                                                                       "-preset",
                                                                       "ultrafast",
                                                                       "-g",
                                                                       "25",
                                                                       "-pix_fmt",
                                                                       "yuv420p",
                                                                       "-c:a",
                                                                       "aac",
                                                                       "-c:s",
                                                                       "srt",
                                                                       "-metadata:s:s:0",
                                                                       "language=eng",
                                                                       "-metadata:s:s:1",
                                                                       "language=jpn"});
}

}  // namespace halvex::captionfixtures
