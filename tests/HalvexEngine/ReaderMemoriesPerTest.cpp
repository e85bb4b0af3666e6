// What the HTTP byte source remembers for the process (the sizes it learnt, the origins that refuse
// suffix ranges), the prewarmed sources the process holds and the process's origin request budget
// (the refusals it booked, the ceilings it lowered, the slots still taken) are given afresh to
// every test of the programs this file is linked into. The facade and the remux session make their readers
// themselves, with the process's memories: without this, a test could pass or fail by what an
// earlier test's origin at the same loopback address and path taught them, and a suite's result
// would depend on the order its tests ran in. Readers made before a test keep the memories and the
// budget they were made with, so a reader an earlier test left running teaches nothing to the next
// and holds none of its slots.
#include <gtest/gtest.h>

#include <memory>

#include "HalvexEngine/io/OriginRequestBudget.h"
#include "HalvexEngine/io/ReaderSizeCache.h"
#include "HalvexEngine/io/SourcePrewarmStore.h"
#include "HalvexEngine/io/SuffixRangeSupport.h"
#include "Platform/Concurrency/SystemClock.h"

namespace halvex::reader_memories_per_test {
namespace {

class FreshReaderMemories final : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo&) override {
        ReaderSizeCache::replaceSharedForTesting(std::make_shared<ReaderSizeCache>());
        SuffixRangeSupport::replaceSharedForTesting(std::make_shared<SuffixRangeSupport>());
        SourcePrewarmStore::shared().removeAll();
        // The machine's memory pressure, raised by any process on it, would empty the store between
        // a test's prewarm and its open.
        SourcePrewarmStore::shared().ignoreSystemMemoryPressure();
        OriginRequestBudget::replaceSharedForTesting(std::make_shared<OriginRequestBudget>(platform::systemClock()));
    }
};

// Appended before main() runs the tests; GoogleTest owns the listener from here on.
const bool installed = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshReaderMemories);
    return true;
}();

}  // namespace
}  // namespace halvex::reader_memories_per_test
