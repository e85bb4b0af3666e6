// Live WebVTT renditions: the subtitle renditions of a live source's upstream master, offered as
// tracks from id 300000. A selected rendition is polled on the main executor: each new segment is
// fetched until it arrives (a transient failure is tried again at the next polls, a refusal or a
// bad body is not), its cues placed on the playback axis through the segments' program date-time
// and the wall clock at which the ingest joined, merged, trimmed to the DVR window and published.
// Each fetch has a whole-download limit on the session's clock that follows the poll's cadence.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <set>

#include "HalvexEngine/ingest/BoundedFetch.h"
#include "HalvexEngine/ingest/HLSIngestError.h"
#include "HalvexEngine/ingest/HLSPlaylist.h"
#include "HalvexEngine/ingest/LiveIngestSourceInfo.h"
#include "HalvexEngine/io/EngineTLS.h"
#include "HalvexEngine/log/EngineLog.h"
#include "HalvexEngine/model/LoadOptions.h"
#include "HalvexEngine/subtitles/WebVTTSegment.h"
#include "HalvexEngine/subtitles/session/SubtitleSession.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/Sleep.h"
#include "Platform/Foundation/DateFormatter.h"
#include "Platform/Network/TransferLimit.h"
#include "Platform/Network/URLSession.h"

namespace halvex {

namespace {

std::string format(const char* pattern, double a, double b = 0, double c = 0, double d = 0, double e = 0) {
    char text[256];
    std::snprintf(text, sizeof text, pattern, a, b, c, d, e);
    return text;
}

bool isUTF8(const std::vector<std::uint8_t>& bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const std::uint8_t c = bytes[i];
        const int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        if (extra < 0 || i + static_cast<std::size_t>(extra) >= bytes.size()) return false;
        for (int k = 1; k <= extra; ++k)
            if ((bytes[i + static_cast<std::size_t>(k)] & 0xC0) != 0x80) return false;
        i += static_cast<std::size_t>(extra) + 1;
    }
    return true;
}

// A rendition playlist or WebVTT segment is small text; anything larger is refused.
constexpr std::size_t maxRenditionBodyBytes = 2u * 1024 * 1024;
// A segment whose fetch failed transiently is tried at this many polls in all.
constexpr int segmentFetchAttempts = 3;

// How long one fetch of the rendition may take as a whole, on the session's clock. The request's
// time-out bounds only the gap between two bytes, so an origin that trickles a 2xx answer a byte at
// a time would hold the poll (and every cue after it) for days. A playlist or segment that takes
// longer than three polls of the rendition (one per target duration) comes after its cues were due
// on a player that keeps a few target durations behind the newest segment; a slow link still has
// 10 s for its connection and handshake, and no fetch has more than the request's own 60 s (also
// the limit before the first playlist has told the target duration).
platform::Clock::Duration renditionFetchLimit(std::optional<double> targetDuration) {
    const double seconds = targetDuration ? std::clamp(3 * std::max(*targetDuration, 1.0), 10.0, 60.0) : 60.0;
    return std::chrono::duration_cast<platform::Clock::Duration>(std::chrono::duration<double>(seconds));
}

// Whether a failed segment fetch is worth another try: no answer at all, a time-out, a rate refusal
// or a server error. A client error (404, 410, ...) or a body that is not UTF-8 WebVTT text stays
// the same however often it is asked for.
bool isTransientFetchFailure(const std::exception& error) {
    const auto* ingest = dynamic_cast<const HLSIngestError*>(&error);
    if (!ingest) return true;
    if (ingest->kind() != HLSIngestError::Kind::playlistUnreachable) return false;
    const auto status = ingest->status();
    return status < 0 || status == 408 || status == 429 || status >= 500;
}

// A date as the platform writes one into a line: "2026-12-18 06:00:00 +0000", in UTC.
std::string dateText(platform::Date date) {
    return platform::DateFormatter("yyyy-MM-dd HH:mm:ss xx", "UTC").string(date);
}

const std::shared_ptr<platform::URLSession>& renditionSession() {
    static const std::shared_ptr<platform::URLSession> session = platform::URLSession::create(
        platform::URLSessionConfiguration::defaultConfiguration(), EngineTLS::SessionTrustDelegate::shared());
    return session;
}

}  // namespace

struct LiveSubtitlePoll {
    // One GET; the body of a 2xx answer as UTF-8 text. Throws the request's error, URLError timedOut
    // when the whole answer has not arrived within `limit` on `clock` (the transfer is then
    // cancelled), HLSIngestError playlistUnreachable with the status of any other answer (an error
    // page is no playlist and no cue text, so none of its body is read: an origin may send one
    // slowly or without end), or playlistInvalid when the body is larger than 2 MiB or not UTF-8.
    static platform::Task<std::string> fetchRenditionText(platform::URL url, SubtitleSession::HTTPHeaders headers,
                                                          platform::Clock& clock, platform::Clock::Duration limit) {
        platform::URLRequest request(url, platform::URLRequest::CachePolicy::useProtocolCachePolicy, 60.0);
        for (const auto& [name, value] : headers) request.setValue(value, name);
        auto answer = co_await platform::withinTransferLimit<ingest::Fetched>(clock, limit, url, [&] {
            return ingest::fetch(*renditionSession(), request, maxRenditionBodyBytes);
        });
        const int status = answer.status;
        if (status < 200 || status > 299) throw HLSIngestError::playlistUnreachable(status);
        if (answer.overCeiling) throw HLSIngestError::playlistInvalid("rendition payload exceeds 2 MiB");
        if (!isUTF8(answer.body)) throw HLSIngestError::playlistInvalid("rendition payload is not UTF-8");
        co_return std::string(answer.body.begin(), answer.body.end());
    }

    static platform::Task<void> pollLiveSubtitleRendition(std::weak_ptr<SubtitleSession> weak,
                                                          LiveSubtitleRenditionInfo rendition, long id) {
        auto session = weak.lock();
        if (!session) co_return;
        const LiveIngestSourceInfo* source = session->host_.liveIngestSource();
        const auto join = source ? source->joinWallClock() : std::nullopt;
        if (!join) {
            EngineLog::emit("[LiveSubs] upstream carries no EXT-X-PROGRAM-DATE-TIME, cues cannot be placed");
            co_return;
        }
        const double joinWall = join->timeIntervalSince1970();
        double anchorShift = session->host_.playlistShiftSeconds();
        // The load's headers (credentials among them) go only to the load's own origin.
        SubtitleSession::HTTPHeaders headers;
        if (const auto loaded = session->host_.loadedURL(); loaded && loaded->isSameOrigin(rendition.playlistURL)) {
            headers = session->host_.loadedOptions().httpHeaders;
        }
        platform::Clock& clock = session->host_.clock();
        session.reset();
        std::set<std::string> seenSegments;
        // Segments whose fetch failed transiently, with the attempts made so far; they are asked for
        // again at the next polls until they arrive or run out of attempts.
        std::map<std::string, int> failedSegments;
        // The target duration of the last playlist read, which sets how long a fetch may take.
        std::optional<double> targetDuration;
        long pollsSinceStatement = 0;
        bool anchorLogged = false;
        for (;;) {
            if (platform::isCancelled()) co_return;
            session = weak.lock();
            if (!session || session->activeSubtitleTrackIndex.get() != id) co_return;
            const double shift = session->host_.playlistShiftSeconds();
            if (std::abs(shift - anchorShift) > 0.5) {
                EngineLog::emit(format("[LiveSubs] source axis moved %.3f -> %.3f, re-anchoring", anchorShift, shift));
                anchorShift = shift;
                session->subtitleCues = std::vector<SubtitleCue>{};
                seenSegments.clear();
                failedSegments.clear();
            }
            session.reset();
            std::optional<HLSPlaylist> playlist;
            std::string failure;
            try {
                auto fetching = fetchRenditionText(rendition.playlistURL, headers, clock,
                                                   renditionFetchLimit(targetDuration));
                const std::string text = co_await std::move(fetching);
                playlist = HLSPlaylist::parse(text);
            } catch (const std::exception& error) {
                failure = error.what();
            }
            // The clock is the host's: once the session has gone (its end cancels this poll, and a
            // cancelled fetch ends here) it may be gone too, and nothing is waited for on it.
            if (platform::isCancelled() || weak.expired()) co_return;
            if (!playlist) {
                EngineLog::emit("[LiveSubs] rendition poll failed: " + failure);
                try {
                    co_await platform::sleepFor(clock, std::chrono::seconds(2));
                } catch (...) {
                    co_return;
                }
                continue;
            }
            if (playlist->isMaster()) co_return;
            const HLSMediaPlaylist& media = *playlist->media();
            targetDuration = media.targetDuration;
            double now = 0;
            if (auto current = weak.lock()) now = joinWall + (current->host_.currentTime() - anchorShift);
            const double horizon = now - 120;
            for (const auto& segment : media.segments) {
                if (segment.programDateTime &&
                    segment.programDateTime->timeIntervalSince1970() + segment.duration < horizon) {
                    seenSegments.insert(segment.uri);
                    continue;
                }
                if (platform::isCancelled()) co_return;
                if (seenSegments.count(segment.uri) || !segment.programDateTime) continue;
                const auto url = rendition.playlistURL.resolving(segment.uri);
                if (!url) continue;
                std::string text;
                bool fetched = false;
                bool transient = false;
                try {
                    auto fetching = fetchRenditionText(*url,
                                                       url->isSameOrigin(rendition.playlistURL)
                                                           ? headers
                                                           : SubtitleSession::HTTPHeaders{},
                                                       clock, renditionFetchLimit(targetDuration));
                    text = co_await std::move(fetching);
                    fetched = true;
                } catch (const std::exception& error) {
                    transient = isTransientFetchFailure(error);
                }
                if (platform::isCancelled()) co_return;
                int attempts = 1;
                if (const auto failed = failedSegments.find(segment.uri); failed != failedSegments.end()) {
                    attempts += failed->second;
                    failedSegments.erase(failed);
                }
                if (!fetched) {
                    if (transient && attempts < segmentFetchAttempts) {
                        failedSegments[segment.uri] = attempts;
                    } else {
                        seenSegments.insert(segment.uri);
                    }
                    continue;
                }
                seenSegments.insert(segment.uri);
                const auto parsed = WebVTTSegment::parse(text);
                if (!parsed) continue;
                auto current = weak.lock();
                if (!current || current->activeSubtitleTrackIndex.get() != id) co_return;
                std::vector<SubtitleCue> placed;
                for (const auto& cue : parsed->cues) {
                    const auto [start,
                                end] = SubtitleSession::placeLiveCue(cue.start, cue.end,
                                                                     segment.programDateTime->timeIntervalSince1970(),
                                                                     segment.duration, joinWall, anchorShift);
                    placed.push_back(SubtitleCue{current->liveSubtitleCueID_++, start, end,
                                                 SubtitleCue::Body::text(cue.text), std::nullopt});
                }
                auto cues = WebVTTSegment::coalesceCues(current->subtitleCues.get(), placed);
                // A segment that arrives late lands behind later ones: keep the list in time order.
                if (attempts > 1) {
                    std::stable_sort(cues.begin(), cues.end(), [](const SubtitleCue& a, const SubtitleCue& b) {
                        return a.startTime < b.startTime;
                    });
                }
                SubtitleSession::trimLiveCues(cues, current->host_.currentTime(),
                                              current->host_.loadedOptions().dvrWindowSeconds);
                current->subtitleCues = std::move(cues);
            }
            session = weak.lock();
            if (!session) co_return;
            const auto& cues = session->subtitleCues.get();
            if (!anchorLogged && !cues.empty()) {
                EngineLog::emit("[LiveSubs] anchored at wall " + dateText(*join) +
                                format(" = source %.2f, first cue %.2f", anchorShift, cues.back().startTime));
                anchorLogged = true;
            }
            ++pollsSinceStatement;
            const long every = std::lround(30 / std::max(media.targetDuration, 1.0));
            if (!cues.empty() && (every < 1 || pollsSinceStatement >= every)) {
                const double newest = cues.back().startTime;
                const double sourceTime = session->host_.sourceTime();
                EngineLog::emit(format("[LiveSubs] lead=%.1fs cues=", newest - sourceTime) +
                                std::to_string(cues.size()) +
                                format(" newest=%.2f source=%.2f shift=%.2f", newest, sourceTime,
                                       session->host_.playlistShiftSeconds()));
                pollsSinceStatement = 0;
            }
            session.reset();
            if (seenSegments.size() > 512) {
                seenSegments.clear();
                for (const auto& segment : media.segments) seenSegments.insert(segment.uri);
            }
            // Retries only for segments the playlist still lists and that are not settled.
            std::set<std::string> listed;
            for (const auto& segment : media.segments) listed.insert(segment.uri);
            std::erase_if(failedSegments, [&](const auto& entry) {
                return !listed.count(entry.first) || seenSegments.count(entry.first);
            });
            if (platform::isCancelled() || weak.expired()) co_return;
            try {
                co_await platform::sleepFor(clock,
                                            std::chrono::duration_cast<platform::Clock::Duration>(
                                                std::chrono::duration<double>(std::max(media.targetDuration, 1.0))));
            } catch (...) {
                co_return;
            }
        }
    }
};

void SubtitleSession::surfaceLiveSubtitleRenditions(const std::vector<LiveSubtitleRenditionInfo>& renditions) {
    if (renditions.empty()) return;
    liveSubtitleRenditions_ = renditions;
    subtitleTracks.modify([&](auto& tracks) {
        for (std::size_t i = 0; i < renditions.size(); ++i) {
            const auto& rendition = renditions[i];
            TrackInfo track;
            track.id = liveSubtitleRenditionTrackIDBase + static_cast<long>(i);
            track.name = !rendition.name.empty() ? rendition.name : rendition.language.value_or("Subtitle");
            track.codec = "webvtt";
            track.language = rendition.language;
            track.isDefault = rendition.isDefault;
            track.isForced = rendition.isForced;
            tracks.push_back(std::move(track));
        }
    });
    EngineLog::emit("[HalvexEngine] surfaced " + std::to_string(renditions.size()) +
                    " live subtitle rendition(s) from id " + std::to_string(liveSubtitleRenditionTrackIDBase));
}

void SubtitleSession::selectLiveSubtitleRendition(long id) {
    const long index = id - liveSubtitleRenditionTrackIDBase;
    if (index < 0 || index >= static_cast<long>(liveSubtitleRenditions_.size())) return;
    cancelSidecarTask();
    releaseSubtitleDrainChannel(SubtitleChannel::primary, SubtitleDrainStopReason::liveRenditionSelected);
    if (liveSubtitleFetchTask_) liveSubtitleFetchTask_->cancel();
    isSubtitleActive = true;
    activeEmbeddedSubtitleStreamIndex_ = -1;
    activeSubtitleTrackIndex = id;
    isLoadingSubtitles = false;
    subtitleCues = std::vector<SubtitleCue>{};
    const auto& rendition = liveSubtitleRenditions_[static_cast<std::size_t>(index)];
    EngineLog::emit("[LiveSubs] selected rendition " + rendition.language.value_or("und") + " -> " +
                    rendition.playlistURL.lastPathComponent());
    liveSubtitleFetchTask_ = platform::spawn(platform::mainExecutor(),
                                             LiveSubtitlePoll::pollLiveSubtitleRendition(weak_from_this(), rendition,
                                                                                         id));
}

void SubtitleSession::stopLiveSubtitleRenditions() {
    if (liveSubtitleFetchTask_) liveSubtitleFetchTask_->cancel();
    liveSubtitleFetchTask_.reset();
    liveSubtitleRenditions_.clear();
    liveSubtitleCueID_ = 0;
}

std::pair<double, double> SubtitleSession::placeLiveCue(double s, double e, double segmentWallClock,
                                                        double segmentDuration, double joinWallClock,
                                                        double anchorShift) {
    const double d = segmentDuration > 0 ? segmentDuration : 1;
    double offset = s - d * std::floor(s / d);
    if (!(offset > 0)) offset = 0;
    if (offset > d) offset = d;
    const double start = anchorShift + (segmentWallClock - joinWallClock) + offset;
    return {start, start + (e - s)};
}

void SubtitleSession::trimLiveCues(std::vector<SubtitleCue>& cues, double currentTime,
                                   std::optional<double> dvrWindow) {
    const double cutoff = currentTime - dvrWindow.value_or(600) - 60;
    if (!(cutoff > 0)) return;
    cues.erase(std::remove_if(cues.begin(), cues.end(), [&](const SubtitleCue& cue) { return cue.endTime < cutoff; }),
               cues.end());
}

}  // namespace halvex
