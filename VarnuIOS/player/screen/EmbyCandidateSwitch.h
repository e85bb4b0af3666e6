#pragma once
// The parts of a route or version switch of a running playback that do not touch the player
// screen: the playable source on the target route or of the chosen version (fresh playback
// information, the same version, the carry-over of its addresses, the local gateway), the
// verification of that source on the host's candidate engine with its two single retries (a direct
// read when the gateway was not ready, server audio transcoding when the device has no pipeline
// for the audio), and the two reports of a committed switch. The screen captures its situation,
// checks it after every wait and commits or rolls back (EmbyPlayerView+Routes, +Version).
// Main executor only.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Concurrency/Task.h"
#include "VarnuIOS/model/emby/EmbyContentPlaybackPreference.h"
#include "VarnuIOS/model/emby/EmbyMediaItem.h"
#include "VarnuIOS/model/emby/EmbyPlaybackSource.h"
#include "VarnuIOS/model/emby/EmbyRoute.h"
#include "VarnuIOS/model/emby/EmbySession.h"

namespace varnu {

class EmbyModel;
class HalvexPlaybackController;
class HalvexPlaybackHost;

// What a candidate is asked to prove.
struct EmbyCandidateRequest {
    EmbyPlaybackSource source;  // the playable source (possibly through the local gateway)
    EmbyMediaItem item;
    EmbyRoute route;  // the route the candidate plays on
    std::int64_t positionMilliseconds = 0;
    EmbyContentPlaybackPreference preference;
    std::optional<EmbyPlaybackStream> audio;     // selected in the running playback
    std::optional<EmbyPlaybackStream> subtitle;  // selected in the running playback
};

struct EmbyVerifiedCandidate {
    std::shared_ptr<HalvexPlaybackController> controller;
    EmbyPlaybackSource source;
    EmbyContentPlaybackPreference preference;
};

// The route of `routes` whose id is `id`; null when none has it.
const EmbyRoute* routeWithID(const std::vector<EmbyRoute>& routes, const std::string& id);
// The stream of `streams` whose index is `index`; none when no stream has it.
std::optional<EmbyPlaybackStream> streamWithIndex(const std::vector<EmbyPlaybackStream>& streams, std::int64_t index);
// The audio index to load: the selected stream's best match, else the first default, else the
// first stream, else -1.
std::int64_t candidateAudioIndex(const std::optional<EmbyPlaybackStream>& selected,
                                 const std::vector<EmbyPlaybackStream>& streams);
// The subtitle index to load: -1 when subtitles were turned off; else the selected stream's best
// match, else the stored index carried over, else -1.
std::int64_t candidateSubtitleIndex(const EmbyContentPlaybackPreference& preference,
                                    const std::optional<EmbyPlaybackStream>& selected,
                                    const std::vector<EmbyPlaybackStream>& streams);
// A disc image by the item's path, container and video type.
bool isDiscImageItem(const EmbyMediaItem& item);

// Preparation limit of every candidate load and the limit of a switch's playback information.
inline constexpr std::chrono::seconds candidatePreparationLimit{18};
inline constexpr double switchPlaybackInfoTimeoutSeconds = 12;
inline constexpr double switchGatewayProbeSeconds = 4;

// Prepares and verifies the candidate: the first preparation, its one retry (direct read or server
// audio transcoding), then the audio track restored and the subtitle applied against the
// candidate's own tracks. `message` receives the progress texts of the retries. Throws the host's
// or the request's error; a failure leaves no candidate.
platform::Task<EmbyVerifiedCandidate> verifyEmbyCandidate(std::shared_ptr<EmbyModel> model,
                                                          std::shared_ptr<HalvexPlaybackHost> host,
                                                          EmbyCandidateRequest request,
                                                          std::function<void(const std::string&)> message);

// The source of `item` on `target` for a running `current` source: fresh playback information
// (12 s), the same version, complete, carried to the route, without disc index, through the local
// gateway when allowed, with the current source's markers. Throws ZeroRerid texts or the client's.
platform::Task<EmbyPlaybackSource> routeSwitchSource(std::shared_ptr<EmbyModel> model, EmbyMediaItem item,
                                                     EmbyPlaybackSource current, EmbyRoute target);
// The source of the chosen version (of `targetItem`) on `route`: fresh playback information with
// chapters, the version found again (a catalog version: the one delivered by `playingMethod`, the
// method of the running playback, when the answer has one), complete, carried, without disc
// index, through the gateway.
platform::Task<EmbyPlaybackSource> versionSwitchSource(std::shared_ptr<EmbyModel> model, EmbyPlaybackVariant version,
                                                       EmbyMediaItem targetItem, EmbyRoute route,
                                                       std::string playingMethod = {});

// The reports of a committed switch: Stop of the old play session on the old route and Start of the
// new one on the new route, both joined to the report chain during this call (Start right behind
// Stop); the task waits for the Stop, the resume history refresh after it, and the Start. Never
// throws.
struct EmbySwitchCommitReports {
    EmbyMediaItem oldItem;
    EmbyMediaItem newItem;
    EmbyPlaybackSource oldSource;
    std::int64_t positionMilliseconds = 0;
    EmbyContentPlaybackPreference oldPreference;
    EmbyRoute oldRoute;
    EmbyPlaybackSource committedSource;
    bool resumes = false;
    EmbyContentPlaybackPreference newPreference;
    EmbyRoute newRoute;
};
platform::Task<void> sendSwitchCommitReports(std::shared_ptr<EmbyModel> model, EmbySwitchCommitReports reports);

}  // namespace varnu
