// The session's small concurrency records: a revive gate admits up to its cap and refuses every
// later attempt, a seek's guard lets only the first of its two completions resume the caller, and
// the lock-guarded boxes hand engine threads whole values written by another thread.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "HalvexEngine/remux/session/AtomicBox.h"
#include "HalvexEngine/remux/session/HLSVideoEngine.h"
#include "HalvexEngine/model/SeekResumeGuard.h"
#include "Platform/Concurrency/ManualClock.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Dispatch/DispatchTimer.h"
#include "tests/support/core/Eventually.h"

namespace halvex {
namespace {

TEST(MuxerFailureReviveGate, AdmitsUpToItsCapAndNeverAgain) {
    for (int cap : {1, 2}) {
        SCOPED_TRACE(cap);
        HLSVideoEngine::MuxerFailureReviveGate gate{cap, 0};
        std::vector<bool> admitted;
        for (int attempt = 0; attempt < 4; ++attempt) admitted.push_back(gate.admit());
        EXPECT_EQ(admitted, cap == 2 ? (std::vector<bool>{true, true, false, false})
                                     : (std::vector<bool>{true, false, false, false}));
        EXPECT_EQ(gate.attempts, 4);
    }
}

TEST(SeekResumeGuard, TheFirstOfTheDeadlineAndTheCompletionResumesTheSeekOnce) {
    // The seek's two completions run on one serial queue, as on the main actor: the deadline timer
    // fires first, the player's completion comes after it.
    platform::ManualClock clock;
    platform::DispatchQueue mainActor("seek.main", platform::QualityOfService::userInitiated, clock);
    auto guard = std::make_shared<SeekResumeGuard>();
    std::atomic<int> resumed{0};
    std::atomic<int> byDeadline{0};
    const auto completion = [guard, &resumed] {
        if (guard->claim()) ++resumed;
    };
    platform::DispatchTimer deadline(mainActor, clock, [guard, &resumed, &byDeadline] {
        if (guard->claim()) {
            ++resumed;
            ++byDeadline;
        }
    });
    deadline.scheduleOnce(std::chrono::seconds(3));
    clock.advance(std::chrono::seconds(3));
    mainActor.sync([] {});
    mainActor.async(completion);
    mainActor.sync([] {});
    EXPECT_EQ(resumed, 1);
    EXPECT_EQ(byDeadline, 1);
    mainActor.sync([&] { EXPECT_TRUE(guard->claimed()); });
}

TEST(AtomicBoxes, ReadersOnOtherThreadsSeeWholeWrittenValues) {
    auto position = std::make_shared<AtomicDouble>(0.0);
    auto buffered = std::make_shared<AtomicOptionalDouble>(std::nullopt);
    auto playIntent = std::make_shared<AtomicBool>(false);
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            double last = 0;
            while (!done) {
                const double p = position->value();
                if (p < last) ++wrong;  // the writer only moves forward
                last = p;
                const auto b = buffered->value();
                if (b && *b != 4.5) ++wrong;
                (void)playIntent->value();
            }
        });
    }
    for (int i = 1; i <= 20000; ++i) {
        position->setValue(i * 0.04);
        buffered->setValue(i % 2 ? std::optional<double>(4.5) : std::nullopt);
        playIntent->setValue(i % 3 == 0);
    }
    done = true;
    for (auto& reader : readers) reader.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_DOUBLE_EQ(position->value(), 800.0);
    EXPECT_EQ(buffered->value(), std::nullopt);
    EXPECT_FALSE(playIntent->value());
}

}  // namespace
}  // namespace halvex
