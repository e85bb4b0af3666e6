#pragma once
// A live origin and a live remux session for the live sessions' suites: the origin serves an
// ffmpeg-made MPEG-TS as an endless body of unknown length, released in steps the test controls; the
// session runs on a clock the test gives (a ManualClock) with a window of eight one-second segments.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "HalvexEngine/remux/session/HLSVideoEngine.h"
#include "Platform/Concurrency/Clock.h"
#include "tests/HalvexEngine/log/LogCapture.h"
#include "tests/HalvexEngine/remux/produce/support/FMP4Probe.h"
#include "tests/HalvexEngine/remux/produce/support/LiveTransportStream.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/core/Process.h"
#include "tests/support/core/TestEnvironment.h"
#include "tests/support/http/LoopbackHTTPServer.h"
#include "tests/support/media/MediaFixtures.h"

namespace halvex::session_live {

using namespace std::chrono_literals;
using varnu::testing::eventually;

// 30 s of 320x240 H.264 at 25 fps with a keyframe every second and stereo AAC, in MPEG-TS.
inline std::filesystem::path liveTransportStream() {
    return varnu::testing::liveTransportStreamFixture("session-live-30s.ts", 30);
}

using varnu::testing::readTextFile;

// Where each video keyframe of a transport stream begins (the offset of the first transport packet
// of its picture), as the ffprobe tool reads the file.
inline std::vector<std::size_t> videoKeyframeOffsets(const std::filesystem::path& file) {
    const auto result = varnu::testing::runProcess({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                                    "packet=pos,flags", "-of", "csv=p=0", file.string()});
    std::vector<std::size_t> offsets;
    if (result.exitCode != 0) return offsets;
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);) {
        const auto comma = line.find(',');
        if (comma == std::string::npos || comma == 0 || line.compare(comma + 1, 1, "K") != 0) continue;
        offsets.push_back(std::stoull(line.substr(0, comma)));
    }
    return offsets;
}

// A live origin: every request gets the stream's bytes from where the previous connection stopped,
// as far as the test has released them, with no length; the body stays open until the test ends it
// (or, once, until it reaches the offset given to hangUpAt()). A new request supersedes the one
// before it, whose body ends: a connection the reader has given up must not take the bytes meant for
// the connection that replaced it.
class LiveOrigin {
public:
    explicit LiveOrigin(std::string bytes) : bytes_(std::move(bytes)) {
        server_.route("/live.ts", [this](const varnu::testing::LoopbackRequest&) {
            varnu::testing::LoopbackResponse response;
            response.framing = varnu::testing::LoopbackResponse::Framing::untilClose;
            response.header("Content-Type", "video/mp2t");
            response.stream = [this](varnu::testing::LoopbackBodyWriter& writer) { stream(writer); };
            return response;
        });
    }
    ~LiveOrigin() {
        finish();
        server_.stop();
    }

    std::string url() const { return server_.url("/live.ts"); }
    // Releases the stream up to `fraction` of its length (whole transport packets).
    void release(double fraction) { releaseBytes(static_cast<std::size_t>(fraction * bytes_.size()) / 188 * 188); }
    // Releases the stream's first `count` bytes.
    void releaseBytes(std::size_t count) {
        std::lock_guard guard(lock_);
        released_ = std::max(released_, std::min(bytes_.size(), count));
        changed_.notify_all();
    }
    void finish() {
        std::lock_guard guard(lock_);
        finished_ = true;
        changed_.notify_all();
    }
    // The connection that has sent the stream up to `offset` hangs up there, once; the next one
    // goes on from it.
    void hangUpAt(std::size_t offset) {
        std::lock_guard guard(lock_);
        hangUpAt_ = offset;
    }
    std::size_t sent() const {
        std::lock_guard guard(lock_);
        return sent_;
    }
    // Connections so far; a new one takes the stream over from the one before.
    int connections() const {
        std::lock_guard guard(lock_);
        return connections_;
    }

private:
    void stream(varnu::testing::LoopbackBodyWriter& writer) {
        std::unique_lock guard(lock_);
        const int connection = ++connections_;
        changed_.notify_all();
        while (true) {
            changed_.wait(guard, [&] {
                return finished_ || connections_ != connection || sent_ < released_ || sent_ == hangUpAt_;
            });
            if (finished_ || connections_ != connection) return;
            if (sent_ == hangUpAt_) {
                hangUpAt_ = std::string::npos;
                return;
            }
            std::size_t end = std::min<std::size_t>(released_, sent_ + 64 * 1024);
            if (hangUpAt_ > sent_) end = std::min(end, hangUpAt_);
            const auto piece = bytes_.substr(sent_, end - sent_);
            sent_ += piece.size();
            guard.unlock();
            if (!writer.write(piece)) return;
            guard.lock();
        }
    }

    const std::string bytes_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::size_t released_ = 0;
    std::size_t sent_ = 0;
    std::size_t hangUpAt_ = std::string::npos;
    int connections_ = 0;
    bool finished_ = false;
    varnu::testing::LoopbackHTTPServer server_;
};

inline bool loggedLine(testing::LogCapture& capture, const std::string& text) {
    for (const auto& line : capture.handled()) {
        if (line.find(text) != std::string::npos) return true;
    }
    return false;
}

inline std::optional<std::string> get(const std::string& url) {
    const auto result = varnu::testing::runProcess({"curl", "-s", "-f", "--max-time", "60", url});
    if (result.exitCode != 0) return std::nullopt;
    return result.output;
}

inline std::int64_t tagValue(const std::string& playlist, const std::string& tag) {
    const auto at = playlist.find(tag + ":");
    if (at == std::string::npos) return -1;
    return std::stoll(playlist.substr(at + tag.size() + 1));
}

inline std::vector<std::int64_t> listedSegments(const std::string& playlist) {
    std::vector<std::int64_t> indexes;
    static const std::regex segment("seg([0-9]+)\\.mp4");
    for (auto it = std::sregex_iterator(playlist.begin(), playlist.end(), segment); it != std::sregex_iterator();
         ++it) {
        indexes.push_back(std::stoll((*it)[1]));
    }
    return indexes;
}

// The init segment and the listed segments joined into one fragmented MP4, decoded by the ffmpeg tool.
inline std::int64_t decodeListed(const std::string& base, const std::vector<std::int64_t>& segments,
                                 const std::filesystem::path& into) {
    std::string joined = get(base + "init.mp4").value_or("");
    for (auto index : segments) joined += get(base + "seg" + std::to_string(index) + ".mp4").value_or("");
    std::ofstream(into, std::ios::binary) << joined;
    return varnu::testing::decodedVideoFrames(into);
}

struct LiveSession {
    varnu::testing::ScratchDirectory scratch{"session-live"};
    std::shared_ptr<HLSVideoEngine> session;
    std::string base;
    std::atomic<int> retunes{0};

    LiveSession(const std::string& url, platform::Clock* clock,
                std::function<void(HLSVideoEngine::Configuration&)> edit = {}) {
        HLSVideoEngine::Configuration config;
        config.url = url;
        config.isLiveSession = true;
        config.liveCutTargetSeconds = 1;
        config.dvrWindowSeconds = 8;  // a window of 8 one-second segments
        config.segmentRoot = scratch.path() / "segments";
        config.clock = clock;
        config.onLiveSourceReset = [this] { ++retunes; };
        if (edit) edit(config);
        session = HLSVideoEngine::make(config);
    }
    ~LiveSession() {
        session->stop();
        session->waitForTeardown();
        // Recovery threads hold the session while they work; none may outlive the test's clock.
        EXPECT_TRUE(eventually([&] { return session.use_count() == 1; }));
    }
    void start() {
        const auto url = session->start();
        base = url.absoluteString().substr(0, url.absoluteString().rfind('/') + 1);
    }
};

// The listed segments joined behind the init segment decode to video and carry audio frames.
inline void expectVideoAndAudio(const LiveSession& live, const std::vector<std::int64_t>& listed) {
    const auto joined = live.scratch.path() / "listed.mp4";
    EXPECT_GT(decodeListed(live.base, listed, joined), 0);
    const auto media = varnu::testing::probeFile(joined);
    ASSERT_NE(media.firstOfType("audio"), nullptr);
    EXPECT_FALSE(media.firstOfType("audio")->frames.empty());
}

}  // namespace halvex::session_live
