// What the HTTP byte source remembers for the process (the sizes it learnt, the origins that refuse
// suffix ranges) and the prewarmed sources the process holds are given afresh to every test of the
// programs this file is linked into. The facade and the remux session make their readers
// themselves, with the process's memories: without this, a test could pass or fail by what an
// earlier test's origin at the same loopback address and path taught them, and a suite's result
// would depend on the order its tests ran in. Readers made before a test keep the memories they
// were made with, so a reader an earlier test left running teaches nothing to the next.
#include <gtest/gtest.h>

#include <memory>

#include "HalvexEngine/io/ReaderSizeCache.h"
#include "HalvexEngine/io/SourcePrewarmStore.h"
#include "HalvexEngine/io/SuffixRangeSupport.h"

namespace halvex::reader_memories_per_test {
namespace {

class FreshReaderMemories final : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo&) override {
        ReaderSizeCache::replaceSharedForTesting(std::make_shared<ReaderSizeCache>());
        SuffixRangeSupport::replaceSharedForTesting(std::make_shared<SuffixRangeSupport>());
        SourcePrewarmStore::shared().removeAll();
    }
};

// Appended before main() runs the tests; GoogleTest owns the listener from here on.
const bool installed = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshReaderMemories);
    return true;
}();

}  // namespace
}  // namespace halvex::reader_memories_per_test
