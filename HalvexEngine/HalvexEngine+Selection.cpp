// Disc title, chapter and audio-track selection: each checks its argument against the published
// lists, refuses what cannot work with one log line, and schedules the rebuild or seek.
#include <cstdio>
#include <string>
#include <vector>

#include "HalvexEngine/HalvexEngine.h"
#include "HalvexEngine/log/EngineLog.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Foundation/FixedDigits.h"

namespace halvex {

namespace {

// Joins the ids of a list for the refusal log lines. The element type needs only an id that
// std::to_string accepts, so audio tracks, titles and chapters share it. Ids 1 and 2 give "[1,
// 2]", and an empty list gives "[]".
template <class List>
std::string idList(const List& items) {
    std::string text = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) text += ", ";
        text += std::to_string(items[i].id);
    }
    return text + "]";
}

std::string selectionTwoDecimals(double value) { return platform::fixedDigits(value, 2); }

}  // namespace

// The index is matched against TrackInfo::id, not against a position in the list. On return the
// switch is merely scheduled; the rebuild runs later as a task on the main executor.
void HalvexEngine::selectAudioTrack(int index) {
    if (source_.isCustomSource && !source_.customSourceIsSeekable) {
        EngineLog::emit(
            "[HalvexEngine] selectAudioTrack(" + std::to_string(index) +
            ") ignored: forward-only custom source cannot rebuild its pipeline (live ingest / demuxed-audio "
            "sessions switch tracks only via a fresh load)");
        return;
    }
    if (!source_.loadedURL) return;
    const auto& tracks = audioTracks.get();
    const bool listed = std::any_of(tracks.begin(), tracks.end(), [&](const TrackInfo& t) { return t.id == index; });
    if (!listed) {
        EngineLog::emit("[HalvexEngine] selectAudioTrack: index=" + std::to_string(index) + " not in audioTracks (" +
                        idList(tracks) + "), ignored");
        return;
    }
    // Picking the track that is already active would tear the session down for nothing, so it
    // returns without a log line.
    if (activeAudioTrackIndex.get() == index) return;
    EngineLog::emit("[HalvexEngine] selectAudioTrack: scheduling switch to stream " + std::to_string(index));
    const platform::URL url = *source_.loadedURL;
    // The generation is taken now and handed to reload, which drops the request if another load
    // has replaced it by the time the task runs.
    const std::uint64_t generation = loadGeneration_;
    std::weak_ptr<HalvexEngine> weak = weak_from_this();
    platform::spawn(platform::mainExecutor(), [weak, url, generation, index]() -> platform::Task<void> {
        auto engine = weak.lock();
        if (!engine) co_return;
        (void)co_await engine->reload(url, static_cast<std::int32_t>(index), generation, std::nullopt, std::nullopt);
    });
}

// A custom source is rebuilt in place through reload, while a URL source goes through a fresh load
// that names the title. Both begin the new title at 0 seconds.
void HalvexEngine::selectTitle(int id) {
    if (source_.isCustomSource && !source_.customSourceIsSeekable) {
        EngineLog::emit("[HalvexEngine] selectTitle(" + std::to_string(id) +
                        ") ignored: forward-only custom source cannot rebuild its pipeline");
        return;
    }
    if (!source_.loadedURL) return;
    if (!selectedTitle(id)) {
        EngineLog::emit("[HalvexEngine] selectTitle: id=" + std::to_string(id) + " not in discTitles (" +
                        idList(discTitles.get()) + "), ignored");
        return;
    }
    if (source_.activeDiscTitleID && *source_.activeDiscTitleID == id) return;
    EngineLog::emit("[HalvexEngine] selectTitle: scheduling switch to title " + std::to_string(id));
    // URL, generation, options and source kind are copied at the time of the request, so the task
    // works with these values even if the engine's fields change before it starts.
    const platform::URL url = *source_.loadedURL;
    const std::uint64_t generation = loadGeneration_;
    const LoadOptions options = loadedOptions_;
    const bool custom = source_.isCustomSource;
    std::weak_ptr<HalvexEngine> weak = weak_from_this();
    platform::spawn(platform::mainExecutor(), [weak, url, generation, options, custom, id]() -> platform::Task<void> {
        auto engine = weak.lock();
        if (!engine) co_return;
        // The explicit 0.0 matters: without a resume position reload would carry the old title's
        // playback time into the new title.
        if (custom) {
            (void)co_await engine->reload(url, std::nullopt, generation, id, 0.0);
            co_return;
        }
        // The load call below is not given the generation, so a stale request has to be dropped
        // here. The custom branch leaves the same test to reload.
        if (engine->loadGeneration_ != generation) {
            EngineLog::emit("[HalvexEngine] selectTitle reload superseded before start; ignored");
            co_return;
        }
        std::exception_ptr failure;
        try {
            (void)co_await engine->load(MediaSource::url(url), 0.0, options, std::nullopt, id);
        } catch (...) {
            failure = std::current_exception();
        }
        // A cancelled load ends without a log line; other failures are logged below and do not
        // leave the task.
        if (!failure || platform::isCancellation(failure)) co_return;
        std::string description = "unknown error";
        // Rethrown just to reach the message. An exception not derived from std::exception keeps
        // the text "unknown error".
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& error) {
            description = error.what();
        } catch (...) {
        }
        EngineLog::emit("[HalvexEngine] selectTitle reload failed: " + description);
    });
}

// Disc chapters take precedence: the file's own chapters are searched only while the disc list is
// empty. The two kinds need different seek targets, because a disc chapter's start is relative to
// its title.
void HalvexEngine::selectChapter(int id) {
    const auto& chapters = discChapters.get();
    if (chapters.empty()) {
        // A file's own chapters (published as mediaChapters, the only chapters a player of a film
        // offers) stand on the source's axis already: the seek goes to their start as it is.
        const auto& own = mediaChapters.get();
        const auto chapter = std::find_if(own.begin(), own.end(), [&](const ChapterInfo& c) { return c.id == id; });
        // An id missing here too falls through to the search of the empty disc list, which logs
        // the refusal with "[]".
        if (chapter != own.end()) {
            // The start is copied out as a plain number because the task runs later, when the
            // published list this iterator points into may have been replaced.
            const double target = chapter->startSeconds;
            EngineLog::emit("[HalvexEngine] selectChapter: seeking to the file's chapter " + std::to_string(id) +
                            " @ source " + selectionTwoDecimals(target) + "s");
            std::weak_ptr<HalvexEngine> weak = weak_from_this();
            platform::spawn(platform::mainExecutor(), [weak, target]() -> platform::Task<void> {
                auto engine = weak.lock();
                if (!engine) co_return;
                co_await engine->seek(target, SeekOrigin::host);
            });
            return;
        }
    }
    const auto chapter = std::find_if(chapters.begin(), chapters.end(),
                                      [&](const ChapterInfo& c) { return c.id == id; });
    if (chapter == chapters.end()) {
        EngineLog::emit("[HalvexEngine] selectChapter: id=" + std::to_string(id) + " not in discChapters (" +
                        idList(chapters) + "), ignored");
        return;
    }
    const PlaybackBackend backend = playbackBackend.get();
    // The base moves a title-relative start onto the axis that seek is given. The software backend
    // adds the source's start time, any other backend the playlist shift. A chapter at 600.00 s
    // with a base of 1.40 s seeks to 601.40 s.
    const double base = backend == PlaybackBackend::software ? source_.sourceStartSeconds : playlistShiftSeconds.get();
    const double target = chapter->startSeconds + base;
    EngineLog::emit("[HalvexEngine] selectChapter: seeking to chapter " + std::to_string(id) + " @ title-relative " +
                    selectionTwoDecimals(chapter->startSeconds) + "s -> source " + selectionTwoDecimals(target) +
                    "s (base " + selectionTwoDecimals(base) + "s, backend " + std::string(rawValue(backend)) + ")");
    std::weak_ptr<HalvexEngine> weak = weak_from_this();
    platform::spawn(platform::mainExecutor(), [weak, target]() -> platform::Task<void> {
        auto engine = weak.lock();
        if (!engine) co_return;
        co_await engine->seek(target, SeekOrigin::host);
    });
}

// Returns a copy of the first title with this id, or nullopt if none matches; selectTitle uses it
// as its membership test.
std::optional<TitleInfo> HalvexEngine::selectedTitle(int id) const {
    for (const auto& title : discTitles.get()) {
        if (title.id == id) return title;
    }
    return std::nullopt;
}

}  // namespace halvex
