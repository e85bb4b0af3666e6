#pragma once
// What the player screen's session control needs beside the screen itself, as plain functions and
// one small class: the request headers of an Emby stream, the route-adjusted copy of a session,
// the move of a source's stream addresses onto another saved route, the engine's tracks offered as
// Emby streams, the report of one playback event through the model's report chain, and the
// preparation of the next episode. Main executor for the report and the preparation; the rest is
// pure and runs anywhere.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Concurrency/Task.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "VarnuIOS/model/emby/EmbyContentPlaybackPreference.h"
#include "VarnuIOS/model/emby/EmbyMediaItem.h"
#include "VarnuIOS/model/emby/EmbyPlaybackSource.h"
#include "VarnuIOS/model/emby/EmbyPlayerPreferences.h"
#include "VarnuIOS/model/emby/EmbyRoute.h"
#include "VarnuIOS/model/emby/EmbySession.h"
#include "VarnuIOS/player/VarnuPlaybackSnapshot.h"

namespace varnu {

class EmbyModel;

// --- Stream request headers ---------------------------------------------------------------------
// For a stream on the server's own origin (the session's address or one of its saved `routes`) or
// on the app's own stream cache gateway (no other loopback address): "Accept", "User-Agent", "X-Emby-Token" and
// "X-Emby-Authorization" (the session's device id and token as stored). Without a session, or for a
// stream the server's answer places on another origin (whose address carries no token either),
// "User-Agent" alone, and "Accept" with a session: the member's credentials are the server's.
std::map<std::string, std::string> embyStreamRequestHeaders(const std::optional<EmbySession>& session,
                                                            std::string_view streamURL,
                                                            const std::vector<EmbyRoute>& routes);

// The session with its server address replaced by the route's address.
EmbySession routeAdjustedSession(EmbySession session, const EmbyRoute& route);

// --- Stream addresses on another route --------------------------------------------------------------
// `url` moved onto `target` when it is a stream address ("videos/...") under the first saved route
// with its host and port; unchanged otherwise.
std::string carryStreamURL(const std::string& url, const EmbyRoute& target, const std::vector<EmbyRoute>& routes);
// The source with its own and its versions' stream addresses carried to `target`; the versions
// lose their item, play session, markers and disc index.
EmbyPlaybackSource carriedOver(const EmbyPlaybackSource& source, const EmbyRoute& target,
                               const std::vector<EmbyRoute>& routes);

// --- Engine tracks as Emby streams ---------------------------------------------------------------
// The Chinese name of a normalized language code; other codes upper-cased.
std::string languageDisplayName(std::string_view code);
// The track's language (else the disc track's), trimmed and lower-cased; "und", "unk",
// "unknown" and "zxx" read as none.
std::string normalizedTrackLanguage(const std::optional<std::string>& language,
                                    const std::optional<std::string>& fallback);
// One track as a stream numbered by the engine's track id; `discTracks` are the source's disc
// catalogue entries of the track's kind.
EmbyPlaybackStream playbackStream(const VarnuPlaybackTrack& track, std::size_t ordinal,
                                  const std::vector<EmbyDiscTrack>& discTracks, const std::string& type);
// Every track, in order, with the disc catalogue of `source` (none: no catalogue).
std::vector<EmbyPlaybackStream> playbackStreams(const std::vector<VarnuPlaybackTrack>& tracks, const std::string& type,
                                                const EmbyPlaybackSource* source);

// --- Playback reports --------------------------------------------------------------------------------
// One report of a play session: the values as the caller captured them.
struct EmbyPlaybackReportInput {
    EmbySession session;  // the session on the route the play session runs on
    EmbyMediaItem item;
    EmbyPlaybackSource source;
    std::string event;
    std::int64_t positionMilliseconds = 0;
    bool isPaused = false;
    std::int64_t audioStreamIndex = -1;
    std::int64_t subtitleStreamIndex = -1;
    float playbackRate = 1;
};
// "Stop" in any letter case.
bool isStopEvent(std::string_view event);
// The position a report carries: a position of 999 ms or less raised to the item's history
// position (a start or a stop before the playback reached its place must not move the server's
// resume point back), then clamped so that its ticks fit in 64 bits. A "Seek" keeps its target:
// the member chose it, also the very start of the item.
std::int64_t reportedPositionMilliseconds(const EmbyModel& model, const std::string& itemID,
                                          std::int64_t positionMilliseconds, std::string_view event = {});
// Reports one event through the model's chain: nothing after the play session's Stop; a Stop is
// marked and stored before it leaves; waits for its own delivery (and, after a Stop, the resume
// history refresh). Never throws.
platform::Task<void> sendEmbyPlaybackReport(std::shared_ptr<EmbyModel> model, EmbyPlaybackReportInput input);
// The same report joined to the chain now, before the caller's next step; none when the play
// session was stopped already. The caller awaits the delivery (and refreshes the resume history
// after a Stop) when it needs to.
std::optional<platform::TaskHandle<void>> queueEmbyPlaybackReport(EmbyModel& model, EmbyPlaybackReportInput input);

// --- Next episode -----------------------------------------------------------------------------------
// The source of the next episode on the active route (through the local gateway when the model
// routes it there), with the start of a gateway stream warmed; none after a failure ("[HalvexEngine]
// next episode preparation skipped: " and the reason on standard output) or a cancellation.
platform::Task<std::optional<EmbyPlaybackSource>> prepareNextEpisodeSource(std::shared_ptr<EmbyModel> model,
                                                                           EmbyMediaItem next,
                                                                           EmbyPlayerPreferences preferences);
// A quarter of the normalised precache size, kept within 32...128 MiB.
std::int64_t nextEpisodePrefetchMegabytes(std::int64_t precacheSizeMB);
// The last path component of a stream address (the block cache's key of a gateway address).
std::string streamCacheIdentifier(const std::string& url);

// The episode after `current` in `episodes` (by id); none after the last or for an unknown item.
std::optional<EmbyMediaItem> nextEpisode(const std::vector<EmbyMediaItem>& episodes, const EmbyMediaItem& current);

}  // namespace varnu
