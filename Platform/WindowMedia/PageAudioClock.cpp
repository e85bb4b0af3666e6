#include "Platform/WindowMedia/PageAudioClock.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>

namespace platform {

namespace {
// The reports a clock's page is followed by: those that reached the app in the last seconds (on
// the base clock: a page whose clock stands still still sends them), at least the last few, at most
// a bounded number whatever the page sends.
constexpr Clock::Duration kWindow = std::chrono::seconds(3);
constexpr std::size_t kReports = 5;
constexpr std::size_t kMostReports = 64;
// How long the reports say a page stands behind before it is followed back.
constexpr Clock::Duration kHeld = std::chrono::seconds(2);
// The most a report comes late: an earlier report that puts the page further ahead than the newest
// by more than this no longer says where it stands (its time did not go on as the reports came: it
// stood still, its audio context suspended or its device lost).
constexpr Clock::Duration kLate = std::chrono::seconds(1);
// A page followed back stands behind still while its reports put it behind by more than this.
constexpr Clock::Duration kStillBehind = std::chrono::milliseconds(20);
}  // namespace

// Each timer waits on the base clock at its deadline moved by the offset of the moment; `base` is
// the base timer of its latest arming (a jump arms it anew), the only one that may fire it.
struct PageAudioClock::Timers : std::enable_shared_from_this<Timers> {
    struct Timer {
        Duration deadline{0};  // on the page's clock
        Clock::TimerID base = 0;
        std::function<void()> fire;
    };
    explicit Timers(Clock& clock) : base(clock) {}

    // Under `lock`.
    void arm(TimerID id, Timer& timer, Duration offset) {
        std::weak_ptr<Timers> weak = weak_from_this();
        auto armed = std::make_shared<std::atomic<Clock::TimerID>>(0);
        timer.base = base.schedule(saturatedAdd(timer.deadline, -offset), [weak, id, armed] {
            if (auto self = weak.lock()) self->fired(id, armed);
        });
        armed->store(timer.base);
    }
    void fired(TimerID id, const std::shared_ptr<std::atomic<Clock::TimerID>>& armed) {
        std::function<void()> fire;
        {
            std::lock_guard guard(lock);
            const auto it = waiting.find(id);
            // Cancelled, or armed anew by a jump while this arming fired.
            if (it == waiting.end() || it->second.base != armed->load()) return;
            fire = std::move(it->second.fire);
            waiting.erase(it);
        }
        fire();
    }

    Clock& base;
    std::mutex lock;  // taken after the clock's own lock where both are held
    std::map<TimerID, Timer> waiting;
    TimerID next = 1;
};

PageAudioClock::PageAudioClock(Clock& base) : base_(base), timers_(std::make_shared<Timers>(base)) {}

PageAudioClock::~PageAudioClock() {
    std::lock_guard guard(timers_->lock);
    for (const auto& [id, timer] : timers_->waiting) base_.cancelTimer(timer.base);
    timers_->waiting.clear();
}

std::chrono::system_clock::time_point PageAudioClock::now() const { return base_.now(); }
Clock::Duration PageAudioClock::uptime() const { return base_.uptime(); }

Clock::Duration PageAudioClock::continuous() const {
    std::lock_guard guard(lock_);
    return base_.continuous() + offset_;
}

Clock::TimerID PageAudioClock::schedule(Duration deadline, std::function<void()> fire) {
    std::lock_guard guard(lock_);
    std::lock_guard timers(timers_->lock);
    const TimerID id = timers_->next++;
    auto& timer = timers_->waiting[id];
    timer.deadline = deadline;
    timer.fire = std::move(fire);
    timers_->arm(id, timer, offset_);
    return id;
}

bool PageAudioClock::cancelTimer(TimerID id) {
    std::lock_guard guard(timers_->lock);
    const auto it = timers_->waiting.find(id);
    if (it == timers_->waiting.end()) return false;
    base_.cancelTimer(it->second.base);
    timers_->waiting.erase(it);
    return true;
}

PageAudioClock::Observation PageAudioClock::observe(double pageSeconds, const std::string& state, double outputLatency,
                                                    const std::string& page) {
    Observation observation;
    if (!std::isfinite(pageSeconds) || pageSeconds < 0 || pageSeconds > 1e9) return observation;
    const auto measured = std::chrono::duration_cast<Duration>(std::chrono::duration<double>(pageSeconds));
    std::lock_guard guard(lock_);
    const Duration reading = base_.continuous() + offset_;
    if (!known_) {
        // The reading so far was the system clock's: a timer set on it keeps its distance from now
        // (its base timer stays as it is), where one set on the page's time would wait for hours.
        const Duration error = measured - reading;
        offset_ += error;
        known_ = true;
        page_ = page;
        pageBehind_ = Duration(0);
        recent_.assign(1, {base_.continuous(), pageSeconds, offset_});
        behindSince_.reset();
        followedBack_ = false;
        observation.moved = error;
        std::lock_guard timers(timers_->lock);
        for (auto& [id, timer] : timers_->waiting) timer.deadline = saturatedAdd(timer.deadline, error);
    } else if (!page.empty() && page != page_) {
        // Another page's clock, from an origin of its own: taken from here on as standing where
        // this clock stands now. Followed as a jump it stepped the timelines that run on the clock
        // by seconds (the film skipped ahead or went back when a window opened or closed).
        // Its least late report of the last seconds says best where it stands.
        const Duration arrived = base_.continuous();
        Duration behind = reading - measured;
        if (const auto it = others_.find(page); it != others_.end()) {
            const Duration newest = behind;
            for (const auto& report : it->second) {
                if (report.page <= pageSeconds && report.arrived >= arrived - kWindow && newest - report.said <= kLate)
                    behind = std::min(behind, report.said);
            }
            others_.erase(it);
        }
        page_ = page;
        pageBehind_ = behind;
        recent_.assign(1, {arrived, pageSeconds, measured + behind - arrived});
        behindSince_.reset();
        followedBack_ = false;
        observation.anotherPage = true;
    } else if (const Followed followed = followedError(pageSeconds, measured + pageBehind_ - base_.continuous());
               followed.jump) {
        offset_ += followed.error;
        others_.clear();  // where they stood against the reading before the jump
        // The timers waiting go with the clock: after a jump ahead one would fire late by the
        // jump (a player's time observer standing still that long), after a jump back early.
        std::lock_guard timers(timers_->lock);
        for (auto& [id, timer] : timers_->waiting) {
            base_.cancelTimer(timer.base);
            timers_->arm(id, timer, offset_);
        }
    } else {
        offset_ += std::clamp<Duration>(followed.error, -std::chrono::microseconds(250),
                                        std::chrono::microseconds(250));
    }
    state_ = state;
    outputLatency_ = std::isfinite(outputLatency) ? outputLatency : 0;
    ++reports_;
    return observation;
}

void PageAudioClock::heard(double pageSeconds, const std::string& page) {
    if (page.empty() || !std::isfinite(pageSeconds) || pageSeconds < 0 || pageSeconds > 1e9) return;
    const auto measured = std::chrono::duration_cast<Duration>(std::chrono::duration<double>(pageSeconds));
    std::lock_guard guard(lock_);
    if (!known_ || page == page_) return;
    // (A few pages at most: a window of the app is one.)
    if (others_.size() >= 8 && !others_.count(page)) others_.clear();
    auto& reports = others_[page];
    if (!reports.empty() && reports.back().page > pageSeconds) reports.clear();
    const Duration arrived = base_.continuous();
    reports.push_back({arrived, pageSeconds, arrived + offset_ - measured});
    keepRecent(reports, arrived);
}

// Under the lock.
void PageAudioClock::keepRecent(std::deque<Report>& reports, Duration arrived) {
    while (reports.size() > kMostReports || (reports.size() > kReports && reports.front().arrived < arrived - kWindow))
        reports.pop_front();
}

// Under the lock.
PageAudioClock::Followed PageAudioClock::followedError(double pageSeconds, Duration asked) {
    constexpr auto kSlew = std::chrono::microseconds(250);
    constexpr auto kJump = std::chrono::milliseconds(200);
    const Duration arrived = base_.continuous();
    // (A page's time that went back began again: its window too.)
    if (!recent_.empty() && recent_.back().page > pageSeconds) recent_.clear();
    recent_.push_back({arrived, pageSeconds, asked});
    keepRecent(recent_, arrived);
    // Since when the reports, one after another, have put the page behind the clock by more than a
    // slew (or, once it was followed back, by more than a little: a report sent with the one it was
    // followed to, of one time, says nothing of that).
    if (followedBack_ ? asked >= offset_ - kStillBehind && pageSeconds > followedTo_ : asked >= offset_ - kJump) {
        behindSince_.reset();
        followedBack_ = false;
    } else if (!behindSince_) {
        behindSince_ = arrived;
    }
    if (!followedBack_) {
        Duration furthest = asked;
        for (const auto& report : recent_) {
            if (report.said - asked <= kLate) furthest = std::max(furthest, report.said);
        }
        const Duration error = furthest - offset_;
        if (error >= -kJump) return {error, error > kJump};
        // Even the least late report says the page is behind: followed back once its reports have
        // said so for two seconds (as they arrived).
        if (!behindSince_ || arrived - *behindSince_ < kHeld) return {-kSlew, false};
        followedBack_ = true;
        followedTo_ = pageSeconds;
    }
    // Followed back, and on while the page stays behind (a page whose clock stands still falls
    // behind with every report): to the least late of the reports that put it no further ahead than
    // the newest by more than 200 ms. Those that put it further ahead say no more where it stands.
    Duration target = asked;
    for (const auto& report : recent_) {
        if (report.said - asked <= kJump) target = std::max(target, report.said);
    }
    std::erase_if(recent_, [&](const Report& report) { return report.said > target; });
    const bool jump = target - offset_ < -kStillBehind;
    if (jump) followedTo_ = pageSeconds;
    return {target - offset_, jump};
}

double PageAudioClock::pageSeconds(Duration reading) const {
    std::lock_guard guard(lock_);
    return std::chrono::duration<double>(reading - pageBehind_).count();
}

std::string PageAudioClock::state() const {
    std::lock_guard guard(lock_);
    return state_;
}

double PageAudioClock::outputLatency() const {
    std::lock_guard guard(lock_);
    return outputLatency_;
}

int PageAudioClock::reports() const {
    std::lock_guard guard(lock_);
    return reports_;
}

std::size_t PageAudioClock::reportsKept() const {
    std::lock_guard guard(lock_);
    std::size_t kept = recent_.size();
    for (const auto& [page, reports] : others_) kept += reports.size();
    return kept;
}

}  // namespace platform
