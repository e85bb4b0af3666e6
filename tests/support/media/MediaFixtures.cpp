/*
 * Produces media files on demand and caches them in one directory, keyed by file name alone. The
 * named fixtures assemble ffmpeg arguments and hand them to make(), which runs the tool; subtitle,
 * chapter and font sources are written directly, before the command that reads them. Every path
 * writes a temporary beside its target and then renames it. Since an existing target is returned
 * without looking at its content, changed arguments or text take effect only under a new name or
 * after the old file is deleted.
 */
#include "tests/support/media/MediaFixtures.h"

#include "tests/support/core/Process.h"
#include "tests/support/media/FFmpegArguments.h"

#include <fstream>
#include <stdexcept>
#include <system_error>

#include <unistd.h>

namespace varnu::testing {

namespace ff = ffmpeg_fixture;

// Every lookup passes through here, so the directory is created on first use; create_directories
// does nothing when it already exists and throws when it cannot be made.
std::filesystem::path MediaFixtures::directory() {
    std::filesystem::path dir = VARNU_TEST_MEDIA_DIR;
    std::filesystem::create_directories(dir);
    return dir;
}

// `content` is used only when the name is not cached yet: a second call with the same name and
// other content returns the first file.
std::filesystem::path MediaFixtures::text(const std::string& name, const std::string& content) {
    const auto target = directory() / name;
    if (std::filesystem::exists(target)) return target;
    // The process id keeps parallel test processes off each other's temporaries, and staying in
    // the same directory keeps the rename within one file system.
    const auto temporary = directory() / (".tmp-" + std::to_string(::getpid()) + "-" + name);
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is renamed.
    std::ofstream(temporary) << content;
    std::filesystem::rename(temporary, target);
    return target;
}

// A cached file returns at once without starting ffmpeg. Otherwise the tool writes to the
// temporary and its output goes to a log beside it, for example ".tmp-4711-a.mp4" and
// ".tmp-4711-a.mp4.log"; the target name appears only after exit code 0.
std::filesystem::path MediaFixtures::make(const std::string& name, const std::vector<std::string>& ffmpegArguments) {
    const auto target = directory() / name;
    if (std::filesystem::exists(target)) return target;
    // The temporary keeps the real extension so ffmpeg picks the same muxer.
    const auto temporary = directory() / (".tmp-" + std::to_string(::getpid()) + "-" + name);
    const auto log = std::filesystem::path(temporary.string() + ".log");
    // With -nostdin the tool never waits on the terminal, and -y lets it overwrite a temporary
    // left behind under the same process id.
    std::vector<std::string> command{"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
    command.insert(command.end(), ffmpegArguments.begin(), ffmpegArguments.end());
    // The output path must come last: ffmpeg applies options to the file that follows them, so
    // callers pass their output options at the end of their list.
    command.push_back(temporary.string());
    ProcessOptions options;
    options.outputLog = log;
    // The exception carries the whole command and the log's text. It leaves before the cleanup
    // below, so the log stays on disk, and no target is created, so the next call tries again.
    if (runProcess(command, options).exitCode != 0) {
        std::ifstream in(log);
        std::string details((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string line;
        for (const auto& part : command) line += part + " ";
        throw std::runtime_error("fixture command failed: " + line + "\n" + details);
    }
    // Removing the log may fail without harm, so the error code is ignored; the rename uses the
    // throwing form because without it there is no fixture.
    std::error_code ec;
    std::filesystem::remove(log, ec);
    std::filesystem::rename(temporary, target);  // atomic: a racing maker just replaces it whole
    return target;
}

// Both generated inputs are endless, so -t alone sets the length. The name is the whole cache key:
// asking for 10 seconds under a name first made with 3 returns the 3-second film.
std::filesystem::path MediaFixtures::h264AACFilm(const std::string& name, int seconds, const std::string& size) {
    std::vector<std::string> arguments{"-f",       "lavfi",
                                       "-i",       "testsrc2=size=" + size + ":rate=25",
                                       "-f",       "lavfi",
                                       "-i",       "sine=frequency=440:sample_rate=48000",
                                       "-t",       std::to_string(seconds),
                                       "-map",     "0:v",
                                       "-map",     "1:a",
                                       "-c:v",     "libx264",
                                       "-preset",  "veryfast",
                                       "-g",       "25",
                                       "-pix_fmt", "yuv420p",
                                       "-c:a",     "aac",
                                       "-ac",      "2"};
    // The faststart flag belongs to the MP4 family of muxers and moves the index ahead of the
    // media data once the file is written. The comparison is case-sensitive, so ".MP4" does not
    // get it.
    if (std::filesystem::path(name).extension() == ".mp4") {
        arguments.insert(arguments.end(), {"-movflags", "+faststart"});
    }
    return make(name, arguments);
}

// The colour description is given twice: the x265 parameters put it in the HEVC bitstream, the
// -color options set it on ffmpeg's side for the container. The 10-bit pixel format is what makes
// the encoder choose Main10. x265 has its own logger, so it is quietened separately.
std::filesystem::path MediaFixtures::hevcPQ() {
    return make("hevc-pq.mp4",
                {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=24", "-f", "lavfi", "-i",
                 "sine=frequency=440:sample_rate=48000", "-t", "1", "-map", "0:v", "-map", "1:a", "-pix_fmt",
                 "yuv420p10le", "-c:v", "libx265", "-x265-params",
                 "log-level=error:colorprim=bt2020:transfer=smpte2084:colormatrix=bt2020nc", "-color_primaries",
                 "bt2020", "-color_trc", "smpte2084", "-colorspace", "bt2020nc", "-tag:v", "hvc1", "-c:a", "aac",
                 "-ac", "2", "-metadata:s:a:0", "language=eng", "-metadata", "title=PQ Fixture"});
}

// The subtitle is an ffmpeg input, so it has to exist before make() runs. Its single cue ends at
// 0.8 s, inside the one-second film. Inputs 0, 1 and 2 are picture, tone and subtitle, and -ac 6
// spreads the mono tone over six channels.
std::filesystem::path MediaFixtures::hevcHLG() {
    const auto srt = directory() / "hlg-subtitle.srt";
    if (!std::filesystem::exists(srt)) {
        const auto temporary = directory() / (".tmp-" + std::to_string(::getpid()) + "-hlg-subtitle.srt");
        std::ofstream(temporary) << "1\n00:00:00,000 --> 00:00:00,800\nHello\n";
        std::filesystem::rename(temporary, srt);
    }
    return make("hevc-hlg.mkv",
                {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-f", "lavfi", "-i",
                 "sine=frequency=220:sample_rate=48000", "-i", srt.string(), "-t", "1", "-map", "0:v", "-map", "1:a",
                 "-map", "2:s", "-pix_fmt", "yuv420p10le", "-c:v", "libx265", "-x265-params",
                 "log-level=error:colorprim=bt2020:transfer=arib-std-b67:colormatrix=bt2020nc", "-color_primaries",
                 "bt2020", "-color_trc", "arib-std-b67", "-colorspace", "bt2020nc", "-c:a", "aac", "-ac", "6",
                 "-metadata:s:a:0", "language=ger", "-c:s", "srt", "-metadata:s:s:0", "language=eng"});
}

// At 30000/1001 (about 29.97) pictures per second, the one-second limit gives 30 frames. A single
// input with a single stream needs no -map.
std::filesystem::path MediaFixtures::h264TransportStream() {
    return make("h264.ts", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30000/1001", "-t", "1", "-c:v",
                            "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
}

// The artist value is passed with two leading blanks and one trailing blank; tests that compare
// this tag depend on the exact spelling. The sine source is mono, and -ac 2 makes it stereo.
std::filesystem::path MediaFixtures::audioOnly() {
    return make("audio-only.flac", {"-f", "lavfi", "-i", "sine=frequency=330:sample_rate=48000", "-t", "1", "-ac", "2",
                                    "-c:a", "flac", "-metadata", "artist=  The Band ", "-metadata", "album=Fixtures"});
}

namespace {

// Shared by the two MP4 fixtures so that they differ only in where the index lies. The pattern and
// tone are requested without a length and are therefore endless, which makes -t essential. With
// "4" there are 100 frames, with keyframes at 0, 25, 50 and 75, that is at 0, 1, 2 and 3 s.
std::vector<std::string> knownGOPArguments(const std::string& seconds) {
    return ff::joined(ff::patternAndTone("testsrc2", "320x240"), ff::Arguments{"-t", seconds}, ff::videoThenAudio(),
                      ff::h264KeyframeEvery25Frames("yuv420p"), ff::aac("", 2));
}

// Writes `text` to `name` in the fixture directory once (atomic rename, like make()).
std::filesystem::path writeSideFile(const std::string& name, const std::string& text) {
    const auto target = MediaFixtures::directory() / name;
    if (!std::filesystem::exists(target)) {
        const auto temporary = MediaFixtures::directory() / (".tmp-" + std::to_string(::getpid()) + "-" + name);
        // Binary mode and the string's own length keep every byte as given, including the zero
        // bytes in the font source.
        std::ofstream(temporary, std::ios::binary) << text;
        std::filesystem::rename(temporary, target);
    }
    return target;
}

}  // namespace

std::filesystem::path MediaFixtures::mp4MoovAtStart() {
    auto arguments = knownGOPArguments("4");
    arguments.insert(arguments.end(), {"-movflags", "+faststart"});
    return make("gop25-moov-start.mp4", arguments);
}

std::filesystem::path MediaFixtures::mp4MoovAtEnd() { return make("gop25-moov-end.mp4", knownGOPArguments("4")); }

// Side files are made first because their paths go into the command. They are checked on each
// call, even when the film itself is cached.
std::filesystem::path MediaFixtures::matroskaMultiTrack() {
    const auto srt = writeSideFile("multi-eng.srt", "1\n00:00:00,200 --> 00:00:00,900\nHello\n");
    const auto ass = writeSideFile("multi-jpn.ass",
                                   "[Script Info]\nScriptType: v4.00+\nPlayResX: 320\nPlayResY: 240\n\n"
                                   "[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, Bold\n"
                                   "Style: Default,Arial,20,&H00FFFFFF,0\n\n[Events]\n"
                                   "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
                                   "Dialogue: 0,0:00:00.20,0:00:00.90,Default,,0,0,0,,Konnichiwa\n");
    // A time base of 1/1000 puts the chapter bounds in milliseconds: 0 to 1000 and 1000 to 2000,
    // covering the two-second film. The title above the first [CHAPTER] belongs to the file, and
    // the second chapter has none.
    const auto chapters = writeSideFile("multi-chapters.txt",
                                        ";FFMETADATA1\ntitle=Multi Track\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\n"
                                        "END=1000\ntitle=Opening\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=1000\nEND=2000\n");
    // The length is spelled out because the literal starts with a zero byte and would otherwise
    // become an empty string: 4 leading bytes plus 18 characters make 22.
    const auto font = writeSideFile("fixture.ttf", std::string("\0\1\0\0fixture-font-bytes", 22));
    // Map numbers follow the order of the -i options: 0 picture, 1 tone, 2 SRT, 3 ASS, 4 chapters
    // and title. Adding an input in between shifts them all. The tone is mapped three times to
    // give three audio tracks, and the specifiers a:0 to a:2 and s:0 to s:1 count output streams,
    // so the codec, language and disposition options depend on the order of the -map entries. The
    // font is attached rather than mapped, and its type and file name are set through s:t.
    return make("multi-track.mkv", {"-f",
                                    "lavfi",
                                    "-i",
                                    "testsrc2=size=320x240:rate=25",
                                    "-f",
                                    "lavfi",
                                    "-i",
                                    "sine=frequency=440:sample_rate=48000",
                                    "-i",
                                    srt.string(),
                                    "-i",
                                    ass.string(),
                                    "-i",
                                    chapters.string(),
                                    "-t",
                                    "2",
                                    "-map",
                                    "0:v",
                                    "-map",
                                    "1:a",
                                    "-map",
                                    "1:a",
                                    "-map",
                                    "1:a",
                                    "-map",
                                    "2:s",
                                    "-map",
                                    "3:s",
                                    "-map_metadata",
                                    "4",
                                    "-map_chapters",
                                    "4",
                                    "-c:v",
                                    "libx264",
                                    "-preset",
                                    "ultrafast",
                                    "-pix_fmt",
                                    "yuv420p",
                                    "-g",
                                    "25",
                                    "-c:a:0",
                                    "aac",
                                    "-ac:a:0",
                                    "2",
                                    "-c:a:1",
                                    "ac3",
                                    "-ac:a:1",
                                    "6",
                                    "-c:a:2",
                                    "libmp3lame",
                                    "-ac:a:2",
                                    "2",
                                    "-c:s:0",
                                    "srt",
                                    "-c:s:1",
                                    "ass",
                                    "-metadata:s:a:0",
                                    "language=eng",
                                    "-metadata:s:a:0",
                                    "title=Main",
                                    "-metadata:s:a:1",
                                    "language=ger",
                                    "-metadata:s:a:2",
                                    "language=und",
                                    "-metadata:s:s:0",
                                    "language=eng",
                                    "-metadata:s:s:1",
                                    "language=jpn",
                                    "-disposition:a:0",
                                    "default",
                                    "-disposition:a:1",
                                    "0",
                                    "-disposition:a:2",
                                    "comment",
                                    "-disposition:s:0",
                                    "forced",
                                    "-attach",
                                    font.string(),
                                    "-metadata:s:t",
                                    "mimetype=application/x-truetype-font",
                                    "-metadata:s:t",
                                    "filename=fixture.ttf"});
}

namespace {

// Shared by the plain and the tagged fixture, which therefore differ only in colour tags.
// Interlacing is requested from ffmpeg's encoder flags and from x264's own parameters, and both
// tff=1 and "tt" say top field first.
std::vector<std::string> interlacedH264Arguments() {
    return {"-f",           "lavfi",       "-i",           "testsrc2=size=720x576:rate=25",
            "-t",           "2",           "-c:v",         "libx264",
            "-preset",      "ultrafast",   "-pix_fmt",     "yuv420p",
            "-flags",       "+ildct+ilme", "-x264-params", "interlaced=1:tff=1",
            "-field_order", "tt"};
}

}  // namespace

std::filesystem::path MediaFixtures::interlacedH264() { return make("interlaced-tff.ts", interlacedH264Arguments()); }

// The tags are appended at the end and still count as output options, because make() adds the
// output path after them. The separate file name keeps this variant from being served the untagged
// file from the cache.
std::filesystem::path MediaFixtures::interlacedTaggedH264() {
    auto arguments = interlacedH264Arguments();
    arguments.insert(arguments.end(), {"-colorspace", "bt470bg", "-color_primaries", "bt470bg", "-color_trc", "gamma28",
                                       "-color_range", "tv"});
    return make("interlaced-tff-pal.ts", arguments);
}

}  // namespace varnu::testing
