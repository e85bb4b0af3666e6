/*
 * Measures one directory installation at a time and keeps the figures in a JSON report that is
 * written to disk. Beginning a measurement resets the counters and starts a frame link, whose
 * frames feed the gap, frame count and memory peak; finishing stops the link and copies the totals
 * into the report. The existence of the link is what marks a measurement as running. Request
 * counts live outside the report object, so they outlast the reset, while local read figures last
 * until the next measurement replaces the report.
 */
#include "VarnuIOS/catalog/MobileDirectoryMetrics.h"

#include <nlohmann/json.hpp>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <mutex>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/SystemClock.h"
#include "Platform/Foundation/AtomicFile.h"
#include "Platform/Foundation/FileLocations.h"
#include "Platform/Foundation/JSONEncoder.h"

namespace varnu {

using platform::JSON;

namespace {

// One sixtieth of a second rounded to whole nanoseconds: 60 periods make 1,000,000,020 ns.
constexpr auto framePeriod = std::chrono::nanoseconds(16'666'667);

double seconds(std::chrono::system_clock::time_point time) {
    return std::chrono::duration<double>(time.time_since_epoch()).count();
}

// The main display's frames: a 60 Hz timer on the injected clock that hands a frame to the main
// executor, stamped with the uptime clock when the main executor runs it. As with the display, a
// frame that comes while the previous one has not run yet is dropped, so a main executor that is
// held up shows as one long gap between two frames.
class MainExecutorFrameLink : public MobileDirectoryMetrics::FrameLink {
public:
    MainExecutorFrameLink(platform::Clock& clock, std::function<void(double)> tick) : state_(std::make_shared<State>()) {
        state_->clock = &clock;
        state_->tick = std::move(tick);
        state_->next = clock.continuous();
        // Holding the lock while arming makes a callback that fires on another thread wait until
        // the timer's id is stored.
        std::lock_guard lock(state_->mutex);
        arm(state_);
    }
    ~MainExecutorFrameLink() override { invalidate(); }

    // Frames already queued on the main executor cannot be withdrawn; they find `alive` false and
    // return without ticking.
    void invalidate() override {
        std::lock_guard lock(state_->mutex);
        state_->alive = false;
        state_->clock->cancelTimer(state_->timer);
    }

private:
    struct State {
        std::mutex mutex;
        bool alive = true;
        bool pending = false;  // a frame waits on the main executor
        platform::Clock* clock = nullptr;
        platform::Clock::TimerID timer = 0;
        platform::Clock::Duration next{};
        std::function<void(double)> tick;
    };

    // Called with the state's lock held.
    static void arm(const std::shared_ptr<State>& state) {
        // Steps from the previous deadline, not from the current time, so a late callback does not
        // shift later frames.
        state->next += framePeriod;
        // The timer holds the state weakly, so a scheduled callback does not keep a destroyed
        // link's state alive.
        std::weak_ptr<State> weak = state;
        state->timer = state->clock->schedule(state->next, [weak] {
            auto state = weak.lock();
            if (!state) return;
            std::lock_guard lock(state->mutex);
            if (!state->alive) return;
            // Rearms before the pending test; otherwise the first dropped frame would end the
            // timer chain.
            arm(state);
            if (state->pending) return;
            state->pending = true;
            platform::mainExecutor().enqueue([state] {
                std::function<void(double)> tick;
                {
                    std::lock_guard lock(state->mutex);
                    state->pending = false;
                    if (!state->alive) return;
                    // Copied under the lock but called after its release, so a tick may invalidate
                    // the link without locking the same mutex twice.
                    tick = state->tick;
                }
                tick(std::chrono::duration<double>(state->clock->uptime()).count());
            });
        });
    }

    std::shared_ptr<State> state_;
};

// The first two fields of statm are total and resident size in pages, so 25,600 resident pages of
// 4,096 bytes give 104,857,600 bytes. An unreadable file or page size yields no sample.
std::optional<std::uint64_t> processResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t size = 0;
    std::uint64_t resident = 0;
    if (!(statm >> size >> resident)) return std::nullopt;
    long page = ::sysconf(_SC_PAGESIZE);
    if (page <= 0) return std::nullopt;
    return resident * static_cast<std::uint64_t>(page);
}

}  // namespace

// Never deleted, so it stays usable while other static objects are destroyed at exit.
MobileDirectoryMetrics& MobileDirectoryMetrics::shared() {
    static auto* instance = new MobileDirectoryMetrics();
    return *instance;
}

MobileDirectoryMetrics::MobileDirectoryMetrics() : MobileDirectoryMetrics(Environment{}) {}

MobileDirectoryMetrics::MobileDirectoryMetrics(Environment environment)
    : environment_(std::move(environment)),
      clock_(environment_.clock ? environment_.clock : &platform::systemClock()),
      report_(std::make_unique<JSON>(JSON::object())) {
    if (environment_.reportFile) {
        reportFile_ = *environment_.reportFile;
    } else {
        try {
            reportFile_ = platform::FileLocations::applicationSupportDirectory() / "Varnu" / "mobile-directory-metrics" / "latest.json";
        } catch (...) {
            // No Application Support: the report is best effort, writes will fail quietly.
        }
    }
    if (!environment_.makeFrameLink) {
        environment_.makeFrameLink = [clock = clock_](std::function<void(double)> tick) -> std::unique_ptr<FrameLink> {
            return std::make_unique<MainExecutorFrameLink>(*clock, std::move(tick));
        };
    }
    if (!environment_.residentMemory) environment_.residentMemory = processResidentBytes;
    started_ = seconds(clock_->now());
}

MobileDirectoryMetrics::~MobileDirectoryMetrics() {
    if (link_) link_->invalidate();
}

// The running measurement must finish first, because its totals go into the report that is
// replaced here.
void MobileDirectoryMetrics::begin(const std::string& directoryVersion, std::int64_t works, std::int64_t resources) {
    finish("superseded");
    started_ = seconds(clock_->now());
    previous_ = 0;
    frameGap_ = 0;
    peakMemory_ = 0;
    frames_ = 0;
    *report_ = JSON{{"directoryVersion", directoryVersion}, {"works", works}, {"resources", resources}};
    link_ = environment_.makeFrameLink([this](double timestamp) { tick(timestamp); });
}

// Clearing the link makes a second call do nothing. The closing memory sample gives a peak even to
// a measurement shorter than 30 frames.
void MobileDirectoryMetrics::finish(const std::string& status) {
    if (!link_) return;
    link_->invalidate();
    link_.reset();
    sampleMemory();
    (*report_)["status"] = status;
    (*report_)["elapsedSeconds"] = seconds(clock_->now()) - started_;
    (*report_)["sampledPeakResidentBytes"] = peakMemory_;
    (*report_)["mainDisplayFrames"] = frames_;
    (*report_)["maxMainFrameGapMilliseconds"] = frameGap_;
    writeReport();
}

// Zero in `previous_` means no frame yet, so the first frame yields no gap. Timestamps 10.000,
// 10.017 and 10.100 give gaps of 17 and 83 ms, and 83 is kept.
void MobileDirectoryMetrics::tick(double timestamp) {
    if (previous_ > 0) frameGap_ = std::max(frameGap_, (timestamp - previous_) * 1000);
    previous_ = timestamp;
    ++frames_;
    if (frames_ % 30 == 0) sampleMemory();
}

void MobileDirectoryMetrics::sampleMemory() {
    if (auto sample = environment_.residentMemory()) peakMemory_ = std::max(peakMemory_, *sample);
}

void MobileDirectoryMetrics::recordRequest(const std::string& kind) {
    ++requests_[kind];
    writeReport();
}

void MobileDirectoryMetrics::recordLocalRead(double milliseconds, bool fresh) {
    (*report_)["lastLocalReadMilliseconds"] = milliseconds;
    (*report_)["lastReadFresh"] = fresh;
    writeReport();
}

// Counts are merged before the path test, so report() shows them even when there is no file to
// write.
void MobileDirectoryMetrics::writeReport() {
    JSON counts = JSON::object();
    for (const auto& [kind, count] : requests_) counts[kind] = count;
    (*report_)["requests"] = std::move(counts);
    if (reportFile_.empty()) return;
    try {
        platform::FileLocations::createPrivateDirectory(reportFile_.parent_path());
        platform::JSONEncoder encoder;
        encoder.outputFormatting.prettyPrinted = true;
        encoder.outputFormatting.sortedKeys = true;
        platform::writeFileAtomically(reportFile_, encoder.encode(*report_));
    } catch (...) {
        // Best effort: the next write tries again.
    }
}

}  // namespace varnu
