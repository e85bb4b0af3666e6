// The copies on the member's other servers on the player's version page: a progress line while the
// context looks them up, then one row per copy titled with its label; a click hands that copy to the
// player; nothing found shows nothing; a row's id names server, item, media source and method.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/ManualClock.h"
#include "Platform/Concurrency/Sleep.h"
#include "Platform/UI/Inspector.h"
#include "Platform/UI/Window.h"
#include "VarnuIOS/player/screen/MobileEmbyPlayerServerChoices.h"

namespace varnu {
namespace {

using namespace std::chrono_literals;

// A copy without an account is one of Varnu's own, and its id begins with "varnu" where the others
// carry the account's UUID. The item id stays "42", so copies of one account differ only by media
// source.
MobileEmbyPlaybackChoice copyOn(std::optional<MobileEmbyAccount> account, std::string label,
                                std::string mediaSource) {
    MobileEmbyPlaybackChoice choice;
    choice.media.account = std::move(account);
    choice.media.item.id = "42";
    choice.prepared.mediaSourceID = std::move(mediaSource);
    choice.prepared.method = "DirectPlay";
    choice.label = std::move(label);
    return choice;
}

// The version page with the list, or without it once the page closes.
struct VersionPage : platform::ui::View {
    explicit VersionPage(std::shared_ptr<MobileEmbyPlayerServerChoices> list) : list(std::move(list)) {}
    platform::ui::Node body() override {
        // Clearing open takes the list out of the window while this page still holds it, so
        // whatever the list does on closing comes from leaving the view and not from being
        // destroyed.
        return open.get() ? platform::ui::ViewNode(list, "ServerChoices") : platform::ui::EmptyView();
    }
    std::shared_ptr<MobileEmbyPlayerServerChoices> list;
    platform::ui::State<bool> open{this, true};
};

class ServerChoicesWindow : public ::testing::Test {
protected:
    // Each test passes its own copies, so the window is built here and not in SetUp. On return the
    // lookup has started and is waiting on the clock.
    void show(std::vector<MobileEmbyPlaybackChoice> found) {
        MobileEmbyPlayerContext context;
        context.label = "Varnu";
        // A lambda coroutine reads its captures from the closure, not from its own frame, so the
        // closure must stay alive through the wait for found to be returned.
        context.alternatives = [this,
                                found](EmbyMediaItem item) -> platform::Task<std::vector<MobileEmbyPlaybackChoice>> {
            // Noted before the wait, so a test can check the lookup while the progress line still
            // shows.
            asked.push_back(item.id);
            co_await platform::sleepFor(clock, 2s);  // the servers answer
            co_return found;
        };
        // Each call becomes one line: the id of the copy kept, or "none", then the labels of the
        // copies handed over, as in "none: Varnu · 4K".
        context.release = [this](std::vector<MobileEmbyPlaybackChoice> ended, std::optional<std::string> kept) {
            std::string record = kept.value_or("none") + ":";
            for (const auto& choice : ended) record += " " + choice.label;
            released.push_back(record);
        };
        EmbyMediaItem item;
        item.id = "42";
        auto choices = std::make_shared<MobileEmbyPlayerServerChoices>(context, item,
                                                                       [this](const MobileEmbyPlaybackChoice& choice) {
                                                                           picked.push_back(choice.id());
                                                                       });
        page = std::make_shared<VersionPage>(choices);
        window = std::make_unique<platform::ui::Window>(platform::ui::ViewNode(page, "VersionPage"), &executor);
        ui = std::make_unique<platform::ui::Inspector>(*window, [this] { executor.runUntilIdle(); });
        ui->settle();
    }
    // The inspector goes before the window it refers to, and the executor is drained while the
    // vectors that the callbacks write to still exist.
    void TearDown() override {
        ui.reset();
        window.reset();
        executor.runUntilIdle();
    }

    platform::ManualClock clock;
    platform::MainExecutor executor;
    std::vector<std::string> asked, picked, released;
    std::shared_ptr<VersionPage> page;
    std::unique_ptr<platform::ui::Window> window;
    std::unique_ptr<platform::ui::Inspector> ui;
};

TEST_F(ServerChoicesWindow, ShowsTheCopiesOnceFoundAndHandsAPickedOneToThePlayer) {
    const auto account = MobileEmbyAccount{*platform::UUID::fromString("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"),
                                           "home-server", "u-1", "https://home.example/emby", "家里"};
    show({copyOn(account, "家里 · 1080p", "ms-1"), copyOn(account, "家里 · 4K", "ms-2"),
          copyOn(std::nullopt, "Varnu · 4K", "ms-3")});
    EXPECT_TRUE(ui->hasText("正在查找其他服务器的片源…"));
    EXPECT_EQ(asked, std::vector<std::string>{"42"});
    // The lookup waits on the manual clock, so the progress line stays until this step.
    clock.advance(2s);
    ui->settle();
    EXPECT_FALSE(ui->hasText("正在查找其他服务器的片源…"));
    ASSERT_TRUE(ui->hasText("家里 · 4K"));
    ASSERT_TRUE(ui->tap("家里 · 4K"));
    // A second pick reaches the player too, but released must still hold a single record, the one
    // naming the first pick as kept. That record lists all three copies, and the kept id tells
    // which of them to spare.
    ASSERT_TRUE(ui->tap("Varnu · 4K"));
    EXPECT_EQ(picked, (std::vector<std::string>{"E621E1F8-C36C-495A-93FC-0C247A3E6E5F/42/ms-2/DirectPlay",
                                                "varnu/42/ms-3/DirectPlay"}));
    // The copies not picked end on their servers, once.
    EXPECT_EQ(released,
              std::vector<std::string>{
                  "E621E1F8-C36C-495A-93FC-0C247A3E6E5F/42/ms-2/DirectPlay: 家里 · 1080p 家里 · 4K Varnu · 4K"});
    // Closing after a pick must not release the copies a second time.
    page->open = false;
    ui->settle();
    EXPECT_EQ(released.size(), 1u);
}

TEST_F(ServerChoicesWindow, CopiesLeftWithoutAPickEndWhenThePageCloses) {
    show({copyOn(std::nullopt, "Varnu · 4K", "ms-3")});
    clock.advance(2s);
    ui->settle();
    ASSERT_TRUE(ui->hasText("Varnu · 4K"));
    // Finding copies releases nothing by itself; without a pick, it is the closing below that ends
    // them, with no id to keep.
    EXPECT_TRUE(released.empty());
    page->open = false;
    ui->settle();
    EXPECT_EQ(released, std::vector<std::string>{"none: Varnu · 4K"});
}

TEST_F(ServerChoicesWindow, NothingFoundShowsNothing) {
    show({});
    clock.advance(2s);
    ui->settle();
    // No text at all may remain, so the progress line has to go and no heading or empty notice may
    // take its place.
    EXPECT_TRUE(ui->texts().empty());
}

}  // namespace
}  // namespace varnu
