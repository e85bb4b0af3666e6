// Scrub thumbnails: stills for a timeline being dragged, decoded from data the engine already
// holds, never from the network or the playing pipeline. On the loopback route a still comes from
// a finished segment in the remux session's cache (its init segment and the segment's bytes, read
// into memory, one FrameExtractor per segment, the most recently used kept); on the software route
// of a live session the software host decodes it from its live packet ring. Main thread; a still
// computed for a load that has been replaced meanwhile is dropped.
#include <algorithm>
#include <fstream>
#include <iterator>

#include "HalvexEngine/HalvexEngine.h"
#include "HalvexEngine/io/DataIOReader.h"
#include "HalvexEngine/remux/produce/SegmentCache.h"
#include "HalvexEngine/remux/serve/VideoSegmentProvider.h"
#include "HalvexEngine/remux/session/HLSVideoEngine.h"
#include "HalvexEngine/software/FrameDecodeContext.h"
#include "HalvexEngine/software/FrameExtractor.h"
#include "HalvexEngine/software/SoftwarePlaybackHost.h"
#include "Platform/Concurrency/Blocking.h"
#include "Platform/Concurrency/MainExecutor.h"

namespace halvex {

namespace {

constexpr std::size_t kVODScrubExtractorLimit = 6;
constexpr std::size_t kLiveScrubExtractorLimit = 2;

std::optional<HalvexEngine::CachedStillSource> readStillSourceNow(const std::shared_ptr<HLSVideoEngine>& session,
                                                                  double atSeconds) {
    // 1. The provider, taken under the session's restart lock.
    auto provider = session->segmentProvider();
    if (!provider) return std::nullopt;
    // 2. The cached segment holding the time.
    const auto cached = provider->cachedSegmentFile(atSeconds);
    if (!cached) return std::nullopt;
    // 3. The base init segment, without waiting.
    auto cache = session->segmentCache();
    if (!cache) return std::nullopt;
    const auto init = cache->waitForInitSegment(0);
    if (!init) return std::nullopt;
    // 4.–5. Init bytes followed by the segment file's bytes.
    std::ifstream file(cached->file, std::ios::binary);
    if (!file) return std::nullopt;
    HalvexEngine::CachedStillSource source;
    source.segmentIndex = cached->index;
    source.bytes.assign(init->data(), init->data() + init->size());
    source.bytes.insert(source.bytes.end(), std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    if (file.bad()) return std::nullopt;
    return source;
}

}  // namespace

// ---- the scrub thumbnail state -----------------------------------------------------------------------

void HalvexEngine::ScrubThumbnailState::resetForTeardown() {
    auto extractors = std::move(scrubThumbnailExtractors);
    scrubThumbnailExtractors.clear();
    for (auto& entry : extractors) {
        auto extractor = std::move(entry.second);
        if (!extractor) continue;
        platform::spawn(platform::mainExecutor(),
                        [extractor]() -> platform::Task<void> { co_await extractor->shutdown(); });
    }
}

platform::Task<std::optional<HalvexEngine::CachedStillSource>> HalvexEngine::readCachedSegmentForStill(
    std::shared_ptr<HLSVideoEngine> session, double atSeconds) {
    if (!session) co_return std::nullopt;
    auto source = co_await platform::blocking([&session, atSeconds] { return readStillSourceNow(session, atSeconds); });
    co_return source;
}

platform::Task<HalvexEngine::ScrubStill> HalvexEngine::scrubThumbnail(double seconds, int maxWidth) {
    co_await platform::resumeOn(platform::mainExecutor());
    if (isLive.get()) {
        auto still = co_await liveScrubThumbnail(seconds, maxWidth);
        co_return still;
    }
    auto still = co_await vodScrubThumbnail(seconds, maxWidth);
    co_return still;
}

platform::Task<HalvexEngine::ScrubStill> HalvexEngine::vodScrubThumbnail(double seconds, int maxWidth) {
    co_await platform::resumeOn(platform::mainExecutor());
    // 1.–3.
    if (isLive.get() || !nativeVideoSession_) co_return nullptr;
    const auto self = shared_from_this();
    const std::uint64_t generation = loadGeneration_;
    auto source = co_await readCachedSegmentForStill(nativeVideoSession_, seconds);
    if (!source || loadGeneration_ != generation) co_return nullptr;
    // 4. The first frame the segment holds.
    auto extractor = scrubExtractorForSegment(source->segmentIndex, std::move(source->bytes), kVODScrubExtractorLimit);
    auto still = co_await extractor->thumbnail(0, maxWidth);
    co_return still;
}

platform::Task<HalvexEngine::ScrubStill> HalvexEngine::liveScrubThumbnail(double sessionSeconds, int maxWidth) {
    co_await platform::resumeOn(platform::mainExecutor());
    if (!isLive.get()) co_return nullptr;
    const auto self = shared_from_this();
    if (nativeVideoSession_) {
        // a. Session seconds to the producer's time line, through the presentation axis.
        double producerSeconds = sessionSeconds - playlistShiftSeconds.get();
        const auto& seams = axis_.presentationAxis.seams();
        for (auto seam = seams.rbegin(); seam != seams.rend(); ++seam) {
            if (seam->itemSeconds <= sessionSeconds - seam->shiftSeconds) {
                producerSeconds = sessionSeconds - seam->shiftSeconds;
                break;
            }
        }
        // b.–d.
        const std::uint64_t generation = loadGeneration_;
        auto source = co_await readCachedSegmentForStill(nativeVideoSession_, producerSeconds);
        if (!source || loadGeneration_ != generation) co_return nullptr;
        auto extractor = scrubExtractorForSegment(source->segmentIndex, std::move(source->bytes),
                                                  kLiveScrubExtractorLimit);
        auto still = co_await extractor->thumbnail(producerSeconds, maxWidth);
        co_return still;
    }
    if (softwareHost_) {
        const std::uint64_t generation = loadGeneration_;
        auto host = softwareHost_;
        auto still = co_await host->liveScrubStill(sessionSeconds, maxWidth);
        if (loadGeneration_ != generation) co_return nullptr;
        co_return still;
    }
    co_return nullptr;
}

std::shared_ptr<FrameExtractor> HalvexEngine::scrubExtractorForSegment(std::int64_t segmentIndex,
                                                                       std::vector<std::uint8_t> bytes,
                                                                       std::size_t limit) {
    // 1. Reuse, moving the entry to the most recently used end.
    auto found = std::find_if(scrubThumbnails_.scrubThumbnailExtractors.begin(),
                              scrubThumbnails_.scrubThumbnailExtractors.end(),
                              [&](const auto& entry) { return entry.first == segmentIndex; });
    if (found != scrubThumbnails_.scrubThumbnailExtractors.end()) {
        auto entry = std::move(*found);
        scrubThumbnails_.scrubThumbnailExtractors.erase(found);
        scrubThumbnails_.scrubThumbnailExtractors.push_back(entry);
        return entry.second;
    }
    // 2. A new extractor over the bytes in memory, never yielding to playback.
    auto reader = std::make_shared<DataIOReader>(std::move(bytes));
    auto context = std::make_unique<FrameDecodeContext>(reader, std::optional<std::string>("mp4"));
    auto extractor = FrameExtractor::make(std::move(context), {}, &timeSource_);
    scrubThumbnails_.scrubThumbnailExtractors.emplace_back(static_cast<int>(segmentIndex), extractor);
    while (scrubThumbnails_.scrubThumbnailExtractors.size() > limit) {
        auto evicted = std::move(scrubThumbnails_.scrubThumbnailExtractors.front().second);
        scrubThumbnails_.scrubThumbnailExtractors.erase(scrubThumbnails_.scrubThumbnailExtractors.begin());
        platform::spawn(platform::mainExecutor(), shutdownFrameExtractor(std::move(evicted)));
    }
    return extractor;
}

void HalvexEngine::trimScrubThumbnailExtractors() {
    while (scrubThumbnails_.scrubThumbnailExtractors.size() > kVODScrubExtractorLimit) {
        auto evicted = std::move(scrubThumbnails_.scrubThumbnailExtractors.front().second);
        scrubThumbnails_.scrubThumbnailExtractors.erase(scrubThumbnails_.scrubThumbnailExtractors.begin());
        platform::spawn(platform::mainExecutor(), shutdownFrameExtractor(std::move(evicted)));
    }
}

platform::Task<void> HalvexEngine::shutdownFrameExtractor(std::shared_ptr<FrameExtractor> extractor) {
    co_await platform::resumeOn(platform::mainExecutor());
    if (extractor) co_await extractor->shutdown();
}

}  // namespace halvex
