#pragma once
// A subtitle session host for tests: plain fields for the playhead, load and remux session, a real
// packet store, decoders opened from a media file, and a record of every player and side-reader
// call the session made.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "HalvexEngine/io/IOReader.h"
#include "HalvexEngine/model/LoadOptions.h"
#include "HalvexEngine/subtitles/EmbeddedSubtitleDecoder.h"
#include "HalvexEngine/subtitles/NativeSubtitleCueStore.h"
#include "HalvexEngine/subtitles/SideReaderLinkGate.h"
#include "HalvexEngine/subtitles/SubtitlePacketStore.h"
#include "HalvexEngine/subtitles/session/SubtitleSessionHost.h"
#include "Platform/Concurrency/ManualClock.h"
#include "Platform/FFmpeg/FFmpegHandles.h"

namespace halvex::testing {

class FakeSubtitleSessionHost : public SubtitleSessionHost {
public:
    FakeSubtitleSessionHost();
    ~FakeSubtitleSessionHost() override;

    platform::ManualClock manualClock;
    double source = 0;
    double current = 0;
    double mediaDuration = 0;
    bool loaded = true;
    LoadOptions options;
    SubtitleResolutionStatement::Fence generations;
    std::shared_ptr<SubtitlePacketStore> store = std::make_shared<SubtitlePacketStore>();
    bool remux = false;
    std::vector<std::shared_ptr<NativeSubtitleCueStore>> stores;
    long tapRoutes = 0;
    bool playerItem = false;
    std::optional<platform::URL> sourceURL;  // the side readers open it
    // A custom source: the load's reader (side readers ask it for independent readers) and hint.
    bool custom = false;
    std::shared_ptr<IOReader> customReader;
    std::optional<std::string> formatHint;
    const LiveIngestSourceInfo* live = nullptr;
    double shift = 0;
    SideReaderLinkGate gate;
    std::vector<std::string> calls;

    // Opens the file for decoders and appends every subtitle packet to the store (writer pump);
    // PGS streams are assembled into display sets. Returns the number of packets stored.
    long loadMedia(const std::string& path);
    // The same, but packets reach the store only as a reading side gets to them: `storeThrough`
    // appends those not yet stored whose time is at or before `seconds`. Returns the packets held.
    long loadMediaHeld(const std::string& path);
    void storeThrough(double seconds);

    platform::Clock& clock() override { return manualClock; }
    double sourceTime() const override { return source; }
    double currentTime() const override { return current; }
    double duration() const override { return mediaDuration; }
    bool hasLoadedSource() const override { return loaded; }
    const LoadOptions& loadedOptions() const override { return options; }
    SubtitleResolutionStatement::Fence fence() const override { return generations; }
    std::shared_ptr<SubtitlePacketStore> subtitlePacketStore() const override { return store; }
    std::unique_ptr<EmbeddedSubtitleDecoder> makeSubtitleDecoder(std::int32_t streamIndex) override;
    bool hasRemuxSession() const override { return remux; }
    std::vector<std::shared_ptr<NativeSubtitleCueStore>> nativeSubtitleCueStores() const override { return stores; }
    long subtitleTapRouteCount() const override { return tapRoutes; }
    void dropNativeSubtitleCueStores() override;
    void applyTeletextPage(std::optional<long> page) override;
    bool hasCurrentPlayerItem() const override { return playerItem; }
    void selectRemoteLegibleOption(long ordinal) override;
    void selectInjectedRendition(const std::string& name, long externalID) override;
    void clearLegibleSelection() override;
    void applyNativeLegibleSelection(std::optional<long> ordinal) override;
    std::pair<int, int> sourceVideoSize() const override { return {320, 240}; }
    std::optional<platform::URL> loadedURL() const override { return sourceURL; }
    bool isCustomSource() const override { return custom; }
    bool hasCustomReader() const override { return custom && customReader; }
    std::shared_ptr<IOReader> makeIndependentSourceReader() override {
        return custom && customReader ? customReader->makeIndependentReader() : nullptr;
    }
    std::optional<std::string> customFormatHint() const override { return custom ? formatHint : std::nullopt; }
    SideReaderLinkGate* sideReaderLinkGate() override { return &gate; }
    const LiveIngestSourceInfo* liveIngestSource() const override { return live; }
    double playlistShiftSeconds() const override { return shift; }
    void armSubtitleForwardPrefetch(std::optional<double> playhead) override;
    void cancelSubtitleForwardPrefetch(SubtitleDrainStopReason reason) override;

    bool called(const std::string& call) const;

private:
    struct HeldPacket;
    std::vector<HeldPacket> held_;
    platform::ffmpeg::InputFormatContext format_;
};

}  // namespace halvex::testing
