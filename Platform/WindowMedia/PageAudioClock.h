#pragma once
// The page's audio clock as a Clock: the time of the member's page (its audio context's time as
// heard, Platform/UI/web/client.js), learned from the page's reports and carried between them by
// the system clock. It is the master of the window's media: timelines run on it and the page
// schedules pictures and sound against the same clock. Between reports it moves with the system
// clock; a report that differs a little is followed by slewing (at most a quarter of a
// millisecond per report), one that differs by more than 200 ms by a jump.
// A report reaches the app later than the page read its clock for it (its request waits for the
// browser, the loopback and the window's thread: on a machine under a load of 150 to 200, 0.1 to
// 0.7 s, for seconds on end, and the page itself reported once a second), never earlier: each says
// the page stands at least where it says. So the clock follows the report that came in the last
// three seconds (at least of the last five) that puts the page furthest ahead, the least late of
// them: each report late by more than 200 ms set the clock back by its lateness (the film stepped
// back, and ahead again with the next report in time). Those seconds are the app's, as the reports
// arrive, not the page's: a page whose clock stands still (its audio context suspended, its device
// lost) sends reports of one time, which on its time never grow old. A report that puts
// the page further ahead than the newest by more than a report comes late (a second) says no more
// where it stands. A page whose reports put it behind through those reports and for two seconds of
// their coming is followed back, and on, report by report, while it stays behind (one whose clock
// stands still falls behind at every report).
// Timers are the system clock's, moved by the offset; a jump moves the timers waiting then with
// it, so a timer fires when the page's clock reaches its deadline. Before the first report the
// clock reads the system clock, whose time the page does not share: that report sets the page's
// time, and the timers set before keep their distance from now (so must the timelines that run on
// the clock: the report says by how much the clock moved).
//
// Each page's clock starts from an origin of its own (its performance clock, then its audio
// context's time), seconds away from another page's. When the sound goes to another page (a window
// closes and another takes over, or a second window opens), the clock follows the new page from
// where it stood: the new page's first report takes how far its clock stands from this one, and the
// reading goes on without a step, as do the timelines and timers that run on it (the film neither
// skips nor goes back); the times told to the page are in its own clock's terms (pageSeconds()).
// Thread-safe.
#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Platform/Concurrency/Clock.h"

namespace platform {

class PageAudioClock : public Clock {
public:
    explicit PageAudioClock(Clock& base);
    ~PageAudioClock() override;

    std::chrono::system_clock::time_point now() const override;
    Duration uptime() const override;
    Duration continuous() const override;
    TimerID schedule(Duration deadline, std::function<void()> fire) override;
    bool cancelTimer(TimerID id) override;

    // A page reported its clock (seconds) as it stood when it sent the report; `page` names it
    // (empty: a page that does not name itself, taken for the one followed).
    struct Observation {
        // The first report: how far the clock's reading moved to the page's time.
        std::optional<Duration> moved;
        // A report of a page other than the one followed: the clock follows that page from here on,
        // and the times told to pages before are in the other page's terms.
        bool anotherPage = false;
    };
    Observation observe(double pageSeconds, const std::string& state, double outputLatency,
                        const std::string& page = {});
    // A report of a page not followed (one that does not hold the sound): kept for where that
    // page's clock stands, should it take the sound over. Its first report then may come late like
    // any other (up to 0.3 s on a loaded machine), and the clock taking it for where that page
    // stood skipped the film ahead by as much at the next report in time.
    void heard(double pageSeconds, const std::string& page);
    // A reading of this clock as the page followed now reads its own clock, in seconds.
    double pageSeconds(Duration reading) const;

    // What the page said last: its audio context's state ("running", "suspended", "none") and the
    // output latency it reported (seconds).
    std::string state() const;
    double outputLatency() const;
    int reports() const;
    // How many of the pages' reports the clock keeps (a few seconds' worth, and bounded).
    std::size_t reportsKept() const;

private:
    // A page's report: when it reached the app (on the base clock), the page's time in it
    // (seconds), and what it said of where the page stands.
    struct Report {
        Duration arrived{0};
        double page = 0;
        Duration said{0};
    };
    // How far to move the offset by the report that put the page at `pageSeconds`, asking for
    // `asked`, and whether in a jump (a slew otherwise, under the lock).
    struct Followed {
        Duration error{0};
        bool jump = false;
    };
    Followed followedError(double pageSeconds, Duration asked);
    // Drops the reports that came before the last seconds, beyond the last few (under the lock).
    static void keepRecent(std::deque<Report>& reports, Duration arrived);

    struct Timers;
    Clock& base_;
    // The timers waiting, shared with their base timers' callbacks (which may outlive this clock).
    const std::shared_ptr<Timers> timers_;
    mutable std::mutex lock_;
    Duration offset_{0};
    bool known_ = false;
    // The page followed, and how far its clock stands behind this clock's reading (zero for the
    // page of the first report, whose time the clock took).
    std::string page_;
    Duration pageBehind_{0};
    // The followed page's recent reports, oldest first: each says the offset it asks for (the
    // page's time, in this clock's terms, less the base clock's as it arrived).
    std::deque<Report> recent_;
    // Since when (on the base clock) the followed page's reports have put it behind, whether it was
    // followed back since, and the page's time in the report it was last followed to.
    std::optional<Duration> behindSince_;
    bool followedBack_ = false;
    double followedTo_ = 0;
    // Other pages' recent reports: each says how far it put the page behind this clock's reading.
    std::map<std::string, std::deque<Report>> others_;
    std::string state_ = "none";
    double outputLatency_ = 0;
    int reports_ = 0;
};

}  // namespace platform
