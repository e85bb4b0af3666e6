#pragma once
// The one record that tells the engine how to play a source: display and Dolby Vision policy, live
// behaviour, routing preferences, how to reach the origin, probing limits, track preferences,
// subtitles, deinterlacing and audio timing. The app builds one per load (designated initialisers);
// the facade keeps the current load's copy and hands fields to the parts it builds. Plain value,
// equal when all 43 fields are equal (fieldTable() lists them in declaration order).
// A default-made value is what the app and the facade start from: match-content, the HDR master on
// an unproven panel and the ingest fallback of the remote-playlist route are on unless the host
// turns them off.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "HalvexEngine/model/ExternalSubtitleTrack.h"
#include "HalvexEngine/model/LoadOptionEnums.h"
#include "HalvexEngine/model/SubtitleSessionCarryover.h"

namespace halvex {

struct LoadOptions {
    bool omitCriteriaColorExtensions = false;                      // 1
    bool suppressDisplayCriteria = false;                          // 2
    std::map<std::string, std::string> httpHeaders;                // 3
    bool keepDvh1TagWithoutDV = false;                             // 4
    bool forceDolbyVisionOnNonDVDisplay = false;                   // 5
    DolbyVisionHandling dolbyVisionHandling = DolbyVisionHandling::automatic;  // 6
    bool matchContentEnabled = true;                               // 7
    bool panelIsInHDRMode = false;                                 // 8
    bool attemptsHDRMasterOnUnprovenPanel = true;                  // 9
    bool panelPresentsDolbyVision = false;                         // 10
    AudioBridgeMode audioBridgeMode = AudioBridgeMode::surroundCompat;  // 11
    bool isLive = false;                                           // 12
    bool audioOnly = false;                                        // 13
    std::optional<double> dvrWindowSeconds;                        // 14
    std::optional<bool> liveBlockingReload;                        // 15 (absent, false, true)
    LiveJoinProfile liveJoinProfile = LiveJoinProfile::standard;   // 16
    bool liveJoinStartsImmediately = true;                         // 17
    bool clampsLiveResumeToWindow = true;                          // 18
    bool nativeRemoteHLS = false;                                  // 19
    bool nativeRemoteHLSIngestFallback = true;                     // 20
    bool preserveASSMarkup = false;                                // 21
    bool prepareNativeSubtitles = false;                           // 22
    bool eagerNativeSubtitleReaders = false;                       // 23
    bool confirmAtmos = false;                                     // 24
    std::vector<std::string> nativeSubtitlePreferredLanguages;     // 25
    bool sequentialOrigin = false;                                 // 26
    std::optional<long> maxConcurrentSourceRequests;               // 27
    bool heldSourceConnection = false;                             // 28
    std::optional<double> declaredDurationSeconds;                 // 29
    std::optional<std::int64_t> probesize;                         // 30 bytes
    std::optional<std::int64_t> maxAnalyzeDuration;                // 31 microseconds
    std::vector<std::string> preferredAudioLanguages;              // 32
    std::vector<std::string> preferredSubtitleLanguages;           // 33
    std::vector<ExternalSubtitleTrack> externalSubtitles;          // 34
    std::optional<long> forwardBufferSegments;                     // 35
    bool autoplay = true;                                          // 36
    double audioDelaySeconds = 0;                                  // 37 (positive plays audio later)
    std::optional<long> teletextPage;                              // 38
    DeinterlaceMode deinterlaceMode = DeinterlaceMode::autoMode;   // 39
    DeinterlaceFieldRate deinterlaceFieldRate = DeinterlaceFieldRate::field;  // 40
    DecodePath preferredDecodePath = DecodePath::automatic;        // 41
    // Engine-internal: set only on the copies the engine makes for its own reloads.
    bool isLiveRejoin = false;                                     // 42
    std::optional<SubtitleSessionCarryover> subtitleSessionCarryover;  // 43

    // One entry per field, in declaration order: its name and its equality.
    struct Field {
        std::string_view name;
        std::function<bool(const LoadOptions&, const LoadOptions&)> equal;
    };
    static const std::array<Field, 43>& fieldTable();

    // Every field equal, absent equal only to absent.
    bool operator==(const LoadOptions& other) const;
};

}  // namespace halvex
