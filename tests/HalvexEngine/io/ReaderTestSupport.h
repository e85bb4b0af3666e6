#pragma once
// Helpers of the byte-source suites: a log capture safe against lines written by transport threads
// after a test ends, reads run on their own thread, and a reader configured for a loopback origin
// with its own request budget and its own memories of origins.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HalvexEngine/io/AVIOReader.h"
#include "HalvexEngine/io/OriginRequestBudget.h"
#include "HalvexEngine/io/ReaderSizeCache.h"
#include "HalvexEngine/io/SourcePrewarmStore.h"
#include "HalvexEngine/io/SuffixRangeSupport.h"
#include "HalvexEngine/log/EngineLog.h"
#include "HalvexEngine/log/SystemLogger.h"
#include "Platform/Concurrency/ManualClock.h"
#include "Platform/Concurrency/SystemClock.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/http/LoopbackHTTPServer.h"
#include "tests/support/media/MediaFixtures.h"

namespace halvex::testing {

using namespace std::chrono_literals;

// The loopback origin's names, for suites that say `using namespace halvex::testing;`.
using varnu::testing::eventually;
using varnu::testing::LoopbackContent;
using varnu::testing::LoopbackGate;
using varnu::testing::LoopbackHTTPServer;
using varnu::testing::LoopbackRangeOptions;
using varnu::testing::LoopbackRequest;
using varnu::testing::LoopbackResponse;
using varnu::testing::stillTrueAfter;

// ffmpeg-made sources of 4 s (H.264 320x240 at 25 fps, a key frame a second): an MP4 with AAC
// audio whose movie box follows the media (`faststart` false) or leads it, and a Matroska file,
// whose cues follow its clusters. Made once into the fixture cache.
inline std::filesystem::path mp4Movie(bool faststart) {
    std::vector<std::string> arguments{"-f",      "lavfi",     "-i",   "testsrc2=size=320x240:rate=25",
                                       "-f",      "lavfi",     "-i",   "sine=frequency=440:sample_rate=48000",
                                       "-t",      "4",         "-c:v", "libx264",
                                       "-preset", "ultrafast", "-g",   "25",
                                       "-b:v",    "800k",      "-c:a", "aac"};
    if (faststart) arguments.insert(arguments.end(), {"-movflags", "+faststart"});
    return varnu::testing::MediaFixtures::make(faststart ? "reader-faststart.mp4" : "reader-moov-at-end.mp4",
                                               arguments);
}
inline std::filesystem::path matroskaMovie() {
    return varnu::testing::MediaFixtures::make("reader-cues-at-end.mkv",
                                               {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-t", "4", "-c:v",
                                                "libx264", "-preset", "ultrafast", "-g", "25", "-b:v", "800k"});
}

// A URL the test writes out in full (parsing cannot fail).
inline platform::URL url(const std::string& text) { return *platform::URL::parse(text); }

constexpr std::int64_t KiB = 1024;
constexpr std::int64_t MiB = 1024 * KiB;

// Records every engine log line (info and verbose) through the system-log sink. The lines live in
// shared state, so a transport thread that logs after the test has ended writes into a buffer
// nobody reads any more instead of freed memory.
class ReaderLog {
public:
    ReaderLog() : state_(std::make_shared<State>()) {
        previous_ = SystemLogger::setSink(std::make_shared<Sink>(state_));
    }
    ~ReaderLog() { SystemLogger::setSink(previous_); }

    std::vector<std::string> lines() const {
        std::lock_guard guard(state_->lock);
        return state_->lines;
    }
    bool contains(const std::string& fragment) const { return count(fragment) > 0; }
    std::size_t count(const std::string& fragment) const {
        auto all = lines();
        return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [&](const std::string& l) {
            return l.find(fragment) != std::string::npos;
        }));
    }
    bool waitFor(const std::string& fragment, std::chrono::milliseconds limit = 10s) const {
        return varnu::testing::eventually([&] { return contains(fragment); }, limit);
    }
    std::string dump() const {
        std::string out;
        for (const auto& l : lines()) out += l + "\n";
        return out;
    }

private:
    struct State {
        std::mutex lock;
        std::vector<std::string> lines;
    };
    class Sink final : public SystemLogSink {
    public:
        explicit Sink(std::shared_ptr<State> state) : state_(std::move(state)) {}
        bool isEnabled(std::string_view, std::string_view, SystemLogType) override { return true; }
        void write(std::string_view, std::string_view, SystemLogType, std::string_view text) override {
            std::lock_guard guard(state_->lock);
            state_->lines.emplace_back(text);
        }

    private:
        std::shared_ptr<State> state_;
    };
    std::shared_ptr<State> state_;
    std::shared_ptr<SystemLogSink> previous_;
};

// A read on its own thread (reads block while the reader waits for the network or the clock). Its
// future waits for the read as it goes: one that goes with the read still waiting (a failed
// assertion left the test early, the clock the read waits on stopped) closes the reader first, which
// ends the read, so that the test ends with its message rather than for good.
class PendingRead : public std::future<std::int32_t> {
public:
    PendingRead(std::shared_ptr<AVIOReader> reader, std::future<std::int32_t> read)
        : std::future<std::int32_t>(std::move(read)), reader_(std::move(reader)) {}
    PendingRead(PendingRead&&) = default;
    PendingRead& operator=(PendingRead&&) = delete;
    ~PendingRead() {
        if (valid() && wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) reader_->close();
    }

private:
    std::shared_ptr<AVIOReader> reader_;
};

inline PendingRead readAsync(const std::shared_ptr<AVIOReader>& reader, std::uint8_t* buffer, std::int32_t count) {
    return PendingRead(reader,
                       std::async(std::launch::async, [reader, buffer, count] { return reader->read(buffer, count); }));
}

template <class T>
bool isReady(const std::future<T>& f) {
    return f.wait_for(0ms) == std::future_status::ready;
}

// Moves `clock` on until `f` is ready or gone (for at most ten seconds of real time): the scope's end
// of a test whose future waits for a task that waits on that clock, which moves only in the test's
// body. An assertion that ended the body early would leave the future waiting for good.
template <class T>
void endOnTheClock(platform::ManualClock& clock, const std::future<T>& f) {
    (void)eventually([&] { return !f.valid() || isReady(f) || (clock.advance(1s), false); });
}

// What a reader learns of origins (sizes, suffix-range support), kept in memories of its own: nothing
// an earlier test's origin did at the same loopback address (ports are reused) reaches it. A test
// whose readers are to share what they learn gives them the same memories.
struct OriginMemories {
    std::shared_ptr<ReaderSizeCache> sizes = std::make_shared<ReaderSizeCache>();
    std::shared_ptr<SuffixRangeSupport> suffixRanges = std::make_shared<SuffixRangeSupport>();

    void applyTo(AVIOReader::Configuration& c) const {
        c.sizeCache = sizes;
        c.suffixRangeSupport = suffixRanges;
    }
};

// A prewarm store nothing is ever stored into (its cap holds no source).
inline SourcePrewarmStore& emptyPrewarmStore() {
    static auto* store = new SourcePrewarmStore(0);
    return *store;
}

// A budget of the test's own on the system clock whose refusals cost no quiet period, so tests of
// the reader's own back-off are not held up by the pacer.
inline std::shared_ptr<OriginRequestBudget> unpacedBudget() {
    auto budget = std::make_shared<OriginRequestBudget>(platform::systemClock());
    budget->setQuietPeriodCapForTesting(0.0);
    return budget;
}

inline AVIOReader::Configuration windowConfiguration(const std::string& url) {
    AVIOReader::Configuration c(*platform::URL::parse(url));
    c.label = "pump";
    c.budget = unpacedBudget();
    OriginMemories().applyTo(c);
    c.prewarmStore = &emptyPrewarmStore();
    return c;
}

// Reads everything from the reader's current position to its end (or a failure).
inline std::vector<std::uint8_t> readToEnd(AVIOReader& reader, std::int32_t piece = 256 * 1024) {
    std::vector<std::uint8_t> out;
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(piece));
    for (;;) {
        const std::int32_t n = reader.read(buffer.data(), piece);
        if (n <= 0) break;
        out.insert(out.end(), buffer.begin(), buffer.begin() + n);
    }
    return out;
}

inline bool matchesGenerated(const std::vector<std::uint8_t>& bytes, std::uint64_t offset) {
    return !varnu::testing::LoopbackContent::firstDifference(offset, bytes.data(), bytes.size());
}

// Waits (at most a minute) for `done`, moving `clock` only while a reader backs off: each new
// line that `waits` counts (a reconnect line is written just before its back-off starts) grants
// 10 s of clock time, given in 250 ms steps at least 10 ms of real time apart, so the back-off's
// wait is in place before most of it passes.
inline bool grantingBackoffs(platform::ManualClock& clock, const std::function<bool()>& done,
                             const std::function<std::size_t()>& waits) {
    std::size_t seen = 0;
    auto granted = 0ms;
    auto lastStep = std::chrono::steady_clock::now();
    return eventually(
        [&] {
            if (done()) return true;
            const std::size_t now = waits();
            if (now > seen) {
                seen = now;
                granted = 10s;
            }
            if (granted > 0ms && std::chrono::steady_clock::now() - lastStep >= 10ms) {
                clock.advance(250ms);
                granted -= 250ms;
                lastStep = std::chrono::steady_clock::now();
            }
            return false;
        },
        60s);
}

}  // namespace halvex::testing
