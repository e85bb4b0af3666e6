#include "Platform/WindowMedia/WindowPlaybackBackend.h"

#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <utility>

#include "Platform/AVFoundation/HLSCodecProbe.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/SystemClock.h"
#include "Platform/Dispatch/NamedThread.h"
#include "Platform/Foundation/PathMarks.h"
#include "Platform/WindowMedia/WindowMediaSurfaces.h"

namespace platform {
namespace {

using json = nlohmann::json;

// The most of a variant's media playlist the load carries to the page (a feature-length film of
// 2 s segments is some 200 kB of it).
constexpr std::size_t kMostVariantPlaylistBytesWithTheLoad = 1024 * 1024;

// The most of a page's words about a media error that the item's error keeps.
constexpr std::size_t kMostPageErrorWords = 240;

// The longest start of `s` of at most `bytes` bytes that ends between two UTF-8 characters.
std::string utf8Prefix(const std::string& s, std::size_t bytes) {
    std::size_t end = std::min(bytes, s.size());
    while (end > 0 && end < s.size() && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
    return s.substr(0, end);
}

double number(const json& value, const char* key, double fallback = 0) {
    auto it = value.find(key);
    if (it == value.end() || !it->is_number()) return fallback;
    const double v = it->get<double>();
    return std::isfinite(v) ? v : fallback;
}

// A whole number of a report (a seek's number, an error's code), or `fallback` when it is none an
// integer can hold: a page's -1 or 1e300 made to one was undefined.
std::int64_t wholeNumber(const json& value, const char* key, std::int64_t fallback = 0) {
    const double v = number(value, key, static_cast<double>(fallback));
    return v >= -9e18 && v <= 9e18 ? static_cast<std::int64_t>(v) : fallback;
}

CMTime seconds(double s) { return CMTimeMakeWithSeconds(s, 90000); }

// Every item's loads carry its number (one sequence for all), and each report the page makes of an
// item (its decision, the element's events, hls.js's tracks and errors) names the item it is on: a
// surface outlives its items, and a report on the item before that reaches the app once the next
// item is bound is not the next item's. (Two items may have one address.)
std::uint64_t nextItemNumber() {
    static std::atomic<std::uint64_t> last{0};
    return ++last;
}

// Every play and pause sent to a page is numbered (one sequence for all items, as loads are), and
// the page's reports of the element's clock name the last one it applied: a report the element made
// before a play or pause reached it, which comes to the app after that was sent, is not what holds.
// (A surface outlives its items: the number the page holds from the item before is below every one
// sent for the next.)
std::uint64_t nextRateCommandNumber() {
    static std::atomic<std::uint64_t> last{0};
    return ++last;
}

std::string text(const json& value, const char* key) {
    auto it = value.find(key);
    return it != value.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A page's report is outside input: a field of another type reads as missing (json's value() would
// throw on the window's I/O thread, and the rest of the report would be lost).
bool reportFlag(const json& value, const char* key, bool fallback) {
    auto it = value.find(key);
    return it != value.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

// One hls.js track list as a selection group, named as the decoding backend names renditions
// ("AUDIO/group/name"), so a choice carries over whichever way the item plays.
AVMediaSelectionGroup groupOf(const json& list, bool audible) {
    AVMediaSelectionGroup group;
    group.characteristic = std::string(audible ? AVMediaCharacteristicAudible : AVMediaCharacteristicLegible);
    group.allowsEmptySelection = !audible;
    if (!list.is_array()) return group;
    for (const auto& t : list) {
        if (!t.is_object()) continue;
        AVMediaSelectionOption o;
        const std::string name = text(t, "name");
        o.identifier = std::string(audible ? "AUDIO/" : "SUBTITLES/") + text(t, "group") + "/" + name;
        o.displayName = name;
        if (const auto language = text(t, "language"); !language.empty()) o.extendedLanguageTag = language;
        o.mediaType = std::string(audible ? AVMediaTypeAudio : AVMediaTypeSubtitle);
        o.characteristics.push_back(group.characteristic);
        if (reportFlag(t, "forced", false))
            o.characteristics.push_back(std::string(AVMediaCharacteristicContainsOnlyForcedSubtitles));
        std::stringstream listed(text(t, "characteristics"));
        for (std::string c; std::getline(listed, c, ',');) {
            if (!c.empty()) o.characteristics.push_back(c);
        }
        o.commonMetadata.push_back(
            AVMetadataItem{AVMetadataIdentifierHLSName, MediaValue(name), o.extendedLanguageTag});
        // Two renditions of one name in one group cannot be told apart: the first stands.
        if (group.option(o.identifier)) continue;
        if (reportFlag(t, "default", false) && !group.defaultOption) group.defaultOption = o;
        group.options.push_back(std::move(o));
    }
    return group;
}

// The option at hls.js's index `chosen` in `list`, when there is one.
std::optional<AVMediaSelectionOption> chosenOf(const AVMediaSelectionGroup& group, const std::vector<std::string>& ids,
                                               const json& chosen) {
    if (!chosen.is_number_integer()) return std::nullopt;
    const auto index = chosen.get<long long>();
    if (index < 0 || index >= static_cast<long long>(ids.size())) return std::nullopt;
    if (const auto* o = group.option(ids[static_cast<std::size_t>(index)])) return *o;
    return std::nullopt;
}

// What the backend shares with the page's events (host I/O thread) and the decoding backend's
// creation (main executor).
struct Shared : std::enable_shared_from_this<Shared> {
    enum class Mode { waiting, deciding, video, canvas };

    AVPlaybackContext context;
    std::shared_ptr<WindowMediaSurfaces> surfaces;
    std::shared_ptr<AVPlaybackBackendFactory> decoder;
    WindowPlaybackBackendFactory::PageRoute route;

    std::mutex lock;
    Mode mode = Mode::waiting;
    bool stopped = false;
    bool ready = false;
    bool ended = false;
    // The element failed the item: what it reports after that moves the player no more.
    bool failedItem = false;
    // The element ran out of data ("waiting") and has not played since ("playing"): it is not
    // paused, yet its time stands, so its reports run no clock.
    bool starved = false;
    // A page opened the surface while the item played in an element: that page may be the one
    // whose element plays it (it started from the load held with the window's updates, decided,
    // then opened its channel), so until it answers the load again the reports that element sends
    // once (its metadata, readiness, track lists, end or failure) are still the item's. Those of
    // its clock, which it sends again as it goes, wait for the answer as before: they would move
    // the item's time, where a page that holds nothing of the item is told to start it.
    bool elementMayPlayOn = false;
    // No page's element has held the item since the page that played it went or a page opened its
    // surface anew, until the element there can play it: a player told to play meanwhile waits for
    // that page (AVPlayerWaitingForWindowPageReason), not for its data, which that element has not
    // even asked for yet. `toldAwaiting`: that reason was given.
    bool awaitingElement = false;
    bool toldAwaiting = false;
    std::string surface;
    std::shared_ptr<void> watch, events;
    std::unique_ptr<AVPlaybackBackend> inner;  // canvas: the decoding backend (main executor only)
    float rate = 0;
    float volume = 1;
    bool muted = false;
    double duration = -1;
    std::uint64_t seekNumbers = 0;
    // The numbers of the last play or pause and of the last play sent to the page (0 for none
    // yet), and the lock that keeps numbers and sends in one order (the main executor and the host's
    // I/O thread both send).
    std::uint64_t lastRateCommand = 0, lastPlayCommand = 0;
    std::mutex rateSending;
    std::map<std::uint64_t, std::function<void(bool)>> seeks;  // video: sent, waiting for seeked
    // video: where the seek waiting in `seeks` goes (a new seek overtakes the one before, so there
    // is one at most). A page that answers the load again is sent that seek as it was asked for.
    double soughtTime = 0;
    // Before the choice: the latest seek asked for.
    std::optional<std::pair<CMTime, std::function<void(bool)>>> heldSeek;
    // video: hls.js's track lists as the page last reported them (identifiers by hls.js index).
    std::vector<std::string> audioIDs, subtitleIDs;
    std::optional<AVMediaSelectionGroup> audible, legible;
    // The codecs of the item's media when its playlist names none (read once, for every load), and
    // the probe reading them meanwhile on a thread of its own (joined by stop()).
    std::optional<std::vector<std::string>> mediaCodecs;
    std::shared_ptr<hls::HLSCodecProbe> probe;
    std::unique_ptr<NamedThread> probeThread;
    // The asset's playlist as the probe read it, and the media playlist of its one variant, until a
    // load has taken them to the page.
    std::optional<std::string> probedPlaylist;
    std::optional<hls::HLSCodecProbe::VariantPlaylist> probedVariant;
    // The item's number in its loads: only a report naming it is on this item.
    const std::uint64_t item = nextItemNumber();

    // Whether the page's report names this item (a whole number; anything else names none).
    bool namesThisItem(const json& report) const {
        const auto on = report.find("item");
        return on != report.end() && on->is_number_unsigned() && on->get<std::uint64_t>() == item;
    }

    // The player's volume as it was when it was given the item: a player silenced before (a hidden
    // candidate the app verifies) is silent in the page's element and in the decoder from the start.
    explicit Shared(AVPlaybackContext c) : context(std::move(c)), volume(context.volume), muted(context.muted) {}

    bool send(const json& message) {
        std::string name;
        {
            std::lock_guard guard(lock);
            name = surface;
        }
        return !name.empty() && surfaces->sendControl(name, message.dump());
    }

    // Tells the page to play at `r`, or to pause for 0, under the next number.
    void sendRate(float r) {
        std::lock_guard sending(rateSending);
        const std::uint64_t number = nextRateCommandNumber();
        {
            std::lock_guard guard(lock);
            lastRateCommand = number;
            if (r != 0) lastPlayCommand = number;
        }
        if (r == 0) {
            send({{"type", "pause"}, {"cmd", number}});
        } else {
            send({{"type", "play"}, {"rate", r}, {"cmd", number}});
        }
    }
    // Whether the element made `report` before its page applied the last play or pause sent to it
    // (`playsOnly`: the last play). A report that names none (a page that has applied none) is not
    // judged by it.
    bool madeBeforeLastRateCommand(const json& report, bool playsOnly = false) {
        const auto cmd = report.find("cmd");
        if (cmd == report.end() || !cmd->is_number_unsigned()) return false;
        std::lock_guard guard(lock);
        return cmd->get<std::uint64_t>() < (playsOnly ? lastPlayCommand : lastRateCommand);
    }

    void bind(const std::string& name) {
        std::weak_ptr<Shared> weak = weak_from_this();
        auto observation = surfaces->observeSurfaceEvents(name, [weak](std::string_view report) {
            if (auto self = weak.lock()) self->event(report);
        });
        {
            std::lock_guard guard(lock);
            if (stopped) return;
            surface = name;
            events = std::move(observation);
            mode = Mode::deciding;
            starved = false;
        }
        pathMark("backend: surface bound");
        load();
    }

    // The address the page loads: the asset's own, or its page route when the page cannot send the
    // asset's header fields or reach its origin.
    std::string pageAddress() {
        const auto& asset = *context.asset;
        if (route && (!asset.httpHeaderFields().empty() || !WindowPlaybackBackendFactory::pageCanFetch(asset.url()))) {
            if (auto routed = route(asset)) return routed->absoluteString();
        }
        return asset.url().absoluteString();
    }

    // The page is told to load once the item's media codecs are known: it asks its browser about
    // them when the playlist it reads names no CODECS (a media playlist, or a master without them).
    void load() {
        if (!context.asset) return;
        if (context.asset->options().segmentsStartAtRecoveryPoints) {
            // A seek starts decoding at a segment whose first pictures the browser's decoder fails
            // on: the app decodes, whatever the browser says of the codecs.
            std::optional<std::pair<CMTime, std::function<void(bool)>>> held;
            {
                std::lock_guard guard(lock);
                if (stopped || mode != Mode::deciding) return;
                mode = Mode::canvas;
                held = std::move(heldSeek);
                heldSeek.reset();
            }
            std::weak_ptr<Shared> weak = weak_from_this();
            mainExecutor().enqueue(Job([weak, held = std::move(held)]() mutable {
                if (auto self = weak.lock()) self->startDecoding(std::move(held));
            }));
            return;
        }
        std::vector<std::string> codecs;
        std::optional<std::string> playlist;
        std::optional<hls::HLSCodecProbe::VariantPlaylist> variant;
        {
            std::lock_guard guard(lock);
            if (stopped || probe) return;  // a running probe loads when it ends
            if (!mediaCodecs && !answerFromKnownBodies()) {
                startProbe();
                return;
            }
            codecs = *mediaCodecs;
            playlist = probedPlaylist;
            variant = probedVariant;
        }
        json message{{"type", "load"}, {"url", pageAddress()}, {"codecs", codecs}, {"item", item}};
        // Where the item stands (a film resumed, a page that opens the surface mid-film): the page
        // starts its player there. Told only by the seek that follows the decision, the page's player
        // has by then asked for the item's first segment, which the origin took for a seek to 0.
        if (const double at = context.timebase->seconds(); at > 0) message["start"] = at;
        // The playlists the probe has just read go with the first load of the asset's own address
        // when the page can read that address itself (no header fields it could not send, an origin
        // it reaches): the page would read them again before anything else (the master, then the
        // media playlist of its one variant, which is on the asset's origin).
        const auto& asset = *context.asset;
        if (playlist && asset.httpHeaderFields().empty() && WindowPlaybackBackendFactory::pageCanFetch(asset.url()) &&
            message["url"] == asset.url().absoluteString()) {
            message["playlist"] = *playlist;
            // (A long one, which the page's update would carry whole, the page reads itself.)
            if (variant && variant->text.size() <= kMostVariantPlaylistBytesWithTheLoad)
                message["variant"] = {{"url", variant->url.absoluteString()}, {"playlist", variant->text}};
        }
        pathMark("backend: load sent");
        if (send(message)) {
            if (playlist || variant) {
                std::lock_guard guard(lock);
                probedPlaylist.reset();
                probedVariant.reset();
            }
            return;
        }
        // No page holds the surface yet: the page given its element starts with this load (it
        // answers the same load on the channel, once that opens, with its decision again).
        std::string name;
        {
            std::lock_guard guard(lock);
            name = surface;
        }
        if (!name.empty()) surfaces->holdStart(name, message.dump());
    }

    // Under `lock`: an asset that holds its own playlist's body (the app's loopback server gave it)
    // is answered from the bodies it holds, on this thread: they are parsed, nothing is fetched, so
    // the load goes out at once, with the window's update that brings the surface's element.
    bool answerFromKnownBodies() {
        const auto& asset = *context.asset;
        const auto& known = asset.options().knownBodies;
        if (known.find(asset.url().absoluteString()) == known.end()) return false;
        hls::CodecProbeOptions options;
        options.knownBodies = known;
        options.networkless = true;
        hls::HLSCodecProbe atHand(asset.url(), asset.httpHeaderFields(), context.clock ? *context.clock : systemClock(),
                                  std::move(options));
        mediaCodecs = atHand.codecsOfUndeclaredMedia();
        probedPlaylist = atHand.assetPlaylist();
        probedVariant = atHand.variantPlaylist();
        pathMark("backend: codecs at hand");
        return true;
    }

    // Under `lock`: reads the media's codecs (from the asset's own URL with its header fields, which
    // the probe sends only to the asset's origin), then loads.
    void startProbe() {
        const auto& asset = *context.asset;
        probe = std::make_shared<hls::HLSCodecProbe>(asset.url(), asset.httpHeaderFields(),
                                                     context.clock ? *context.clock : systemClock());
        std::weak_ptr<Shared> weak = weak_from_this();
        pathMark("backend: codec probe");
        probeThread = std::make_unique<NamedThread>("varnu.window.codecs", [weak, running = probe](std::stop_token) {
            auto codecs = running->codecsOfUndeclaredMedia();
            auto playlist = running->assetPlaylist();
            auto variant = running->variantPlaylist();
            pathMark("backend: codec probe done");
            auto self = weak.lock();
            if (!self) return;
            bool loadNow;
            {
                std::lock_guard guard(self->lock);
                self->probe.reset();
                self->mediaCodecs = std::move(codecs);
                self->probedPlaylist = std::move(playlist);
                self->probedVariant = std::move(variant);
                loadNow = !self->stopped && self->mode == Mode::deciding;
            }
            if (loadNow) self->load();
        });
    }

    // The element's time a page's decision names, when that page's element already holds the item.
    static std::optional<double> keptElementTime(const json& decision) {
        const auto kept = decision.find("kept");
        if (kept == decision.end() || !kept->is_object()) return std::nullopt;
        const double at = number(*kept, "time", -1);
        return at >= 0 ? std::optional(at) : std::nullopt;
    }

    // The page's state after a load: volume, the position and the rate asked for. `sought`: the seek
    // (its number) that waits for its answer, which lands with the element's seek there; `kept`: the
    // page's element holds the item already, and is sent even a seek to the item's beginning.
    void applyToPage(std::optional<double> at, std::optional<std::uint64_t> sought = std::nullopt, bool kept = false) {
        float r, v;
        bool m;
        {
            std::lock_guard guard(lock);
            r = rate;
            v = volume;
            m = muted;
        }
        send({{"type", "volume"}, {"volume", v}, {"muted", m}});
        if (at && (*at > 0 || (sought && kept))) {
            std::uint64_t seq;
            {
                std::lock_guard guard(lock);
                seq = sought ? *sought : ++seekNumbers;
            }
            send({{"type", "seek"}, {"time", *at}, {"seq", seq}});
        } else if (sought) {
            // The element starts the item there.
            std::function<void(bool)> landed;
            {
                std::lock_guard guard(lock);
                if (auto it = seeks.find(*sought); it != seeks.end()) {
                    landed = std::move(it->second);
                    seeks.erase(it);
                }
            }
            if (landed) landed(true);
        }
        if (r > 0) sendRate(r);
    }

    // A player that was told to play waits for the page's element (when it waits: a player still
    // playing the buffer of an element that goes on keeps its status).
    void tellAwaiting() {
        {
            std::lock_guard guard(lock);
            if (stopped || !awaitingElement || rate == 0) return;
            toldAwaiting = true;
        }
        context.reporter.setReasonForWaiting(std::string(AVPlayerWaitingForWindowPageReason));
    }
    // A page's element holds the item again (it can play it, plays it, or the page kept it).
    void elementHolds() {
        bool told;
        {
            std::lock_guard guard(lock);
            awaitingElement = false;
            told = std::exchange(toldAwaiting, false);
        }
        if (told) context.reporter.setReasonForWaiting(std::nullopt);
    }
    bool isAwaitingElement() {
        std::lock_guard guard(lock);
        return awaitingElement;
    }

    void setStarved(bool value) {
        std::lock_guard guard(lock);
        starved = value;
    }
    bool isStarved() {
        std::lock_guard guard(lock);
        return starved;
    }

    // The element paused at `time`: the item's clock stands there, and a player told to pause is
    // paused (a report the element made while it played, taken since, said otherwise).
    void elementPaused(double time) {
        context.timebase->setRateAndTime(0, seconds(time));
        bool pausedByTheApp;
        {
            std::lock_guard guard(lock);
            pausedByTheApp = rate == 0;
        }
        if (pausedByTheApp) context.reporter.setTimeControlStatus(AVPlayerTimeControlStatus::paused, std::nullopt);
    }

    // The element's reports it makes once (or once for each change), not as its clock goes.
    static bool sentOnce(const std::string& name) {
        return name == "loadedmetadata" || name == "canplay" || name == "tracks" || name == "progress" ||
               name == "ended" || name == "error";
    }
    // Whether `report`, a "seeked", answers a seek of the app's that waits for its answer: an element
    // may answer the seek it was sent before its page answers the load again, and that answer is the
    // seek's only one (the page does not send it again).
    bool answersAWaitingSeek(const json& report) {
        const auto seq = wholeNumber(report, "seq");
        std::lock_guard guard(lock);
        return seq > 0 && !seeks.empty() && seeks.begin()->first <= static_cast<std::uint64_t>(seq);
    }

    void event(std::string_view report) {
        const json value = json::parse(report, nullptr, false);
        if (!value.is_object() || !value.contains("event") || !value["event"].is_string()) return;
        const std::string name = value["event"].get<std::string>();
        // "attached" and "detached" are the surface's own (a page opened it, the page holding it
        // went), of no item; every other report the page makes of one.
        const bool ofTheSurface = name == "attached" || name == "detached";
        if (!ofTheSurface && !namesThisItem(value)) return;
        Mode current;
        bool fromElement;
        {
            std::lock_guard guard(lock);
            if (stopped) return;
            current = mode;
            fromElement = mode == Mode::video || (mode == Mode::deciding && elementMayPlayOn && sentOnce(name));
        }
        // (Only an element the app's seek reached names its number: its answer is the seek's.)
        if (!fromElement && current == Mode::deciding && name == "seeked" && answersAWaitingSeek(value))
            fromElement = true;
        auto& reporter = context.reporter;
        auto& timebase = *context.timebase;
        if (name == "attached") {
            // A page opened the surface anew: it may hold nothing of the item, and is told to load
            // it (the page that holds it answers with its decision again).
            if (current == Mode::video || current == Mode::deciding) {
                {
                    std::lock_guard guard(lock);
                    if (mode == Mode::video) elementMayPlayOn = true;
                    mode = Mode::deciding;
                    starved = false;
                    awaitingElement = true;
                }
                tellAwaiting();
                load();
            }
            return;
        }
        if (name == "detached") {
            // The page that played the item went (closed, reloaded, or another window took the
            // surface): the item stands where its element left it, and its load is held for the
            // next page that shows the surface (another window already open starts it at once).
            if (current == Mode::video || current == Mode::deciding) {
                {
                    std::lock_guard guard(lock);
                    elementMayPlayOn = false;
                    mode = Mode::deciding;
                    starved = false;
                    awaitingElement = true;
                }
                timebase.setRate(0);
                tellAwaiting();
                load();
            } else if (current == Mode::canvas) {
                // Drawn by the app, the item needs no load: a page that shows the surface (another
                // window still open, which gave it up to the one that went) opens it again at once,
                // and the pictures and sound go on there.
                std::string name;
                {
                    std::lock_guard guard(lock);
                    name = surface;
                }
                if (!name.empty()) surfaces->holdStart(name, json{{"type", "resume"}, {"item", item}}.dump());
            }
            return;
        }
        if (name == "decision") {
            const bool video = text(value, "mode") == "video";
            std::optional<std::pair<CMTime, std::function<void(bool)>>> held;
            // The seek asked for while the page decided: the decoding backend's to take, or the
            // element's, under a number of its own, so that it completes when the element lands there.
            // A seek sent before that still waits for its answer: the page is sent that one again,
            // under its number and to its time (the page's element that made it already lands there
            // once, and answers it; sent anew to the item's time, which ran on, it sought twice, and a
            // kept element that had landed was sent back).
            std::optional<std::uint64_t> sought;
            double soughtAt = 0;
            // The page's answer to a load sent again names where its element already holds the
            // item: with no seek of the app's on its way there, the element goes on from its own
            // time (the item's time stood while its clock's reports waited for this answer, and a
            // seek to it would send the element back).
            const std::optional<double> keptAt = keptElementTime(value);
            bool goesOn = false;
            {
                std::lock_guard guard(lock);
                if (mode != Mode::deciding) return;
                mode = video ? Mode::video : Mode::canvas;
                elementMayPlayOn = false;
                if (!video) {
                    held = std::move(heldSeek);
                } else if (heldSeek) {
                    sought = ++seekNumbers;
                    seeks[*sought] = std::move(heldSeek->second);
                    soughtTime = CMTimeGetSeconds(heldSeek->first);
                }
                heldSeek.reset();
                if (video && !sought && !seeks.empty()) sought = seeks.rbegin()->first;
                if (sought) soughtAt = std::isfinite(soughtTime) ? std::max(0.0, soughtTime) : 0;
                goesOn = video && keptAt && seeks.empty();
            }
            // (The decoding backend reports its own waits; the element the page kept holds the item.)
            if (goesOn || !video) elementHolds();
            if (goesOn) {
                timebase.setTime(seconds(*keptAt));
                applyToPage(std::nullopt);
            } else if (video && sought) {
                applyToPage(soughtAt, sought, keptAt.has_value());
            } else if (video) {
                applyToPage(timebase.seconds());
            } else {
                std::weak_ptr<Shared> weak = weak_from_this();
                mainExecutor().enqueue(Job([weak, held = std::move(held)]() mutable {
                    if (auto self = weak.lock()) self->startDecoding(std::move(held));
                }));
            }
            return;
        }
        if (!fromElement) return;
        // A failed item is over, as a platform item's failure is: the page's element may still
        // report it after its error (playing on what it had, its time running), and taken, the
        // player read as one that had got over the failure, which was then never said. The engine
        // goes on with an item of its own making; only a later error still says what broke.
        {
            std::lock_guard guard(lock);
            if (failedItem && name != "error") return;
        }
        // What the element's clock said before its page applied the last play or pause (a "playing"
        // after a pause was pressed) is over: the page reports again once it has applied it. An end
        // is over only for a play since (a replay pressed at the end): an element that ended
        // stands there through a pause or a seek back, and tells nothing more of it.
        const bool ofTheClock = name == "playing" || name == "pause" || name == "timeupdate" || name == "waiting" ||
                                name == "stalled";
        if (ofTheClock && madeBeforeLastRateCommand(value)) return;
        if (name == "ended" && madeBeforeLastRateCommand(value, true)) return;
        const double time = number(value, "time", timebase.seconds());
        if (name == "loadedmetadata") {
            const double d = number(value, "duration", -1);
            {
                std::lock_guard guard(lock);
                duration = d;
            }
            if (d > 0) {
                reporter.setDuration(seconds(d));
                reporter.setSeekableTimeRanges({CMTimeRangeMake(kCMTimeZero, seconds(d))});
            }
            const double w = number(value, "width"), h = number(value, "height");
            if (w > 0 && h > 0) reporter.setPresentationSize(CGSize{w, h});
        } else if (name == "canplay") {
            bool first;
            {
                std::lock_guard guard(lock);
                first = !ready;
                ready = true;
            }
            if (first) {
                reporter.readyToPlay();
                reporter.setReadyForDisplay(true);
            }
            reporter.setBufferState(true, false, false);
            elementHolds();
        } else if (name == "playing") {
            setStarved(false);
            elementHolds();
            // A "playing" the page sent once its element had paused again (a pause it applied just
            // after the play) tells of a pause.
            if (reportFlag(value, "paused", false)) {
                elementPaused(time);
            } else {
                timebase.setRateAndTime(number(value, "rate", 1), seconds(time));
                reporter.setTimeControlStatus(AVPlayerTimeControlStatus::playing, std::nullopt);
            }
        } else if (name == "waiting" || name == "stalled") {
            // "stalled" only says the network went quiet: the element may still play its buffer.
            if (name == "waiting") setStarved(true);
            timebase.setRateAndTime(0, seconds(time));
            reporter.setBufferState(false, name == "waiting", false);
            // (An element loading the item it has just been given waits for its first data: the
            // item still waits for that page.)
            reporter.setTimeControlStatus(AVPlayerTimeControlStatus::waitingToPlayAtSpecifiedRate,
                                          std::string(isAwaitingElement() ? AVPlayerWaitingForWindowPageReason
                                                                          : AVPlayerWaitingToMinimizeStallsReason));
            if (name == "stalled") reporter.playbackStalled();
        } else if (name == "pause") {
            elementPaused(time);
        } else if (name == "timeupdate") {
            // A waiting element is not paused, and the browser may still report its time while it
            // waits: that time stands until the element plays again.
            const bool still = reportFlag(value, "paused", true) || isStarved();
            timebase.setRateAndTime(still ? 0 : number(value, "rate", 1), seconds(time));
        } else if (name == "progress") {
            CMTimeRanges ranges;
            if (value.contains("buffered") && value["buffered"].is_array()) {
                for (const auto& r : value["buffered"]) {
                    if (!r.is_array() || r.size() != 2 || !r[0].is_number() || !r[1].is_number()) continue;
                    const double s = r[0].get<double>(), e = r[1].get<double>();
                    if (std::isfinite(s) && std::isfinite(e) && e > s)
                        ranges.push_back(CMTimeRangeMake(seconds(s), seconds(e - s)));
                }
            }
            reporter.setLoadedTimeRanges(ranges);
        } else if (name == "seeked") {
            timebase.setTime(seconds(time));
            // (A number below the first seek's, 1, answers none.)
            const auto seq = static_cast<std::uint64_t>(std::max<std::int64_t>(wholeNumber(value, "seq"), 0));
            std::vector<std::function<void(bool)>> done;
            {
                std::lock_guard guard(lock);
                for (auto it = seeks.begin(); it != seeks.end() && it->first <= seq;) {
                    done.push_back(std::move(it->second));
                    it = seeks.erase(it);
                }
            }
            for (auto& completion : done) {
                if (completion) completion(true);
            }
        } else if (name == "ended") {
            bool first;
            double d;
            {
                std::lock_guard guard(lock);
                first = !ended;
                ended = true;
                rate = 0;
                d = duration;
            }
            timebase.setRateAndTime(0, seconds(d > 0 ? std::min(time, d) : time));
            reporter.setTimeControlStatus(AVPlayerTimeControlStatus::paused, std::nullopt);
            reporter.setPlayerRate(0);
            if (first) reporter.playedToEnd();
        } else if (name == "tracks") {
            publishTracks(value);
        } else if (name == "error") {
            if (reportFlag(value, "refused", false)) {
                // A play that a later play or pause overtook (the browser refuses a play a pause broke
                // off) is over.
                if (madeBeforeLastRateCommand(value)) return;
                // The browser refused to start sound without a person's action: the item waits.
                reporter.setTimeControlStatus(AVPlayerTimeControlStatus::waitingToPlayAtSpecifiedRate,
                                              std::string(AVPlayerWaitingToMinimizeStallsReason));
                return;
            }
            const auto code = wholeNumber(value, "code");
            // What the page said of it (the element's own words, or hls.js's error) goes under the
            // error, for the log: a browser that lost its sound output and a segment it could not
            // decode both come as one code. Outside input: only its first words, on one line.
            std::string said = text(value, "message");
            for (char& c : said) {
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
            }
            if (said.size() > kMostPageErrorWords) said = utf8Prefix(said, kMostPageErrorWords) + "…";
            const NSError error(std::string(AVFoundationErrorDomain), AVErrorUnknown,
                                "窗口无法播放此项目（媒体错误 " + std::to_string(code) + "）。",
                                said.empty() ? nullptr
                                             : std::make_shared<const NSError>(std::string(AVFoundationErrorDomain),
                                                                               static_cast<long>(code), said));
            bool wasReady;
            {
                std::lock_guard guard(lock);
                wasReady = ready;
                rate = 0;
                failedItem = true;
            }
            // A failed item plays no more: the player stops with it. Left "playing", a failure after
            // the film had started read as a passing one (the player still said it played) and the
            // picture stood still under the chrome with no word of what broke.
            timebase.setRate(0);
            reporter.setTimeControlStatus(AVPlayerTimeControlStatus::paused, std::nullopt);
            reporter.setPlayerRate(0);
            if (wasReady) reporter.failedToPlayToEnd(error);
            reporter.failed(error);
        }
    }

    // hls.js's audio and subtitle track lists become the item's selection groups, and its indexes
    // the selection in effect.
    void publishTracks(const json& value) {
        auto ids = [](const json& list, bool audible) {
            std::vector<std::string> out;
            if (!list.is_array()) return out;
            for (const auto& t : list) {
                out.push_back(t.is_object() ? std::string(audible ? "AUDIO/" : "SUBTITLES/") + text(t, "group") + "/" +
                                                  text(t, "name")
                                            : std::string());
            }
            return out;
        };
        const json none;
        const json& audioList = value.contains("audio") ? value["audio"] : none;
        const json& subtitleList = value.contains("subtitles") ? value["subtitles"] : none;
        // Lists past a sane size are not a presentation's: refused whole.
        if ((audioList.is_array() && audioList.size() > 256) || (subtitleList.is_array() && subtitleList.size() > 256))
            return;
        auto audibleGroup = groupOf(audioList, true);
        auto legibleGroup = groupOf(subtitleList, false);
        auto audioIDList = ids(audioList, true);
        auto subtitleIDList = ids(subtitleList, false);
        AVMediaSelection selection;
        std::vector<AVMediaSelectionGroup> groups;
        if (!audibleGroup.options.empty()) {
            selection.select(audibleGroup, chosenOf(audibleGroup, audioIDList, value.value("audioTrack", json())));
            groups.push_back(audibleGroup);
        }
        if (!legibleGroup.options.empty()) {
            selection.select(legibleGroup,
                             chosenOf(legibleGroup, subtitleIDList, value.value("subtitleTrack", json())));
            groups.push_back(legibleGroup);
        }
        auto audibleNow = audibleGroup.options.empty() ? std::nullopt : std::optional(std::move(audibleGroup));
        auto legibleNow = legibleGroup.options.empty() ? std::nullopt : std::optional(std::move(legibleGroup));
        bool changed;
        {
            std::lock_guard guard(lock);
            changed = audible != audibleNow || legible != legibleNow;
            audioIDs = std::move(audioIDList);
            subtitleIDs = std::move(subtitleIDList);
            audible = std::move(audibleNow);
            legible = std::move(legibleNow);
        }
        if (changed) context.reporter.setMediaSelectionGroups(groups);
        if (!groups.empty()) context.reporter.setCurrentMediaSelection(selection);
    }

    // The page's hls.js index of `option` in `group`, -1 for none; nullopt when hls.js has no such track.
    std::optional<int> pageIndex(const AVMediaSelectionGroup& group,
                                 const std::optional<AVMediaSelectionOption>& option) {
        std::lock_guard guard(lock);
        const bool isAudible = group.characteristic == AVMediaCharacteristicAudible;
        if (!isAudible && group.characteristic != AVMediaCharacteristicLegible) return std::nullopt;
        if (!option) {
            if (isAudible) return std::nullopt;  // sound cannot be chosen away
            return -1;
        }
        const auto& ids = isAudible ? audioIDs : subtitleIDs;
        for (std::size_t i = 0; i < ids.size(); ++i) {
            if (ids[i] == option->identifier) return static_cast<int>(i);
        }
        return std::nullopt;
    }

    // Main executor: the browser cannot decode the item, so it is decoded here and drawn by the page.
    void startDecoding(std::optional<std::pair<CMTime, std::function<void(bool)>>> held) {
        float r, v;
        bool m;
        {
            std::lock_guard guard(lock);
            if (stopped || inner) return;
            r = rate;
            v = volume;
            m = muted;
        }
        AVPlaybackContext copy = context;
        copy.volume = v;
        copy.muted = m;
        auto backend = decoder->makeBackend(std::move(copy));
        backend->start();
        if (held) backend->seek(held->first, kCMTimeZero, kCMTimeZero, std::move(held->second));
        if (r != 0) backend->setRate(r);
        std::lock_guard guard(lock);
        inner = std::move(backend);
    }

    AVPlaybackBackend* decoding() {
        std::lock_guard guard(lock);
        return mode == Mode::canvas ? inner.get() : nullptr;
    }
    Mode currentMode() {
        std::lock_guard guard(lock);
        return mode;
    }
};

class WindowPlaybackBackend : public AVPlaybackBackend {
public:
    WindowPlaybackBackend(AVPlaybackContext context, std::shared_ptr<WindowMediaSurfaces> surfaces,
                          std::shared_ptr<AVPlaybackBackendFactory> decoder,
                          WindowPlaybackBackendFactory::PageRoute route)
        : shared_(std::make_shared<Shared>(std::move(context))) {
        shared_->surfaces = std::move(surfaces);
        shared_->decoder = std::move(decoder);
        shared_->route = std::move(route);
    }
    ~WindowPlaybackBackend() override { stop(); }

    void start() override {
        shared_->context.timebase->setRate(0);
        std::weak_ptr<Shared> weak = shared_;
        // A surface that shows the item already (the layer's sink took the item's timebase as the
        // player was given it) is bound on the main executor's next turn, not inside this call: the
        // caller that gives the player an item seeks it to where it starts next, and the load the
        // page is sent then names that start.
        auto starting = std::make_shared<std::atomic<bool>>(true);
        auto watch = shared_->surfaces->watchSurface(shared_->context.timebase,
                                                     [weak, starting](const std::string& name) {
                                                         if (!starting->load()) {
                                                             if (auto self = weak.lock()) self->bind(name);
                                                             return;
                                                         }
                                                         mainExecutor().enqueue(Job([weak, name] {
                                                             if (auto self = weak.lock()) self->bind(name);
                                                         }));
                                                     });
        starting->store(false);
        std::lock_guard guard(shared_->lock);
        shared_->watch = std::move(watch);
    }

    void setRate(float rate) override {
        {
            std::lock_guard guard(shared_->lock);
            shared_->rate = rate;
            if (rate != 0) shared_->ended = false;
        }
        if (rate != 0) shared_->tellAwaiting();
        if (auto* inner = shared_->decoding()) return inner->setRate(rate);
        if (shared_->currentMode() != Shared::Mode::video) return;
        // A pause takes effect now: the item's clock stands from the press, not from when the
        // element's pause comes back (which then says where the element stopped).
        if (rate == 0) shared_->context.timebase->setRate(0);
        shared_->sendRate(rate);
    }
    void playImmediately(float rate) override {
        if (auto* inner = shared_->decoding()) return inner->playImmediately(rate);
        setRate(rate);
    }

    void seek(CMTime time, CMTime toleranceBefore, CMTime toleranceAfter,
              std::function<void(bool)> completion) override {
        if (auto* inner = shared_->decoding())
            return inner->seek(time, toleranceBefore, toleranceAfter, std::move(completion));
        std::vector<std::function<void(bool)>> overtaken;
        std::uint64_t seq = 0;
        bool video;
        {
            std::lock_guard guard(shared_->lock);
            video = shared_->mode == Shared::Mode::video;
            for (auto& [_, earlier] : shared_->seeks) overtaken.push_back(std::move(earlier));
            shared_->seeks.clear();
            if (shared_->heldSeek) overtaken.push_back(std::move(shared_->heldSeek->second));
            shared_->heldSeek.reset();
            if (video) {
                seq = ++shared_->seekNumbers;
                shared_->seeks[seq] = std::move(completion);
                shared_->soughtTime = CMTimeGetSeconds(time);
            } else {
                shared_->heldSeek.emplace(time, std::move(completion));
            }
            shared_->ended = false;
        }
        for (auto& c : overtaken) {
            if (c) c(false);
        }
        shared_->context.timebase->setTime(time);
        if (video) shared_->send({{"type", "seek"}, {"time", CMTimeGetSeconds(time)}, {"seq", seq}});
    }

    void cancelPendingSeeks() override {
        if (auto* inner = shared_->decoding()) return inner->cancelPendingSeeks();
        std::vector<std::function<void(bool)>> cancelled;
        {
            std::lock_guard guard(shared_->lock);
            for (auto& [_, c] : shared_->seeks) cancelled.push_back(std::move(c));
            shared_->seeks.clear();
            if (shared_->heldSeek) cancelled.push_back(std::move(shared_->heldSeek->second));
            shared_->heldSeek.reset();
        }
        for (auto& c : cancelled) {
            if (c) c(false);
        }
    }

    void setVolume(float volume, bool muted) override {
        {
            std::lock_guard guard(shared_->lock);
            shared_->volume = volume;
            shared_->muted = muted;
        }
        if (auto* inner = shared_->decoding()) return inner->setVolume(volume, muted);
        if (shared_->currentMode() == Shared::Mode::video) {
            shared_->send({{"type", "volume"}, {"volume", volume}, {"muted", muted}});
        }
    }

    void selectMediaOption(const AVMediaSelectionGroup& group,
                           const std::optional<AVMediaSelectionOption>& option) override {
        if (auto* inner = shared_->decoding()) return inner->selectMediaOption(group, option);
        if (shared_->currentMode() != Shared::Mode::video) return;
        const auto index = shared_->pageIndex(group, option);
        if (!index) return;
        const bool isAudible = group.characteristic == AVMediaCharacteristicAudible;
        // The selection changes when hls.js reports the switch.
        shared_->send({{"type", isAudible ? "audioTrack" : "subtitleTrack"}, {"index", *index}});
    }
    void setPreferredForwardBufferDuration(double seconds) override {
        if (auto* inner = shared_->decoding()) inner->setPreferredForwardBufferDuration(seconds);
    }
    void setTrackEnabled(int trackID, bool enabled) override {
        if (auto* inner = shared_->decoding()) inner->setTrackEnabled(trackID, enabled);
    }

    void stop() override {
        std::unique_ptr<AVPlaybackBackend> inner;
        std::vector<std::function<void(bool)>> cancelled;
        std::shared_ptr<hls::HLSCodecProbe> probe;
        std::unique_ptr<NamedThread> probeThread;
        bool video;
        {
            std::lock_guard guard(shared_->lock);
            if (shared_->stopped) return;
            video = shared_->mode == Shared::Mode::video || shared_->mode == Shared::Mode::deciding;
            inner = std::move(shared_->inner);
            for (auto& [_, c] : shared_->seeks) cancelled.push_back(std::move(c));
            shared_->seeks.clear();
            if (shared_->heldSeek) cancelled.push_back(std::move(shared_->heldSeek->second));
            shared_->heldSeek.reset();
        }
        if (video) shared_->send({{"type", "unload"}});
        {
            std::lock_guard guard(shared_->lock);
            shared_->stopped = true;
            shared_->watch.reset();
            shared_->events.reset();
            probe = shared_->probe;
            probeThread = std::move(shared_->probeThread);
        }
        // The probe's reads end at once; its thread touches nothing of the item after this.
        if (probe) probe->cancel();
        if (probeThread) probeThread->join();
        if (inner) inner->stop();
        for (auto& c : cancelled) {
            if (c) c(false);
        }
    }

private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace

WindowPlaybackBackendFactory::WindowPlaybackBackendFactory(std::shared_ptr<WindowMediaSurfaces> surfaces,
                                                           std::shared_ptr<AVPlaybackBackendFactory> decoder,
                                                           PageRoute route)
    : surfaces_(std::move(surfaces)), decoder_(std::move(decoder)), route_(std::move(route)) {}

std::unique_ptr<AVPlaybackBackend> WindowPlaybackBackendFactory::makeBackend(AVPlaybackContext context) {
    return std::make_unique<WindowPlaybackBackend>(std::move(context), surfaces_, decoder_, route_);
}

bool WindowPlaybackBackendFactory::pageCanFetch(const URL& url) {
    const auto& scheme = url.scheme();
    if (!scheme || (*scheme != "http" && *scheme != "https")) return false;
    const auto host = url.host();
    return host && (*host == "127.0.0.1" || *host == "localhost" || *host == "::1");
}

AVAssetProperties WindowPlaybackBackendFactory::loadAssetProperties(const AVURLAsset& asset) {
    return decoder_->loadAssetProperties(asset);
}

AVAssetProperties WindowPlaybackBackendFactory::loadCancellableAssetProperties(
    const AVURLAsset& asset, const std::shared_ptr<AVAssetLoadCancellation>& cancellation) {
    return decoder_->loadCancellableAssetProperties(asset, cancellation);
}

}  // namespace platform
