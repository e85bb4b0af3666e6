#pragma once
// What the fixtures over the Emby models share at their start and end: the clients' options on the
// test's settings and clock, and the end of a test, with its tasks and the library cache's saves.
#include <gtest/gtest.h>

#include "Platform/Concurrency/BlockingWait.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/ManualClock.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Security/Keychain.h"
#include "VarnuIOS/emby/EmbyClient.h"
#include "VarnuIOS/emby/library/EmbyMediaLibraryCache.h"
#include "tests/support/core/TasksEnd.h"

namespace varnu::testing {

// A client's options on the test's settings and clock, with the loopback hosts as partner domains.
inline EmbyClientOptions embyTestClientOptions(platform::UserDefaults* defaults, platform::ManualClock* clock) {
    EmbyClientOptions options;
    options.defaults = defaults;
    options.clock = clock;
    options.partnerDomains = EmbyPartnerDomains{"127.0.0.1", "localhost"};
    return options;
}

// The end of a test, once its models and stores are let go: snapshot saves still waiting on the clock
// are written (or stand down); every task the test started ends before the settings, keychain, clock
// and servers go (waiting for them to end, not for a spell of quiet, keeps a late answer from resuming
// one in the next test on this test's freed state); what they saved on the way out is written too;
// and the shared keychain is the test's no more.
inline void endEmbyTest(platform::MainExecutor& executor, platform::ManualClock& clock, EmbyMediaLibraryCache& cache) {
    clock.advance(EmbyMediaLibraryCache::saveDelay);
    platform::blockingWait(cache.drain());
    EXPECT_TRUE(tasksEnd(executor)) << tasksRunning(executor) << " tasks of the test still running as it ends";
    clock.advance(EmbyMediaLibraryCache::saveDelay);
    platform::blockingWait(cache.drain());
    platform::Keychain::setShared(nullptr);
}

}  // namespace varnu::testing
