// Segment-cache reads of the loopback audio tap.
#include "HalvexEngine/facade/AudioTapCacheReads.h"

#include "HalvexEngine/audio/AudioTapDecoder.h"
#include "HalvexEngine/log/EngineLog.h"
#include "HalvexEngine/remux/produce/SegmentCache.h"
#include "HalvexEngine/remux/produce/SegmentData.h"
#include "HalvexEngine/remux/session/HLSVideoEngine.h"

namespace halvex {

// The stored init bytes are tried first; only a miss with a positive wait goes on to
// waitForInitSegment, so a call can take up to about `baseWaitSeconds`.
std::optional<std::vector<std::uint8_t>> audioTapInitData(const std::weak_ptr<SegmentCache>& weakCache,
                                                          std::int64_t segment, double baseWaitSeconds) {
    // This strong reference keeps the cache alive through the wait below, even if its owner lets
    // go meanwhile.
    auto cache = weakCache.lock();
    if (!cache) return std::nullopt;
    if (auto data = cache->initSegmentData(cache->initVersion(segment))) return data->copy();
    if (baseWaitSeconds <= 0) return std::nullopt;
    auto base = cache->waitForInitSegment(baseWaitSeconds);
    if (!base) return std::nullopt;
    return base->copy();
}

std::optional<std::vector<std::uint8_t>> audioTapSegmentData(const std::weak_ptr<SegmentCache>& weakCache,
                                                             std::int64_t segment) {
    auto cache = weakCache.lock();
    if (!cache) return std::nullopt;
    const auto file = cache->fileURL(segment);
    if (!file) return std::nullopt;
    std::string error;
    // The bytes are copied out because `mapped` ends with this statement, while the caller keeps
    // the result.
    if (auto mapped = SegmentData::mapFile(*file, error)) return mapped->copy();
    EngineLog::emit("[SegmentCache] mmap read failed " + file->filename().string() + ": " + error,
                    EngineLog::Category::session);
    // Looking the entry up again checks its file and drops an entry whose file vanished.
    (void)cache->fileURL(segment);
    // Nothing is returned even if the second lookup still finds the file; there is no retry here.
    return std::nullopt;
}

void readSessionCache(LoopbackAudioReader::Dependencies& deps, const std::shared_ptr<HLSVideoEngine>& session,
                      const std::shared_ptr<SegmentCache>& cache, double baseWaitSeconds) {
    // The closures stored in `deps` outlive this call, so they capture weak pointers: strong ones
    // would keep the session and cache alive as long as `deps`.
    std::weak_ptr<HLSVideoEngine> weakSession = session;
    std::weak_ptr<SegmentCache> weakCache = cache;
    deps.shiftSeconds = [weakSession] {
        auto held = weakSession.lock();
        return held ? held->playlistShiftSeconds() : 0.0;
    };
    deps.initData = [weakCache, baseWaitSeconds](int index) {
        return audioTapInitData(weakCache, index, baseWaitSeconds);
    };
    deps.segmentData = [weakCache](int index) { return audioTapSegmentData(weakCache, index); };
    deps.highestStoredIndex = [weakCache] {
        auto held = weakCache.lock();
        // The temporary Monitor lasts until the index has been read and is destroyed before
        // `held`, so the cache outlives it.
        return held ? static_cast<int>(SegmentCache::Monitor(*held).highestStoredIndex()) : -1;
    };
    deps.decodeSegment = [](const LoopbackAudioReader::Bytes& init, const LoopbackAudioReader::Bytes& media) {
        return AudioTapSegmentDecoder::decode(init, media);
    };
}

}  // namespace halvex
