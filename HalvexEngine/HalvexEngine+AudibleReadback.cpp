// The audible readback of the loopback route: once the player item is ready, the audible options
// the system player built from the session's playlist are read back and compared with the language
// the session served, in one "HV#458" line. It selects nothing and changes no published state.
#include <mutex>

#include "HalvexEngine/HalvexEngine.h"
#include "HalvexEngine/facade/NativeHostReadyWait.h"
#include "HalvexEngine/log/EngineLog.h"
#include "HalvexEngine/native/NativeAVPlayerHost.h"
#include "HalvexEngine/native/NativeRouteDecisions.h"
#include "HalvexEngine/remux/serve/VideoSegmentProvider.h"
#include "HalvexEngine/remux/session/HLSVideoEngine.h"
#include "Platform/AVFoundation/AVAsset.h"
#include "Platform/AVFoundation/AVFoundationTypes.h"
#include "Platform/AVFoundation/AVPlayer.h"
#include "Platform/AVFoundation/AVPlayerItem.h"
#include "Platform/Concurrency/CancellableContinuation.h"
#include "Platform/Concurrency/CheckedContinuation.h"
#include "Platform/Concurrency/MainExecutor.h"

namespace halvex {

namespace {

// The audible group of the item's asset; an error counts as no group.
platform::Task<std::optional<platform::AVMediaSelectionGroup>> loadAudibleGroupForReadback(
    std::shared_ptr<platform::AVPlayerItem> item) {
    std::optional<platform::AVMediaSelectionGroup> group;
    try {
        group = co_await item->asset()->loadMediaSelectionGroupForMediaCharacteristic(
            std::string(platform::AVMediaCharacteristicAudible));
    } catch (...) {
        group.reset();
    }
    co_return group;
}

}  // namespace

// Any readback still running is cancelled before the early returns, so at most one is wanted at a
// time, and a call with a null host or a host without an item only stops the old one.
void HalvexEngine::startAudibleReadback(const std::shared_ptr<NativeAVPlayerHost>& host) {
    telemetry_.audibleReadbackTask.cancel();
    telemetry_.audibleReadbackTask = {};
    if (!host) return;
    auto item = host->avPlayer->currentItem.value();
    if (!item) return;
    // The served language and the master flag are read here, before the task starts, so the line
    // compares the player's options with what this session served even if nativeVideoSession_ is
    // replaced during the waits.
    std::optional<std::string> served;
    bool servingMaster = false;
    if (nativeVideoSession_) {
        servingMaster = nativeVideoSession_->servingMasterPlaylist();
        if (const auto provider = nativeVideoSession_->segmentProvider()) served = provider->servedAudioLanguage();
    }
    std::weak_ptr<HalvexEngine> weak = weak_from_this();
    telemetry_.audibleReadbackTask =
        platform::spawn(platform::mainExecutor(), [weak, host, item, served, servingMaster]() -> platform::Task<void> {
            co_await awaitNativeHostReady(host);
            // Runs after each wait, since the task may have been cancelled, the engine released or
            // another item put in the player meanwhile. The engine is locked only for the length
            // of the check, so the readback does not keep it alive, while host and item are held
            // until the task ends.
            const auto stillCurrent = [&] {
                auto engine = weak.lock();
                if (platform::isCancelled() || !engine) return false;
                const auto& player = engine->currentAVPlayer.get();
                return player && player->currentItem.value() == item;
            };
            if (!stillCurrent()) co_return;
            const auto group = co_await loadAudibleGroupForReadback(item);
            // The load may resume on another executor, and both the check below and the item's
            // selection belong on the main one.
            co_await platform::resumeOn(platform::mainExecutor());
            if (!stillCurrent()) co_return;
            std::vector<AudibleSelectionReadback::Option> options;
            std::optional<AudibleSelectionReadback::Option> selected;
            if (group) {
                for (const auto& option : group->options) {
                    options.push_back(AudibleSelectionReadback::Option{option.displayName, option.extendedLanguageTag});
                }
                // An item with a group but no chosen option leaves selected empty. Without a group
                // the options stay empty too, and group.has_value() in the statement tells that
                // case from a group that has no options.
                const auto chosen = item->currentMediaSelection().selectedMediaOptionInMediaSelectionGroup(*group);
                if (chosen)
                    selected = AudibleSelectionReadback::Option{chosen->displayName, chosen->extendedLanguageTag};
            }
            EngineLog::emit(AudibleSelectionReadback::statement(served, servingMaster, group.has_value(), options,
                                                                selected),
                            EngineLog::Category::session, EngineLog::Level::info);
        });
}

}  // namespace halvex
