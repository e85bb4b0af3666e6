// The background Atmos confirmation: after a load that asks for it, each unmarked E-AC-3 track of
// the loaded source is opened again on a side demuxer and a few of its packets are decoded until
// one shows joint object coding. Confirmed stream indices are kept per loaded URL and re-applied to
// every republication of the audio tracks. The task lives on the main executor and does its
// opening, scanning and closing on the blocking pool; stop and teardown cancel it and abort the
// side demuxer's blocking read.
#include <algorithm>
#include <cctype>
#include <limits>

#include "HalvexEngine/HalvexEngine.h"
#include "HalvexEngine/decode/AtmosConfirmation.h"
#include "HalvexEngine/decode/Demuxer.h"
#include "HalvexEngine/io/DemuxerOpenProfile.h"
#include "HalvexEngine/io/IOReader.h"
#include "HalvexEngine/log/EngineLog.h"
#include "Platform/Concurrency/Blocking.h"
#include "Platform/Concurrency/MainExecutor.h"

namespace halvex {

namespace {

// The background budget of one track.
constexpr std::int64_t kAtmosScanPackets = 64;
constexpr std::int64_t kAtmosScanBytes = 8 * 1024 * 1024;
constexpr double kAtmosScanSeconds = 2.0;

bool atmosTrackFitsStreamIndex(long id) {
    return id >= std::numeric_limits<std::int32_t>::min() && id <= std::numeric_limits<std::int32_t>::max();
}

}  // namespace

std::vector<std::int32_t> HalvexEngine::atmosConfirmationCandidates(const std::vector<TrackInfo>& tracks) {
    std::vector<std::int32_t> candidates;
    for (const auto& track : tracks) {
        std::string codec = track.codec;
        std::transform(codec.begin(), codec.end(), codec.begin(), [](unsigned char c) { return std::tolower(c); });
        if (codec != "eac3" || track.isAtmos || track.isExternal) continue;
        if (track.id < 0 || track.id > std::numeric_limits<std::int32_t>::max()) continue;
        candidates.push_back(static_cast<std::int32_t>(track.id));
    }
    return candidates;
}

std::vector<TrackInfo> HalvexEngine::tracksMarkingAtmos(std::vector<TrackInfo> tracks,
                                                        const std::set<std::int32_t>& streamIndices) {
    for (auto& track : tracks) {
        if (atmosTrackFitsStreamIndex(track.id) && streamIndices.contains(static_cast<std::int32_t>(track.id))) {
            track.isAtmos = true;
        }
    }
    return tracks;
}

void HalvexEngine::applyAtmosConfirmation(const std::set<std::int32_t>& streamIndices,
                                          const std::optional<platform::URL>& source) {
    if (streamIndices.empty() || !atmosConfirmationsMatchLoadedSource(source)) return;
    audioTracks = tracksMarkingAtmos(audioTracks.get(), streamIndices);
}

void HalvexEngine::applyAtmosConfirmation() {
    applyAtmosConfirmation(atmos_.confirmedAtmosStreamIndices, atmos_.confirmedAtmosSource);
}

void HalvexEngine::AtmosState::resetForTeardown() {
    cancelAndClear(atmosConfirmationTask);
    // Aborts a blocking open or read of the side demuxer; its task closes it.
    if (atmosConfirmationDemuxer) atmosConfirmationDemuxer->cancel();
    atmosConfirmationDemuxer.reset();
}

void HalvexEngine::cancelAtmosConfirmation() { atmos_.resetForTeardown(); }

void HalvexEngine::startAtmosConfirmation() {
    cancelAtmosConfirmation();
    if (!loadedOptions_.confirmAtmos || isLive.get() || !source_.loadedURL) return;
    // Another source drops the confirmations of the last one; a reload of the same URL keeps them.
    // Every custom source has the same URL: another reader is another source.
    if (!atmosConfirmationsMatchLoadedSource(atmos_.confirmedAtmosSource)) {
        atmos_.confirmedAtmosSource = source_.loadedURL;
        atmos_.confirmedAtmosCustomReader = source_.isCustomSource ? source_.customReader : nullptr;
        atmos_.confirmedAtmosStreamIndices.clear();
    }
    applyAtmosConfirmation();
    auto candidates = atmosConfirmationCandidates(audioTracks.get());
    if (candidates.empty()) return;
    if (source_.isCustomSource) {
        // The side demuxer needs a reader of its own; this one only shows that one can be made.
        auto trial = source_.customReader ? source_.customReader->makeIndependentReader() : nullptr;
        if (!trial) return;
        trial->close();
    }
    AtmosConfirmationRequest request{*source_.loadedURL,
                                     source_.isCustomSource ? source_.customFormatHint : std::nullopt,
                                     loadedOptions_.httpHeaders,
                                     loadedOptions_.probesize,
                                     loadedOptions_.maxAnalyzeDuration,
                                     std::move(candidates)};
    atmos_.atmosConfirmationTask = platform::spawn(platform::mainExecutor(),
                                                   runAtmosConfirmation(weak_from_this(), std::move(request)));
}

platform::Task<void> HalvexEngine::runAtmosConfirmation(std::weak_ptr<HalvexEngine> weak,
                                                        AtmosConfirmationRequest request) {
    if (weak.expired()) co_return;
    std::vector<std::int32_t> confirmed;
    for (const std::int32_t index : request.candidates) {
        if (platform::isCancelled()) break;
        const bool atmos = co_await confirmAtmosTrack(weak, index, request);
        if (!atmos || platform::isCancelled()) continue;
        confirmed.push_back(index);
        if (auto engine = weak.lock()) engine->recordAtmosConfirmation(index);
    }
    if (platform::isCancelled()) co_return;
    std::string list;
    for (const std::int32_t index : confirmed) list += (list.empty() ? "" : ", ") + std::to_string(index);
    EngineLog::emit("[AtmosConfirmation] scanned " + std::to_string(request.candidates.size()) +
                    " E-AC-3 track(s), confirmed JOC on " + (list.empty() ? std::string("none") : list));
}

std::shared_ptr<IOReader> HalvexEngine::independentConfirmationReader() {
    if (!source_.isCustomSource || !source_.customReader) return nullptr;
    return source_.customReader->makeIndependentReader();
}

platform::Task<bool> HalvexEngine::confirmAtmosTrack(std::weak_ptr<HalvexEngine> weak, std::int32_t streamIndex,
                                                     AtmosConfirmationRequest request) {
    // 1-2. On the main thread.
    std::shared_ptr<IOReader> reader;
    if (auto engine = weak.lock()) reader = engine->independentConfirmationReader();
    auto demuxer = std::make_shared<Demuxer>();
    {
        auto engine = weak.lock();
        if (platform::isCancelled() || !engine) {
            if (reader) reader->close();
            co_return false;
        }
        engine->atmos_.atmosConfirmationDemuxer = demuxer;
    }
    // 3-5. The open, on the blocking pool; every failure leaves the track unconfirmed.
    auto openSide = [demuxer, reader, request] {
        try {
            const auto profile = DemuxerOpenProfile::subtitles(request.probesize, request.maxAnalyzeDuration);
            if (reader) {
                demuxer->open(reader, request.formatHint, profile);
            } else {
                demuxer->open(request.url, request.httpHeaders, profile);
            }
            return true;
        } catch (...) {
            return false;
        }
    };
    const bool opened = co_await platform::blocking(openSide);
    if (!opened || platform::isCancelled()) {
        co_await releaseConfirmationDemuxer(weak, demuxer, reader);
        co_return false;
    }
    // 6.
    auto scan = [demuxer, streamIndex] {
        return confirmEAC3JOC(*demuxer, streamIndex, kAtmosScanPackets, kAtmosScanBytes, kAtmosScanSeconds);
    };
    const JOCScanResult result = co_await platform::blocking(scan);
    co_await releaseConfirmationDemuxer(weak, demuxer, reader);
    co_return result.confirmsAtmos();
}

platform::Task<void> HalvexEngine::releaseConfirmationDemuxer(std::weak_ptr<HalvexEngine> weak,
                                                              std::shared_ptr<Demuxer> demuxer,
                                                              std::shared_ptr<IOReader> reader) {
    auto closeSide = [demuxer, reader] {
        demuxer->close();
        if (reader) reader->close();
    };
    co_await platform::blocking(closeSide);
    auto engine = weak.lock();
    if (engine && engine->atmos_.atmosConfirmationDemuxer == demuxer) engine->atmos_.atmosConfirmationDemuxer.reset();
}

bool HalvexEngine::atmosConfirmationsMatchLoadedSource(const std::optional<platform::URL>& source) const {
    if (source_.loadedURL != source) return false;
    if (!source_.isCustomSource) return true;
    const auto confirmedFor = atmos_.confirmedAtmosCustomReader.lock();
    return confirmedFor && confirmedFor == source_.customReader;
}

void HalvexEngine::recordAtmosConfirmation(std::int32_t streamIndex) {
    if (!atmosConfirmationsMatchLoadedSource(atmos_.confirmedAtmosSource)) return;  // another source is loaded now
    atmos_.confirmedAtmosStreamIndices.insert(streamIndex);
    applyAtmosConfirmation();
}

}  // namespace halvex
