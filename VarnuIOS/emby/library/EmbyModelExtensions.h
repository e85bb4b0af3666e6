#pragma once
// EmbyModelExtensions: what the Emby model asks of the subsystems that extend it and are built
// apart (the series catalog of loose videos, the watch tab's refresh, the local playback cache and
// the resume sync with the portal). The model calls these at the points where their operations
// belong; this base class gives the least each call needs when the subsystem is not there: series
// details and the series of loose episodes come from the model's own series catalog, there is no
// local cache to clear or route through, and no resume entry is sent anywhere.
// A subsystem that lands derives from it and hands its object to the model (EmbyModelServices).
//
// Every call comes on the model's main executor with the model alive; an implementation may keep
// no reference to the model beyond the call (asynchronous ones: beyond their end).
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/UUID.h"
#include "VarnuIOS/model/emby/EmbyHistoryEntry.h"
#include "VarnuIOS/model/emby/EmbyMediaItem.h"
#include "VarnuIOS/model/emby/EmbyPlaybackSource.h"
#include "VarnuIOS/model/emby/EmbySeason.h"
#include "VarnuIOS/model/emby/EmbySession.h"

namespace varnu {

class EmbyModel;

class EmbyModelExtensions {
public:
    virtual ~EmbyModelExtensions() = default;

    // --- Detail page sources -----------------------------------------------------------------------
    // Loads and publishes the detail of a series, or of a film or video that classification
    // places in a series, for the request `requestID`; reports its failures itself. Default: the
    // model's staged classified-series detail (EmbyModel::loadClassifiedSeriesDetail).
    virtual platform::Task<void> loadClassifiedSeriesDetail(EmbyModel& model, EmbyMediaItem item,
                                                            platform::UUID requestID);
    // The items of the on-device series of an item with an episode identity or of an inferred
    // series. Never throws. Default: the related items of the model's series catalog.
    virtual platform::Task<std::vector<EmbyMediaItem>> mobileSeriesRelatedItems(EmbyModel& model, EmbyMediaItem item,
                                                                                EmbySession session);
    // The series catalog of a film or video with an episode identity: its related items and its
    // seasons merged by number; none when there is no series catalog. Never throws. Default: the
    // model's series catalog (EmbyModel::loadMobileSeriesCatalog).
    virtual platform::Task<std::optional<std::pair<std::vector<EmbyMediaItem>, std::vector<EmbySeason>>>> seriesCatalog(
        EmbyModel& model, EmbyMediaItem item, EmbySession session);
    // Loads the catalog of an episode's series and publishes its related items and seasons as the
    // model's detail, unless cancelled or the session changed meanwhile. Never throws. Default:
    // EmbyModel::loadInferredSeriesCatalog.
    virtual platform::Task<void> loadInferredSeriesCatalog(EmbyModel& model, EmbyMediaItem item, EmbySession session);

    // --- Watch tab ---------------------------------------------------------------------------------
    // Gives the watch refresh a new revision and cancels its running task. Default: nothing.
    virtual void cancelWatchRefresh(EmbyModel&) {}

    // --- Local playback cache -------------------------------------------------------------------
    // Forgets every cached block. Default: nothing (there is no cache).
    virtual void clearLocalPlaybackCache(EmbyModel&) {}
    // The source to play: the loopback gateway's when the cache takes the stream, else `source`
    // unchanged. `headers`: what the gateway's requests to the Emby origin carry. Never throws.
    // Default: `source` unchanged.
    virtual platform::Task<EmbyPlaybackSource> gatewaySource(EmbyModel&, EmbyPlaybackSource source,
                                                             EmbyMediaItem /*item*/, std::int64_t /*capacityMB*/,
                                                             std::map<std::string, std::string> /*headers*/,
                                                             double /*probeTimeout*/) {
        co_return source;
    }
    // Warms the start of a stream the gateway registered (its loopback address), `megabytes` MiB.
    // Default: nothing (there is no cache).
    virtual void prefetchLocalPlaybackStream(EmbyModel&, const std::string& /*gatewayURL*/,
                                             std::int64_t /*megabytes*/) {}
    // The stored parts of a gateway stream as fractions of the whole (`progress`: the playback's
    // fraction, none when the duration is unknown). Default: none (there is no cache).
    virtual std::vector<std::pair<double, double>> cachedPlaybackSegments(EmbyModel&, const std::string& /*url*/,
                                                                          std::optional<double> /*progress*/) {
        return {};
    }
    // The block files' total size and the bytes served from blocks and fetched from the origin
    // since the last clear. Default: none (there is no cache).
    virtual std::optional<std::array<std::int64_t, 3>> localPlaybackCacheCounts(EmbyModel&) { return std::nullopt; }
};

}  // namespace varnu
