/*
 * Turns the packet timestamps of one source into a text report. run resolves the profile, opens
 * the demuxer, picks the video stream and seeks if asked; it then loops over packets to fill
 * counters, two histograms and the sample lines, which are formatted after the loop. A read error
 * or the end of the source ends the loop but not the report, so the figures gathered until then
 * are still returned. Timestamps stay in units of the stream's time base, so the printed tb is
 * needed to turn them into seconds.
 */
#include "HalvexEngine/diagnostics/PacketTimingProbe.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "HalvexEngine/decode/Demuxer.h"
#include "HalvexEngine/io/DemuxerOpenProfile.h"
#include "HalvexEngine/remux/repair/StandardDemuxerRepairHooks.h"

namespace halvex {

namespace {

// The match is exact and case-sensitive; other names give nullopt, which run turns into
// unknownProfile.
std::optional<DemuxerOpenProfile> profileNamed(const std::string& name) {
    if (name == "playback") return DemuxerOpenProfile();
    if (name == "restartReopen") return DemuxerOpenProfile::restartReopen();
    if (name == "stillExtraction") return DemuxerOpenProfile::stillExtraction();
    return std::nullopt;
}

double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

std::string format(const char* pattern, double value) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

// AV_NOPTS_VALUE is the lowest 64-bit integer; as a number it would look like a real, hugely
// negative timestamp.
std::string timestamp(std::int64_t value) { return value == AV_NOPTS_VALUE ? "NOPTS" : std::to_string(value); }

// Up to 8 entries "<key>x<count>", largest count first.
std::string histogram(const std::map<std::int64_t, std::int64_t>& counts) {
    // The map hands over its entries by ascending key and the sort is stable, so equal counts keep
    // that order: {1:2, 2:5, 3:2} prints "2x5 1x2 3x2".
    std::vector<std::pair<std::int64_t, std::int64_t>> entries(counts.begin(), counts.end());
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::string out;
    for (std::size_t i = 0; i < entries.size() && i < 8; ++i) {
        if (i) out += " ";
        out += std::to_string(entries[i].first) + "x" + std::to_string(entries[i].second);
    }
    return out;
}

}  // namespace

PacketTimingProbe::ProbeError PacketTimingProbe::ProbeError::unknownProfile(std::string name) {
    std::string description = "unknown profile '" + name + "' (expected playback | restartReopen | stillExtraction)";
    return ProbeError(Kind::unknownProfile, std::move(name), std::move(description));
}

PacketTimingProbe::ProbeError PacketTimingProbe::ProbeError::noVideoStream() {
    return ProbeError(Kind::noVideoStream, "", "source has no video stream");
}

std::string PacketTimingProbe::run(const platform::URL& url, double seekSeconds, int packetCount,
                                   const std::string& profileName, int sampleLines) {
    const auto profile = profileNamed(profileName);
    if (!profile) throw ProbeError::unknownProfile(profileName);

    Demuxer demuxer(standardDemuxerRepairHooks());
    const auto t0 = std::chrono::steady_clock::now();
    demuxer.open(url, {}, *profile);
    std::string report = "[PktDump] profile=" + profileName + " open=" + format("%.0f", millisecondsSince(t0)) + "ms\n";

    const int videoIndex = demuxer.bestStreamIndex(AVMEDIA_TYPE_VIDEO);
    // A negative index and a missing stream both end up as a null pointer and take the same exit.
    const AVStream* video = videoIndex >= 0 ? demuxer.stream(videoIndex) : nullptr;
    if (!video) {
        demuxer.close();
        throw ProbeError::noVideoStream();
    }
    report += "[PktDump] stream[" + std::to_string(videoIndex) + "] tb=" + std::to_string(video->time_base.num) + "/" +
              std::to_string(video->time_base.den) + " avg_frame_rate=" + std::to_string(video->avg_frame_rate.num) +
              "/" + std::to_string(video->avg_frame_rate.den) +
              " r_frame_rate=" + std::to_string(video->r_frame_rate.num) + "/" +
              std::to_string(video->r_frame_rate.den) +
              " codecpar.video_delay=" + std::to_string(video->codecpar ? video->codecpar->video_delay : -1) + "\n";

    if (seekSeconds > 0) {
        // The seek has its own start time, so the open time is not part of its figure.
        const auto seekStart = std::chrono::steady_clock::now();
        demuxer.seek(seekSeconds);
        report += "[PktDump] seek to " + format("%.2f", seekSeconds) + "s took " +
                  format("%.0f", millisecondsSince(seekStart)) + "ms\n";
    }

    std::int64_t count = 0, keyframes = 0, missingDts = 0, missingPts = 0, nonMonotonic = 0;
    // Empty until the first packet with a decode time. Packets without one leave it alone, so a
    // step can span them: 100, NOPTS, 300 counts as one step of 200.
    std::optional<std::int64_t> lastDts;
    std::map<std::int64_t, std::int64_t> dtsSteps, durations;
    std::vector<std::string> samples;
    // count covers video packets only, so far more packets may be read than packetCount. A
    // packetCount of 0 or less reads none.
    while (packetCount >= 1 && count < packetCount) {
        PacketHandle packet;
        try {
            packet = demuxer.readRepairedPacket();
        } catch (const std::exception& error) {
            report += "[PktDump] readPacket threw after " + std::to_string(count) + " video packets: " + error.what() +
                      "\n";
            break;
        }
        // An empty handle marks the end of the source, while errors arrive as exceptions above.
        if (!packet) {
            report += "[PktDump] EOF after " + std::to_string(count) + " video packets\n";
            break;
        }
        const AVPacket& p = *packet.get();
        if (p.stream_index != videoIndex) continue;  // freed (and counted) with its handle
        count += 1;
        const bool key = (p.flags & AV_PKT_FLAG_KEY) != 0;
        keyframes += key;
        missingDts += p.dts == AV_NOPTS_VALUE;
        missingPts += p.pts == AV_NOPTS_VALUE;
        if (p.dts != AV_NOPTS_VALUE) {
            if (lastDts) {
                const std::int64_t step = p.dts - *lastDts;
                dtsSteps[step] += 1;
                // Equal decode times count too: 100, 100, 90 gives the steps 0 and -10, both
                // non-monotonic.
                if (step < 1) nonMonotonic += 1;
            }
            // Compares with the previous packet, not the highest so far: 100, 90, 95 counts one
            // backward step, since 90 to 95 is +5.
            lastDts = p.dts;
        }
        durations[p.duration] += 1;
        // The cast keeps the comparison signed, so a sampleLines of 0 or less keeps no samples.
        if (static_cast<int>(samples.size()) < sampleLines) {
            char number[24];  // any long long
            // Pads to at least three digits: 7 prints as 007, and 1000 keeps all four.
            std::snprintf(number, sizeof number, "%03lld", static_cast<long long>(count));
            samples.push_back(std::string("  #") + number + " " + (key ? "K" : ".") + " dts=" + timestamp(p.dts) +
                              " pts=" + timestamp(p.pts) + " dur=" + std::to_string(p.duration));
        }
    }

    report += "[PktDump] video packets=" + std::to_string(count) + " keyframes=" + std::to_string(keyframes) +
              " NOPTS_dts=" + std::to_string(missingDts) + " NOPTS_pts=" + std::to_string(missingPts) +
              " nonMonotonicDts=" + std::to_string(nonMonotonic) + "\n";
    report += "[PktDump] dts-delta histogram (delta x count): " + histogram(dtsSteps) + "\n";
    report += "[PktDump] duration histogram (dur x count): " + histogram(durations) + "\n";
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (i) report += "\n";
        report += samples[i];
    }
    // Ends the last sample line; without samples it leaves a blank line after the histograms.
    report += "\n";
    demuxer.close();
    return report;
}

}  // namespace halvex
