/*
 * Plans the decoding of external subtitle files and writes the results into cue stores. The
 * planner groups the table rows by file and request headers, so renditions of one file share a
 * job. The fill asks for the streams of all targets in one decode and pairs results with targets
 * by position; if that fails, several targets are retried one at a time. A store is written under
 * its own lock, and its finished flag is set last.
 */
#include "HalvexEngine/subtitles/session/ExternalSubtitleFillJob.h"

#include <algorithm>
#include <exception>
#include <mutex>

#include "HalvexEngine/io/CredentialHeaders.h"
#include "HalvexEngine/log/EngineLog.h"
#include "HalvexEngine/subtitles/NativeSubtitleCueStore.h"
#include "HalvexEngine/subtitles/SubtitleDecoder.h"
#include "Platform/Concurrency/CancellationHandler.h"

namespace halvex {

namespace {

using StreamList = std::optional<std::vector<std::optional<std::int32_t>>>;

// One decode with a fresh cancel flag that the calling task's cancellation sets. Empty on failure.
platform::Task<std::optional<std::vector<SidecarDecodeResult>>> decodeOnce(const ExternalSubtitleFillJob& job,
                                                                           StreamList streams) {
    // Each attempt gets its own flag, held jointly by the decoder and the cancellation handler.
    auto flag = std::make_shared<SubtitleDecoder::CancelFlag>();
    std::optional<std::vector<SidecarDecodeResult>> results;
    try {
        auto decode = SubtitleDecoder::decode(job.url, job.headers, false, std::move(streams), flag);
        auto guarded = platform::withTaskCancellationHandler(std::move(decode), [flag] { flag->cancel(); });
        results = co_await std::move(guarded);
    } catch (const std::exception&) {
        // An exception becomes an empty result, the same as a failure. Whether the task was
        // cancelled is asked separately.
        results.reset();
    }
    co_return results;
}

// The flag is set only after the cues are in, so a reader that sees a finished store under the
// lock also sees its cues. The lock is released in between, and a reader may take the cues before
// the flag is set.
void fillStore(NativeSubtitleCueStore& store, const std::vector<SubtitleCue>& cues) {
    {
        std::lock_guard guard(store.lock);
        store.append(cues);
    }
    std::lock_guard guard(store.lock);
    store.finished = true;
}

// A fill that failed for good delivers nothing more: the store is closed as it stands, so the
// loopback server's readers (which wait up to 30 s for a whole-program document and 3 s per
// segment while a store is unfinished) answer at once with what it holds. A cancelled fill closes
// nothing: the fill that replaces it fills the same stores.
void closeFailedStore(NativeSubtitleCueStore& store) {
    if (platform::isCancelled()) return;
    std::lock_guard guard(store.lock);
    store.finished = true;
}

}  // namespace

std::vector<ExternalSubtitleFillJob> ExternalSubtitleFillJob::externalSubtitleFillJobs(
    const std::vector<NativeSubtitleTrackEntry>& table, const std::map<long, ExternalSubtitleTrack>& registry,
    const std::vector<std::shared_ptr<NativeSubtitleCueStore>>& stores,
    const std::map<std::string, std::string>& defaultHeaders, const std::optional<platform::URL>& loadURL) {
    std::vector<ExternalSubtitleFillJob> jobs;
    for (std::size_t i = 0; i < table.size(); ++i) {
        const auto& row = table[i];
        // The row index is also the store index, so skipped rows still use up their position.
        if (row.needsOCR || !row.externalID || i >= stores.size()) continue;
        const auto found = registry.find(*row.externalID);
        if (found == registry.end()) continue;
        const ExternalSubtitleTrack& track = found->second;
        std::map<std::string, std::string> headers;
        // A track's own header map wins even when it is empty; only a track without one falls back
        // to the load's headers.
        if (track.httpHeaders) {
            headers = *track.httpHeaders;
        } else if (loadURL) {
            headers = loadHeadersForTarget(defaultHeaders, *loadURL, track.url);
        }
        auto job = std::find_if(jobs.begin(), jobs.end(), [&](const ExternalSubtitleFillJob& j) {
            // Both must match: one URL requested with two different header sets gives two jobs.
            return j.url == track.url && j.headers == headers;
        });
        if (job == jobs.end()) {
            jobs.push_back(ExternalSubtitleFillJob{track.url, headers, {}});
            // push_back may have moved the jobs, so the iterator is taken again.
            job = std::prev(jobs.end());
        }
        job->targets.push_back(Target{track.sourceStreamIndex, stores[i]});
    }
    return jobs;
}

platform::Task<void> ExternalSubtitleFillJob::fillExternalNativeStores(ExternalSubtitleFillJob job) {
    std::vector<std::optional<std::int32_t>> streams;
    // One entry per target, including those without a stream, so that result i belongs to target
    // i.
    for (const auto& target : job.targets) streams.push_back(target.streamIndex);
    auto shared = co_await decodeOnce(job, streams);
    const std::string file = job.url.lastPathComponent();
    if (shared) {
        for (std::size_t i = 0; i < job.targets.size(); ++i) {
            // With three targets and two results, the third store is closed without cues.
            if (i < shared->size()) {
                fillStore(*job.targets[i].store, (*shared)[i].cues);
            } else {
                closeFailedStore(*job.targets[i].store);
            }
        }
        co_return;
    }
    // With a single target a retry would only repeat the decode that just failed.
    if (job.targets.size() < 2) {
        EngineLog::emit("[HalvexEngine] external native store fill failed: " + file);
        for (const auto& target : job.targets) closeFailedStore(*target.store);
        co_return;
    }
    EngineLog::emit("[HalvexEngine] external native store fill: shared pass over " + file + " failed, retrying " +
                    std::to_string(job.targets.size()) + " targets individually");
    for (const auto& target : job.targets) {
        // Checked before each retry, so a cancelled task starts no further decode.
        if (platform::isCancelled()) co_return;
        StreamList one;
        // A target without a stream passes no list at all, which leaves the choice to the decoder.
        if (target.streamIndex) one = std::vector<std::optional<std::int32_t>>{target.streamIndex};
        auto results = co_await decodeOnce(job, std::move(one));
        // One stream was asked for, so its cues are in the first result; an empty result list
        // counts as a failure.
        if (results && !results->empty()) {
            fillStore(*target.store, results->front().cues);
            continue;
        }
        EngineLog::emit("[HalvexEngine] external native store fill failed: " + file +
                        " stream=" + (target.streamIndex ? std::to_string(*target.streamIndex) : std::string("auto")));
        closeFailedStore(*target.store);
    }
}

}  // namespace halvex
