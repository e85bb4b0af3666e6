#pragma once
// Assets: what a player item plays. An AVURLAsset names a URL and the HTTP header fields that go
// with every request for it (to the asset's own origin only). Its properties (playable, duration,
// tracks, the HLS variants, the audible and legible selection groups) are loaded asynchronously by
// the installed playback backend factory (AVPlaybackBackend.h): the first load fetches, later loads
// answer from what was learned, also from a playing item's backend. Two ways to load: the task-based
// loads, and the key-value loading (loadValuesAsynchronously with a completion handler, then
// statusOfValue). cancelLoading() ends every load in flight: the backend drops its fetch, task
// loads end with CancellationError, completion handlers run with the keys cancelled. Owned through
// std::shared_ptr; any thread.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/AVFoundation/AVError.h"
#include "Platform/AVFoundation/AVMediaSelection.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/URL.h"
#include "Platform/Media/CGGeometry.h"
#include "Platform/Media/CMFormatDescription.h"
#include "Platform/Media/CMTime.h"

namespace platform {

// One track of an asset. Immutable once made; shared.
class AVAssetTrack {
public:
    struct Description {
        int trackID = 0;
        std::string mediaType;  // AVMediaTypeVideo, AVMediaTypeAudio, ...
        std::vector<CMFormatDescriptionRef> formatDescriptions;
        float nominalFrameRate = 0;
        CGSize naturalSize;
        std::optional<std::string> languageCode;
        bool isEnabled = true;
        bool isPlayable = true;
    };
    explicit AVAssetTrack(Description description) : d_(std::move(description)) {}

    int trackID() const { return d_.trackID; }
    const std::string& mediaType() const { return d_.mediaType; }
    const std::vector<CMFormatDescriptionRef>& formatDescriptions() const { return d_.formatDescriptions; }
    float nominalFrameRate() const { return d_.nominalFrameRate; }
    CGSize naturalSize() const { return d_.naturalSize; }
    const std::optional<std::string>& languageCode() const { return d_.languageCode; }
    bool isEnabled() const { return d_.isEnabled; }
    bool isPlayable() const { return d_.isPlayable; }

private:
    Description d_;
};

// One variant of an HLS master playlist, as its attributes declare it.
struct AVAssetVariant {
    struct VideoAttributes {
        std::vector<FourCharCode> codecTypes;
        CGSize presentationSize;
        std::optional<double> nominalFrameRate;
        std::string videoRange;  // "SDR", "PQ", "HLG" as declared
        bool operator==(const VideoAttributes&) const = default;
    };
    struct AudioAttributes {
        std::vector<FourCharCode> formatIDs;
        bool operator==(const AudioAttributes&) const = default;
    };
    std::optional<double> peakBitRate;
    std::optional<double> averageBitRate;
    std::optional<VideoAttributes> videoAttributes;
    std::optional<AudioAttributes> audioAttributes;
    bool operator==(const AVAssetVariant&) const = default;
};

// Everything an asset load learns.
struct AVAssetProperties {
    bool isPlayable = false;
    CMTime duration = kCMTimeInvalid;  // indefinite for live presentations
    std::vector<std::shared_ptr<AVAssetTrack>> tracks;
    std::vector<AVAssetVariant> variants;
    std::vector<AVMediaSelectionGroup> mediaSelectionGroups;
};

class AVPlaybackBackendFactory;

// One load in flight: the asset cancels it, the backend's fetch listens. Thread-safe.
class AVAssetLoadCancellation {
public:
    bool isCancelled() const;
    // Runs `hook` (on the cancelling thread) when the load is cancelled: at once when it already is.
    // An empty hook removes the one set.
    void setHook(std::function<void()> hook);
    void cancel();
    // The backends of the environment the load was started in: its fetch uses them even when it
    // runs after that environment was replaced.
    std::shared_ptr<AVPlaybackBackendFactory> backends;

private:
    friend class AVAsset;
    // Marks the load cancelled and hands over its hook for the caller to run (none when it was
    // cancelled already): the asset marks every load of a cancelLoading() before any hook runs.
    std::function<void()> markCancelled();

    mutable std::mutex lock_;
    bool cancelled_ = false;
    std::function<void()> hook_;
};

// The status of a value of the key-value loading.
enum class AVKeyValueStatus { unknown, loading, loaded, failed, cancelled };

class AVAsset : public std::enable_shared_from_this<AVAsset> {
public:
    virtual ~AVAsset() = default;

    // Keys of the key-value loading: "playable" (also "isPlayable"), "duration", "tracks",
    // "variants", "availableMediaCharacteristicsWithMediaSelectionOptions".
    static bool isLoadableKey(const std::string& key);
    // Loads the keys' values and then calls `completion` once, on a thread of the blocking pool (at
    // once on that pool when everything is known). Unknown keys end failed.
    void loadValuesAsynchronously(std::vector<std::string> keys, std::function<void()> completion);
    // The status of `key`'s value; `error` receives the failure of a failed one.
    AVKeyValueStatus statusOfValue(const std::string& key, std::optional<NSError>* error = nullptr) const;
    // Ends every load in flight (both ways); later loads start afresh.
    void cancelLoading();
    // The loads begun and not yet ended (both ways). Loads in flight at once share one fetch.
    std::size_t loadsInFlight() const;

    // Each throws AVError when the asset cannot be loaded.
    Task<bool> loadIsPlayable();
    Task<CMTime> loadDuration();
    Task<std::vector<std::shared_ptr<AVAssetTrack>>> loadTracks();
    Task<std::vector<AVAssetVariant>> loadVariants();
    // The group of `characteristic` (AVMediaCharacteristicAudible / Legible), absent when the asset has none.
    Task<std::optional<AVMediaSelectionGroup>> loadMediaSelectionGroupForMediaCharacteristic(
        std::string characteristic);
    // All of it at once.
    Task<AVAssetProperties> loadProperties();

    // What is known now without loading (absent before the first load or a backend's report).
    std::optional<AVAssetProperties> loadedProperties() const;
    // Backends report what they learned while playing, so loads need not fetch again.
    void provideProperties(AVAssetProperties properties);

protected:
    // Fetches the properties, blocking (runs on the blocking pool); throws AVError. A fetch that
    // `cancellation` cancels ends early (with any error: the caller drops it).
    virtual AVAssetProperties fetchProperties(const std::shared_ptr<AVAssetLoadCancellation>& cancellation) = 0;

private:
    struct KeyState {
        AVKeyValueStatus status = AVKeyValueStatus::unknown;
        std::optional<NSError> error;
    };
    // A fetch in flight, which the loads that come while it runs wait for.
    struct SharedFetch;
    static std::string canonicalKey(const std::string& key);
    std::shared_ptr<AVAssetLoadCancellation> beginLoad();
    void endLoad(const std::shared_ptr<AVAssetLoadCancellation>& load);
    // Blocking: fetches for `load`, or takes the outcome of the fetch already running for a load
    // not cancelled (a start asks for several properties at once, each of which read the
    // playlists again on a connection of its own).
    AVAssetProperties fetchShared(const std::shared_ptr<AVAssetLoadCancellation>& load);

    mutable std::mutex lock_;
    std::optional<AVAssetProperties> properties_;
    std::shared_ptr<SharedFetch> fetching_;
    std::vector<std::weak_ptr<AVAssetLoadCancellation>> loads_;
    std::map<std::string, KeyState> keys_;
};

class AVURLAsset final : public AVAsset {
public:
    struct Options {
        // AVURLAssetHTTPHeaderFieldsKey: sent with every request to the asset URL's origin.
        std::map<std::string, std::string> httpHeaderFields;
        // Ours, not the platform's: the presentation's segments open on H.264 recovery points, whose
        // leading pictures refer to the segment before. A decoder that starts at one (a seek) must
        // skip what it cannot decode, as libavcodec does; a browser's fails on them, so the window
        // plays such an asset through the app's decoder.
        bool segmentsStartAtRecoveryPoints = false;
        // Ours, not the platform's: the bodies of addresses a player of the asset reads first, by
        // their absolute URL, from the server in this process that answers them (the engine's
        // loopback server has its playlists at hand). A reader of the asset may take a body from
        // here instead of asking that server for it.
        std::map<std::string, std::string> knownBodies{};
    };
    static std::shared_ptr<AVURLAsset> make(URL url);
    static std::shared_ptr<AVURLAsset> make(URL url, Options options);

    const URL& url() const { return url_; }
    const std::map<std::string, std::string>& httpHeaderFields() const { return options_.httpHeaderFields; }
    const Options& options() const { return options_; }

protected:
    AVAssetProperties fetchProperties(const std::shared_ptr<AVAssetLoadCancellation>& cancellation) override;

private:
    AVURLAsset(URL url, Options options) : url_(std::move(url)), options_(std::move(options)) {}
    URL url_;
    Options options_;
};

}  // namespace platform
