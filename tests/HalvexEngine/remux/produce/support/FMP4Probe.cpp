/*
 * Runs ffprobe as a child process and turns its CSV output into streams, frames and packet times.
 * Functions that take segments first write the init segment and the media segments into one file,
 * then probe that file; the others probe a file as it stands. All output passes through the same
 * helpers: one runs the command and throws when it fails, one splits a line into fields, and one
 * turns a field into a number, with -1 for text that is not one.
 */
#include "tests/HalvexEngine/remux/produce/support/FMP4Probe.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tests/support/core/Process.h"

namespace varnu::testing {
namespace {

// An empty line gives no fields. Quotes have no special meaning here, so a comma always separates.
std::vector<std::string> splitCSV(const std::string& line) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, ',')) fields.push_back(field);
    // getline does not report an empty last field: "1,0.08," would give two fields, and this adds
    // the third.
    if (!line.empty() && line.back() == ',') fields.emplace_back();
    return fields;
}

// A time that ffprobe prints as N/A becomes -1. stod stops at the first character that does not
// fit, so a trailing newline does no harm: "250\n" is 250.
double number(const std::string& text) {
    try {
        return std::stod(text);
    } catch (...) {
        return -1;
    }
}

// Only the exit code decides. The exception carries the whole command, so a failed probe can be
// repeated by hand.
std::string run(const std::vector<std::string>& command) {
    const auto result = runProcess(command);
    if (result.exitCode != 0) {
        std::string line;
        for (const auto& part : command) line += part + " ";
        throw std::runtime_error("ffprobe failed: " + line);
    }
    return result.output;
}

}  // namespace

bool ProbedStream::dtsStrictlyIncreasing() const {
    for (std::size_t i = 1; i < packetDts.size(); ++i) {
        // Equal times fail too, and the negated form also rejects NaN. An unreadable time, stored
        // as -1, fails after any time from 0 up. With fewer than two packets the answer is true.
        if (!(packetDts[i] > packetDts[i - 1])) return false;
    }
    return true;
}

const ProbedStream* ProbedMedia::firstOfType(const std::string& type) const {
    // The map is ordered by stream index, so the lowest matching index wins. The pointer returned
    // leads into this object and is good only while it lives.
    for (const auto& [index, stream] : streams) {
        if (stream.codecType == type) return &stream;
    }
    return nullptr;
}

ProbedMedia probeFile(const std::filesystem::path& file) {
    // One ffprobe run for every section: starting it costs about as much as reading a test file, and
    // a file is probed after each step of a test. Each line starts with its section's name; packets
    // and frames come interleaved in reading order, and each section's fields in ffprobe's own order.
    ProbedMedia media;
    std::istringstream lines(run({"ffprobe", "-v", "error", "-show_entries",
                                  "stream=index,codec_type,codec_name,codec_tag_string:frame=stream_index,key_frame,"
                                  "pts_time:packet=stream_index,dts_time:format=duration",
                                  "-of", "csv=p=1", file.string()}));
    for (std::string line; std::getline(lines, line);) {
        auto fields = splitCSV(line);
        if (fields.empty()) continue;
        const std::string section = fields.front();
        fields.erase(fields.begin());
        if (section == "stream" && fields.size() >= 4) {
            // Looked up by index, because frames and packets of a stream may arrive before its own
            // line; whichever comes first creates the entry. A line "stream,0,h264,video,avc1" has
            // the name before the type, unlike the request.
            auto& stream = media.streams[std::stoi(fields[0])];
            stream.codecName = fields[1];
            stream.codecType = fields[2];
            stream.codecTag = fields[3];
        } else if (section == "frame" && fields.size() >= 3) {
            // From "frame,0,1,0.080000" this stores a keyframe of stream 0 at 0.08 s.
            media.streams[std::stoi(fields[0])].frames.push_back({number(fields[2]), fields[1] == "1"});
        } else if (section == "packet" && fields.size() >= 2) {
            media.streams[std::stoi(fields[0])].packetDts.push_back(number(fields[1]));
        } else if (section == "format" && !fields.empty()) {
            media.durationSeconds = number(fields[0]);
        }
    }
    return media;
}

namespace {

void join(const std::vector<std::uint8_t>& initSegment, const std::vector<std::filesystem::path>& segments,
          const std::filesystem::path& joined) {
    // Truncating lets callers use one file name again and again. The stream closes when this
    // function returns, so the file is complete before ffprobe opens it.
    std::ofstream out(joined, std::ios::binary | std::ios::trunc);
    // The init segment goes first because it describes the tracks that the fragments after it
    // refer to.
    out.write(reinterpret_cast<const char*>(initSegment.data()), static_cast<std::streamsize>(initSegment.size()));
    for (const auto& segment : segments) {
        std::ifstream in(segment, std::ios::binary);
        out << in.rdbuf();
    }
}

}  // namespace

std::map<int, std::vector<std::pair<double, double>>> packetTimes(const std::vector<std::uint8_t>& initSegment,
                                                                  const std::vector<std::filesystem::path>& segments,
                                                                  const std::filesystem::path& joined) {
    join(initSegment, segments, joined);
    std::map<int, std::vector<std::pair<double, double>>> times;
    std::istringstream packets(run({"ffprobe", "-v", "error", "-show_entries", "packet=stream_index,pts_time,dts_time",
                                    "-of", "csv=p=0", joined.string()}));
    for (std::string line; std::getline(packets, line);) {
        const auto fields = splitCSV(line);
        if (fields.size() < 3) continue;
        // With p=0 the lines carry no section name, so the stream index is the first field here.
        times[std::stoi(fields[0])].emplace_back(number(fields[1]), number(fields[2]));
    }
    return times;
}

ProbedMedia probeJoined(const std::vector<std::uint8_t>& initSegment, const std::vector<std::filesystem::path>& segments,
                        const std::filesystem::path& joined) {
    join(initSegment, segments, joined);
    return probeFile(joined);
}

std::vector<ProbedFrame> joinedVideoFrames(const std::vector<std::uint8_t>& initSegment,
                                           const std::vector<std::filesystem::path>& segments,
                                           const std::filesystem::path& joined) {
    join(initSegment, segments, joined);
    std::vector<ProbedFrame> frames;
    std::istringstream lines(run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                  "frame=key_frame,pts_time", "-of", "csv=p=0", joined.string()}));
    for (std::string line; std::getline(lines, line);) {
        const auto fields = splitCSV(line);
        if (fields.size() < 2) continue;
        // ffprobe lists key_frame before the time: "1,0.080000" becomes a keyframe at 0.08 s.
        frames.push_back({number(fields[1]), fields[0] == "1"});
    }
    return frames;
}

// Reports the first defect found. The missing-stream check has to come first, since the later ones
// use both pointers.
std::string wholeAndMonotonic(const ProbedMedia& media, const std::filesystem::path& source) {
    const auto* video = media.firstOfType("video");
    const auto* audio = media.firstOfType("audio");
    if (!video || !audio) return "a video or an audio stream is missing";
    // The source is decoded on each call, so the expected count comes from the file itself and not
    // from a number in the test.
    const auto expected = decodedVideoFrames(source);
    if (static_cast<std::int64_t>(video->frames.size()) != expected) {
        return std::to_string(video->frames.size()) + " video frames, the source has " + std::to_string(expected);
    }
    if (!video->dtsStrictlyIncreasing()) return "video decode times do not increase";
    if (!audio->dtsStrictlyIncreasing()) return "audio decode times do not increase";
    return "";
}

std::int64_t decodedVideoFrames(const std::filesystem::path& file) {
    // With -count_frames ffprobe decodes the stream to count it. Output that is no number becomes
    // -1, which no real frame count equals.
    const auto output = run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries",
                             "stream=nb_read_frames", "-of", "csv=p=0", file.string()});
    return static_cast<std::int64_t>(number(output));
}

}  // namespace varnu::testing
