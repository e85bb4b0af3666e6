// The system player's legible media-selection group as the engine drives it: the native rendition
// selection with its pre-fill wait, the deselect pin that keeps the system's automatic captions
// off while the host wants none, the remote-HLS legible options surfaced as subtitle tracks (and
// the system's own choice mirrored), the selections by ordinal and by injected rendition name, and
// the subtitles-off clear. Every task runs on the main executor; a failed group load ends a task
// without a word.
#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>

#include "HalvexEngine/HalvexEngine.h"
#include "HalvexEngine/facade/NativeHostReadyWait.h"
#include "HalvexEngine/log/EngineLogEmitter.h"
#include "HalvexEngine/native/NativeAVPlayerHost.h"
#include "HalvexEngine/native/RemoteHLSMediaSelection.h"
#include "HalvexEngine/remux/session/HLSVideoEngine.h"
#include "HalvexEngine/subtitles/NativeSubtitleCueStore.h"
#include "HalvexEngine/subtitles/session/SubtitleSession.h"
#include "Platform/AVFoundation/AVFoundationTypes.h"
#include "Platform/AVFoundation/AVNotifications.h"
#include "Platform/AVFoundation/AVPlayer.h"
#include "Platform/AVFoundation/AVPlayerItem.h"
#include "Platform/Concurrency/CancellableContinuation.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/Sleep.h"
#include "Platform/Foundation/FixedDigits.h"
#include "Platform/System/NotificationCenter.h"

namespace halvex {

namespace {

constexpr EngineLogEmitter legibleLog{EngineLog::Category::engine};

std::string legibleFlag(bool value) { return value ? "true" : "false"; }

std::string legibleOneDecimal(double value) { return platform::fixedDigits(value, 1); }

// The item's legible group; throws what the asset's load throws.
platform::Task<std::optional<platform::AVMediaSelectionGroup>> loadLegibleGroup(
    std::shared_ptr<platform::AVPlayerItem> item) {
    auto asset = item->asset();
    if (!asset) co_return std::nullopt;
    auto loading = asset->loadMediaSelectionGroupForMediaCharacteristic(
        std::string(platform::AVMediaCharacteristicLegible));
    auto group = co_await loading;
    co_return group;
}

// The group, or none when it is missing, empty or its load failed.
platform::Task<std::optional<platform::AVMediaSelectionGroup>> loadLegibleGroupQuietly(
    std::shared_ptr<platform::AVPlayerItem> item) {
    std::optional<platform::AVMediaSelectionGroup> group;
    try {
        group = co_await loadLegibleGroup(std::move(item));
    } catch (const platform::CancellationError&) {
        // Cancellation must be caught ahead of the catch-all and passed on, or a cancelled task
        // would look like an item without a group and its caller would carry on.
        throw;
    } catch (...) {
        co_return std::nullopt;
    }
    // A group that loaded but has no options is returned as it is, so a caller that needs an
    // option has to test options for emptiness itself.
    co_return group;
}

}  // namespace

// ---- native selection ----------------------------------------------------------------------------

platform::Task<void> HalvexEngine::applyNativeLegibleSelection(std::shared_ptr<platform::AVPlayerItem> item,
                                                               std::optional<long> ordinal,
                                                               std::vector<NativeSubtitleTrack> tracks) {
    auto self = shared_from_this();  // the selection holds the engine until it ends
    co_await platform::resumeOn(platform::mainExecutor());
    // Captures by reference, which holds across the waits because item and this lambda live in the
    // same coroutine frame. It reads the player afresh on each call, since the item may be
    // replaced during a wait.
    auto isCurrent = [&] {
        const auto& player = currentAVPlayer.get();
        return player && player->currentItem.value() == item;
    };
    // 1.–2.
    if (const auto& player = currentAVPlayer.get()) player->setAppliesMediaSelectionCriteriaAutomatically(false);
    auto loaded = co_await loadLegibleGroupQuietly(item);
    // The load may resume on another executor. Player, item and subtitle state are touched on the
    // main one, so the hop back comes first; each sleep below is followed by the same hop.
    co_await platform::resumeOn(platform::mainExecutor());
    if (!loaded || loaded->options.empty()) co_return;
    const platform::AVMediaSelectionGroup group = *loaded;
    // 3.
    if (!ordinal) {
        // No ordinal is a request for no subtitles: the item is deselected once, with no wait and
        // no retries.
        item->selectMediaOption(std::nullopt, group);
        co_return;
    }
    // 4. The option: by language rank when the track has a language, else by position.
    std::optional<platform::AVMediaSelectionOption> option;
    // The ordinal may lie outside the tracks, so this flag guards each read of tracks, including
    // the one for the log line below.
    const bool indexes = *ordinal >= 0 && *ordinal < static_cast<long>(tracks.size());
    if (indexes && tracks[static_cast<std::size_t>(*ordinal)].language) {
        const std::string language = *tracks[static_cast<std::size_t>(*ordinal)].language;
        // The rank says how many options of the same language to pass over, so that two tracks in
        // one language reach two different options. For "en" and rank 1, the options en, fr, en-US
        // give the third.
        const long rank = NativeSubtitleTrack::sameLanguageRank(*ordinal, tracks);
        long seen = 0;
        for (const auto& candidate : group.options) {
            // An option without a language tag is not counted, so it does not shift the rank of
            // those after it.
            if (!candidate.extendedLanguageTag) continue;
            const std::string& tag = *candidate.extendedLanguageTag;
            // Region and script are cut off because the language table has few regional codes:
            // "en-US" becomes "en", which does match. A tag without a hyphen is kept whole, as
            // find then returns npos.
            const std::string primary = tag.substr(0, tag.find('-'));
            if (!languageCodesMatch(std::optional<std::string>(primary), language)) continue;
            if (seen++ == rank) {
                option = candidate;
                break;
            }
        }
    } else if (*ordinal >= 0 && *ordinal < static_cast<long>(group.options.size())) {
        // Position counts only when the track has no language or the ordinal lies beyond the
        // tracks. A track whose language finds no option is not matched by position, which could
        // pick another language.
        option = group.options[static_cast<std::size_t>(*ordinal)];
    }
    if (!option) {
        std::string language = "?";
        if (indexes) language = tracks[static_cast<std::size_t>(*ordinal)].language.value_or("nil");
        legibleLog("[HalvexEngine] native subtitle select: no matching option for ordinal=" + std::to_string(*ordinal) +
                   " lang=" + language + " groupOpts=" + std::to_string(group.options.size()));
        co_return;
    }
    // 5. Pre-fill: the rendition's store should hold cues ahead of the playhead before the player
    // is handed the rendition (it caches what it is first given).
    const auto& params = subtitleSession_->nativeSubtitleReaderParams;
    // Only the upper bound is tested, because a negative ordinal has found no option and has
    // already returned above. Without reader parameters or a store for this ordinal the wait is
    // skipped and the option is selected at once.
    if (params && *ordinal < static_cast<long>(params->stores.size()) && params->stores[*ordinal]) {
        // The store pointer is copied out, so the loop does not go back to the reader parameters
        // after a sleep, when they may have changed.
        auto store = params->stores[static_cast<std::size_t>(*ordinal)];
        auto readMax = [&store](long* count) {
            // Count and read maximum are taken under one lock, so they describe the same moment.
            // The guard ends with the call, and so no lock is held across a sleep.
            std::lock_guard guard(store->lock);
            if (count) *count = static_cast<long>(store->cueCount());
            return store->servedReadMaxSeconds();
        };
        // The read maximum is on the served (playlist) axis: the playhead is taken there too, from
        // the source's axis through the store's shift (the published axis may lie elsewhere, as a
        // live item's does).
        const double playhead = [&] {
            std::lock_guard guard(store->lock);
            // With a source time of 100 s and a shift of 10 s the playhead is 90 s on the served
            // axis, which puts the target at 330 s.
            return sourceTime() - store->shiftSeconds;
        }();
        // The target is fixed here and does not move with playback during the wait.
        const double target = playhead + 240;
        const auto started = timeSource_.uptime();
        // The deadline bounds the whole wait; at one poll per 150 ms it allows roughly a hundred
        // polls.
        const auto deadline = started + std::chrono::seconds(15);
        double previous = readMax(nullptr);
        int stalls = 0;
        bool first = true;
        std::string reason;
        while (true) {
            const double now = readMax(nullptr);
            if (now >= target) {
                reason = "target";
                break;
            }
            if (timeSource_.uptime() >= deadline) {
                reason = now < target ? "deadline" : "target";
                break;
            }
            // The first pass follows the initial read with no sleep between them, so an unchanged
            // maximum there says nothing about a stall.
            if (!first) {
                if (now > previous) {
                    // Any progress clears the count, so only polls without movement in a row can
                    // end the wait.
                    stalls = 0;
                } else if (previous > 0) {
                    // Five unmoved polls are counted and the sixth ends the wait, about 900 ms
                    // after the last advance. While the maximum is still 0 nothing is counted, so
                    // a reader that has yet to deliver gets the time up to the deadline.
                    if (stalls == 5) {
                        reason = "stall";
                        break;
                    }
                    ++stalls;
                }
            }
            first = false;
            previous = now;
            try {
                // A cancelled sleep does not end the wait; the target, a stall or the deadline
                // does.
                co_await platform::sleepFor(timeSource_, std::chrono::milliseconds(150));
            } catch (const platform::CancellationError&) {
            }
            co_await platform::resumeOn(platform::mainExecutor());
        }
        long cues = 0;
        // Read again after the loop, so that the logged maximum and the cue count tested below
        // belong together.
        const double reached = readMax(&cues);
        const auto waited =
            std::chrono::duration_cast<std::chrono::milliseconds>(timeSource_.uptime() - started).count();
        legibleLog("[HalvexEngine] native subtitle pre-fill done: readMax=" + legibleOneDecimal(reached) +
                   " target=" + legibleOneDecimal(target) + " cues=" + std::to_string(cues) + " exit=" + reason +
                   " waited=" + std::to_string(waited) +
                   "ms readersRunning=" + legibleFlag(subtitleSession_->hasNativeSubtitleReadersTask()));
        // The cue count decides, not the reason for leaving the loop: a wait that ended by stall
        // or deadline still goes on to select when the store holds at least one cue.
        if (cues == 0) {
            legibleLog("[HalvexEngine] native subtitle select refused: rendition ordinal=" + std::to_string(*ordinal) +
                       " is empty at the playhead, and AVKit caches what it is handed. Leaving it deselected; the "
                       "readers' re-anchor retries once it has cues");
            co_return;
        }
    }
    // 6.
    {
        const auto& player = currentAVPlayer.get();
        char hash[16];
        // The low 16 bits of the item's address, as four hex digits, serve as a short tag in the
        // log: an address ending in 1A2B prints 1A2B. It is not unique.
        std::snprintf(hash, sizeof hash, "%04lX",
                      static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(item.get()) & 0xFFFF));
        legibleLog("[HalvexEngine] native subtitle select: item=" + std::string(hash) + " opt=" + option->displayName +
                   " groupOpts=" + std::to_string(group.options.size()) + " criteriaAuto=" +
                   legibleFlag(player ? player->appliesMediaSelectionCriteriaAutomatically() : true) +
                   " itemIsCurrent=" + legibleFlag(isCurrent()));
    }
    // 7. Deselect first, so that the last selection wins on the item.
    item->selectMediaOption(std::nullopt, group);
    try {
        co_await platform::sleepFor(timeSource_, std::chrono::milliseconds(100));
    } catch (const platform::CancellationError&) {
    }
    co_await platform::resumeOn(platform::mainExecutor());
    item->selectMediaOption(option, group);
    // 8.
    auto selectedName = [&]() -> std::optional<std::string> {
        // Asks the item what is selected now instead of trusting the request just made, which is
        // how a selection that did not take is noticed.
        const auto selected = item->currentMediaSelection().selectedMediaOptionInMediaSelectionGroup(group);
        if (!selected) return std::nullopt;
        return selected->displayName;
    };
    legibleLog("[HalvexEngine] native subtitle select done: selected=" + selectedName().value_or("nil") +
               " itemIsCurrent=" + legibleFlag(isCurrent()));
    // Finished when the item reports a selection. A replaced item ends the task too, since
    // selecting on it would no longer affect what plays.
    if (selectedName() || !isCurrent()) co_return;
    // 9.
    for (int n = 1; n <= 4; ++n) {
        try {
            co_await platform::sleepFor(timeSource_, std::chrono::milliseconds(700));
        } catch (const platform::CancellationError&) {
        }
        co_await platform::resumeOn(platform::mainExecutor());
        item->selectMediaOption(option, group);
        legibleLog("[HalvexEngine] native subtitle select retry #" + std::to_string(n) +
                   ": selected=" + selectedName().value_or("nil"));
        if (selectedName() || !isCurrent()) co_return;
    }
}

// ---- the deselect pin ----------------------------------------------------------------------------

platform::Task<void> HalvexEngine::runNativeLegibleDeselectPin(std::shared_ptr<platform::AVPlayerItem> item) {
    // The task holds the engine weakly: the reference is taken now, not when the task first runs.
    return [](std::weak_ptr<HalvexEngine> weak, std::shared_ptr<platform::AVPlayerItem> item) -> platform::Task<void> {
        // The weak reference and the item are parameters of this lambda, not captures: parameters
        // are copied into the coroutine frame, while captures would die with the temporary lambda
        // at the first suspension.
        auto loaded = co_await loadLegibleGroupQuietly(item);
        co_await platform::resumeOn(platform::mainExecutor());
        if (!loaded || loaded->options.empty()) co_return;
        const platform::AVMediaSelectionGroup group = *loaded;
        // Tests and holds in one step: the result is a strong reference while the pin still
        // applies, and null once the engine is gone, a native subtitle ordinal is set for
        // reapplying, or the item is no longer current.
        auto stillWanted = [&weak, &item]() -> std::shared_ptr<HalvexEngine> {
            auto engine = weak.lock();
            if (!engine || engine->subtitleSession_->nativeSubtitleReapplyOrdinal()) return nullptr;
            const auto& player = engine->currentAVPlayer.get();
            if (!player || player->currentItem.value() != item) return nullptr;
            return engine;
        };
        // Twenty-five passes 40 ms apart cover about one second, in which a selection made by the
        // system is undone by polling. The observer takes over after that.
        for (int attempt = 0; attempt < 25; ++attempt) {
            if (platform::isCancelled()) co_return;
            auto engine = stillWanted();
            if (!engine) break;
            // The first pass deselects without asking. Later ones act only if something is
            // selected again, which avoids needless changes and log lines.
            if (attempt == 0 || item->currentMediaSelection().selectedMediaOptionInMediaSelectionGroup(group)) {
                item->selectMediaOption(std::nullopt, group);
                legibleLog("[HalvexEngine] Tarnwick#38 native legible force-deselected (attempt " +
                           std::to_string(attempt) + ")");
            }
            platform::Clock& clock = engine->timeSource_;
            // The strong reference is dropped before the sleep, so this loop does not keep the
            // engine alive between passes.
            engine.reset();
            try {
                // Cancellation is swallowed here and noticed by the isCancelled test at the top of
                // the next pass, or by the one after the loop.
                co_await platform::sleepFor(clock, std::chrono::milliseconds(40));
            } catch (const platform::CancellationError&) {
            }
            co_await platform::resumeOn(platform::mainExecutor());
        }
        // A cancelled run must not register the observer, or it would bring back a pin that its
        // owner has given up. The conditions are then tested once more, since the loop also ends
        // when they no longer hold.
        if (platform::isCancelled()) co_return;
        if (auto engine = stillWanted()) engine->installNativeLegibleDeselectPin(item, group);
    }(weak_from_this(), std::move(item));
}

void HalvexEngine::installNativeLegibleDeselectPin(std::shared_ptr<platform::AVPlayerItem> item,
                                                   platform::AVMediaSelectionGroup group) {
    // The item and group are kept for the change handler, which does nothing unless both are set.
    subtitles_.nativeLegibleDeselectPinItem = item;
    subtitles_.nativeLegibleDeselectPinGroup = std::move(group);
    std::weak_ptr<HalvexEngine> weak = weak_from_this();
    // The raw address is only compared with the notification's object and never dereferenced.
    const void* object = item.get();
    subtitles_.nativeLegibleDeselectPinObserver = platform::NotificationCenter::defaultCenter().addObserver(
        std::string(platform::AVPlayerItemMediaSelectionDidChangeNotification), &platform::mainExecutor(),
        [weak, object](const platform::Notification& notification) {
            // The observer is registered by notification name alone, so changes on other items
            // arrive here as well and are dropped.
            if (platform::mediaNotificationObject(notification) != object) return;
            if (auto engine = weak.lock()) engine->nativeLegibleSelectionDidChange();
        });
}

void HalvexEngine::nativeLegibleSelectionDidChange() {
    // 1.
    if (!subtitles_.nativeLegibleDeselectPinItem || !subtitles_.nativeLegibleDeselectPinGroup) return;
    const auto& player = currentAVPlayer.get();
    // A change on an item that is no longer playing is ignored, but the pin is left as it is.
    if (!player || player->currentItem.value() != subtitles_.nativeLegibleDeselectPinItem) return;
    // 2.
    if (subtitleSession_->nativeSubtitleReapplyOrdinal()) {
        cancelNativeLegibleDeselectPin();
        return;
    }
    // 3.
    const auto item = subtitles_.nativeLegibleDeselectPinItem;
    const auto group = *subtitles_.nativeLegibleDeselectPinGroup;
    const auto option = item->currentMediaSelection().selectedMediaOptionInMediaSelectionGroup(group);
    // Nothing selected is the state the pin wants. This also ends the round when the notification
    // comes from the handler's own deselect.
    if (!option) return;
    // 4.–5.
    // The burst's window is a duration: seconds of the time source's continuous timeline.
    const double now = std::chrono::duration<double>(timeSource_.continuous()).count();
    // A refusal ends the contest: the pin is dropped and the system's option stays selected, so
    // the two sides cannot undo each other without end.
    if (!subtitles_.nativeLegibleDeselectPinBurst.reassert(now)) {
        legibleLog("[HalvexEngine] Tarnwick#65: the system keeps re-selecting legible option \"" + option->displayName +
                   "\"; standing down, the caption box stays");
        cancelNativeLegibleDeselectPin();
        return;
    }
    // 6.
    item->selectMediaOption(std::nullopt, group);
    legibleLog("[HalvexEngine] Tarnwick#65: legible option \"" + option->displayName +
               "\" was selected from outside the engine (iOS automatic captions); deselected again, publishing the "
               "request (lang=" +
               option->extendedLanguageTag.value_or("none") + ")");
    // Sent after the deselect. In the other order, a subscriber that answers at once by choosing a
    // track would have its choice cleared by the deselect. The language tag may be empty.
    systemCaptionRequest.send(SystemCaptionRequest{option->extendedLanguageTag});
}

void HalvexEngine::cancelNativeLegibleDeselectPin() { subtitles_.resetNativeLegibleDeselectPin(); }

void HalvexEngine::armNativeLegibleDeselectPinIfUnselected() {
    // The old pin goes first, so re-arming does not leave two at work. It goes even when one of
    // the tests below then returns without arming a new one.
    cancelNativeLegibleDeselectPin();
    if (subtitleSession_->nativeSubtitleReapplyOrdinal()) return;
    const auto& player = currentAVPlayer.get();
    if (!player) return;
    auto item = player->currentItem.value();
    if (!item) return;
    // Automatic selection is switched off before the task is spawned, so it is already off while
    // the group is still loading.
    player->setAppliesMediaSelectionCriteriaAutomatically(false);
    std::weak_ptr<HalvexEngine> weak = weak_from_this();
    subtitles_.nativeLegibleDeselectPinTask = platform::spawn(platform::mainExecutor(),
                                                              [weak, item]() -> platform::Task<void> {
                                                                  auto engine = weak.lock();
                                                                  if (!engine) co_return;
                                                                  auto pin = engine->runNativeLegibleDeselectPin(item);
                                                                  // The reference is needed only to create the inner
                                                                  // task, which carries a weak one of its own. Keeping
                                                                  // it across the await would hold the engine for the
                                                                  // whole run.
                                                                  engine.reset();
                                                                  co_await pin;
                                                              });
}

// ---- remote HLS ----------------------------------------------------------------------------------

platform::Task<void> HalvexEngine::surfaceRemoteHLSLegibleGroup(std::shared_ptr<platform::AVPlayerItem> item,
                                                                std::shared_ptr<NativeAVPlayerHost> host) {
    co_await discoverRemoteHLSLegibleOptions(std::move(item), std::move(host));
}

platform::Task<void> HalvexEngine::discoverRemoteHLSLegibleOptions(std::shared_ptr<platform::AVPlayerItem> item,
                                                                   std::shared_ptr<NativeAVPlayerHost> host) {
    // As with the deselect pin, the function is not itself a coroutine: it takes the weak
    // reference at the call and hands everything over as parameters, so the running task does not
    // depend on this.
    return [](std::weak_ptr<HalvexEngine> weak, std::shared_ptr<platform::AVPlayerItem> item,
              std::shared_ptr<NativeAVPlayerHost> host) -> platform::Task<void> {
        // 1.–2. Two attempts at most, the second once the host is ready.
        auto group = co_await loadLegibleGroupQuietly(item);
        co_await platform::resumeOn(platform::mainExecutor());
        if (!group || group->options.empty()) {
            co_await awaitNativeHostReady(host);
            co_await platform::resumeOn(platform::mainExecutor());
            // The wait for the host can be long, so cancellation is tested before the group is
            // loaded a second time.
            if (platform::isCancelled()) co_return;
            group = co_await loadLegibleGroupQuietly(item);
            co_await platform::resumeOn(platform::mainExecutor());
            if (!group || group->options.empty()) co_return;
        }
        // 3.
        auto engine = weak.lock();
        // The engine is locked only now, so the loads and the wait above did not keep it alive.
        if (!engine || platform::isCancelled()) co_return;
        auto isCurrent = [&engine, &item] {
            const auto& player = engine->currentAVPlayer.get();
            return player && player->currentItem.value() == item;
        };
        if (!isCurrent()) co_return;
        // 4.
        std::vector<RemoteHLSMediaSelection::LegibleOption> options;
        // Each option is described, in the group's order and with none left out: ordinals are
        // positions in that order, and selectRemoteHLSLegibleOption uses them to index the group
        // again.
        for (const auto& option : group->options) {
            RemoteHLSMediaSelection::LegibleOption described;
            described.displayName = option.displayName;
            described.extendedLanguageTag = option.extendedLanguageTag;
            // The group may have no default option, in which case no option is marked as default.
            described.isDefault = group->defaultOption && *group->defaultOption == option;
            described.isForced = option.hasMediaCharacteristic(
                platform::AVMediaCharacteristicContainsOnlyForcedSubtitles);
            // Both characteristics are required. An option that transcribes dialogue but does not
            // describe music and sound is not marked as SDH.
            described.isSDH =
                option.hasMediaCharacteristic(platform::AVMediaCharacteristicTranscribesSpokenDialogForAccessibility) &&
                option.hasMediaCharacteristic(platform::AVMediaCharacteristicDescribesMusicAndSoundForAccessibility);
            described.playlistName = co_await RemoteHLSMediaSelection::renditionName(option);
            co_await platform::resumeOn(platform::mainExecutor());
            options.push_back(std::move(described));
        }
        // 5.–6.
        std::set<std::string> injected;
        // Only the names are collected, since a rendition in the group can be recognised by its
        // name but does not carry the engine's id.
        for (const auto& [id, name] : engine->subtitleSession_->injectedSubtitleRenditionNames) injected.insert(name);
        // The current list goes in and the result replaces it whole, so a track that should stay
        // must come back from this call.
        engine->subtitleSession_->subtitleTracks =
            RemoteHLSMediaSelection::subtitleTracks(engine->subtitleSession_->subtitleTracks.get(), options, injected);
        std::string line = "[HalvexEngine] HV#154: remote-HLS legible group surfaced " +
                           std::to_string(group->options.size()) + " subtitle rendition(s)";
        if (!injected.empty()) line += ", " + std::to_string(injected.size()) + " of them engine-injected (#316)";
        legibleLog(line);
        // 7. The system's own choice, once the item is ready.
        engine.reset();
        co_await awaitNativeHostReady(host);
        co_await platform::resumeOn(platform::mainExecutor());
        if (platform::isCancelled()) co_return;
        engine = weak.lock();
        // The lambda holds the engine variable by reference, so it sees the pointer just locked
        // again. The null test must stay in front, because the lambda dereferences it.
        if (!engine || !isCurrent()) co_return;
        // 8.–9.
        if (engine->subtitleSession_->hostExplicitSubtitleAction()) co_return;
        const auto selected = item->currentMediaSelection().selectedMediaOptionInMediaSelectionGroup(*group);
        if (!selected) co_return;
        long ordinal = -1;
        for (std::size_t i = 0; i < group->options.size(); ++i) {
            // The item reports an option, not its position, so the ordinal is found by comparing
            // it with the group's options.
            if (group->options[i] == *selected) {
                ordinal = static_cast<long>(i);
                break;
            }
        }
        if (ordinal < 0) co_return;
        // 10.–11.
        engine.reset();
        const auto rendition = co_await RemoteHLSMediaSelection::renditionName(*selected);
        co_await platform::resumeOn(platform::mainExecutor());
        engine = weak.lock();
        if (!engine) co_return;
        // An option without a rendition name is looked up by its display name instead.
        const std::string name = rendition.value_or(selected->displayName);
        // Ordinal 2 gives id 200002, unless the name belongs to a rendition the engine injected;
        // that one is known to the host by its own id, which replaces it.
        long trackID = 200000 + ordinal;
        for (const auto& [id, injectedName] : engine->subtitleSession_->injectedSubtitleRenditionNames) {
            if (injectedName == name) {
                trackID = id;
                break;
            }
        }
        // Only the published state changes here. The item has already selected the option, so
        // nothing is selected on it again.
        engine->subtitleSession_->activeSubtitleTrackIndex = trackID;
        engine->subtitleSession_->isSubtitleActive = true;
        legibleLog("[HalvexEngine] HV#154: mirrored auto-selected legible option ordinal=" + std::to_string(ordinal));
    }(weak_from_this(), std::move(item), std::move(host));
}

platform::Task<void> HalvexEngine::selectRemoteHLSLegibleOption(long ordinal,
                                                                std::shared_ptr<platform::AVPlayerItem> item) {
    // Holds the engine until the selection ends; the two selections and the clear below do the
    // same, unlike the discovery above, which must not prolong its life.
    auto self = shared_from_this();
    if (const auto& player = currentAVPlayer.get()) player->setAppliesMediaSelectionCriteriaAutomatically(false);
    auto group = co_await loadLegibleGroupQuietly(item);
    co_await platform::resumeOn(platform::mainExecutor());
    // The ordinal was given out for an earlier load of the group, so it is checked against the one
    // just loaded. Out of range ends the task without changing the selection.
    if (!group || ordinal < 0 || ordinal >= static_cast<long>(group->options.size())) co_return;
    const auto& option = group->options[static_cast<std::size_t>(ordinal)];
    item->selectMediaOption(option, *group);
    legibleLog("[HalvexEngine] HV#154: remote-HLS legible select ordinal=" + std::to_string(ordinal) + " (" +
               option.displayName + ")");
}

platform::Task<void> HalvexEngine::selectInjectedRendition(std::string name, long externalID,
                                                           std::shared_ptr<platform::AVPlayerItem> item) {
    auto self = shared_from_this();
    if (const auto& player = currentAVPlayer.get()) player->setAppliesMediaSelectionCriteriaAutomatically(false);
    auto group = co_await loadLegibleGroupQuietly(item);
    co_await platform::resumeOn(platform::mainExecutor());
    if (!group) co_return;
    std::vector<std::string> labels;
    std::optional<platform::AVMediaSelectionOption> match;
    std::optional<platform::AVMediaSelectionOption> byDisplayName;
    // The loop runs to the end even after a match, because the labels of all the options are
    // needed for the log line when nothing matches.
    for (const auto& option : group->options) {
        const auto rendition = co_await RemoteHLSMediaSelection::renditionName(option);
        co_await platform::resumeOn(platform::mainExecutor());
        labels.push_back(rendition.value_or(option.displayName));
        // An option without a rendition name cannot match here, as an empty optional is unequal to
        // any string. The first match is kept when names repeat.
        if (!match && rendition == name) match = option;
        if (!byDisplayName && option.displayName == name) byDisplayName = option;
    }
    // The display name counts only after all rendition names have been tried. If the first option
    // merely displays "X" and the second has the rendition name "X", the second is chosen.
    if (!match) match = byDisplayName;
    if (match) {
        item->selectMediaOption(match, *group);
        legibleLog("[HalvexEngine] #316: selected injected rendition \"" + name +
                   "\" for external id=" + std::to_string(externalID));
        co_return;
    }
    std::string joined;
    for (std::size_t i = 0; i < labels.size(); ++i) joined += (i ? ", " : "") + labels[i];
    legibleLog("[HalvexEngine] #316: injected rendition \"" + name + "\" is not in the item's legible group (" +
               joined + ")");
}

platform::Task<void> HalvexEngine::clearNativeLegibleSelection(std::shared_ptr<platform::AVPlayerItem> item) {
    auto self = shared_from_this();
    if (const auto& player = currentAVPlayer.get()) player->setAppliesMediaSelectionCriteriaAutomatically(false);
    // This is the loader that throws, so a failed load ends the task here with the selection
    // untouched. An empty group is not singled out: the deselect then runs on it all the same.
    auto group = co_await loadLegibleGroup(item);
    co_await platform::resumeOn(platform::mainExecutor());
    if (!group) co_return;
    item->selectMediaOption(std::nullopt, *group);
    legibleLog("[HalvexEngine] subtitles off: legible selection cleared");
}

// ---- the native-route hooks ----------------------------------------------------------------------

void HalvexEngine::startRemoteHLSSubtitleDiscovery(const std::shared_ptr<NativeAVPlayerHost>& player) {
    // The running discovery is cancelled before the tests, so a call with no player or no item
    // still stops the old one.
    subtitles_.remoteHLSSubtitleDiscoveryTask.cancel();
    if (!player || !player->avPlayer) return;
    auto item = player->avPlayer->currentItem.value();
    if (!item) return;
    std::weak_ptr<HalvexEngine> weak = weak_from_this();
    std::shared_ptr<NativeAVPlayerHost> host = player;
    subtitles_.remoteHLSSubtitleDiscoveryTask =
        platform::spawn(platform::mainExecutor(), [weak, item, host]() -> platform::Task<void> {
            auto engine = weak.lock();
            if (!engine) co_return;
            auto discovery = engine->discoverRemoteHLSLegibleOptions(item, host);
            // The same hand-over as for the deselect pin: the inner task holds the engine weakly,
            // so the strong reference is dropped before the await.
            engine.reset();
            co_await discovery;
        });
}

void HalvexEngine::startExternalNativeStoreFill(const std::shared_ptr<HLSVideoEngine>& session) {
    // A session that has since been replaced must not start the fill. Null is tested on its own
    // because it would equal the engine's session when there is none.
    if (!session || session != nativeVideoSession_) return;
    subtitleSession_->startExternalNativeStoreFill();
}

}  // namespace halvex
