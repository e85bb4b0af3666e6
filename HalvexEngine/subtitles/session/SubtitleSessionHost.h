#pragma once
// What a subtitle session needs of the engine around it: the playhead and clock, the current load,
// the session's packet store and decoders, the remux session's native cue stores, and the system
// player's legible selection. The facade implements it over its own state; tests implement it with
// plain fields.
//
// Every call is made on the main thread, by the session that holds the host, and returns at once
// (the player operations start their own main-thread work and return). The host outlives the
// session. Calls marked "may do nothing" have a default that does nothing: routes that lack the
// thing (no remux session, no system player) keep the default.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "HalvexEngine/subtitles/SubtitleResolutionStatement.h"
#include "HalvexEngine/subtitles/session/SubtitleDrainStopReason.h"
#include "Platform/Foundation/URL.h"

namespace platform {
class Clock;
}

namespace halvex {

class EmbeddedSubtitleDecoder;
class IOReader;
class LiveIngestSourceInfo;
class NativeSubtitleCueStore;
class SideReaderLinkGate;
class SubtitlePacketStore;
struct LoadOptions;
struct TrackInfo;

class SubtitleSessionHost {
public:
    virtual ~SubtitleSessionHost() = default;

    // ---- clock and load ----
    // The clock the session's periodic work sleeps on (the engine's clock; ManualClock in tests).
    virtual platform::Clock& clock() = 0;
    // The playhead on the source's own time axis (PlaybackClock.sourceTime), and on the published
    // axis (PlaybackClock.currentTime), in seconds.
    virtual double sourceTime() const = 0;
    virtual double currentTime() const = 0;
    // The published duration in seconds; 0 when unknown.
    virtual double duration() const = 0;
    // A source is loaded (the facade's loadedURL is set).
    virtual bool hasLoadedSource() const = 0;
    // The options of the current load (headers, ASS markup, preferred languages, teletext page).
    virtual const LoadOptions& loadedOptions() const = 0;
    // The facade's load and seek generations now.
    virtual SubtitleResolutionStatement::Fence fence() const = 0;
    // The track the engine prefers among `tracks` for the preferred `languages` (none when no track
    // matches one): the engine's own rule, with its equivalence of language codes. The default
    // ranks them by that rule with the subtitles' equivalence of codes.
    virtual std::optional<long> preferredSubtitleTrack(const std::vector<TrackInfo>& tracks,
                                                       const std::vector<std::string>& languages) const;

    // ---- embedded streams ----
    // The packet store of the current route: the remux session's, else the software route's; none
    // when neither exists.
    virtual std::shared_ptr<SubtitlePacketStore> subtitlePacketStore() const = 0;
    // A decoder for the source stream, opened from the remux session's demuxer, else the software
    // host's (with the current teletext page); none when neither can make one.
    virtual std::unique_ptr<EmbeddedSubtitleDecoder> makeSubtitleDecoder(std::int32_t streamIndex) = 0;

    // ---- remux session (may do nothing) ----
    virtual bool hasRemuxSession() const { return false; }
    // The session's native cue stores, one per native rendition ordinal.
    virtual std::vector<std::shared_ptr<NativeSubtitleCueStore>> nativeSubtitleCueStores() const { return {}; }
    // How many subtitle tap routes the session has (read under its tap lock).
    virtual long subtitleTapRouteCount() const { return 0; }
    // Sets the session's native cue stores and their languages to empty lists.
    virtual void dropNativeSubtitleCueStores() {}
    // Stores the teletext page in the loaded options, refreshes the derived route and delivery
    // state, hands the page to the remux session and software host and rebuilds the remux
    // session's subtitle tap when it has native subtitle streams.
    virtual void applyTeletextPage(std::optional<long> page) { (void)page; }

    // ---- system player (may do nothing) ----
    // The facade's player exists and has a current item.
    virtual bool hasCurrentPlayerItem() const { return false; }
    // Starts the selection of legible option `ordinal` of the current item.
    virtual void selectRemoteLegibleOption(long ordinal) { (void)ordinal; }
    // Starts the selection of the injected rendition of that name.
    virtual void selectInjectedRendition(const std::string& name, long externalID) {
        (void)name;
        (void)externalID;
    }
    // Starts the subtitles-off clear of the current item's legible group.
    virtual void clearLegibleSelection() {}
    // Starts the native legible selection of that ordinal (or of none) on the current item.
    virtual void applyNativeLegibleSelection(std::optional<long> ordinal) { (void)ordinal; }

    // ---- the source, for side readers (may do nothing) ----
    // The loaded source's URL (none: nothing loaded); whether it is live; the disc title played.
    virtual std::optional<platform::URL> loadedURL() const { return std::nullopt; }
    virtual bool isLive() const { return false; }
    virtual std::optional<int> activeDiscTitleID() const { return std::nullopt; }
    // A custom source: the load gave an app's reader instead of a URL. Side readers of such a
    // source read it through an independent reader of their own (a new one per side reader, closed
    // by the side reader); none when the load has no reader or the reader cannot make one.
    virtual bool isCustomSource() const { return false; }
    virtual bool hasCustomReader() const { return false; }
    virtual std::shared_ptr<IOReader> makeIndependentSourceReader() { return nullptr; }
    // The custom source's container format name, when the load gave one.
    virtual std::optional<std::string> customFormatHint() const { return std::nullopt; }
    // The facade's gate of the shared source connection; none when it has none.
    virtual SideReaderLinkGate* sideReaderLinkGate() { return nullptr; }
    // The remux session is restarting (read under its restart lock).
    virtual bool remuxRestartInFlight() const { return false; }

    // The published size of the source's video (0 when unknown).
    virtual std::pair<int, int> sourceVideoSize() const { return {0, 0}; }

    // ---- side readers owned by the facade (may do nothing) ----
    // The live HLS ingest reader of the load (its renditions and join wall clock), none for other
    // sources; the published shift of the player's axis against the source's, in seconds.
    virtual const LiveIngestSourceInfo* liveIngestSource() const { return nullptr; }
    virtual double playlistShiftSeconds() const { return 0; }
    // Told of every arming and cancel of the session's forward prefetch (diagnostics, tests).
    virtual void armSubtitleForwardPrefetch(std::optional<double> playhead) { (void)playhead; }
    virtual void cancelSubtitleForwardPrefetch(SubtitleDrainStopReason reason) { (void)reason; }
};

}  // namespace halvex
