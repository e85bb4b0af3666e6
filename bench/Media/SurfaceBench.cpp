// The headless half of the media surface: 1080p HEVC Main 10 at 24 fps (with stereo AAC), served as
// fragmented-MP4 HLS by a loopback origin, played by HLSClientPlayer into the headless sinks on the
// system clock, the whole process pinned to two processors and libavcodec given two threads.
//
//   1. At rate 1.5: does delivery keep up with one and a half times real time (pictures dropped
//      for lateness should stay near zero), and how fast did it go.
//   2. At rate 1: pictures dropped per minute of playback.
//   3. Resident memory: the peak of the process over both runs.
//   4. The window: the same at 1.5 and 1 into a real page (headless Chromium; pictures go whole,
//      1920x1080, whatever the surface's size on the page), and at 1.5 with pictures scaled down to
//      the surface's size as a member's window gets them: decoded in C++, sent over the window's media channel, drawn with
//      WebGL and heard through the AudioWorklet; pictures sent, dropped by the app, dropped by the
//      page, and the resident memory of this process after it.
//   Peer, in the same run: `ffmpeg -threads 2 -i master.m3u8 -map 0:v -f null -` on the same
//   presentation, pinned alike: its decoding speed in multiples of real time.
//
// Goal: 1.5x real time with no more than a few dropped pictures per minute.
// Usage: SurfaceBench [seconds of media (default 60)] [media directory (default: made next to the tool)]
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <netinet/in.h>

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Platform/AVFoundation/AVFoundationEnvironment.h"
#include "Platform/AVFoundation/AVNotifications.h"
#include "Platform/AVFoundation/AVPlayer.h"
#include "Platform/AVFoundation/AVPlayerLayer.h"
#include "Platform/AVFoundation/HLSClientPlayer.h"
#include "Platform/AVFoundation/HeadlessMediaSinks.h"
#include "Platform/Concurrency/SystemClock.h"
#if SURFACE_BENCH_WINDOW
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/WindowHost.h"
#include "Platform/WindowMedia/WindowMediaSurfaces.h"
#include "Platform/WindowMedia/WindowPlaybackBackend.h"
#include "tests/support/browser/HeadlessChromium.h"
#endif

namespace fs = std::filesystem;
using namespace platform;
using Clock_ = std::chrono::steady_clock;

namespace {

// A loopback origin that serves the files of one directory (GET, whole files, keep-alive off).
class FileOrigin {
public:
    explicit FileOrigin(fs::path directory) : directory_(std::move(directory)) {
        socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(socket_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        ::listen(socket_, 16);
        thread_ = std::thread([this] { serve(); });
    }
    ~FileOrigin() {
        stopping_ = true;
        ::shutdown(socket_, SHUT_RDWR);
        ::close(socket_);
        thread_.join();
    }
    std::string url(const std::string& file) const { return "http://127.0.0.1:" + std::to_string(port_) + "/" + file; }

private:
    void serve() {
        while (!stopping_) {
            const int client = ::accept(socket_, nullptr, nullptr);
            if (client < 0) continue;
            std::thread([this, client] { answer(client); }).detach();
        }
    }
    void answer(int client) {
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            request.append(buffer, static_cast<std::size_t>(n));
        }
        const auto start = request.find(' ') + 2;
        const std::string name = request.substr(start, request.find(' ', start) - start);
        std::ifstream file(directory_ / name, std::ios::binary);
        std::string body((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        const std::string head = (file || !body.empty() ? std::string("HTTP/1.1 200 OK\r\n")
                                                        : "HTTP/1.1 404 Not Found\r\n") +
                                 "Content-Length: " + std::to_string(body.size()) +
                                 "\r\nAccess-Control-Allow-Origin: *\r\nConnection: close\r\n\r\n";
        const std::string all = head + body;
        std::size_t sent = 0;
        while (sent < all.size()) {
            const ssize_t n = ::send(client, all.data() + sent, all.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        ::close(client);
    }
    fs::path directory_;
    int socket_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

fs::path makeMedia(const fs::path& directory, int seconds) {
    if (fs::exists(directory / "master.m3u8")) return directory;
    fs::create_directories(directory);
    const std::string d = std::to_string(seconds);
    const std::string command =
        "cd '" + directory.string() +
        "' && ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=24:duration=" + d +
        " -f lavfi -i sine=frequency=440:sample_rate=48000:duration=" + d +
        " -map 0:v -map 1:a -c:v libx265 -preset ultrafast -pix_fmt yuv420p10le"
        " -x265-params log-level=error:keyint=48:min-keyint=48:scenecut=0 -b:v 6M -tag:v hvc1"
        " -c:a aac -ac 2 -f hls -hls_time 2 -hls_list_size 0 -hls_playlist_type vod"
        " -hls_segment_type fmp4 -hls_fmp4_init_filename init.mp4 -hls_segment_filename seg%03d.m4s"
        " video.m3u8";
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "could not make the media in %s\n", directory.c_str());
        std::exit(1);
    }
    std::ofstream(directory / "master.m3u8")
        << "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-STREAM-INF:BANDWIDTH=7000000,CODECS=\"hvc1.2.4.L120.B0,mp4a.40.2\","
           "RESOLUTION=1920x1080\nvideo.m3u8\n";
    return directory;
}

// Keeps the process (and the tools it starts) on the first two processors it may use.
std::string pinToTwoProcessors() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof allowed, &allowed);
    cpu_set_t two;
    CPU_ZERO(&two);
    std::string list;
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
        if (!CPU_ISSET(cpu, &allowed)) continue;
        CPU_SET(cpu, &two);
        list += (taken++ ? "," : "") + std::to_string(cpu);
    }
    sched_setaffinity(0, sizeof two, &two);
    return list;
}

long residentKilobytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::string(field).size());
    }
    return 0;
}

struct RunResult {
    double wallSeconds = 0;
    double mediaSeconds = 0;
    std::int64_t presented = 0;
    std::int64_t droppedBySink = 0;
    std::int64_t droppedLate = 0;
    std::int64_t stalls = 0;
    bool ended = false;
};

RunResult play(const std::string& url, float rate, int seconds) {
    auto surfaces = std::make_shared<HeadlessMediaSurfaces>(systemClock());
    auto scope = AVFoundationEnvironment::install(
        {&systemClock(), std::make_shared<HLSClientPlayerFactory>(HLSClientPlayerOptions{.decoderThreads = 2}),
         surfaces});
    auto item = AVPlayerItem::make(AVURLAsset::make(*URL::parse(url)));
    auto player = AVPlayer::make(item);
    auto layer = AVPlayerLayer::make(player);
    auto video = std::static_pointer_cast<HeadlessVideoSink>(layer->videoSink());
    std::atomic<bool> ended{false};
    auto observation = observeMediaNotification(AVPlayerItemDidPlayToEndTimeNotification, item.get(), nullptr,
                                                [&](const Notification&) { ended = true; });
    const auto deadline = Clock_::now() + std::chrono::seconds(30);
    while (item->status() == AVPlayerItemStatus::unknown && Clock_::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    RunResult result;
    if (item->status() != AVPlayerItemStatus::readyToPlay) {
        std::fprintf(stderr, "the item did not become ready: %s\n",
                     item->error() ? item->error()->localizedDescription.c_str() : "time-out");
        return result;
    }
    const auto start = Clock_::now();
    player->setRate(rate);
    const auto limit = start + std::chrono::duration<double>(seconds / rate * 2 + 20);
    while (!ended && Clock_::now() < limit && item->status() != AVPlayerItemStatus::failed) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    result.wallSeconds = std::chrono::duration<double>(Clock_::now() - start).count();
    result.mediaSeconds = CMTimeGetSeconds(player->currentTime());
    result.ended = ended;
    const auto metrics = video->metrics();
    result.presented = metrics.totalNumberOfFrames;
    result.droppedBySink = metrics.numberOfDroppedFrames;
    if (auto log = item->accessLog(); log && !log->events.empty()) {
        result.droppedLate = log->events.back().numberOfDroppedVideoFrames;
        result.stalls = log->events.back().numberOfStalls;
    }
    player->replaceCurrentItem(nullptr);
    return result;
}

#if SURFACE_BENCH_WINDOW
// A page holding one 1920x1080 media surface.
class SurfacePage : public ui::View {
public:
    ui::Node body() override {
        ui::Node area = ui::VStack({});
        area.frame(1920, 1080);
        if (!surface.get().empty()) area.mediaSurface(surface.get()).id(surface.get());
        return area;
    }
    ui::State<std::string> surface{this, ""};
};

struct WindowResult {
    RunResult run;
    WindowVideoSinkCounts sink;
    double pageDrawn = 0, pageDropped = 0;
    std::string failure;
};

// Plays in a real page: the window decides (the browser cannot decode HEVC Main 10), C++ decodes
// and the page draws. The bench's thread runs the main executor meanwhile.
WindowResult playInWindow(const std::string& url, float rate, int seconds, bool whole = true) {
    WindowResult out;
    if (!varnu::testing::HeadlessChromium::find()) {
        out.failure = varnu::testing::HeadlessChromium::missingMessage();
        return out;
    }
    auto page = std::make_shared<SurfacePage>();
    ui::Window window(ui::ViewNode(page, "SurfacePage"), &mainExecutor());
    ui::WindowHost host(window, {.title = "SurfaceBench"});
    host.start();
    auto surfaces = WindowMediaSurfaces::make(host, systemClock(),
                                              {.maximumWidth = 1920, .maximumHeight = 1080, .scaleToSurface = !whole});
    std::optional<AVFoundationEnvironment::Scope> scope(AVFoundationEnvironment::install(
        {&systemClock(),
         std::make_shared<WindowPlaybackBackendFactory>(surfaces, std::make_shared<HLSClientPlayerFactory>(
                                                                      HLSClientPlayerOptions{.decoderThreads = 2})),
         surfaces}));
    auto item = AVPlayerItem::make(AVURLAsset::make(*URL::parse(url)));
    auto player = AVPlayer::make(item);
    auto layer = AVPlayerLayer::make(player);
    const std::string name = surfaces->surfaceName(*layer);
    page->surface = name;
    std::atomic<bool> ended{false}, pageReady{false}, done{false};
    auto observation = observeMediaNotification(AVPlayerItemDidPlayToEndTimeNotification, item.get(), nullptr,
                                                [&](const Notification&) { ended = true; });
    std::string failure;
    std::thread person([&] {
        // The browser runs on every processor, not the two of the app.
        cpu_set_t all;
        CPU_ZERO(&all);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) CPU_SET(cpu, &all);
        sched_setaffinity(0, sizeof all, &all);
        try {
            varnu::testing::HeadlessChromium browser(1920, 1200);
            browser.open(host.url());
            if (!browser.waitFor("document.querySelector('[data-surface] canvas')!==null", std::chrono::seconds(30))) {
                throw std::runtime_error("the page never showed the surface");
            }
            browser.click(varnu::testing::Point{20, 20});  // a person's action lets the page sound
            if (!browser.waitFor("window.varnuMedia.audio.state==='running'")) throw std::runtime_error("no sound");
            pageReady = true;
            while (!done) {
                browser.waitFor("false", std::chrono::milliseconds(200));
            }
            const std::string stats = "window.varnuMedia.surfaces['" + name + "']";
            out.pageDrawn = browser.evaluateNumber(stats + ".drawn");
            out.pageDropped = browser.evaluateNumber(stats + ".dropped");
        } catch (const std::exception& error) {
            failure = error.what();
            pageReady = true;
        }
    });
    mainExecutor().runUntil([&] { return pageReady.load(); }, std::chrono::seconds(60));
    mainExecutor().runUntil([&] { return item->status() != AVPlayerItemStatus::unknown; }, std::chrono::seconds(30));
    if (item->status() == AVPlayerItemStatus::readyToPlay && failure.empty()) {
        const auto start = Clock_::now();
        player->setRate(rate);
        mainExecutor().runUntil([&] { return ended.load() || item->status() == AVPlayerItemStatus::failed; },
                                std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::duration<double>(seconds / rate * 2 + 20)));
        out.run.wallSeconds = std::chrono::duration<double>(Clock_::now() - start).count();
        out.run.mediaSeconds = CMTimeGetSeconds(player->currentTime());
        out.run.ended = ended;
        if (auto log = item->accessLog(); log && !log->events.empty()) {
            out.run.droppedLate = log->events.back().numberOfDroppedVideoFrames;
            out.run.stalls = log->events.back().numberOfStalls;
        }
    } else if (failure.empty()) {
        failure = "the item did not become ready";
    }
    out.sink = surfaces->counts(name);
    done = true;
    while (person.joinable()) {
        mainExecutor().runUntil([&] { return false; }, std::chrono::milliseconds(50));
        if (!pageReady) continue;
        person.join();
    }
    player->replaceCurrentItem(nullptr);
    mainExecutor().runUntilIdle();
    out.failure = failure;
    return out;
}

void reportWindow(const char* label, const WindowResult& w, double expectedPictures) {
    if (!w.failure.empty()) {
        std::printf("window %s: %s\n", label, w.failure.c_str());
        return;
    }
    const double minutes = w.run.mediaSeconds / 60;
    const double dropped = static_cast<double>(w.run.droppedLate + w.sink.dropped) + w.pageDropped;
    std::printf(
        "window %s: %.1f s of media in %.1f s wall (%.2fx real time), %lld pictures sent (%dx%d, %.0f MiB) of %.0f, "
        "%.0f drawn by the page; dropped: %lld late in decoding, %lld by the app's sink, %.0f by the page "
        "(%.1f per minute); %lld stalls%s\n",
        label, w.run.mediaSeconds, w.run.wallSeconds,
        w.run.wallSeconds > 0 ? w.run.mediaSeconds / w.run.wallSeconds : 0, static_cast<long long>(w.sink.sent),
        w.sink.sentWidth, w.sink.sentHeight, w.sink.bytesSent / 1048576.0, expectedPictures, w.pageDrawn,
        static_cast<long long>(w.run.droppedLate), static_cast<long long>(w.sink.dropped), w.pageDropped,
        minutes > 0 ? dropped / minutes : 0, static_cast<long long>(w.run.stalls), w.run.ended ? "" : " (did not end)");
}
#endif

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    const fs::path directory = argc > 2 ? fs::path(argv[2])
                                        : fs::absolute(argv[0]).parent_path() /
                                              ("surface-bench-1080p-" + std::to_string(seconds) + "s");
    makeMedia(directory, seconds);
    const std::string processors = pinToTwoProcessors();
    FileOrigin origin(directory);
    const std::string url = origin.url("master.m3u8");
    std::printf("SurfaceBench: %d s of 1080p HEVC Main 10 at 24 fps, processors %s, 2 decoder threads\n", seconds,
                processors.c_str());

    // The peer: ffmpeg decoding the same presentation's video as fast as it can.
    const auto peerStart = Clock_::now();
    const std::string peer = "ffmpeg -nostdin -v error -threads 2 -i '" + url + "' -map 0:v -f null - 2>/dev/null";
    const int peerStatus = std::system(peer.c_str());
    const double peerSeconds = std::chrono::duration<double>(Clock_::now() - peerStart).count();

    const RunResult fast = play(url, 1.5f, seconds);
    const RunResult normal = play(url, 1.0f, seconds);
    const long peakKilobytes = residentKilobytes("VmHWM:");

    const double expectedFast = seconds * 24.0;
    std::printf(
        "rate 1.5: %.1f s of media in %.1f s wall (%.2fx real time), %lld pictures shown of %.0f, %lld dropped late, "
        "%lld dropped by the sink, %lld stalls%s\n",
        fast.mediaSeconds, fast.wallSeconds, fast.wallSeconds > 0 ? fast.mediaSeconds / fast.wallSeconds : 0,
        static_cast<long long>(fast.presented), expectedFast, static_cast<long long>(fast.droppedLate),
        static_cast<long long>(fast.droppedBySink), static_cast<long long>(fast.stalls),
        fast.ended ? "" : " (did not end)");
    const double minutes = normal.mediaSeconds / 60;
    std::printf(
        "rate 1.0: %.1f s of media in %.1f s wall, %.1f pictures dropped per minute (%lld late, %lld by the sink), "
        "%lld stalls%s\n",
        normal.mediaSeconds, normal.wallSeconds,
        minutes > 0 ? static_cast<double>(normal.droppedLate + normal.droppedBySink) / minutes : 0,
        static_cast<long long>(normal.droppedLate), static_cast<long long>(normal.droppedBySink),
        static_cast<long long>(normal.stalls), normal.ended ? "" : " (did not end)");
    std::printf("peak resident memory: %.1f MiB\n", peakKilobytes / 1024.0);
    if (peerStatus == 0) {
        std::printf("peer ffmpeg -threads 2 decoding the video: %.1f s (%.2fx real time)\n", peerSeconds,
                    seconds / peerSeconds);
    } else {
        std::printf("peer ffmpeg failed (status %d)\n", peerStatus);
    }
    const double fastDropsPerMinute = fast.mediaSeconds > 0
                                          ? static_cast<double>(fast.droppedLate + fast.droppedBySink) /
                                                (fast.mediaSeconds / 60)
                                          : 1e9;
    const bool keptUp = fast.ended && fast.mediaSeconds / fast.wallSeconds >= 1.45 && fastDropsPerMinute <= 24;
    std::printf("goal (1.5x real time, at most one second's pictures dropped per minute): %s\n",
                keptUp ? "met" : "NOT met");

#if SURFACE_BENCH_WINDOW
    const WindowResult windowFast = playInWindow(url, 1.5f, seconds);
    const WindowResult windowNormal = playInWindow(url, 1.0f, seconds);
    reportWindow("rate 1.5", windowFast, expectedFast);
    reportWindow("rate 1.0", windowNormal, seconds * 24.0);
    // As a member's window gets them: scaled down to the surface's size on the page.
    const WindowResult windowScaled = playInWindow(url, 1.5f, seconds, false);
    reportWindow("rate 1.5, pictures at the surface's size", windowScaled, expectedFast);
    std::printf("peak resident memory with the window runs: %.1f MiB (now %.1f MiB)\n",
                residentKilobytes("VmHWM:") / 1024.0, residentKilobytes("VmRSS:") / 1024.0);
    const auto keptUpInWindow = [&](const WindowResult& w) {
        return w.failure.empty() && w.run.ended && w.run.mediaSeconds / w.run.wallSeconds >= 1.45 &&
               static_cast<double>(w.sink.sent) >= 0.95 * expectedFast;
    };
    std::printf(
        "goal (the window at 1.5x real time, at least 95%% of the pictures delivered): whole pictures %s, "
        "at the surface's size %s\n",
        keptUpInWindow(windowFast) ? "met" : "NOT met", keptUpInWindow(windowScaled) ? "met" : "NOT met");
#endif
    return 0;
}
