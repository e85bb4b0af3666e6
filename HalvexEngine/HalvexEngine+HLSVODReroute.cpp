// The load's question whether a finite HLS playlist of HEVC in MPEG-TS can be read through the
// seekable VOD ingest reader (the whole playlist as one MPEG-TS byte source) and remuxed like a file;
// when it can, the load restarts on that source and its result is the answer. Main executor.
#include <string>
#include <utility>

#include "HalvexEngine/HalvexEngine.h"
#include "HalvexEngine/ingest/HLSVODIngestReader.h"
#include "HalvexEngine/log/EngineLog.h"

namespace halvex {

platform::Task<HalvexEngine::HLSVODIngestReroute> HalvexEngine::probeHLSVODIngestReroute(
    platform::URL playlistURL, LoadOptions options, std::optional<double> startPosition,
    std::optional<std::int32_t> audioSourceStreamIndex, std::optional<int> discTitleID, std::uint64_t generation,
    std::string reason) {
    auto keep = shared_from_this();  // the engine outlives the playlist fetch and the nested load
    // 1. Only a finite playlist whose segments carry HEVC in MPEG-TS gets a reader.
    std::shared_ptr<HLSVODIngestReader> reader = co_await HLSVODIngestReader::resolveMedia(std::move(playlistURL),
                                                                                           options.httpHeaders);
    if (!reader) {
        auto answer = HLSVODIngestReroute::notTaken();
        co_return answer;
    }
    // 2. A newer load started while the playlist was fetched: the reader goes with this one.
    try {
        ensureLoadCurrent(generation);
    } catch (...) {
        reader->close();
        throw;
    }
    // 3.-6.
    EngineLog::emit("[HalvexEngine] HV#268: " + reason + "; routing through the seekable TS -> fMP4 ingest",
                    EngineLog::Category::engine);
    options.nativeRemoteHLS = false;
    startupContinuesAcrossReroute_ = true;
    MediaSource source = MediaSource::custom(std::move(reader), std::string("mpegts"));
    // 7.-8.
    std::optional<SourceProbe> probe = co_await load(std::move(source), startPosition, std::move(options),
                                                     audioSourceStreamIndex, discTitleID);
    HLSVODIngestReroute answer;
    answer.taken = true;
    answer.probe = std::move(probe);
    co_return answer;
}

}  // namespace halvex
