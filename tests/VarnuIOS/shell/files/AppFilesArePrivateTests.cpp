// The app's files are its member's alone: a session that writes to every store at its default place
// under VARNU_HOME (settings, keychain, Emby library snapshots and posters, the catalog directory,
// summary and details, the directory metrics, chat stickers, avatars, site posters, diagnostics)
// leaves only 0700 directories and 0600 files there, the SQLite journal files included.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/ManualClock.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Foundation/FileLocations.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Network/HTTPCookieStorage.h"
#include "Platform/Security/Keychain.h"
#include "VarnuIOS/avatars/AvatarStore.h"
#include "VarnuIOS/catalog/MobileDirectoryDatabase.h"
#include "VarnuIOS/catalog/MobileDirectoryMetrics.h"
#include "VarnuIOS/catalog/MobileHybridCatalogStore.h"
#include "VarnuIOS/catalog/MobileHybridDetailStore.h"
#include "VarnuIOS/chat/media/ChatImageCodec.h"
#include "VarnuIOS/chat/media/ChatMediaCache.h"
#include "VarnuIOS/emby/library/EmbyMediaLibraryCache.h"
#include "VarnuIOS/emby/library/EmbyPosterImageCache.h"
#include "VarnuIOS/portal/ClientDiagnostics.h"
#include "VarnuIOS/portal/PortalClient.h"
#include "VarnuIOS/site/SitePosterDiskCache.h"
#include "tests/support/core/TestEnvironment.h"
#include "tests/support/portal/FakeChat.h"
#include "tests/support/portal/RunTask.h"

namespace app_files_are_private_tests {

using namespace varnu;
using namespace varnu::testing;
namespace fs = std::filesystem;

namespace {

// A small picture every decoder of the app reads.
platform::Data picture() {
    // The pixel buffer has to match the size set beside it: 8 by 8 pixels at four bytes each make
    // 256 bytes, all 0x80, so the alpha channel is half transparent too.
    ChatImage image;
    image.width = 8;
    image.height = 8;
    image.rgba.assign(8 * 8 * 4, 0x80);
    return encodeChatImagePNG(image);
}

// Points the process at a scratch home for the length of one test and walks that home afterwards.
// The clock and the executor live in the fixture because the stores in the test body keep pointers
// to them, and the body's locals are destroyed first.
class AppFiles : public ::testing::Test {
protected:
    // Runs before the test body builds any store, so default places resolve inside the scratch
    // home. The final 1 replaces a value the environment already had.
    void SetUp() override { ::setenv("VARNU_HOME", home.path().c_str(), 1); }
    void TearDown() override { ::unsetenv("VARNU_HOME"); }

    // Every directory below the home that is not 0700 and every file that is not 0600.
    std::vector<std::string> exposed() const {
        std::vector<std::string> found;
        // The walk yields what lies below the home but not the home itself, whose own mode is
        // therefore not judged.
        for (const auto& entry : fs::recursive_directory_iterator(home.path())) {
            struct stat info {};
            // lstat looks at the entry itself, so a symbolic link is reported below as neither
            // file nor directory instead of being judged by its target. An entry that can't be
            // read is passed over.
            if (::lstat(entry.path().c_str(), &info) != 0) continue;
            // The mask drops the file type but keeps the setuid, setgid and sticky bits, so a
            // directory of mode 02700 is reported as well as one of 0755.
            const unsigned mode = info.st_mode & 07777;
            const std::string name = fs::relative(entry.path(), home.path()).string();
            if (S_ISDIR(info.st_mode) && mode != 0700)
                found.push_back(name + " (directory " + std::to_string(mode) + ")");
            if (S_ISREG(info.st_mode) && mode != 0600) found.push_back(name + " (file " + std::to_string(mode) + ")");
            if (!S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode))
                found.push_back(name + " (neither file nor directory)");
        }
        return found;
    }
    std::size_t files() const {
        std::size_t count = 0;
        // Each regular file adds true, which counts as 1; directories add 0.
        for (const auto& entry : fs::recursive_directory_iterator(home.path())) count += entry.is_regular_file();
        return count;
    }

    ScratchDirectory home{"app-files"};
    platform::ManualClock clock;
    platform::MainExecutor executor;
};

}  // namespace

TEST_F(AppFiles, EveryStoreKeepsItsFilesPrivate) {
    const EmbySession session{"https://emby.example/emby", "token-1", "user-1", "Member", "device-1"};

    // Settings and keychain.
    platform::UserDefaults::standard().setString("varnu.test.key", "value");
    ASSERT_TRUE(platform::UserDefaults::standard().synchronize());
    platform::Keychain keychain(platform::Keychain::defaultDirectory());
    ASSERT_EQ(keychain.add(
                  platform::KeychainItem{"com.varnu.test", "member", platform::dataFromString("secret"), std::nullopt}),
              0);
    platform::Keychain::setShared(std::make_shared<platform::Keychain>(platform::Keychain::defaultDirectory()));

    // The Emby library's snapshot and posters.
    {
        EmbyMediaLibraryCache snapshots(std::nullopt, &clock);
        EmbyMediaLibraryCacheSnapshot snapshot;
        snapshot.selectedLibraryID = "lib-1";
        snapshots.save(snapshot, session);
        // The save is held back by saveDelay, and a manual clock moves only when told to.
        // Advancing it makes the write due, and drain then waits for it; without this step the
        // file checked below might not exist yet.
        clock.advance(EmbyMediaLibraryCache::saveDelay);
        runTask(snapshots.drain());
        ASSERT_TRUE(fs::exists(snapshots.fileURL(session)));
    }
    EmbyPosterImageCache posters(std::nullopt, {}, &clock);

    // The catalog: directory database (with its journal files open), summary, details, metrics.
    MobileDirectoryDatabase directory;
    const std::string serverKey(64, 'a');
    // The database object stays in scope to the end of the test, so it is still open during the
    // walk. SQLite can delete its journal files on closing, which would leave them unchecked.
    runTask(directory.open(session, serverKey, {"lib-1"}, true, {}, false));
    EXPECT_EQ(runTask(directory.version(session)), std::nullopt);
    MobileHybridCatalogStore summaries;
    runTask(summaries.saveSummary(platform::dataFromString("{\"works\":[]}"), serverKey, "user-1"));
    MobileHybridDetailStore details;
    runTask(details.save(platform::dataFromString("{\"directory\":{\"id\":\"w1\"}}"), "owner", "v1", {"item-1"}));
    MobileDirectoryMetrics::Environment metricsEnvironment;
    metricsEnvironment.clock = &clock;
    MobileDirectoryMetrics metrics(metricsEnvironment);
    metrics.recordRequest("directory-chunk");

    // Chat stickers kept on disk.
    FakePortal portal;
    FakeChat chat(portal);
    // The id is the one inside the sticker reference parsed below, so the fake portal can answer
    // that request.
    chat.storeMedia("bqb-0123456789abcdef", platform::stringFromData(picture()), "image/png");
    auto client = std::make_shared<PortalClient>(portal.baseURL(), std::make_shared<platform::HTTPCookieStorage>(),
                                                 KeychainCookieStore{"com.varnu.ios.portal", "portal-cookies"});
    ChatMediaCache::Options stickerOptions;
    stickerOptions.clock = &clock;
    stickerOptions.executor = &executor;
    ChatMediaCache stickers(stickerOptions);
    auto load = platform::spawn(executor,
                                stickers.media(*ChatMediaReference::parse("[贴纸:bqb-0123456789abcdef]"), client));
    // Drives the fixture's executor until the load ends, for at most 20 seconds; a load that hangs
    // fails here instead of blocking.
    ASSERT_TRUE(executor.runUntil([&] { return load.isFinished(); }, std::chrono::seconds(20)));
    ASSERT_TRUE(load.result());

    // The member's avatar, the site's posters and the client diagnostics.
    AvatarStore avatars(std::nullopt, &clock);
    avatars.switchOwner(7, "https://portal.example");
    avatars.storeImage(picture(), 7, 1);
    SitePosterDiskCache sitePosters;
    ClientDiagnostics diagnostics(std::nullopt, &clock);
    runTask(diagnostics.configure(7, true));
    runTask(diagnostics.record("播放失败", "the stream ended", "playback"));

    // An empty home would also give an empty list of exposed entries, so this count keeps the next
    // check from passing on nothing.
    EXPECT_GE(files(), 10u) << "every store wrote something";
    EXPECT_EQ(exposed(), std::vector<std::string>{});
    // The shared keychain is process-wide and rooted in this test's home, so it is dropped before
    // a later test could pick it up.
    platform::Keychain::setShared(nullptr);
}

}  // namespace app_files_are_private_tests
