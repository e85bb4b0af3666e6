// Item status and readiness, the player-state relays, the item diagnostics events and bookkeeping,
// and the inspections that only log (asset probe, tracks, video format, audio route, downmix checks).
#include <algorithm>
#include <cctype>
#include <cmath>

#include "HalvexEngine/log/EngineLog.h"
#include "HalvexEngine/native/NativeAVPlayerHost.h"
#include "Platform/AVFoundation/AVAudioSession.h"
#include "Platform/Concurrency/CancellationError.h"
#include "Platform/Concurrency/CheckedContinuation.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/Sleep.h"
#include "Platform/Media/CVPixelBuffer.h"
#include "Platform/System/Device.h"

namespace halvex {

using namespace platform;
using namespace std::chrono_literals;

namespace {

std::string tagFor(int session) { return "[NativeAVPlayerHost] #" + std::to_string(session) + " "; }
std::string boolText(bool value) { return value ? "true" : "false"; }
std::string errorText(const NSError& error) {
    return error.domain + "/" + std::to_string(error.code) + " '" + error.localizedDescription + "'";
}

// A null track, or one without an asset track, counts as neither video nor audio. Callers rely on
// this: after a true answer they dereference `assetTrack()` without another test.
bool isVideo(const std::shared_ptr<AVPlayerItemTrack>& track) {
    return track && track->assetTrack() && track->assetTrack()->mediaType() == AVMediaTypeVideo;
}
bool isAudio(const std::shared_ptr<AVPlayerItemTrack>& track) {
    return track && track->assetTrack() && track->assetTrack()->mediaType() == AVMediaTypeAudio;
}

std::string lowercased(std::string text) {
    // The parameter is `unsigned char` because `std::tolower` is undefined for negative values,
    // which a plain `char` above 127 can become.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Takes the larger of the session's channel count and the number of channels on the first output
// port. A session reporting 2 with a first port listing 6 gives 6. Without outputs the session's
// figure stands alone, and the downmix checks treat a result below 1 as unknown.
int routeChannels() {
    auto& session = AVAudioSession::sharedInstance();
    int first = 0;
    const auto route = session.currentRoute();
    if (!route.outputs.empty()) first = static_cast<int>(route.outputs.front().channels.size());
    return std::max(session.outputNumberOfChannels(), first);
}

}  // namespace

// Builds space-separated `key=value` tokens for the log, such as "sr=48000 ch=2". The sample rate
// loses its fraction. Without a stream description the text starts at the layout token, which is
// present in either case.
std::string audioFormatSummary(const CMFormatDescription& description) {
    std::vector<std::string> tokens;
    if (const auto* asbd = description.streamBasicDescription()) {
        tokens.push_back("sr=" + std::to_string(static_cast<long long>(asbd->mSampleRate)));
        tokens.push_back("ch=" + std::to_string(asbd->mChannelsPerFrame));
        tokens.push_back("bits=" + std::to_string(asbd->mBitsPerChannel));
        tokens.push_back("fmt=" + fourCCString(asbd->mFormatID));
    }
    const auto* layout = description.channelLayout();
    // A layout that reports fewer than 32 bytes is logged as missing, the same as having none.
    if (layout && layout->byteSize() >= 32) {
        char tag[32];
        std::snprintf(tag, sizeof tag, "layoutTag=0x%x", static_cast<unsigned>(layout->mChannelLayoutTag));
        tokens.emplace_back(tag);
        // Tag 0 means that the channel descriptions themselves define the layout, so their number
        // is worth logging; any other tag names the layout by itself.
        if (layout->mChannelLayoutTag == 0)
            tokens.push_back("descs=" + std::to_string(layout->mChannelDescriptions.size()));
    } else {
        tokens.emplace_back("layoutTag=<missing>");
    }
    std::string text;
    for (std::size_t i = 0; i < tokens.size(); ++i) text += (i ? " " : "") + tokens[i];
    return text;
}

// The dimensions are written unconditionally. The colour entries appear only if the extension
// exists and has the expected type, so an absent label means "not stated" and not a default value.
std::string videoFormatSummary(const CMFormatDescription& description) {
    const auto dimensions = description.dimensions();
    std::string text = "dim=" + std::to_string(dimensions.width) + "x" + std::to_string(dimensions.height);
    const auto addString = [&](std::string_view key, const char* label) {
        if (const auto* value = description.extension(key); value && value->asString()) {
            text += std::string(" ") + label + "=" + *value->asString();
        }
    };
    addString(kCMFormatDescriptionExtension_ColorPrimaries, "primaries");
    addString(kCMFormatDescriptionExtension_TransferFunction, "transfer");
    addString(kCMFormatDescriptionExtension_YCbCrMatrix, "matrix");
    if (const auto* value = description.extension(kCMFormatDescriptionExtension_FullRangeVideo);
        value && value->asBool()) {
        text += " fullRange=" + boolText(*value->asBool());
    }
    return text;
}

std::string describeAudioPort(const AVAudioSessionPortDescription& port) {
    // A port that lists no channels is shown as -1, so that it cannot be read as a real channel
    // count.
    const int channels = port.channels.empty() ? -1 : static_cast<int>(port.channels.size());
    return port.portName + "[" + port.portType + ", ch=" + std::to_string(channels) + "]";
}

// ---- readiness ---------------------------------------------------------------------------------

void NativeAVPlayerHost::handleLayerReady(bool ready, int session) {
    // Logged before the session test, so a late report from an earlier session shows up in the log
    // under its own number but does not change the state.
    log(tagFor(session) + "layer.isReadyForDisplay=" + boolText(ready) + " t+" +
        formatSeconds("%.2f", secondsSinceLoad()) + "s");
    if (sessionID == session) isVideoReadyForDisplay = ready;
}

// Publishes the start of the first range and the end of the last one; gaps between them are not
// represented. Ranges 10 to 40 and 50 to 90 give 10 and 90. No ranges, or a value that is not
// finite, give 0.
void NativeAVPlayerHost::handleSeekableRanges(const std::shared_ptr<AVPlayerItem>& item, int session) {
    const auto ranges = item->seekableTimeRanges();
    double end = 0;
    double start = 0;
    if (!ranges.empty()) {
        end = CMTimeGetSeconds(CMTimeRangeGetEnd(ranges.back()));
        start = CMTimeGetSeconds(ranges.front().start);
        if (!std::isfinite(end)) end = 0;
        if (!std::isfinite(start)) start = 0;
    }
    if (sessionID != session) return;
    seekableEnd = end;
    seekableStart = start;
}

// Logs the status at once and leaves every change of the host's playback state to a task on the
// main executor. The tasks hold the host weakly and the item strongly, so the item can still be
// read when they run.
void NativeAVPlayerHost::handleItemStatus(const std::shared_ptr<AVPlayerItem>& item, int session) {
    const auto status = item->status();
    const auto error = item->error();
    const char* name = status == AVPlayerItemStatus::unknown       ? "unknown"
                       : status == AVPlayerItemStatus::readyToPlay ? "readyToPlay"
                       : status == AVPlayerItemStatus::failed      ? "failed"
                                                                   : "@unknown";
    log(tagFor(session) + "item.status=" + name + (error ? " err=" + errorText(*error) : std::string()));
    std::weak_ptr<NativeAVPlayerHost> weak = weak_from_this();
    if (status == AVPlayerItemStatus::failed) {
        if (error && error->underlyingError)
            log(tagFor(session) + "item.error.underlying=" + errorText(*error->underlyingError));
        // Only the current session's diagnostics are asked for a failure dump, and only while they
        // are active and not retired. The request is entered in `pending` before the submit, so
        // that it is there when the pool takes the object up. The answer arrives in
        // handleSnapshot.
        if (sessionID == session && itemDiagnostics && itemDiagnostics->active && !itemDiagnostics->retired) {
            itemDiagnostics->pending.insert(ItemDiagnosticRequest::failure);
            itemDiagnostics->pool->submit(itemDiagnostics);
        }
    } else if (item->status() == AVPlayerItemStatus::readyToPlay) {
        // This task only writes log lines, which is why it carries the session number along
        // without comparing it to the current one.
        spawn(mainExecutor(), [weak, item, session]() -> Task<void> {
            auto host = weak.lock();
            if (!host) co_return;
            co_await host->logItemTracks(item, session);
            host->logAudioRoute(session, "readyToPlay, route may still be negotiating");
        });
    }
    spawn(mainExecutor(), [weak, item, session]() -> Task<void> {
        auto host = weak.lock();
        if (!host || host->sessionID != session) co_return;
        // The status is read again because it may have moved on since the notification: an item
        // that was ready then and has failed by now takes the failure branch and is never marked
        // ready.
        const auto now = item->status();
        if (now == AVPlayerItemStatus::failed) {
            const auto itemError = item->error();
            host->handleItemFailure(itemError ? itemError->localizedDescription
                                              : "AVPlayerItem failed (no description)",
                                    item);
        } else if (now == AVPlayerItemStatus::readyToPlay) {
            const double seconds = CMTimeGetSeconds(item->duration());
            // An indefinite duration, as live streams have, converts to NaN and is published as 0.
            host->duration = std::isfinite(seconds) ? seconds : 0.0;
            host->isReady = true;
            // A layer that carried the previous item's picture in stays ready across the item
            // change, so its readiness never changes again for this item: the picture it holds is
            // the one this item takes over (a reload at the current position), and the item's
            // readiness is its first frame. Waiting for a change that never comes kept a rebuilt
            // session without a first frame for good.
            if (!host->isVideoReadyForDisplay.get() && host->playerLayer->isReadyForDisplay()) {
                host->log(tagFor(session) + "layer carried a picture in: ready for display at readyToPlay");
                host->isVideoReadyForDisplay = true;
            }
            // Only a parked player is started again. One that is already playing or waiting to
            // play has accepted the earlier play().
            if (host->playIntent && host->avPlayer->timeControlStatus() == AVPlayerTimeControlStatus::paused) {
                host->log(tagFor(session) +
                          "readyToPlay with play intent but player parked (swallowed play() during item swap); "
                          "re-issuing play()");
                host->avPlayer->play();
            }
            // "-" is the same placeholder that handleTimeControlStatus passes on when the player
            // gives no reason for waiting.
            if (host->timeControlStatus.get() == AVPlayerTimeControlStatus::playing) host->handleWaitingReason("-");
            co_await host->inspectVideoFormat(item);
            // The session is compared again because another item may have been loaded during the
            // await above. The test on the task keeps a second ready notification from starting a
            // second watchdog.
            if (host->sessionID == session && host->ingestFallbackArmed && !host->carriageWatchdogTask) {
                host->startCarriageWatchdog(item);
            }
        }
    });
}

// Finds the first video track that has a format description and hands it to classifyVideoFormat;
// later tracks are not looked at. Nothing happens for session 0, a null item, or an item that is
// no longer the host's current one.
Task<void> NativeAVPlayerHost::inspectVideoFormat(std::shared_ptr<AVPlayerItem> item) {
    const int session = sessionID;
    if (session == 0 || playerItem != item || !item) co_return;
    for (const auto& track : item->tracks()) {
        if (!isVideo(track)) continue;
        const auto& descriptions = track->assetTrack()->formatDescriptions();
        // A video track without a description is passed over in favour of the next one. If none
        // has a description, the detected values stay as they are.
        if (descriptions.empty() || !descriptions.front()) continue;
        classifyVideoFormat(session, item, descriptions.front(), track->assetTrack()->nominalFrameRate());
        co_return;
    }
}

// Derives the dynamic range from the codec type first and the transfer function second, then
// publishes format, frame rate and codec name.
void NativeAVPlayerHost::classifyVideoFormat(int session, const std::shared_ptr<AVPlayerItem>& item,
                                             const CMFormatDescriptionRef& description, std::optional<double> rate) {
    if (sessionID != session || playerItem != item) return;
    const FourCharCode subtype = description->mediaSubType();
    std::optional<std::string> transfer;
    if (const auto* value = description->extension(kCMFormatDescriptionExtension_TransferFunction);
        value && value->asString()) {
        transfer = *value->asString();
    }
    const std::string fourcc = fourCCString(subtype);
    VideoFormat format = VideoFormat::sdr;
    // The codec type has to win: a "dvh1" track that also states the PQ transfer function is Dolby
    // Vision and would otherwise be reported as HDR10. With other codec types PQ gives HDR10, HLG
    // gives HLG, and a missing or different transfer function leaves SDR.
    if (fourcc == "dvh1" || fourcc == "dvhe") {
        format = VideoFormat::dolbyVision;
    } else if (transfer == kCVImageBufferTransferFunction_SMPTE_ST_2084_PQ) {
        format = VideoFormat::hdr10;
    } else if (transfer == kCVImageBufferTransferFunction_ITU_R_2100_HLG) {
        format = VideoFormat::hlg;
    }
    // An unknown rate or a rate of 0 leaves the earlier value in place.
    if (rate && *rate > 0) detectedVideoFrameRate = *rate;
    detectedVideoCodecName = codecName(subtype);
    // The format is inspected at readyToPlay and again after the route has settled. Writing only
    // on a change keeps the second pass from notifying and logging the same result again.
    if (!detectedVideoFormat.get() || *detectedVideoFormat.get() != format) {
        detectedVideoFormat = format;
        log(tagFor(session) + "item videoFormat=" + std::string(name(format)) + " subType='" + fourcc +
            "' transfer=" + transfer.value_or("nil") + " rate=" + (rate ? formatSeconds("%.3f", *rate) : "nil"));
    }
}

// ---- relays ------------------------------------------------------------------------------------

void NativeAVPlayerHost::handleTimeControlStatus(int session, const SessionLoadContract& contract) {
    // Status and reason are read from the player here and logged for any session; the state below
    // follows only for the current one.
    const auto status = avPlayer->timeControlStatus();
    const char* name = status == AVPlayerTimeControlStatus::paused                         ? "paused"
                       : status == AVPlayerTimeControlStatus::waitingToPlayAtSpecifiedRate ? "waitingToPlay"
                       : status == AVPlayerTimeControlStatus::playing                      ? "playing"
                                                                                           : "@unknown";
    const std::string reason = avPlayer->reasonForWaitingToPlay().value_or("-");
    log(tagFor(session) + "timeControlStatus=" + name + " reason=" + reason + " t+" +
        formatSeconds("%.2f", secondsSinceLoad()) + "s");
    if (sessionID != session) return;
    // A pause during the recovery from a premature end is not relayed. `timeControlStatus` and the
    // waiting reason keep their previous values, so observers do not see the recovery as a pause.
    if (status == AVPlayerTimeControlStatus::paused && prematureEndRecoveryInFlight) return;
    timeControlStatus = status;
    handleWaitingReason(reason);
    if (status == AVPlayerTimeControlStatus::playing) {
        hasEverPlayed = true;
        // The flag is set before the task is spawned, so further changes to playing during the
        // wait do not start a second sample.
        if (!didSampleSettledRoute) {
            didSampleSettledRoute = true;
            std::weak_ptr<NativeAVPlayerHost> weak = weak_from_this();
            Clock* clock = clock_;
            const bool atmos = contract.audioIsAtmosStreamCopy;
            // Handles of finished tasks are dropped before a new one is added; otherwise the list
            // would grow with each sample.
            std::erase_if(settledRouteTasks, [](const TaskHandle<void>& task) { return task.isFinished(); });
            settledRouteTasks.push_back(spawn(mainExecutor(), [weak, clock, atmos]() -> Task<void> {
                try {
                    // Gives the audio route 2.5 s to finish negotiating. The line logged at
                    // readyToPlay may still show the route from before that.
                    co_await sleepFor(*clock, 2500ms);
                } catch (const CancellationError&) {
                }
                auto host = weak.lock();
                if (!host || !host->playerItem) co_return;
                // Item and session number are taken after the wait, so the log lines describe what
                // is loaded at that moment. The strong reference keeps the item alive through the
                // two checks.
                auto item = host->playerItem;
                const int id = host->sessionID;
                host->logAudioRoute(id, "settled");
                co_await host->checkFLACBridgeDownmix(item, id);
                co_await host->checkAC3Downmix(item, id, atmos);
                // `playerItem` is read afresh because the awaits above may have outlived the
                // earlier item, and inspectVideoFormat ignores an item that is not current.
                co_await host->inspectVideoFormat(host->playerItem);
            }));
        }
    }
}

// Adds one kind of log to the pending request and submits the diagnostics to the pool. Calls for
// another session, or for diagnostics that are inactive or retired, are dropped without a trace.
void NativeAVPlayerHost::requestItemLog(int bit, int session) {
    if (sessionID != session || !itemDiagnostics || !itemDiagnostics->active || itemDiagnostics->retired) return;
    itemDiagnostics->pending.insert(bit);
    itemDiagnostics->pool->submit(itemDiagnostics);
}

// ---- diagnostics events --------------------------------------------------------------------------

void NativeAVPlayerHost::handleSnapshot(
    const std::weak_ptr<AVPlayerItemDiagnostics>& weakDiagnostics, int session,
    const std::optional<std::vector<ItemDiagnosticSnapshot::Access>>& access,
    const std::optional<std::vector<ItemDiagnosticSnapshot::Error>>& errors, const std::vector<std::string>& details,
    const std::optional<std::vector<std::shared_ptr<AVPlayerItemTrack>>>& failedTracks, ItemDiagnosticRequest request) {
    // Handles one finished reading of the item's logs: new error entries first, then new access
    // entries if requested, and for a failure the full dumps, the detail lines and the tracks.
    auto diagnostics = weakDiagnostics.lock();
    // Session number and object identity must both match, so a snapshot from replaced diagnostics
    // is refused even within the same session. The test is repeated before the individual lines,
    // which ends the output as soon as either of them changes.
    const auto current = [&] { return diagnostics && sessionID == session && itemDiagnostics == diagnostics; };
    if (!current()) return;
    const std::string prefix = tagFor(session);
    if (errors) {
        // Only entries beyond those already seen are logged: with 3 seen and 5 present, indices 3
        // and 4. If the log has shrunk to 2, the minimum gives 2, nothing is logged, and counting
        // goes on from 2.
        const std::size_t from = std::min(diagnostics->seenErrorCount, errors->size());
        // Stored before the loop, so entries count as seen even when the loop leaves early.
        diagnostics->seenErrorCount = errors->size();
        for (std::size_t i = from; i < errors->size(); ++i) {
            if (!current()) return;
            const auto& entry = (*errors)[i];
            log(prefix + "errorLog code=" + std::to_string(entry.code) + " domain=" + entry.domain +
                " uri=" + entry.uri.value_or("-") + " '" + entry.comment.value_or("no comment") + "'");
            // Each new entry with this code raises `stallCount` by one. Because seen entries are
            // skipped, a later snapshot of the same log does not count it again.
            if (entry.code == -15628) {
                log(prefix + "-15628 loader poison: surfacing as stall signal");
                stallCount = stallCount.get() + 1;
            }
        }
    }
    if (request.contains(ItemDiagnosticRequest::accessLog)) {
        for (const auto& entry : diagnostics->newAccessEntries(access)) {
            if (!current()) return;
            log(prefix + "accessLog uri=" + entry.uri.value_or("-") + " server=" + entry.server.value_or("-") +
                " bytes=" + std::to_string(entry.bytes) + " reqs=" + std::to_string(entry.requests));
        }
    }
    // Everything from here on belongs to a failure request. The dumps start at index 0 and so
    // repeat entries that were logged above as new.
    if (!request.contains(ItemDiagnosticRequest::failure)) return;
    if (!current()) return;
    // "<nil>" means that the snapshot brought no error log at all, as opposed to "0 events" for an
    // empty one. The access log below makes the same distinction.
    log(prefix + "errorLog dump: " + (errors ? std::to_string(errors->size()) + " events" : "<nil>"));
    if (!current()) return;
    if (errors) {
        for (std::size_t j = 0; j < errors->size(); ++j) {
            if (!current()) return;
            const auto& entry = (*errors)[j];
            log(prefix + "   errorLog[" + std::to_string(j) + "] code=" + std::to_string(entry.code) +
                " domain=" + entry.domain + " uri=" + entry.uri.value_or("-") +
                " server=" + entry.server.value_or("-") + " '" + entry.comment.value_or("no comment") + "'");
        }
    }
    if (!current()) return;
    log(prefix + "accessLog dump: " + (access ? std::to_string(access->size()) + " events" : "<nil>"));
    if (!current()) return;
    if (access) {
        for (std::size_t i = 0; i < access->size(); ++i) {
            if (!current()) return;
            const auto& entry = (*access)[i];
            log(prefix + "   accessLog[" + std::to_string(i) + "] uri=" + entry.uri.value_or("-") +
                " bytes=" + std::to_string(entry.bytes) + " reqs=" + std::to_string(entry.requests) +
                " downloadOverdue=" + std::to_string(entry.stalls) +
                " dlSegments=" + std::to_string(entry.droppedFrames));
        }
    }
    for (const auto& line : details) {
        if (!current()) return;
        log(prefix + line);
    }
    // The tracks need an asynchronous load, so they are logged from a task of their own after this
    // method has returned.
    if (failedTracks && playerItem) {
        std::weak_ptr<NativeAVPlayerHost> weak = weak_from_this();
        auto item = playerItem;
        // The list is copied because `failedTracks` is a reference to the caller's data, which may
        // be gone when the task runs.
        auto tracks = *failedTracks;
        spawn(mainExecutor(), [weak, session, item, tracks]() -> Task<void> {
            auto host = weak.lock();
            if (!host || host->sessionID != session) co_return;
            co_await host->logAssetTracks(item->asset(), session, "item.failed");
            // Loading the asset's tracks can take long enough for another session to begin; its
            // log should not receive the old item's track list.
            if (host->sessionID != session) co_return;
            co_await host->dumpItemTracks(tracks, session);
        });
    }
}

// Merges a reading into the current item's counters by taking the maximum, so a late or lower
// reading cannot turn them back: 500 stored and 300 read stays 500. A missing value changes
// nothing, and readings from any item but the current one are ignored.
void NativeAVPlayerHost::recordObservedCounters(std::optional<std::int64_t> transferredBytes,
                                                std::optional<std::int64_t> droppedFrames,
                                                const std::shared_ptr<AVPlayerItem>& item) {
    if (!item || item != playerItem || !itemDiagnostics) return;
    auto& counters = itemDiagnostics->counters;
    if (transferredBytes)
        counters.transferredBytes = std::max(counters.transferredBytes.value_or(0), *transferredBytes);
    if (droppedFrames) counters.droppedFrames = std::max(counters.droppedFrames.value_or(0), *droppedFrames);
}

// Adds the last observed counters to the retired totals at once, then corrects them when the final
// reading arrives. With 500 bytes observed and 650 final, 500 is added now and 150 later, so the
// total neither drops in between nor counts the item twice.
void NativeAVPlayerHost::retireItemDiagnostics(const std::shared_ptr<AVPlayerItemDiagnostics>& outgoing) {
    if (!outgoing) return;
    const std::int64_t bytes = outgoing->counters.transferredBytes.value_or(0);
    const std::int64_t dropped = outgoing->counters.droppedFrames.value_or(0);
    retiredItemTransferredBytes += bytes;
    retiredItemDroppedFrames += dropped;
    // The map keeps the diagnostics alive until the final reading is in. The entry has to exist
    // before retire() is called: the callback erases it, and an entry made afterwards would stay.
    retiringDiagnostics[outgoing.get()] = outgoing;
    std::weak_ptr<NativeAVPlayerHost> weak = weak_from_this();
    const int generation = counterGeneration;
    // Serves only as the map key and is never dereferenced. Capturing the shared pointer instead
    // would make the callback an owner of the diagnostics that it is handed to.
    const AVPlayerItemDiagnostics* key = outgoing.get();
    outgoing->retire([weak, generation, bytes, dropped, key](const ItemLogCounters& final, bool complete) {
        auto host = weak.lock();
        // After a reset the totals have started again from 0, and a late correction for an item
        // from before it would falsify them.
        if (!host || host->counterGeneration != generation) return;
        host->retiredItemTransferredBytes += final.transferredBytes.value_or(0) - bytes;
        host->retiredItemDroppedFrames += final.droppedFrames.value_or(0) - dropped;
        host->retiringDiagnostics.erase(key);
        // Logged once until the next reset, however many retirements end incomplete.
        if (!complete && !host->reportedIncompleteRetirement) {
            host->reportedIncompleteRetirement = true;
            host->log(
                "[NativeAVPlayerHost] retirement diagnostics backlogged; retaining last observed counters (final "
                "totals incomplete)");
        }
    });
}

// Starts the counters afresh. The generation goes up first, so a retirement callback that is still
// under way finds a mismatch and leaves the new totals alone.
void NativeAVPlayerHost::resetItemDiagnostics() {
    ++counterGeneration;
    // Silences one diagnostics object: no further requests, no callbacks, and no place in the
    // pool's queue. Dropping the host's reference would not do this, since others may still hold
    // the object.
    const auto quiet = [](const std::shared_ptr<AVPlayerItemDiagnostics>& diagnostics) {
        if (!diagnostics) return;
        diagnostics->active = false;
        diagnostics->pending = {};
        diagnostics->onSnapshot = nullptr;
        diagnostics->onRetired = nullptr;
        if (diagnostics->pool) diagnostics->pool->withdraw(diagnostics);
    };
    quiet(itemDiagnostics);
    // The retiring objects are silenced while the map still holds them; clearing it first would
    // leave nothing to reach them by.
    for (auto& [key, diagnostics] : retiringDiagnostics) quiet(diagnostics);
    itemDiagnostics.reset();
    retiringDiagnostics.clear();
    reportedIncompleteRetirement = false;
    retiredItemTransferredBytes = 0;
    retiredItemDroppedFrames = 0;
}

// ---- inspections that only log --------------------------------------------------------------------

namespace {

// Whether the system offers the isolated task loads; earlier systems load by key and value.
bool systemOffersIsolatedAssetLoads() {
    const std::string version = Device::current().systemVersion();
    int major = 0;
    // Reads only the leading digits: "26.1" gives 26 and "18.4" gives 18, which is below the
    // threshold.
    for (char c : version) {
        if (c < '0' || c > '9') break;
        major = major * 10 + (c - '0');
        // Stops a long run of digits from overflowing `int`. The value is then over 1000 and still
        // compares as at least 26.
        if (major > 1000) break;
    }
    return major >= 26;
}

// The log text of a loaded property's value.
std::string probeValueText(const std::string& key, const AVAssetProperties& properties) {
    // Any key other than "isPlayable" and "tracks" is treated as the duration, so a new key in
    // probeAsset needs a branch here too.
    if (key == "isPlayable") return "value=" + boolText(properties.isPlayable);
    if (key == "tracks") return "count=" + std::to_string(properties.tracks.size());
    const double seconds = CMTimeGetSeconds(properties.duration);
    // An indefinite duration arrives as NaN and is written as "nan", without going through the
    // number format.
    return "seconds=" + (std::isnan(seconds) ? std::string("nan") : formatSeconds("%g", seconds));
}

}  // namespace

// Loads the three properties one after the other and logs each result. The first failure logs its
// error and the asset's tracks and ends the probe, so later properties are not requested.
Task<void> NativeAVPlayerHost::probeAsset(std::shared_ptr<AVAsset> asset, std::string urlString, int session) {
    auto self = shared_from_this();
    const std::string prefix = tagFor(session);
    const bool isolatedLoads = systemOffersIsolatedAssetLoads();
    for (const std::string key : {"isPlayable", "tracks", "duration"}) {
        // Each load reads the origin again: none for an item that has failed or been replaced.
        if (isCancelled() || sessionID != session || failure.get()) co_return;
        // The error is carried out of the handlers because C++ does not allow `co_await` inside a
        // catch block, and the failure path below awaits logAssetTracks.
        std::optional<NSError> failed;
        std::string value;
        if (isolatedLoads) {
            try {
                if (key == "isPlayable") {
                    AVAssetProperties properties;
                    properties.isPlayable = co_await asset->loadIsPlayable();
                    value = probeValueText(key, properties);
                } else if (key == "tracks") {
                    AVAssetProperties properties;
                    properties.tracks = co_await asset->loadTracks();
                    value = probeValueText(key, properties);
                } else {
                    AVAssetProperties properties;
                    properties.duration = co_await asset->loadDuration();
                    value = probeValueText(key, properties);
                }
            } catch (const AVError& error) {
                failed = error.error();
            } catch (const CancellationError&) {
                // Cancellation ends the probe silently; it says nothing about the asset and is not
                // logged as a failure.
                co_return;
            } catch (const std::exception& error) {
                // Exceptions of other types are wrapped in an NSError with their own text, so that
                // one failure path serves them all.
                failed = NSError("AVFoundationErrorDomain", -11800, error.what());
            }
        } else {
            // The key-value loading, awaited through a continuation; the completion runs on the
            // loading thread, the status is read back here.
            auto start = [asset, key](CheckedContinuation<bool> continuation) {
                // The `true` only says that loading has ended. Whether it succeeded is decided by
                // the status read after the await.
                asset->loadValuesAsynchronously({key}, [continuation]() mutable { continuation.resume(true); });
            };
            auto loading = withCheckedContinuation<bool>(start);  // a named local (g++ 12)
            co_await std::move(loading);
            std::optional<NSError> error;
            const auto status = asset->statusOfValue(key, &error);
            if (status == AVKeyValueStatus::cancelled) co_return;
            const auto properties = asset->loadedProperties();
            // A status of loaded without any properties to read counts as a failure and, if no
            // error was given, gets the general one.
            if (status == AVKeyValueStatus::loaded && properties) {
                value = probeValueText(key, *properties);
            } else {
                failed = error.value_or(NSError("AVFoundationErrorDomain", -11800, "The value could not be loaded."));
            }
        }
        if (!failed) {
            log(prefix + "asset.load(" + key + ") ok url=" + urlString + " " + value);
            continue;
        }
        log(prefix + "asset.load(" + key + ") failed: " + errorText(*failed) + " url=" + urlString);
        if (failed->underlyingError)
            log(prefix + "asset.load(" + key + ") underlying=" + errorText(*failed->underlyingError));
        // The key goes into the reason text, so the track lines can be matched to the load that
        // failed.
        co_await logAssetTracks(asset, session, "asset.load(" + key + ").failed");
        co_return;
    }
}

// Writes one line for each audio or video track, using the first format description only. A track
// without a description is still listed, with codec '?' and no details; tracks of other media
// types are left out.
Task<void> NativeAVPlayerHost::logItemTracks(std::shared_ptr<AVPlayerItem> item, int session) {
    const auto tracks = item->tracks();
    if (tracks.empty()) {
        log(tagFor(session) + "item.tracks empty (readyToPlay)");
        co_return;
    }
    for (const auto& track : tracks) {
        if (!track || !track->assetTrack()) continue;
        const bool video = isVideo(track);
        if (!video && !isAudio(track)) continue;
        const auto& descriptions = track->assetTrack()->formatDescriptions();
        std::string codec = "?";
        std::string details;
        if (!descriptions.empty() && descriptions.front()) {
            codec = fourCCString(descriptions.front()->mediaSubType());
            details = " " +
                      (video ? videoFormatSummary(*descriptions.front()) : audioFormatSummary(*descriptions.front()));
        }
        log(tagFor(session) + "item." + (video ? "videoTrack" : "audioTrack") + " codec='" + codec +
            "' enabled=" + boolText(track->isEnabled()) + details + " (readyToPlay)");
    }
}

// Puts the current, preferred and maximum channel counts on one line with the output ports.
// `reason` tells the readings apart: the one at readyToPlay may precede the end of the
// negotiation, the "settled" one follows 2.5 s of playback.
void NativeAVPlayerHost::logAudioRoute(int session, const std::string& reason) {
    auto& audio = AVAudioSession::sharedInstance();
    std::string ports;
    const auto route = audio.currentRoute();
    for (std::size_t i = 0; i < route.outputs.size(); ++i) {
        ports += (i ? ", " : "") + describeAudioPort(route.outputs[i]);
    }
    log(tagFor(session) + "audioRoute output=" + std::to_string(audio.outputNumberOfChannels()) +
        " preferred=" + std::to_string(audio.preferredOutputNumberOfChannels()) +
        " max=" + std::to_string(audio.maximumOutputNumberOfChannels()) + " ports=[" + ports + "] (" + reason + ")");
}

// Warns when the first described FLAC track has more channels than the route carries: 8 channels
// into a route of 2 warns, 8 into 8 does not. That track decides alone, since the method returns
// after it. It only logs and leaves playback as it is.
Task<void> NativeAVPlayerHost::checkFLACBridgeDownmix(std::shared_ptr<AVPlayerItem> item, int session) {
    if (!item) co_return;
    for (const auto& track : item->tracks()) {
        if (!isAudio(track)) continue;
        const auto& descriptions = track->assetTrack()->formatDescriptions();
        if (descriptions.empty() || !descriptions.front()) continue;
        if (lowercased(fourCCString(descriptions.front()->mediaSubType())) != "flac") continue;
        const auto* asbd = descriptions.front()->streamBasicDescription();
        // Mono, stereo and an unknown channel count end the check without a warning.
        if (!asbd || asbd->mChannelsPerFrame < 3) co_return;
        const int channels = static_cast<int>(asbd->mChannelsPerFrame);
        const int route = routeChannels();
        // A route count below 1 means the session gave no usable figure, so no warning is based on
        // it.
        if (route >= 1 && route < channels) {
            EngineLog::emit(
                tagFor(session) + "WARNING: FLAC bridge produced " + std::to_string(channels) +
                    "-channel LPCM but active audio route carries only " + std::to_string(route) +
                    " LPCM channels, tvOS will downmix. Common cause: soundbars (Sonos Arc, etc.) accept multichannel "
                    "only via bitstream codecs (EAC3, Atmos, DD+), not LPCM. Stream-copy paths bypass this; TrueHD / "
                    "DTS-HD MA sources route through the FLAC bridge and hit the LPCM limit. AVRs with 7.1 "
                    "LPCM-over-HDMI support play these sources at full source channel count without downmix.",
                EngineLog::Category::session);
        }
        co_return;
    }
}

// The counterpart for AC-3 and E-AC-3: the first such track with a description decides. 6 channels
// into a route of 2 warns, 6 into 6 does not. An Atmos stream copy is skipped, because its
// 2-channel carrier would make a sound route look too narrow.
Task<void> NativeAVPlayerHost::checkAC3Downmix(std::shared_ptr<AVPlayerItem> item, int session,
                                               bool audioIsAtmosStreamCopy) {
    if (audioIsAtmosStreamCopy || !item) co_return;
    for (const auto& track : item->tracks()) {
        if (!isAudio(track)) continue;
        const auto& descriptions = track->assetTrack()->formatDescriptions();
        if (descriptions.empty() || !descriptions.front()) continue;
        const std::string code = fourCCString(descriptions.front()->mediaSubType());
        const std::string lower = lowercased(code);
        // Compared in lower case so that the spelling of the code does not matter; the warning
        // prints it as the track reports it.
        if (lower != "ec-3" && lower != "ac-3") continue;
        const auto* asbd = descriptions.front()->streamBasicDescription();
        // A missing stream description counts as 0 channels and ends the check at the next line,
        // just as stereo does.
        const int channels = asbd ? static_cast<int>(asbd->mChannelsPerFrame) : 0;
        if (channels <= 2) co_return;
        const int route = routeChannels();
        if (route >= 1 && route < channels) {
            const std::string r = std::to_string(route);
            EngineLog::emit(
                tagFor(session) + "WARNING: " + code + " " + std::to_string(channels) +
                    "-channel track playing into a " + r + "-channel route. tvOS will downmix to " + r +
                    " channels. The encoded bitstream is correct (dec3/dac3 reports 5.1 with acmod=7+lfeon=1, packets "
                    "carry the full multichannel content). The route limit comes from the HDMI sink's current "
                    "capability advertisement, not from this engine. Common cause on soundbars: HDMI handshake landed "
                    "in stereo PCM mode after a reboot or audio-format change. Atmos (EAC3+JOC) is unaffected because "
                    "it tunnels through a 2-channel MAT carrier. Power cycle the sink or flip Apple TV's audio format "
                    "setting once to re-negotiate ch=6 LPCM / EAC3 passthrough.",
                EngineLog::Category::session);
        }
        co_return;
    }
}

// Loads the asset's own track list and writes one line per track. Both the failed probe and the
// failed item come here, and `reason` at the end of each line says which. Assets that are not URL
// assets simply lack the first line.
Task<void> NativeAVPlayerHost::logAssetTracks(std::shared_ptr<AVAsset> asset, int session, std::string reason) {
    auto self = shared_from_this();
    const std::string prefix = tagFor(session);
    if (auto urlAsset = std::dynamic_pointer_cast<AVURLAsset>(asset)) {
        log(prefix + "asset.url=" + urlAsset->url().absoluteString() + " (" + reason + ")");
    }
    std::vector<std::shared_ptr<AVAssetTrack>> tracks;
    try {
        tracks = co_await asset->loadTracks();
    } catch (const CancellationError&) {
        co_return;
    } catch (const std::exception&) {
        // A failed load is logged like an empty list. The method is itself part of error
        // reporting, so it passes no exception on to its callers.
        tracks.clear();
    }
    if (tracks.empty()) {
        log(prefix + "asset.tracks empty (" + reason + ")");
        co_return;
    }
    for (const auto& track : tracks) {
        if (!track) continue;
        const auto& descriptions = track->formatDescriptions();
        const bool described = !descriptions.empty() && descriptions.front();
        const std::string codec = described ? fourCCString(descriptions.front()->mediaSubType()) : "?";
        // Format details are added for audio alone; video and other tracks show their codec and
        // flags.
        const std::string details = described && track->mediaType() == AVMediaTypeAudio
                                        ? " " + audioFormatSummary(*descriptions.front())
                                        : std::string();
        log(prefix + "asset.track type=" + track->mediaType() + " codec='" + codec +
            "' enabled=" + boolText(track->isEnabled()) + " playable=" + boolText(track->isPlayable()) + details +
            " (" + reason + ")");
    }
}

// Takes the list by value so that the coroutine owns it. Each entry gets a line, even a null one,
// so the indices agree with the count logged first; a null track shows "?", "<no fdesc>" and
// enabled=false.
Task<void> NativeAVPlayerHost::dumpItemTracks(std::vector<std::shared_ptr<AVPlayerItemTrack>> tracks, int session) {
    log(tagFor(session) + "item.tracks count=" + std::to_string(tracks.size()));
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        const auto& track = tracks[i];
        std::string mediaType = "?";
        std::string code = "<no fdesc>";
        if (track && track->assetTrack()) {
            mediaType = track->assetTrack()->mediaType();
            const auto& descriptions = track->assetTrack()->formatDescriptions();
            if (!descriptions.empty() && descriptions.front())
                code = fourCCString(descriptions.front()->mediaSubType());
        }
        log(tagFor(session) + "  item.tracks[" + std::to_string(i) + "] mediaType=" + mediaType + " fourCC=" + code +
            " enabled=" + boolText(track && track->isEnabled()));
    }
    // Nothing is awaited here; this statement is what makes the function a coroutine, as its Task
    // return type requires.
    co_return;
}

}  // namespace halvex
