/*
 * Rebuilds decoder packets from stored ones and edits cue arrays in place. insertCue() finds its
 * position by binary search, so the array must already be in start order. The trimming and pruning
 * functions scan the whole array, but they change only end times or remove cues, which leaves that
 * order intact. sortCuesByStart() restores it where a caller has broken it.
 */
#include "HalvexEngine/subtitles/SubtitleCueList.h"

extern "C" {
#include <libavcodec/packet.h>
}

#include <algorithm>
#include <cstring>

#include "HalvexEngine/subtitles/SubtitleRectText.h"

namespace halvex {

namespace {

// The bounds sit just inside the 64-bit range, because converting a double outside that range is
// undefined. A value of 0.0625 s is 62.5 ms and rounds to 63.
std::optional<std::int64_t> milliseconds(double seconds) {
    const double value = std::round(seconds * 1000);
    if (!std::isfinite(value) || value < -9.2e18 || value > 9.2e18) return std::nullopt;
    return static_cast<std::int64_t>(value);
}

bool isImage(const SubtitleCue& cue) { return cue.body.asImage() != nullptr; }

// The pixels themselves are not compared; a missing picture counts as 0 by 0.
bool samePicture(const SubtitleImage& a, const SubtitleImage& b) {
    const auto width = [](const SubtitleImage& i) { return i.cgImage ? i.cgImage->width() : 0; };
    const auto height = [](const SubtitleImage& i) { return i.cgImage ? i.cgImage->height() : 0; };
    return a.position == b.position && width(a) == width(b) && height(a) == height(b);
}

}  // namespace

SubtitleCueList::PacketHandle SubtitleCueList::packetForDecoding(const StoredSubtitlePacket& stored) {
    if (stored.payload.empty()) return nullptr;
    const auto pts = milliseconds(stored.ptsSeconds);
    const auto duration = milliseconds(stored.durationSeconds);
    if (!pts || !duration) return nullptr;
    PacketHandle packet(av_packet_alloc());
    if (!packet) return nullptr;
    // Gives the payload the zeroed padding that decoders may read past its end. It also resets the
    // packet's fields, so the times and flags have to be set afterwards.
    if (av_new_packet(packet.get(), static_cast<int>(stored.payload.size())) != 0) return nullptr;
    std::memcpy(packet->data, stored.payload.data(), stored.payload.size());
    packet->pts = *pts;
    packet->dts = *pts;
    packet->duration = *duration;
    packet->flags = stored.flags;
    if (stored.webvttSettings) (void)SubtitleRectText::setWebVTTSettings(*stored.webvttSettings, packet.get());
    return packet;
}

bool SubtitleCueList::insertCue(const SubtitleCue& cue, std::vector<SubtitleCue>& cues, long& nextID) {
    // Finds the first cue that does not start earlier. For starts 1, 3, 3, 5 and a new cue at 3
    // that is index 1, and the run ends at index 3.
    const auto at = std::lower_bound(cues.begin(), cues.end(), cue.startTime,
                                     [](const SubtitleCue& c, double t) { return c.startTime < t; });
    auto runEnd = at;
    while (runEnd != cues.end() && runEnd->startTime == cue.startTime) ++runEnd;

    if (const auto text = cue.text()) {
        for (auto it = at; it != runEnd; ++it) {
            if (!isImage(*it) && it->text() == text) return false;
        }
    }
    SubtitleCue inserted = cue;
    inserted.id = nextID++;
    if (const SubtitleImage* image = cue.body.asImage()) {
        for (auto it = at; it != runEnd; ++it) {
            const SubtitleImage* existing = it->body.asImage();
            if (existing && samePicture(*existing, *image)) {
                *it = std::move(inserted);
                return true;
            }
        }
    }
    cues.insert(at, std::move(inserted));
    return true;
}

bool SubtitleCueList::trimTextCues(std::vector<SubtitleCue>& cues, double t) {
    bool changed = false;
    for (auto& cue : cues) {
        // Both comparisons are strict, so a cue starting exactly at t keeps its end instead of
        // shrinking to zero length.
        if (!isImage(cue) && cue.startTime < t && t < cue.endTime) {
            cue.endTime = t;
            changed = true;
        }
    }
    return changed;
}

bool SubtitleCueList::clampOpenEndedCues(std::vector<SubtitleCue>& cues, double t) {
    bool changed = false;
    for (auto& cue : cues) {
        // A cue from 100 to 5000 lasts 4900 s and is closed at t; one of exactly 3600 s is left
        // alone.
        if (cue.startTime < t && t < cue.endTime && cue.endTime - cue.startTime > openEndedSpanSeconds) {
            cue.endTime = t;
            changed = true;
        }
    }
    return changed;
}

bool SubtitleCueList::pruneEndedCues(std::vector<SubtitleCue>& cues, double t) {
    // Written as a negation so that a NaN time also removes nothing.
    if (!(t > 0) || cues.empty()) return false;
    const auto before = cues.size();
    cues.erase(std::remove_if(cues.begin(), cues.end(), [t](const SubtitleCue& c) { return c.endTime < t; }),
               cues.end());
    return cues.size() != before;
}

void SubtitleCueList::sortCuesByStart(std::vector<SubtitleCue>& cues) {
    // Stability keeps cues with the same start in the order insertCue() gave them.
    std::stable_sort(cues.begin(), cues.end(),
                     [](const SubtitleCue& a, const SubtitleCue& b) { return a.startTime < b.startTime; });
}

std::vector<SubtitleCue> SubtitleCueList::cuesShowing(double t, const std::vector<SubtitleCue>& cues) {
    std::vector<SubtitleCue> showing;
    for (const auto& cue : cues) {
        if (isImage(cue) && cue.startTime <= t && t < cue.endTime) showing.push_back(cue);
    }
    return showing;
}

}  // namespace halvex
