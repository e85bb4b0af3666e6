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
//      The page's resident memory beside it: the peaks over each window run of the browser's
//      processes' proportional set sizes summed (read every two seconds or so) and resident set
//      sizes summed.
//   5. The <video> path (H.264 + AAC, which the browser decodes): the engine's remux session serves
//      a 1080p H.264 High + AAC Matroska file as fragmented-MP4 HLS on loopback, as the app serves a
//      member's file, and the window's backend has the page play it through hls.js in its <video>
//      element; against it headless Chromium alone plays an MP4 of the same streams from disk (a
//      plain <video src> on a file: page), same element and window size, both browsers on the
//      bench's two processors. Over the same stretch of playback at rate 1, the CPU time of the app
//      (this process) and of the browser's process tree (utime + stime of every process of the
//      tree, and what its members reaped, from /proc/<pid>/stat), with pictures decoded and
//      dropped by the element, the resident memory of the page (proportional set sizes summed at
//      the end of the stretch, peak of resident set sizes summed) and the app's peak. Headless
//      Chromium has no GPU here: decoding is the browser's software path in both rows.
//   Peer, in the same run: `ffmpeg -threads 2 -i master.m3u8 -map 0:v -f null -` on the same
//   presentation, pinned alike: its decoding speed in multiples of real time.
//
// Goal: 1.5x real time with no more than a few dropped pictures per minute.
// Usage: SurfaceBench [seconds of media (default 60)] [media directory (default: made next to the tool)]
// Environment: SURFACE_BENCH_PAGE=1 runs only the peer and the page at 1.5x (whole pictures and at the
// surface's size), short enough to alternate builds in one measured run; SURFACE_BENCH_PAGE=whole
// only the whole pictures. SURFACE_BENCH_BUSY=N keeps
// the processors the bench was given busy with N spinning threads while the page plays, the browser
// on those processors too (a loaded machine in miniature: `taskset -c 12-14` and N=3). Those threads
// are the bench's own: the kernel shares the processors between sessions first (autogroups), so they
// take their part of this process's (and its browser's) share only. SURFACE_BENCH_OTHERS=N spins N
// processes of another program on the same processors meanwhile (a session of their own, as a
// member's other programs are), which takes from the app and its page alike; with
// SURFACE_BENCH_OTHERS_PIN=1 each of them stays on one processor, the i-th on the i-th of the
// bench's (the app's two first): where the kernel puts them otherwise decides the app's share (a
// run beside two of them got 28 to 35 s of the processors in most runs and 41 s in some, where
// it mostly kept up);
// SURFACE_BENCH_BUSY_NICE=n runs the bench's spinning threads at nice n (what their priority
// changes). SURFACE_BENCH_DECODER_THREADS=n gives the stream player's decoder n libavcodec threads
// (2, as the app's, otherwise).
// SURFACE_BENCH_TRACE=PREFIX writes the browser's trace of each window run (PREFIX-whole.json,
// PREFIX-scaled.json): what the page's threads did while the film played.
// SURFACE_BENCH_LEAD=S sends the window's pictures S seconds ahead of their time (the app's default
// otherwise). SURFACE_BENCH_DRAW=page has the page's main thread draw the pictures (the converter's
// worker draws them otherwise, where the browser lets it), to compare the two in one build. Each
// window run prints each dropped picture's way to the page, how many pictures the page held ready at
// the timeline's start, and where the CPU went.
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <netinet/in.h>

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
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
#include <nlohmann/json.hpp>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/WindowHost.h"
#include "Platform/WindowMedia/WindowMediaSurfaces.h"
#include "Platform/WindowMedia/WindowPlaybackBackend.h"
#include "bench/support/ProcessTree.h"
#include "tests/support/browser/HeadlessChromium.h"
#if SURFACE_BENCH_REMUX
#include "HalvexEngine/log/SystemLogger.h"
#include "HalvexEngine/remux/session/HLSVideoEngine.h"
#endif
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

// libavcodec's threads for the stream player's decoder: 2, as the app's, or SURFACE_BENCH_DECODER_THREADS.
int benchDecoderThreads() {
    const char* threads = std::getenv("SURFACE_BENCH_DECODER_THREADS");
    return threads && std::atoi(threads) > 0 ? std::atoi(threads) : 2;
}

// The processors the bench was given (before it keeps itself to two of them).
cpu_set_t givenProcessors;

// Keeps the process (and the tools it starts) on the first two processors it may use.
std::string pinToTwoProcessors() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof allowed, &allowed);
    givenProcessors = allowed;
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
        {&systemClock(),
         std::make_shared<HLSClientPlayerFactory>(HLSClientPlayerOptions{.decoderThreads = benchDecoderThreads()}),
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
using varnu::testing::HeadlessChromium;

// ---- what a process tree spends, read from /proc (bench/support/ProcessTree.h)
using varnu::bench::ownTicks;
using varnu::bench::processTree;
using varnu::bench::tickSeconds;
using varnu::bench::treeTicks;

// The resident memory of a process tree over the samples taken: the peak of the resident set sizes
// summed (shared pages counted in every process that maps them; cheap to read, from statm), and of
// the proportional set sizes summed (shared pages split between the processes that map them; read
// from smaps_rollup, which walks every mapping of the browser's large address spaces and costs tens
// of milliseconds, so taken less often).
// What kind of Chromium process `pid` is: its --type (and a utility's sub-type), "browser" for the
// one without.
std::string chromiumProcessKind(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    const std::string line((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const auto valueOf = [&](const std::string& option) -> std::string {
        const auto at = line.find(option);
        if (at == std::string::npos) return "";
        const auto from = at + option.size();
        // The browser rewrites its processes' command lines as one line of words.
        return line.substr(from, line.find_first_of(std::string(" \0", 2), from) - from);
    };
    std::string kind = valueOf("--type=");
    if (kind.empty()) return "browser";
    if (kind == "utility") {
        const std::string sub = valueOf("--utility-sub-type=");
        kind += " " + sub.substr(0, sub.find('.'));
    }
    return kind;
}

struct TreeMemory {
    long peakRssKilobytes = 0, peakPssKilobytes = 0;
    int processes = 0;
    // The peak over the samples of each kind of process's proportional sizes (the processes of a
    // kind summed; the page's own is the largest renderer): where the page's memory is.
    std::map<std::string, long> peakPssByKind;
    void sample(pid_t root, bool proportional) {
        static const long pageKilobytes = ::sysconf(_SC_PAGESIZE) / 1024;
        long rss = 0, pss = 0;
        std::map<std::string, long> byKind;
        const auto tree = processTree(root);
        for (const auto& p : tree) {
            std::ifstream statm("/proc/" + std::to_string(p.pid) + "/statm");
            long size = 0, resident = 0;
            if (statm >> size >> resident) rss += resident * pageKilobytes;
            if (!proportional) continue;
            std::ifstream rollup("/proc/" + std::to_string(p.pid) + "/smaps_rollup");
            for (std::string line; std::getline(rollup, line);) {
                if (line.rfind("Pss:", 0) != 0) continue;
                const long kilobytes = std::atol(line.c_str() + 4);
                pss += kilobytes;
                const std::string kind = chromiumProcessKind(p.pid);
                byKind[kind] += kilobytes;
                if (kind == "renderer") byKind["largest renderer"] = std::max(byKind["largest renderer"], kilobytes);
            }
        }
        peakRssKilobytes = std::max(peakRssKilobytes, rss);
        if (proportional) peakPssKilobytes = std::max(peakPssKilobytes, pss);
        for (const auto& [kind, kilobytes] : byKind) peakPssByKind[kind] = std::max(peakPssByKind[kind], kilobytes);
        processes = std::max(processes, static_cast<int>(tree.size()));
    }
};

// `pss` says when the proportional sizes were read ("peak" of those sampled, "at the end").
std::string pageMemoryText(const TreeMemory& m, const char* pss) {
    char text[200];
    std::snprintf(text, sizeof text, "%.0f MiB PSS %s, peak %.0f MiB RSS summed, over %d Chromium processes",
                  m.peakPssKilobytes / 1024.0, pss, m.peakRssKilobytes / 1024.0, m.processes);
    std::string out = text;
    const char* separator = " (PSS peaks: ";
    for (const auto& [kind, kilobytes] : m.peakPssByKind) {
        std::snprintf(text, sizeof text, "%s%s %.0f MiB", separator, kind.c_str(), kilobytes / 1024.0);
        out += text;
        separator = ", ";
    }
    if (!m.peakPssByKind.empty()) out += ")";
    return out;
}

// CPU ticks of every thread of a process tree (and of this process), by thread and by kind of
// process and thread name: where a run's CPU went. Read more than once, it keeps what threads that
// ended meanwhile had spent when last seen (the decoders end with the film, before the last reading).
class ThreadTicks {
public:
    void sample(pid_t root) {
        std::map<std::pair<pid_t, std::string>, std::pair<std::string, long long>> seen;
        readThreads(root, seen);
        std::lock_guard guard(lock_);
        for (auto& [id, value] : seen) threads_[id] = std::move(value);
    }
    std::map<std::string, long long> byName() const {
        std::lock_guard guard(lock_);
        std::map<std::string, long long> ticks;
        for (const auto& [id, value] : threads_) ticks[value.first] += value.second;
        return ticks;
    }

private:
    static void readThreads(pid_t root,
                            std::map<std::pair<pid_t, std::string>, std::pair<std::string, long long>>& out);
    mutable std::mutex lock_;
    std::map<std::pair<pid_t, std::string>, std::pair<std::string, long long>> threads_;  // (pid, tid): name, ticks
};

void ThreadTicks::readThreads(pid_t root,
                              std::map<std::pair<pid_t, std::string>, std::pair<std::string, long long>>& ticks) {
    const auto add = [&](pid_t pid, const std::string& kind) {
        std::error_code error;
        for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
            std::ifstream file(task.path() / "stat");
            std::string text;
            if (!std::getline(file, text)) continue;
            const auto open = text.find('('), close = text.rfind(')');
            if (open == std::string::npos || close == std::string::npos || close + 2 >= text.size()) continue;
            std::istringstream rest(text.substr(close + 2));
            std::vector<std::string> fields;
            for (std::string field; rest >> field;) fields.push_back(field);
            if (fields.size() < 13) continue;
            ticks[{pid, task.path().filename().string()}] = {kind + " / " + text.substr(open + 1, close - open - 1),
                                                             std::atoll(fields[11].c_str()) +
                                                                 std::atoll(fields[12].c_str())};
        }
    };
    if (root > 0) {
        for (const auto& p : processTree(root)) add(p.pid, "page " + chromiumProcessKind(p.pid));
    }
    add(::getpid(), "app");
}

// The threads that spent the most between two readings, with their share per picture.
std::string threadTicksText(const std::map<std::string, long long>& before,
                            const std::map<std::string, long long>& after, double pictures) {
    std::vector<std::pair<double, std::string>> spent;
    double total = 0;
    for (const auto& [name, ticks] : after) {
        const auto was = before.find(name);
        const double seconds = tickSeconds(ticks - (was == before.end() ? 0 : was->second));
        total += seconds;
        if (seconds > 0) spent.emplace_back(seconds, name);
    }
    std::sort(spent.rbegin(), spent.rend());
    char line[200];
    std::snprintf(line, sizeof line, "  %.2f s of CPU in all (%.1f ms a picture):", total,
                  pictures > 0 ? 1000 * total / pictures : 0.0);
    std::string out = line;
    for (std::size_t i = 0; i < std::min<std::size_t>(14, spent.size()); ++i) {
        std::snprintf(line, sizeof line, "%s %s %.1f ms", i ? "," : "", spent[i].second.c_str(),
                      pictures > 0 ? 1000 * spent[i].first / pictures : 0.0);
        out += line;
    }
    return out + "\n";
}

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

// A player's screen as the app shows it: the surface fills the app's column of the window (the
// width of a phone, the window's height), the page owning what the surface holds.
class PlayerPage : public ui::View {
public:
    ui::Node body() override {
        ui::Node area = ui::Fill(ui::Color::black());
        if (!surface.get().empty()) area.mediaSurface(surface.get()).ownedByPage().id(surface.get());
        return area;
    }
    ui::State<std::string> surface{this, ""};
};

struct WindowResult {
    RunResult run;
    WindowVideoSinkCounts sink;
    double pageDrawn = 0, pageDropped = 0;
    std::string pageDetail;   // where the page's drops came from
    std::string pageAccount;  // each dropped picture's way to the page, and the margins of all
    std::string threads;      // where the CPU went while it played
    TreeMemory page;
    std::string failure;
};

// The page's account of its pictures (each [pts, sent, read, converted, arrived, shown, fate]: the
// milliseconds before the picture's time at which the app sent it, the channel's worker had read it,
// its conversion was done, the page had it and drew or dropped it; fate 0 drawn, 1 skipped, 2 pushed
// out, 3 lost) as lines: the margins' spread at each step over every picture, then each dropped
// picture with the step where it became late.
std::string accountText(const nlohmann::json& account) {
    static const char* const steps[] = {"sent by the app", "read by the channel's worker", "converted",
                                        "handed to the page", "drawn or dropped"};
    std::vector<std::vector<double>> margins(5);
    std::string dropped, start =
                             "  the first pictures (ms before their time when sent, read, converted, at the page, "
                             "drawn or dropped):";
    std::map<std::string, int> becameLate;
    int drops = 0, seen = 0;
    const auto number = [](const nlohmann::json& v) { return v.is_number() ? v.get<double>() : NAN; };
    for (const auto& record : account) {
        if (!record.is_array() || record.size() < 7) continue;
        if (seen++ < 16) {
            char text[120];
            std::snprintf(text, sizeof text, " %.3f s: %.0f %.0f %.0f %.0f %.0f;", number(record[0]), number(record[1]),
                          number(record[2]), number(record[3]), number(record[4]), number(record[5]));
            start += text;
        }
        for (int step = 0; step < 5; ++step) {
            const double m = number(record[static_cast<std::size_t>(step) + 1]);
            if (std::isfinite(m)) margins[static_cast<std::size_t>(step)].push_back(m);
        }
        const int fate = record[6].is_number() ? record[6].get<int>() : -1;
        if (fate < 1) continue;
        ++drops;
        std::string where = "in time until the page's drawing";
        for (int step = 0; step < 4; ++step) {
            const double m = number(record[static_cast<std::size_t>(step) + 1]);
            if (std::isfinite(m) && m < 0) {
                where = std::string("late when ") + steps[step];
                break;
            }
        }
        becameLate[where] += 1;
        if (drops > 40) continue;  // the first ones tell
        char line[320];
        std::snprintf(line, sizeof line,
                      "  %s picture %.3f s: ms before its time when sent %.1f, read %.1f, converted %.1f, at the "
                      "page %.1f, %s %.1f: %s\n",
                      fate == 1   ? "skipped"
                      : fate == 2 ? "pushed-out"
                                  : "lost",
                      number(record[0]), number(record[1]), number(record[2]), number(record[3]), number(record[4]),
                      fate == 1 ? "skipped at" : "dropped at", number(record[5]), where.c_str());
        dropped += line;
    }
    std::string out;
    char line[320];
    for (int step = 0; step < 5; ++step) {
        auto& m = margins[static_cast<std::size_t>(step)];
        if (m.empty()) continue;
        std::sort(m.begin(), m.end());
        const auto at = [&](double q) { return m[static_cast<std::size_t>(q * static_cast<double>(m.size() - 1))]; };
        std::snprintf(line, sizeof line,
                      "  ms before their time when %s: median %.1f, 5th percentile %.1f, least %.1f (%zu pictures, "
                      "%zu after their time)\n",
                      steps[step], at(0.5), at(0.05), m.front(), m.size(),
                      static_cast<std::size_t>(std::count_if(m.begin(), m.end(), [](double v) { return v < 0; })));
        out += line;
    }
    std::snprintf(line, sizeof line, "  %d dropped:", drops);
    out += line;
    for (const auto& [where, count] : becameLate) out += " " + std::to_string(count) + " " + where + ";";
    out += "\n" + dropped + start + "\n";
    return out;
}

// Another program on the bench's processors: `count` spinning processes in a session of their own
// (its leader's pid, which is also its process group's; they end with a SIGKILL to that group).
pid_t spinInAnotherSession(int count, bool pinned) {
    const pid_t bench = ::getpid();
    // Pinned: the i-th process on the i-th of the bench's processors (the app's own come first).
    std::array<cpu_set_t, 8> one{};
    for (int i = 0, cpu = 0; i < static_cast<int>(one.size()) && cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &givenProcessors)) continue;
        CPU_ZERO(&one[static_cast<std::size_t>(i)]);
        CPU_SET(cpu, &one[static_cast<std::size_t>(i++)]);
    }
    const pid_t leader = ::fork();
    if (leader != 0) return leader;
    // Only async-signal-safe calls from here: this process was forked from a threaded one. Each
    // spinner ends with its parent, so none outlives a bench that crashed.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != bench) ::_exit(0);
    ::setsid();
    sched_setaffinity(0, sizeof givenProcessors, &givenProcessors);
    int index = 0;
    for (int i = 1; i < count; ++i) {
        const pid_t parent = ::getpid();
        if (::fork() != 0) continue;
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(0);
        index = i;
        break;
    }
    const cpu_set_t& own = one[static_cast<std::size_t>(index) % one.size()];
    if (pinned && CPU_COUNT(&own) > 0) sched_setaffinity(0, sizeof own, &own);
    volatile std::uint64_t n = 0;
    for (;;) n = n + 1;
}

// Plays in a real page: the window decides (the browser cannot decode HEVC Main 10), C++ decodes
// and the page draws. The bench's thread runs the main executor meanwhile.
WindowResult playInWindow(const std::string& url, float rate, int seconds, bool whole = true) {
    WindowResult out;
    // The member's browser, the full Chromium: these figures are what it spends.
    if (!varnu::testing::HeadlessChromium::find(varnu::testing::ChromiumBuild::full)) {
        out.failure = varnu::testing::HeadlessChromium::missingMessage();
        return out;
    }
    auto page = std::make_shared<SurfacePage>();
    ui::Window window(ui::ViewNode(page, "SurfacePage"), &mainExecutor());
    ui::WindowHost host(window, {.title = "SurfaceBench"});
    host.start();
    WindowMediaOptions media{.maximumWidth = 1920, .maximumHeight = 1080, .scaleToSurface = !whole};
    if (const char* lead = std::getenv("SURFACE_BENCH_LEAD")) media.leadSeconds = std::atof(lead);
    auto surfaces = WindowMediaSurfaces::make(host, systemClock(), media);
    std::optional<AVFoundationEnvironment::Scope> scope(AVFoundationEnvironment::install(
        {&systemClock(),
         std::make_shared<WindowPlaybackBackendFactory>(surfaces,
                                                        std::make_shared<HLSClientPlayerFactory>(HLSClientPlayerOptions{
                                                            .decoderThreads = benchDecoderThreads()})),
         surfaces}));
    auto item = AVPlayerItem::make(AVURLAsset::make(*URL::parse(url)));
    auto player = AVPlayer::make(item);
    auto layer = AVPlayerLayer::make(player);
    const std::string name = surfaces->surfaceName(*layer);
    page->surface = name;
    std::atomic<bool> ended{false}, pageReady{false}, done{false};
    std::atomic<pid_t> browserPid{0};
    auto observation = observeMediaNotification(AVPlayerItemDidPlayToEndTimeNotification, item.get(), nullptr,
                                                [&](const Notification&) { ended = true; });
    std::string failure;
    // SURFACE_BENCH_BUSY=N: N threads spin on the processors the bench was given while the page
    // plays, and the browser stays on them too: a machine whose every processor is loaded, without
    // loading the rest of the machine.
    const int busy = std::getenv("SURFACE_BENCH_BUSY") ? std::atoi(std::getenv("SURFACE_BENCH_BUSY")) : 0;
    const int busyNice = std::getenv("SURFACE_BENCH_BUSY_NICE") ? std::atoi(std::getenv("SURFACE_BENCH_BUSY_NICE")) : 0;
    std::atomic<bool> stopSpinning{false};
    std::vector<std::thread> spinners;
    for (int i = 0; i < busy; ++i) {
        spinners.emplace_back([&] {
            pthread_setname_np(pthread_self(), "bench busy");
            if (busyNice > 0) ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), busyNice);
            sched_setaffinity(0, sizeof givenProcessors, &givenProcessors);
            volatile std::uint64_t sink = 0;
            while (!stopSpinning.load(std::memory_order_relaxed)) {
                for (int k = 0; k < 100000; ++k) sink = sink + static_cast<std::uint64_t>(k);
            }
        });
    }
    const int others = std::getenv("SURFACE_BENCH_OTHERS") ? std::atoi(std::getenv("SURFACE_BENCH_OTHERS")) : 0;
    const pid_t otherProgram = others > 0 ? spinInAnotherSession(others, std::getenv("SURFACE_BENCH_OTHERS_PIN")) : 0;
    ThreadTicks threadTicks;
    std::thread person([&] {
        // The browser runs on every processor, not the two of the app (or on those the bench was
        // given, when they are kept busy).
        cpu_set_t all;
        CPU_ZERO(&all);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) CPU_SET(cpu, &all);
        if (busy > 0 || others > 0) all = givenProcessors;
        sched_setaffinity(0, sizeof all, &all);
        try {
            varnu::testing::HeadlessChromium browser(1920, 1200, varnu::testing::ChromiumBuild::full);
            const char* draw = std::getenv("SURFACE_BENCH_DRAW");
            browser.open(host.url() + (draw && std::string(draw) == "page" ? "&draw=page" : ""));
            browserPid = browser.pid();
            if (!browser.waitFor("document.querySelector('[data-surface] canvas')!==null", std::chrono::seconds(30))) {
                throw std::runtime_error("the page never showed the surface");
            }
            browser.click(varnu::testing::Point{20, 20});  // a person's action lets the page sound
            if (!browser.waitFor("window.varnuMedia.audio.state==='running'")) throw std::runtime_error("no sound");
            const char* trace = std::getenv("SURFACE_BENCH_TRACE");
            if (trace)
                browser.startTrace({"toplevel", "devtools.timeline", "disabled-by-default-devtools.timeline", "v8",
                                    "blink", "disabled-by-default-devtools.timeline.frame"});
            pageReady = true;
            // Nothing is asked of the page while it plays: a wait on a condition of the page asks it
            // every millisecond, which cost its main thread more than drawing the pictures.
            for (int round = 0; !done; ++round) {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                out.page.sample(browser.pid(), round % 5 == 0);
                if (round % 10 == 0) threadTicks.sample(browser.pid());
            }
            // SURFACE_BENCH_TRACE=PREFIX: the browser's trace of the run (its threads' tasks, animation
            // frames, collections) in PREFIX-whole.json or PREFIX-scaled.json.
            if (trace) {
                auto events = browser.endTrace();
                events["varnuTimeOrigin"] = browser.evaluateNumber("performance.timeOrigin");
                std::ofstream(std::string(trace) + (whole ? "-whole.json" : "-scaled.json")) << events.dump();
            }
            const std::string stats = "window.varnuMedia.surfaces['" + name + "']";
            out.pageDrawn = browser.evaluateNumber(stats + ".drawn");
            out.pageDropped = browser.evaluateNumber(stats + ".dropped");
            // The page's own account of its drops (a page without it answers zeros).
            const auto detail = browser.evaluate("(()=>{const s=" + stats +
                                                 ";return "
                                                 "[s.skipped,s.pushedOut,s.arrivedLate,s.longFrames,s.drawMs,s."
                                                 "convertMs,s.lost,s.received,s.workerMs,s.lateWhenRead]"
                                                 ".map(v=>v||0);})()");
            char text[480];
            const double received = detail[7].get<double>();
            std::snprintf(text, sizeof text,
                          "%.0f skipped as due with a later one, %.0f pushed out of its queue, %.0f lost, %.0f arrived "
                          "after their time (%.0f already when the worker had read them); %.0f animation frames more "
                          "than 25 ms after the one before; %.1f ms per draw; the channel's worker: %.1f ms per "
                          "picture converting, %.1f ms from its last byte read to the page",
                          detail[0].get<double>(), detail[1].get<double>(), detail[6].get<double>(),
                          detail[2].get<double>(), detail[9].get<double>(), detail[3].get<double>(),
                          out.pageDrawn > 0 ? detail[4].get<double>() / out.pageDrawn : 0.0,
                          received > 0 ? detail[5].get<double>() / received : 0.0,
                          received > 0 ? detail[8].get<double>() / received : 0.0);
            out.pageDetail = text;
            out.pageAccount = accountText(
                nlohmann::json::parse(browser.evaluateString("JSON.stringify(" + stats + ".account||[])"), nullptr,
                                      false));
            out.pageAccount += "  the timeline's starts (pictures the page held ready, seconds of them ahead): " +
                               browser.evaluateString("JSON.stringify(" + stats + ".starts||[])") +
                               "; animation frames that dropped pictures ([media time, dropped, ms since the frame "
                               "before, ms the first was before its time, the clock's last move in ms]): " +
                               browser.evaluateString("JSON.stringify(" + stats + ".dropTicks||[])") +
                               "; the page's clock moved 10 ms or more against the drawing worker's " +
                               browser.evaluateString("String(" + stats + ".clockMoves||0)") + " times; drawn by " +
                               browser.evaluateString("window.varnuMedia.pictureDrawing||'the page'") +
                               ", converted by " +
                               browser.evaluateString("String(" + stats + ".conversion||'the page')") + "\n";
        } catch (const std::exception& error) {
            failure = error.what();
            pageReady = true;
        }
    });
    mainExecutor().runUntil([&] { return pageReady.load(); }, std::chrono::seconds(60));
    mainExecutor().runUntil([&] { return item->status() != AVPlayerItemStatus::unknown; }, std::chrono::seconds(30));
    if (item->status() == AVPlayerItemStatus::readyToPlay && failure.empty()) {
        threadTicks.sample(browserPid);
        const auto threadsBefore = threadTicks.byName();
        const auto start = Clock_::now();
        player->setRate(rate);
        mainExecutor().runUntil([&] { return ended.load() || item->status() == AVPlayerItemStatus::failed; },
                                std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::duration<double>(seconds / rate * 2 + 20)));
        threadTicks.sample(browserPid);
        out.threads = threadTicksText(threadsBefore, threadTicks.byName(), seconds * 24.0);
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
    stopSpinning = true;
    for (auto& spinner : spinners) spinner.join();
    if (otherProgram > 0) {
        ::kill(-otherProgram, SIGKILL);
        ::waitpid(otherProgram, nullptr, 0);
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
    std::printf(
        "window %s, the app's sink: %lld pictures reached it after their time (the decoder late), %lld times a "
        "picture due waited for room on the channel (the page reading late), %zu held at most, %lld conversions\n",
        label, static_cast<long long>(w.sink.arrivedLate), static_cast<long long>(w.sink.waitedForRoom),
        w.sink.peakQueued, static_cast<long long>(w.sink.converted));
    std::printf("window %s, the page: %s\n", label, w.pageDetail.c_str());
    std::printf("window %s, each picture's way to the page:\n%s", label, w.pageAccount.c_str());
    std::printf("window %s, where the CPU went while it played (threads of the page's processes and the app):\n%s",
                label, w.threads.c_str());
    std::printf("window %s, the page's resident memory: %s\n", label, pageMemoryText(w.page, "peak").c_str());
}

// The page's goal at 1.5x: it kept the pace and no picture was dropped anywhere on the way.
bool noneDroppedInWindow(const WindowResult& w) {
    return w.failure.empty() && w.run.ended && w.run.wallSeconds > 0 &&
           w.run.mediaSeconds / w.run.wallSeconds >= 1.45 &&
           w.run.droppedLate + w.sink.dropped + static_cast<std::int64_t>(w.pageDropped) == 0;
}

// ---- the <video> path against the browser playing the same file from disk

struct VideoPathMedia {
    fs::path source;  // 1080p H.264 High + AAC Matroska, the file the app serves
    fs::path disk;    // the same streams in an MP4 (moov first), the file the browser plays
    fs::path page;    // a file: page with a plain <video src> of `disk`
};

void runTool(const std::string& command, const char* what) {
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "could not make %s\n", what);
        std::exit(1);
    }
}

VideoPathMedia makeVideoPathMedia(const fs::path& directory, int seconds) {
    VideoPathMedia media{directory / "video-path-source.mkv", directory / "video-path-disk.mp4",
                         directory / "video-path-disk.html"};
    const std::string d = std::to_string(seconds);
    if (!fs::exists(media.source)) {
        // The audio's language makes the session serve a master playlist (with the variant's CODECS
        // the page asks the browser about) and the sound as a rendition of it.
        const fs::path partial = directory / "video-path-source.partial.mkv";
        runTool("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=24:duration=" + d +
                    " -f lavfi -i sine=frequency=440:sample_rate=48000:duration=" + d +
                    " -map 0:v -map 1:a -c:v libx264 -preset veryfast -profile:v high -pix_fmt yuv420p -b:v 6M"
                    " -maxrate 8M -bufsize 8M -bf 3 -g 48 -keyint_min 48 -sc_threshold 0 -c:a aac -b:a 160k -ac 2"
                    " -metadata:s:a:0 language=eng '" +
                    partial.string() + "'",
                "the <video> path's source");
        fs::rename(partial, media.source);
    }
    if (!fs::exists(media.disk)) {
        const fs::path partial = directory / "video-path-disk.partial.mp4";
        runTool("ffmpeg -nostdin -v error -y -i '" + media.source.string() + "' -map 0 -c copy -movflags +faststart '" +
                    partial.string() + "'",
                "the MP4 of the <video> path's source");
        fs::rename(partial, media.disk);
    }
    // The element styled as the window's page styles its own, in an area of the size the address
    // gives (?width=&height=, CSS pixels): the size of the app's element.
    std::ofstream(media.page)
        << "<!doctype html><html><head><meta charset=\"utf-8\"><title>from disk</title></head>"
           "<body style=\"margin:0;background:#000\"><div id=\"area\"><video id=\"v\" src=\""
        << media.disk.filename().string()
        << "\" playsinline preload=\"auto\" style=\"width:100%;height:100%;display:block;object-fit:contain;"
           "background:#000\"></video></div><script>const q=new URLSearchParams(location.search);"
           "const a=document.getElementById('area');a.style.width=(q.get('width')||1920)+'px';"
           "a.style.height=(q.get('height')||1080)+'px';"
           "a.addEventListener('click',function(){document.getElementById('v').play();});</script></body></html>\n";
    return media;
}

struct VideoPathResult {
    std::string failure;
    double wallSeconds = 0, mediaFrom = 0, mediaTo = 0;
    double appSeconds = 0, pageSeconds = 0;  // CPU time over the stretch
    int processesBefore = 0, processesAfter = 0;
    double framesDecoded = 0, framesDropped = 0;
    TreeMemory page;
    long appPeakKilobytes = 0;
    int elementWidth = 0, elementHeight = 0;  // CSS pixels
    std::string detail;                       // what the page played
};

// Once the element is past its first second, lets it play for `stretch` seconds of wall time and
// reads what this process and the browser's processes spent meanwhile. Nothing is asked of the page
// during the stretch (every question costs the browser too); the resident set sizes are read each
// second, the proportional ones once the stretch is over.
void measureStretch(HeadlessChromium& browser, const std::string& video, double stretch, VideoPathResult& out) {
    if (!browser.waitFor(video + "!==null&&" + video + ".currentTime>1", std::chrono::seconds(60))) {
        throw std::runtime_error("the element never played past its first second");
    }
    const std::string reading = "(()=>{const v=" + video +
                                ";const q=v.getVideoPlaybackQuality();"
                                "return [v.currentTime,q.totalVideoFrames,q.droppedVideoFrames];})()";
    const auto before = browser.evaluate(reading);
    const long long page = treeTicks(browser.pid(), &out.processesBefore);
    const long long app = ownTicks();
    const auto start = Clock_::now();
    const auto end = start + std::chrono::duration_cast<Clock_::duration>(std::chrono::duration<double>(stretch));
    while (Clock_::now() < end) {
        std::this_thread::sleep_for(std::min<Clock_::duration>(std::chrono::seconds(1), end - Clock_::now()));
        out.page.sample(browser.pid(), false);
        out.appPeakKilobytes = std::max(out.appPeakKilobytes, residentKilobytes("VmRSS:"));
    }
    out.appSeconds = tickSeconds(ownTicks() - app);
    out.pageSeconds = tickSeconds(treeTicks(browser.pid(), &out.processesAfter) - page);
    out.wallSeconds = std::chrono::duration<double>(Clock_::now() - start).count();
    out.page.sample(browser.pid(), true);
    const auto after = browser.evaluate(reading);
    out.mediaFrom = before[0].get<double>();
    out.mediaTo = after[0].get<double>();
    out.framesDecoded = after[1].get<double>() - before[1].get<double>();
    out.framesDropped = after[2].get<double>() - before[2].get<double>();
}

// The app's <video> path: the window backend has the page play `url` through hls.js; a person
// clicks the surface (the element may sound), C++ sets the rate to 1. The browser runs on the
// bench's processors (it inherits them from the thread that starts it).
VideoPathResult playVideoPathInWindow(const std::string& url, double stretch) {
    VideoPathResult out;
    if (!HeadlessChromium::find(varnu::testing::ChromiumBuild::full)) {
        out.failure = HeadlessChromium::missingMessage();
        return out;
    }
    auto page = std::make_shared<PlayerPage>();
    ui::Window window(ui::ViewNode(page, "PlayerPage"), &mainExecutor());
    ui::WindowHost host(window, {.title = "SurfaceBench"});
    host.start();
    auto surfaces = WindowMediaSurfaces::make(host, systemClock());
    std::optional<AVFoundationEnvironment::Scope> scope(AVFoundationEnvironment::install(
        {&systemClock(),
         std::make_shared<WindowPlaybackBackendFactory>(surfaces,
                                                        std::make_shared<HLSClientPlayerFactory>(HLSClientPlayerOptions{
                                                            .decoderThreads = benchDecoderThreads()})),
         surfaces}));
    auto item = AVPlayerItem::make(AVURLAsset::make(*URL::parse(url)));
    auto player = AVPlayer::make(item);
    auto layer = AVPlayerLayer::make(player);
    const std::string name = surfaces->surfaceName(*layer);
    page->surface = name;
    std::atomic<bool> pageReady{false}, finished{false};
    std::string failure;
    std::thread person([&] {
        try {
            HeadlessChromium browser(1920, 1200, varnu::testing::ChromiumBuild::full);
            browser.open(host.url());
            const std::string stats = "window.varnuMedia.surfaces['" + name + "']";
            if (!browser.waitFor("!!(window.varnuMedia&&" + stats + "&&" + stats + ".decision)",
                                 std::chrono::seconds(60))) {
                throw std::runtime_error("the page never chose how to play");
            }
            const std::string decision = browser.evaluateString("JSON.stringify(" + stats + ".decision)");
            if (browser.evaluateString(stats + ".mode") != "video") {
                throw std::runtime_error("the page did not take the <video> path: " + decision);
            }
            out.detail = decision;
            const std::string video = "document.querySelector('[data-surface] video')";
            if (!browser.waitFor(video + "!==null", std::chrono::seconds(30))) throw std::runtime_error("no element");
            const auto box = browser.evaluate("(()=>{const r=" + video +
                                              ".getBoundingClientRect();return [r.width,r.height];})()");
            out.elementWidth = static_cast<int>(std::lround(box[0].get<double>()));
            out.elementHeight = static_cast<int>(std::lround(box[1].get<double>()));
            browser.click("[data-surface]");  // a person's action lets the element sound
            pageReady = true;
            measureStretch(browser, video, stretch, out);
        } catch (const std::exception& error) {
            failure = error.what();
        }
        pageReady = true;
        finished = true;
    });
    mainExecutor().runUntil([&] { return pageReady.load(); }, std::chrono::seconds(120));
    mainExecutor().runUntil([&] { return finished.load() || item->status() != AVPlayerItemStatus::unknown; },
                            std::chrono::seconds(30));
    std::string mainFailure;
    if (item->status() == AVPlayerItemStatus::readyToPlay) {
        player->setRate(1.0f);
    } else if (!finished) {
        mainFailure = "the item did not become ready";
    }
    while (!finished) mainExecutor().runUntil([&] { return finished.load(); }, std::chrono::seconds(1));
    person.join();
    player->replaceCurrentItem(nullptr);
    mainExecutor().runUntilIdle();
    out.failure = !mainFailure.empty() ? mainFailure : failure;
    return out;
}

// The browser alone: a file: page with a plain <video src> of the MP4, the element `width` x
// `height` CSS pixels; a person clicks it to play.
VideoPathResult playFromDisk(const fs::path& pageFile, int width, int height, double stretch) {
    VideoPathResult out;
    if (!HeadlessChromium::find(varnu::testing::ChromiumBuild::full)) {
        out.failure = HeadlessChromium::missingMessage();
        return out;
    }
    try {
        HeadlessChromium browser(1920, 1200, varnu::testing::ChromiumBuild::full);
        browser.open("file://" + fs::absolute(pageFile).string() + "?width=" + std::to_string(width) +
                     "&height=" + std::to_string(height));
        const std::string video = "document.getElementById('v')";
        if (!browser.waitFor(video + "!==null&&" + video + ".readyState>=2", std::chrono::seconds(30))) {
            throw std::runtime_error("the element never loaded the file");
        }
        const auto box = browser.evaluate("(()=>{const r=" + video +
                                          ".getBoundingClientRect();return [r.width,r.height];})()");
        out.elementWidth = static_cast<int>(std::lround(box[0].get<double>()));
        out.elementHeight = static_cast<int>(std::lround(box[1].get<double>()));
        browser.click("#area");
        measureStretch(browser, video, stretch, out);
    } catch (const std::exception& error) {
        out.failure = error.what();
    }
    return out;
}

#if SURFACE_BENCH_REMUX
// The engine's log lines, written as the app writes them (one line per message) but to /dev/null:
// they cost what they cost the app without burying the figures.
class DiscardedLog final : public halvex::SystemLogSink {
public:
    DiscardedLog() : file_(std::fopen("/dev/null", "w")) {}
    ~DiscardedLog() override {
        if (file_) std::fclose(file_);
    }
    bool isEnabled(std::string_view, std::string_view, halvex::SystemLogType type) override {
        return type == halvex::SystemLogType::defaultType;
    }
    void write(std::string_view subsystem, std::string_view category, halvex::SystemLogType,
               std::string_view text) override {
        std::string line;
        line.append(subsystem).append(" [").append(category).append("] ").append(text).push_back('\n');
        std::lock_guard guard(lock_);
        if (file_) std::fwrite(line.data(), 1, line.size(), file_);
    }

private:
    std::FILE* file_;
    std::mutex lock_;
};
#endif

void reportVideoPath(const char* label, const VideoPathResult& r, bool withApp) {
    if (!r.failure.empty()) {
        std::printf("%s: %s\n", label, r.failure.c_str());
        return;
    }
    const double media = r.mediaTo - r.mediaFrom;
    const double total = r.pageSeconds + (withApp ? r.appSeconds : 0);
    std::printf(
        "%s: %.1f-%.1f s of media in %.1f s wall; CPU %.2f s (%.1f%% of one processor, %.3f s per second of "
        "media)",
        label, r.mediaFrom, r.mediaTo, r.wallSeconds, total, r.wallSeconds > 0 ? 100 * total / r.wallSeconds : 0,
        media > 0 ? total / media : 0);
    if (withApp) {
        std::printf(" = app %.2f s + page %.2f s", r.appSeconds, r.pageSeconds);
    } else {
        std::printf(" in the page");
    }
    std::printf(" (%d Chromium processes, %d at the end); element %dx%d; %.0f pictures decoded by it, %.0f dropped\n",
                r.processesBefore, r.processesAfter, r.elementWidth, r.elementHeight, r.framesDecoded, r.framesDropped);
    std::printf("%s, resident memory: page %s; app %.1f MiB peak%s\n", label,
                pageMemoryText(r.page, "at the end").c_str(), r.appPeakKilobytes / 1024.0,
                withApp ? "" : " (the bench only drives the browser here)");
    if (!withApp) {
        std::printf("%s: the bench's own process meanwhile (driving the browser, reading /proc): %.2f s of CPU\n",
                    label, r.appSeconds);
    }
}
#endif

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    const fs::path directory = argc > 2 ? fs::path(argv[2])
                                        : fs::absolute(argv[0]).parent_path() /
                                              ("surface-bench-1080p-" + std::to_string(seconds) + "s");
    makeMedia(directory, seconds);
#if SURFACE_BENCH_WINDOW && SURFACE_BENCH_REMUX
    const VideoPathMedia media = makeVideoPathMedia(directory, seconds);
#endif
    const std::string processors = pinToTwoProcessors();
    FileOrigin origin(directory);
    const std::string url = origin.url("master.m3u8");
    std::printf("SurfaceBench: %d s of 1080p HEVC Main 10 at 24 fps, processors %s, 2 decoder threads\n", seconds,
                processors.c_str());
    if (const char* busy = std::getenv("SURFACE_BENCH_BUSY")) {
        std::string given;
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &givenProcessors)) given += (given.empty() ? "" : ",") + std::to_string(cpu);
        }
        std::printf("while the page plays, %s threads spin on processors %s, where the browser runs too\n", busy,
                    given.c_str());
    }
    if (const char* others = std::getenv("SURFACE_BENCH_OTHERS")) {
        std::printf("while the page plays, %s processes of another session spin on the bench's processors%s\n", others,
                    std::getenv("SURFACE_BENCH_OTHERS_PIN") ? ", each kept on one of them in turn" : "");
    }
    if (const char* nice = std::getenv("SURFACE_BENCH_BUSY_NICE")) {
        std::printf("the bench's spinning threads run at nice %s\n", nice);
    }

    // The peer: ffmpeg decoding the same presentation's video as fast as it can.
    const auto peerStart = Clock_::now();
    const std::string peer = "ffmpeg -nostdin -v error -threads 2 -i '" + url + "' -map 0:v -f null - 2>/dev/null";
    const int peerStatus = std::system(peer.c_str());
    const double peerSeconds = std::chrono::duration<double>(Clock_::now() - peerStart).count();

#if SURFACE_BENCH_WINDOW
    if (std::getenv("SURFACE_BENCH_PAGE")) {
        if (peerStatus == 0)
            std::printf("peer ffmpeg -threads 2 decoding the video: %.1f s (%.2fx real time)\n", peerSeconds,
                        seconds / peerSeconds);
        const double expected = seconds * 24.0;
        const WindowResult whole = playInWindow(url, 1.5f, seconds);
        reportWindow("rate 1.5", whole, expected);
        if (std::string(std::getenv("SURFACE_BENCH_PAGE")) == "whole") {
            std::printf("goal (the page at 1.5x real time, no picture dropped): whole pictures %s\n",
                        noneDroppedInWindow(whole) ? "met" : "NOT met");
            return 0;
        }
        const WindowResult scaled = playInWindow(url, 1.5f, seconds, false);
        reportWindow("rate 1.5, pictures at the surface's size", scaled, expected);
        std::printf(
            "goal (the page at 1.5x real time, no picture dropped): whole pictures %s, at the surface's size %s\n",
            noneDroppedInWindow(whole) ? "met" : "NOT met", noneDroppedInWindow(scaled) ? "met" : "NOT met");
        return 0;
    }
#endif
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
    std::printf("goal (the page at 1.5x real time, no picture dropped): whole pictures %s, at the surface's size %s\n",
                noneDroppedInWindow(windowFast) ? "met" : "NOT met",
                noneDroppedInWindow(windowScaled) ? "met" : "NOT met");

#if SURFACE_BENCH_REMUX
    // The <video> path against the browser playing the same file from disk, one after the other.
    const double stretch = std::max(5, seconds - 4);
    std::printf(
        "<video> path: the CPU of playing %d s of 1080p H.264 High + AAC at 24 fps at rate 1, over %.0f s of wall "
        "time from the element's first second: the app's <video> path (the engine's remux session serving the "
        "Matroska file as fMP4 HLS on loopback, played by hls.js in the page's <video>; the app's process and the "
        "browser's) against Chromium alone playing an MP4 of the same streams from disk (<video src>, file: page); "
        "same 1920x1200 window and element size (the app's player surface), both browsers on processors %s; "
        "decode is Chromium's software path in both rows (headless Chromium here has no GPU)\n",
        seconds, stretch, processors.c_str());
    VideoPathResult viaApp;
    {
        halvex::SystemLogger::setSink(std::make_shared<DiscardedLog>());
        halvex::HLSVideoEngine::Configuration config;
        config.url = media.source.string();
        config.segmentRoot = directory / "video-path-segments";
        std::shared_ptr<halvex::HLSVideoEngine> session;
        try {
            session = halvex::HLSVideoEngine::make(config);
            const std::string served = session->start().absoluteString();
            viaApp = playVideoPathInWindow(served, stretch);
        } catch (const std::exception& error) {
            viaApp.failure = std::string("the remux session did not start: ") + error.what();
        }
        if (session) {
            session->stop();
            session->waitForTeardown();
        }
    }
    // The same element size as the app's page gave its element.
    const VideoPathResult fromDisk = playFromDisk(media.page, viaApp.elementWidth > 0 ? viaApp.elementWidth : 390,
                                                  viaApp.elementHeight > 0 ? viaApp.elementHeight : 844, stretch);
    reportVideoPath("<video> path, the app's", viaApp, true);
    if (viaApp.failure.empty()) std::printf("<video> path, the app's: the page's choice %s\n", viaApp.detail.c_str());
    reportVideoPath("<video> path, Chromium from disk", fromDisk, false);
    if (viaApp.failure.empty() && fromDisk.failure.empty() && fromDisk.pageSeconds > 0) {
        std::printf(
            "<video> path: the app's path spends %.2fx the CPU of Chromium playing the file from disk (app and "
            "page against page; the page alone %.2fx)\n",
            (viaApp.appSeconds + viaApp.pageSeconds) / fromDisk.pageSeconds, viaApp.pageSeconds / fromDisk.pageSeconds);
    }
#endif
#endif
    return 0;
}
