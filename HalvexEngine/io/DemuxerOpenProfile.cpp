#include "HalvexEngine/io/DemuxerOpenProfile.h"

namespace halvex {
namespace {

constexpr std::int64_t kSideProbeSize = 4194304;
constexpr std::int64_t kSideAnalyzeDuration = 5000000;

std::int64_t capped(std::optional<std::int64_t> value, std::int64_t cap) {
    if (!value || *value > cap) return cap;
    return *value;
}

}  // namespace

DemuxerOpenProfile DemuxerOpenProfile::subtitles(std::optional<std::int64_t> probesize,
                                                 std::optional<std::int64_t> maxAnalyzeDuration) {
    DemuxerOpenProfile profile;
    profile.probesize = capped(probesize, kSideProbeSize);
    profile.maxAnalyzeDuration = capped(maxAnalyzeDuration, kSideAnalyzeDuration);
    profile.skipStreamInfo = true;
    profile.readerLabel = "subs";
    return profile;
}

const DemuxerOpenProfile& DemuxerOpenProfile::restartReopen() {
    static const DemuxerOpenProfile profile = [] {
        DemuxerOpenProfile p;
        p.probesize = kSideProbeSize;
        p.maxAnalyzeDuration = kSideAnalyzeDuration;
        p.boundedInitialFetch = 8388608;
        return p;
    }();
    return profile;
}

DemuxerOpenProfile DemuxerOpenProfile::stillExtraction() {
    DemuxerOpenProfile profile;
    profile.probesize = 2097152;
    profile.maxAnalyzeDuration = 2000000;
    profile.avioPrefetch = false;
    profile.avioChunkSize = 1048576;
    profile.avioRequestTimeout = 8.0;
    profile.avioMaxRetries = 1;
    profile.readerLabel = "extract";
    profile.auditsRecordlessDolbyVision = false;
    return profile;
}

}  // namespace halvex
