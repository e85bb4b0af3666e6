// The block store under SIGKILL: a process downloading blocks is killed many times, mid-download
// and mid-write; a block file is then always whole and correct, and a new store serves the stream
// through its gateway byte for byte.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "Platform/Concurrency/BlockingWait.h"
#include "Platform/Foundation/URL.h"
#include "VarnuIOS/model/emby/EmbyMediaItem.h"
#include "VarnuIOS/model/emby/EmbyPlaybackSource.h"
#include "VarnuIOS/player/EmbyLocalPlaybackCache.h"
#include "tests/VarnuIOS/player/PlayerCacheTestSupport.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/core/Process.h"
#include "tests/support/core/TestEnvironment.h"

extern char** environ;

namespace varnu {
namespace emby_block_store_crash_tests {
namespace {

namespace fs = std::filesystem;
using testing::LoopbackContent;
constexpr std::int64_t B = EmbyLocalPlaybackCache::blockSize;
constexpr std::int64_t streamLength = 4 * B + 4321;

bool anyPartFile(const fs::path& dir) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() == ".part") return true;
    }
    return false;
}

// Every block file present has its exact length and the origin's bytes.
void expectOnlyWholeBlocks(const fs::path& dir, int round) {
    for (const auto& file : fs::directory_iterator(dir)) {
        if (file.path().extension() != ".block") continue;
        const auto stem = file.path().stem().string();
        const std::int64_t n = std::stoll(stem.substr(stem.rfind('_') + 1));
        const auto expected = std::min(streamLength - n * B, B);
        ASSERT_EQ(static_cast<std::int64_t>(fs::file_size(file.path())), expected) << round << " " << file.path();
        const auto bytes = testing::readFileBytes(file.path());
        ASSERT_EQ(static_cast<std::int64_t>(bytes.size()), expected) << round << " " << file.path();
        const auto wrong = LoopbackContent::firstDifference(static_cast<std::uint64_t>(n * B), bytes.data(), bytes.size());
        ASSERT_FALSE(wrong) << round << " block " << n << " at " << *wrong;
    }
}

TEST(EmbyBlockStoreCrash, SigkillNeverLeavesATornBlock) {
    testing::FakeMediaOrigin origin(static_cast<std::uint64_t>(streamLength));
    testing::ScratchDirectory scratch;
    const auto dir = scratch / "blocks";
    const auto ready = fs::path(dir.string() + ".ready");
    std::mt19937 random(1640);
    int killedMidWrite = 0;
    const int rounds = 40;
    for (int round = 0; round < rounds; ++round) {
        fs::remove(ready);
        const std::string helper = VARNU_CACHE_KILL_HELPER;
        const std::string directory = dir.string();
        const std::string url = origin.url();
        char* argv[] = {const_cast<char*>(helper.c_str()), const_cast<char*>(directory.c_str()),
                        const_cast<char*>(url.c_str()), nullptr};
        pid_t pid = 0;
        ASSERT_EQ(::posix_spawn(&pid, helper.c_str(), nullptr, nullptr, argv, environ), 0);
        ASSERT_TRUE(testing::eventually([&] { return fs::exists(ready); }));
        // Half the kills land while a part file is being written, the others at a random
        // download of the run.
        const auto requests = origin.blockRequestCount();
        const auto target = requests + 1 + random() % 6;
        bool midWrite = false;
        if (round % 2 == 0) {
            midWrite = testing::eventually([&] { return anyPartFile(dir); });
        } else {
            ASSERT_TRUE(testing::eventually([&] { return origin.blockRequestCount() >= target; }));
        }
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status));
        if (midWrite && anyPartFile(dir)) ++killedMidWrite;
        expectOnlyWholeBlocks(dir, round);
    }
    EXPECT_GT(killedMidWrite, 0);
    std::printf("killed %d times, %d with a part file on disk\n", rounds, killedMidWrite);

    // A new store cleans the part files up and serves the stream whole, reusing the blocks left.
    auto store = EmbyLocalPlaybackCache::create(dir);
    EXPECT_FALSE(anyPartFile(dir));
    EmbyPlaybackSource source;
    source.url = origin.url();
    source.container = "mkv";
    auto registered = platform::blockingWait(store->gatewayURL(source, EmbyMediaItem{}, 2048, {}, 5));
    ASSERT_NE(registered.url, source.url);
    auto copy = scratch / "copy";
    ASSERT_EQ(testing::runProcess({"curl", "-sf", "-o", copy.string(), registered.url}).exitCode, 0);
    ASSERT_EQ(static_cast<std::int64_t>(fs::file_size(copy)), streamLength);
    const auto bytes = testing::readFileBytes(copy);
    ASSERT_EQ(static_cast<std::int64_t>(bytes.size()), streamLength);
    const auto wrong = LoopbackContent::firstDifference(0, bytes.data(), bytes.size());
    ASSERT_FALSE(wrong) << "the served copy differs at " << *wrong;
}

}  // namespace
}  // namespace emby_block_store_crash_tests
}  // namespace varnu
