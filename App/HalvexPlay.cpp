// halvex-play SOURCE [--seek SECONDS] [--audio N] [--subtitle N]: plays a file path, an http(s) URL
// or an HLS playlist through the engine's facade (HalvexEngine), headless: the system player's
// stand-in (HLSClientPlayer) or the engine's software route decodes into headless sinks paced by the
// system clock. Prints one line per change of the published state:
//   state <playing|paused|...>      route <native|software|...>     phase <...>
//   position <whole seconds>        stall / resume                  seek <event>
//   end                             error <message>
//   subtitle <id> <selected|not found>   cue <start>-<end> <text>   (with --subtitle)
// and exits 0 at the end of the media, 1 with the error text (on stderr too) when the load or the
// playback fails, 2 on a usage error. SIGINT or SIGTERM stop playback and exit 130.
//
// --seek moves once to SECONDS as soon as playback first runs; --audio loads with that demuxer
// stream index as the audio track; --subtitle selects that subtitle track id (a stream index, an
// external track 100000+, a remote HLS legible option 200000+) once the load has published its
// tracks, and prints each cue that reaches the engine's published subtitle cues.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "HalvexEngine/HalvexEngine.h"
#include "HalvexEngine/model/PlaybackPhase.h"
#include "HalvexEngine/model/VideoRoute.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Foundation/FixedDigits.h"
#include "Platform/Foundation/ProcessMemory.h"
#include "Platform/Foundation/URL.h"

namespace {

struct Arguments {
    std::string source;
    std::optional<double> seek;
    std::optional<int> audio;
    std::optional<int> subtitle;
};

void usage() { std::fprintf(stderr, "usage: halvex-play SOURCE [--seek SECONDS] [--audio N] [--subtitle N]\n"); }

std::optional<Arguments> parse(int argc, char** argv) {
    Arguments arguments;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc) return std::nullopt;
            return std::string(argv[++i]);
        };
        try {
            if (arg == "--seek") {
                const auto v = value();
                if (!v) return std::nullopt;
                std::size_t used = 0;
                arguments.seek = std::stod(*v, &used);
                if (used != v->size() || !std::isfinite(*arguments.seek)) return std::nullopt;
            } else if (arg == "--audio" || arg == "--subtitle") {
                const auto v = value();
                if (!v) return std::nullopt;
                std::size_t used = 0;
                const int n = std::stoi(*v, &used);
                if (used != v->size() || n < 0) return std::nullopt;
                (arg == "--audio" ? arguments.audio : arguments.subtitle) = n;
            } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
                return std::nullopt;
            } else if (arguments.source.empty()) {
                arguments.source = arg;
            } else {
                return std::nullopt;
            }
        } catch (...) {
            return std::nullopt;
        }
    }
    if (arguments.source.empty()) return std::nullopt;
    return arguments;
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// A file path becomes a file URL; an http(s) URL stays as it is.
std::optional<platform::URL> sourceURL(const std::string& source) {
    if (const auto url = platform::URL::parse(source); url && url->scheme()) {
        const auto scheme = lower(*url->scheme());
        if (scheme == "http" || scheme == "https" || scheme == "file") return url;
        return std::nullopt;
    }
    std::error_code error;
    const auto absolute = std::filesystem::absolute(source, error);
    if (error) return std::nullopt;
    return platform::URL::fileURL(absolute.string());
}

bool isRemoteHLSPlaylist(const platform::URL& url) {
    const auto scheme = lower(url.scheme().value_or(""));
    const auto extension = lower(url.pathExtension());
    return (scheme == "http" || scheme == "https") && (extension == "m3u8" || extension == "m3u");
}

std::string stateText(const halvex::PlaybackState& state) {
    switch (state.kind()) {
        case halvex::PlaybackState::Kind::idle: return "idle";
        case halvex::PlaybackState::Kind::loading: return "loading";
        case halvex::PlaybackState::Kind::playing: return "playing";
        case halvex::PlaybackState::Kind::paused: return "paused";
        case halvex::PlaybackState::Kind::seeking: return "seeking";
        case halvex::PlaybackState::Kind::ended: return "ended";
        case halvex::PlaybackState::Kind::error: return "error";
    }
    return "idle";
}

std::string phaseText(const halvex::PlaybackPhase& phase) {
    switch (phase.kind()) {
        case halvex::PlaybackPhase::Kind::idle: return "idle";
        case halvex::PlaybackPhase::Kind::loading: return "loading";
        case halvex::PlaybackPhase::Kind::playing: return "playing";
        case halvex::PlaybackPhase::Kind::paused: return "paused";
        case halvex::PlaybackPhase::Kind::seeking: return "seeking";
        case halvex::PlaybackPhase::Kind::ended: return "ended";
        case halvex::PlaybackPhase::Kind::rebuffering: return "rebuffering";
        case halvex::PlaybackPhase::Kind::stalled: return phase.reconnecting() ? "stalled (reconnecting)" : "stalled";
        case halvex::PlaybackPhase::Kind::error: return "error";
    }
    return "idle";
}

void say(const std::string& line) {
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
}

std::atomic<int> exitCode{-1};

void finish(int code) {
    int expected = -1;
    if (exitCode.compare_exchange_strong(expected, code)) platform::mainExecutor().stop();
}

void onSignal(int) { finish(130); }

// The whole session on the main executor: observers, the load, the one seek, the end.
struct Session {
    std::shared_ptr<halvex::HalvexEngine> engine;
    std::vector<platform::AnyCancellable> observers;
    platform::TaskHandle<> loadTask;
    platform::TaskHandle<> seekTask;
    std::optional<double> pendingSeek;
    long lastSecond = -1;
    std::optional<long> subtitle;
    std::set<std::pair<long, double>> printedCues;
    bool stalled = false;
    bool failed = false;
};

std::string cueTime(double seconds) { return platform::fixedDigits(seconds, 2); }

// Selects the asked subtitle track once the load has published the tracks (a remote HLS item lists
// its legible options a little later: the selection waits for them).
void selectSubtitle(Session& session) {
    const long id = *session.subtitle;
    auto& engine = *session.engine;
    const auto& tracks = engine.subtitleTracks.get();
    const bool listed = std::any_of(tracks.begin(), tracks.end(),
                                    [&](const halvex::TrackInfo& t) { return t.id == id; });
    if (!listed) {
        if (id >= 200000 && id < 300000) return;  // the legible options are not surfaced yet
        say("subtitle " + std::to_string(id) + " not found");
        session.subtitle.reset();
        return;
    }
    session.subtitle.reset();
    say("subtitle " + std::to_string(id) + " selected");
    engine.selectSubtitleTrack(id);
}

platform::Task<void> runLoad(std::shared_ptr<Session> session, platform::URL url, halvex::LoadOptions options,
                             std::optional<std::int32_t> audio) {
    try {
        (void)co_await session->engine->load(halvex::MediaSource::url(url), std::nullopt, options, audio, std::nullopt);
        if (session->subtitle) selectSubtitle(*session);
    } catch (const platform::CancellationError&) {
    } catch (...) {
        // The load published its failure first; the state observer reports it and ends the run.
        if (!session->failed) {
            const auto& info = session->engine->errorInfo.get();
            const std::string text = info ? info->message : platform::localizedDescription(std::current_exception());
            session->failed = true;
            say("error " + text);
            std::fprintf(stderr, "halvex-play: %s\n", text.c_str());
            finish(1);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    platform::keepLargeBlocksMapped();
    // A player with one film to decode allocates little per second from its many threads: two
    // arenas are room enough for them, and the ones it would add would only keep freed pages.
    platform::limitAllocatorArenas(2);
    const auto arguments = parse(argc, argv);
    if (!arguments) {
        usage();
        return 2;
    }
    const auto url = sourceURL(arguments->source);
    if (!url) {
        std::fprintf(stderr, "halvex-play: cannot play %s (a file path or an http(s) URL)\n",
                     arguments->source.c_str());
        return 1;
    }
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);

    halvex::LoadOptions options;
    options.autoplay = true;
    // A remote HLS playlist goes to the system player unchanged (the engine opens nothing).
    if (isRemoteHLSPlaylist(*url)) options.nativeRemoteHLS = true;
    auto session = std::make_shared<Session>();
    session->pendingSeek = arguments->seek;
    if (arguments->subtitle) session->subtitle = *arguments->subtitle;
    platform::mainExecutor().enqueue([session, url = *url, options, audio = arguments->audio] {
        session->engine = halvex::HalvexEngine::make();
        auto& engine = *session->engine;
        session->observers.push_back(engine.state.sink([session](const halvex::PlaybackState& state) {
            say("state " + stateText(state));
            if (state.kind() == halvex::PlaybackState::Kind::playing && session->pendingSeek) {
                const double target = *session->pendingSeek;
                session->pendingSeek = std::nullopt;
                session->seekTask = platform::spawn(platform::mainExecutor(), session->engine->seek(target));
            }
            if (state.kind() == halvex::PlaybackState::Kind::ended) {
                say("end");
                finish(0);
            }
            if (state.kind() == halvex::PlaybackState::Kind::error && !session->failed) {
                session->failed = true;
                say("error " + state.errorMessage());
                std::fprintf(stderr, "halvex-play: %s\n", state.errorMessage().c_str());
                finish(1);
            }
        }));
        session->observers.push_back(engine.videoRoute.sink(
            [](const halvex::VideoRoute& route) { say("route " + std::string(halvex::rawValue(route))); }));
        session->observers.push_back(engine.playbackPhase.sink([session](const halvex::PlaybackPhase& phase) {
            const bool stalledNow = phase.kind() == halvex::PlaybackPhase::Kind::rebuffering ||
                                    phase.kind() == halvex::PlaybackPhase::Kind::stalled;
            if (stalledNow && !session->stalled) say("stall " + phaseText(phase));
            if (!stalledNow && session->stalled && phase.kind() == halvex::PlaybackPhase::Kind::playing) say("resume");
            session->stalled = stalledNow;
        }));
        session->observers.push_back(engine.clock().currentTime().sink([session](const double& seconds) {
            if (!std::isfinite(seconds)) return;
            const long second = static_cast<long>(std::floor(std::max(seconds, 0.0)));
            if (second == session->lastSecond) return;
            session->lastSecond = second;
            say("position " + std::to_string(second));
        }));
        session->observers.push_back(
            engine.seekEvents().sink([](const halvex::SeekEvent& event) { say("seek " + event.description()); }));
        session->observers.push_back(engine.subtitleTracks.sink([session](const std::vector<halvex::TrackInfo>&) {
            // A remote item's legible options arrive after the load: select once they are listed.
            if (!session->subtitle || !session->engine || !session->loadTask.isFinished()) return;
            platform::mainExecutor().enqueue([session] {
                if (session->subtitle && session->engine) selectSubtitle(*session);
            });
        }));
        session->observers.push_back(engine.subtitleCues.sink([session](const std::vector<halvex::SubtitleCue>& cues) {
            for (const auto& cue : cues) {
                if (!session->printedCues.insert({cue.id, cue.startTime}).second) continue;
                say("cue " + cueTime(cue.startTime) + "-" + cueTime(cue.endTime) + " " +
                    cue.text().value_or("[image]"));
            }
        }));
        std::optional<std::int32_t> audioIndex;
        if (audio) audioIndex = *audio;
        session->loadTask = platform::spawn(platform::mainExecutor(), runLoad(session, url, options, audioIndex));
    });
    platform::mainExecutor().run();
    const int code = exitCode.load() < 0 ? 0 : exitCode.load();
    // Release the session and let what it started wind down before the process ends.
    platform::mainExecutor().enqueue([session] {
        session->observers.clear();
        session->loadTask.cancel();
        session->engine.reset();
    });
    platform::mainExecutor().runUntilIdle();
    return code;
}
