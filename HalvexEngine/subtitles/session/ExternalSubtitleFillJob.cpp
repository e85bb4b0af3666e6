#include "HalvexEngine/subtitles/session/ExternalSubtitleFillJob.h"

#include <exception>
#include <mutex>

#include "HalvexEngine/diagnostics/EngineLog.h"
#include "HalvexEngine/subtitles/NativeSubtitleCueStore.h"
#include "HalvexEngine/subtitles/SubtitleDecoder.h"
#include "Platform/Concurrency/CancellationHandler.h"

namespace halvex {

namespace {

using StreamList = std::optional<std::vector<std::optional<std::int32_t>>>;

// One decode with a fresh cancel flag that the calling task's cancellation sets. Empty on failure.
platform::Task<std::optional<std::vector<SidecarDecodeResult>>> decodeOnce(const ExternalSubtitleFillJob& job,
                                                                           StreamList streams) {
    auto flag = std::make_shared<SubtitleDecoder::CancelFlag>();
    std::optional<std::vector<SidecarDecodeResult>> results;
    try {
        auto decode = SubtitleDecoder::decode(job.url, job.headers, false, std::move(streams), flag);
        auto guarded = platform::withTaskCancellationHandler(std::move(decode), [flag] { flag->cancel(); });
        results = co_await std::move(guarded);
    } catch (const std::exception&) {
        results.reset();
    }
    co_return results;
}

void fillStore(NativeSubtitleCueStore& store, const std::vector<SubtitleCue>& cues) {
    {
        std::lock_guard guard(store.lock);
        store.append(cues);
    }
    std::lock_guard guard(store.lock);
    store.finished = true;
}

}  // namespace

std::vector<ExternalSubtitleFillJob> ExternalSubtitleFillJob::externalSubtitleFillJobs(
    const std::vector<NativeSubtitleTrackEntry>& table, const std::map<long, ExternalSubtitleTrack>& registry,
    const std::vector<std::shared_ptr<NativeSubtitleCueStore>>& stores,
    const std::map<std::string, std::string>& defaultHeaders) {
    std::vector<ExternalSubtitleFillJob> jobs;
    for (std::size_t i = 0; i < table.size(); ++i) {
        const auto& row = table[i];
        if (row.needsOCR || !row.externalID || i >= stores.size()) continue;
        const auto found = registry.find(*row.externalID);
        if (found == registry.end()) continue;
        const ExternalSubtitleTrack& track = found->second;
        const auto& headers = track.httpHeaders ? *track.httpHeaders : defaultHeaders;
        auto job = std::find_if(jobs.begin(), jobs.end(), [&](const ExternalSubtitleFillJob& j) {
            return j.url == track.url && j.headers == headers;
        });
        if (job == jobs.end()) {
            jobs.push_back(ExternalSubtitleFillJob{track.url, headers, {}});
            job = std::prev(jobs.end());
        }
        job->targets.push_back(Target{track.sourceStreamIndex, stores[i]});
    }
    return jobs;
}

platform::Task<void> ExternalSubtitleFillJob::fillExternalNativeStores(ExternalSubtitleFillJob job) {
    std::vector<std::optional<std::int32_t>> streams;
    for (const auto& target : job.targets) streams.push_back(target.streamIndex);
    auto shared = co_await decodeOnce(job, streams);
    const std::string file = job.url.lastPathComponent();
    if (shared) {
        for (std::size_t i = 0; i < job.targets.size() && i < shared->size(); ++i) {
            fillStore(*job.targets[i].store, (*shared)[i].cues);
        }
        co_return;
    }
    if (job.targets.size() < 2) {
        EngineLog::emit("[HalvexEngine] external native store fill failed: " + file);
        co_return;
    }
    EngineLog::emit("[HalvexEngine] external native store fill: shared pass over " + file + " failed, retrying " +
                    std::to_string(job.targets.size()) + " targets individually");
    for (const auto& target : job.targets) {
        if (platform::isCancelled()) co_return;
        StreamList one;
        if (target.streamIndex) one = std::vector<std::optional<std::int32_t>>{target.streamIndex};
        auto results = co_await decodeOnce(job, std::move(one));
        if (results && !results->empty()) {
            fillStore(*target.store, results->front().cues);
            continue;
        }
        EngineLog::emit("[HalvexEngine] external native store fill failed: " + file +
                        " stream=" + (target.streamIndex ? std::to_string(*target.streamIndex) : std::string("auto")));
    }
}

}  // namespace halvex
