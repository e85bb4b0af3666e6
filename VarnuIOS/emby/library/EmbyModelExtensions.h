#pragma once
// EmbyModelExtensions: what the Emby model asks of the subsystems that extend it and are built
// apart (the hybrid catalog's sync, the local playback cache and the resume sync with the portal).
// The model calls these at the points where their operations belong; this base class gives the
// least each call needs when the subsystem is not there: the catalog never takes over the library
// load, there is no local cache to clear or route through, and no resume entry is sent anywhere.
// A subsystem that lands derives from it and hands its object to the model (EmbyModelServices).
//
// Every call comes on the model's main executor with the model alive; an implementation may keep
// no reference to the model beyond the call (asynchronous ones: beyond their end).
#include <cstdint>
#include <map>
#include <string>

#include "Platform/Concurrency/Task.h"
#include "VarnuIOS/emby/model/EmbyHistoryEntry.h"
#include "VarnuIOS/emby/model/EmbyMediaItem.h"
#include "VarnuIOS/emby/model/EmbyPlaybackSource.h"

namespace varnu {

class EmbyModel;

class EmbyModelExtensions {
public:
    virtual ~EmbyModelExtensions() = default;

    // --- Hybrid catalog ---------------------------------------------------------------------
    // Loads the stored catalog state of the signed-in identity; true when the catalog serves the
    // account (the library load then loads nothing from the server itself). Never throws.
    // Default: false.
    virtual platform::Task<bool> bootstrapHybridCatalog(EmbyModel&) { co_return false; }
    // Refreshes the catalog summary when its gate allows. Default: nothing.
    virtual platform::Task<void> refreshCatalogSummary(EmbyModel&, bool /*force*/) { co_return; }
    // Starts or pauses the directory download. Default: nothing.
    virtual void scheduleDirectoryInstall(EmbyModel&, bool /*force*/) {}
    virtual void pauseDirectoryInstall(EmbyModel&) {}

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

    // --- Resume sync -------------------------------------------------------------------------------
    // Sends a newly recorded entry of the member `uid` to the portal. Default: nothing.
    virtual platform::Task<void> syncResumeToCloud(EmbyModel&, EmbyHistoryEntry /*entry*/, std::int64_t /*uid*/) {
        co_return;
    }
};

}  // namespace varnu
