// The device's table of what it decodes while windows report what their browsers decode: the table
// is the process's, the windows' media providers come and go in any order (the app's window host
// restarted with a provider of its own, a provider made while another's window holds the table),
// and a page's report may be under way on a host's I/O thread as its provider goes. The test speaks
// for the pages over each host's own HTTP (POST /media-report on the sound channel); no browser.
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/ManualClock.h"
#include "Platform/Concurrency/SystemClock.h"
#include "Platform/UI/View.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/WindowHost.h"
#include "Platform/VideoToolbox/VideoToolbox.h"
#include "Platform/WindowMedia/WindowMediaSurfaces.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/http/RawHTTPClient.h"

namespace platform {
namespace window_decode_table {

using namespace std::chrono_literals;
using varnu::testing::eventually;

class EmptyScreen : public ui::View {
public:
    ui::Node body() override { return ui::Text("player"); }
};

// A window its own host serves.
struct ServedWindow {
    ServedWindow()
        : window(ui::ViewNode(std::make_shared<EmptyScreen>(), "EmptyScreen"), &mainExecutor()),
          host(window, ui::WindowHost::Options{.title = "media"}) {
        host.start();
    }
    ~ServedWindow() { host.stop(); }
    ui::Window window;
    ui::WindowHost host;
};

// The page's report on the window's sound channel: its clock, and what its browser decodes (AV1).
// The host's answer.
int reportCodecs(ui::WindowHost& host) {
    const std::string text = R"({"clock":1.5,"state":"running","codecs":{"av1":true,"vp9":false}})";
    varnu::testing::RawHTTPClient client(host.port());
    client.sendRequest("POST", "/media-report?token=" + host.token() + "&surface=audio",
                       {"Content-Type: text/plain", "Content-Length: " + std::to_string(text.size())});
    client.send(text);
    const auto answer = client.readResponse();
    return answer ? answer->status : 0;
}

// The table in force, in words a failure shows.
std::string tableInForce() {
    const auto table = VTHardwareDecodeCapabilitiesOfDevice();
    std::string words = "codecs";
    for (const FourCharCode codec : table.codecTypes) {
        words += ' ';
        for (int shift = 24; shift >= 0; shift -= 8) words += static_cast<char>((codec >> shift) & 0xff);
    }
    words += ", HEVC profiles";
    for (const int profile : table.hevcProfiles) words += ' ' + std::to_string(profile);
    return words;
}

// Whether the table in force is the one a window's report set (its browser decodes AV1).
bool aWindowsTableInForce() { return VTHardwareDecodeCapabilitiesOfDevice().codecTypes.count(kCMVideoCodecType_AV1); }

// The table configured before any window (H.264 alone), given back to the default at the end.
struct ConfiguredTable {
    ConfiguredTable() {
        VTHardwareDecodeCapabilities table;
        table.codecTypes = {kCMVideoCodecType_H264};
        VTSetHardwareDecodeCapabilities(table);
    }
    ~ConfiguredTable() { VTSetHardwareDecodeCapabilities({}); }
    std::string words = "codecs avc1, HEVC profiles 1 2";
};

// Two windows, each with a provider of its own, whose pages report one after the other: the table
// configured before them stands again once both providers went, whichever went first, and not
// while either window still holds the table.
TEST(WindowDecodeTable, TheTableConfiguredBeforeTheWindowsComesBackOnceTheLastOfThemGoes) {
    struct Case {
        const char* name;
        bool firstGoesFirst;  // the provider made first goes before the other
        bool secondReports;   // the second window's page reports its codecs
    };
    const Case cases[] = {
        {"the later provider goes first", false, true},
        {"the earlier provider goes first", true, true},
        {"the earlier goes first, the later's page never reported", true, false},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        const ConfiguredTable configured;
        ASSERT_EQ(tableInForce(), configured.words);
        ServedWindow first, second;
        auto firstSurfaces = WindowMediaSurfaces::make(first.host, systemClock());
        ASSERT_EQ(reportCodecs(first.host), 204);
        EXPECT_TRUE(aWindowsTableInForce());
        // Made while the first window's table is in force.
        auto secondSurfaces = WindowMediaSurfaces::make(second.host, systemClock());
        if (each.secondReports) {
            ASSERT_EQ(reportCodecs(second.host), 204);
        }
        EXPECT_TRUE(aWindowsTableInForce());

        auto& goesFirst = each.firstGoesFirst ? firstSurfaces : secondSurfaces;
        auto& goesLast = each.firstGoesFirst ? secondSurfaces : firstSurfaces;
        const bool lastHoldsTheTable = !each.firstGoesFirst || each.secondReports;
        goesFirst.reset();
        // The window left still holds the table its page asked for.
        EXPECT_EQ(aWindowsTableInForce(), lastHoldsTheTable);
        if (!lastHoldsTheTable) {
            EXPECT_EQ(tableInForce(), configured.words);
        }
        goesLast.reset();
        EXPECT_EQ(tableInForce(), configured.words);
    }
}

// A clock that holds the next look at its continuous time taken on another thread than the one
// that armed it, until released: a report the host's I/O thread is handling, held mid-way (the
// provider's page clock reads the time for it before the report's codecs are taken).
class HeldLookClock final : public Clock {
public:
    void holdNextLook() {
        std::lock_guard guard(lock_);
        armer_ = std::this_thread::get_id();
        armed_ = true;
        released_ = false;
    }
    bool holding() const {
        std::lock_guard guard(lock_);
        return holding_;
    }
    void release() {
        {
            std::lock_guard guard(lock_);
            released_ = true;
        }
        changed_.notify_all();
    }

    std::chrono::system_clock::time_point now() const override { return base_.now(); }
    Duration uptime() const override { return base_.uptime(); }
    Duration continuous() const override {
        std::unique_lock guard(lock_);
        if (armed_ && std::this_thread::get_id() != armer_) {
            armed_ = false;
            holding_ = true;
            changed_.wait(guard, [&] { return released_; });
            holding_ = false;
        }
        return base_.continuous();
    }
    TimerID schedule(Duration deadline, std::function<void()> fire) override {
        return base_.schedule(deadline, std::move(fire));
    }
    bool cancelTimer(TimerID id) override { return base_.cancelTimer(id); }

private:
    ManualClock base_;
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    std::thread::id armer_;
    mutable bool armed_ = false, holding_ = false;
    bool released_ = true;
};

// A page's report reaches the host as the window's provider goes (a closing page's last, on a
// loaded machine): the provider has gone when the report's codecs are taken, and the table
// configured before the window stands after it, whether an earlier report had set the window's
// table or this is the page's first.
TEST(WindowDecodeTable, AReportUnderWayAsItsWindowsProviderGoesLeavesTheConfiguredTable) {
    for (const bool earlierReport : {true, false}) {
        SCOPED_TRACE(earlierReport ? "an earlier report set the window's table" : "the page's first report");
        const ConfiguredTable configured;
        ASSERT_EQ(tableInForce(), configured.words);
        HeldLookClock clock;
        ServedWindow served;
        auto surfaces = WindowMediaSurfaces::make(served.host, clock);
        if (earlierReport) {
            ASSERT_EQ(reportCodecs(served.host), 204);
            ASSERT_TRUE(aWindowsTableInForce());
        }
        clock.holdNextLook();
        std::optional<int> answer;
        std::thread page([&] { answer = reportCodecs(served.host); });
        const bool held = eventually([&] { return clock.holding(); }, 10s);
        // The provider goes while the host handles the report.
        if (held) surfaces.reset();
        clock.release();
        page.join();
        ASSERT_TRUE(held) << "the report never reached the provider's clock";
        EXPECT_EQ(answer, 204);
        EXPECT_EQ(tableInForce(), configured.words);
    }
}

}  // namespace window_decode_table
}  // namespace platform
