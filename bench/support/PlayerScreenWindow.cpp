#include "bench/support/PlayerScreenWindow.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <thread>
#include <vector>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/WindowHost.h"
#include "VarnuIOS/emby/EmbyClient.h"
#include "VarnuIOS/emby/EmbySessionStore.h"
#include "VarnuIOS/emby/library/EmbyMediaLibraryCache.h"
#include "VarnuIOS/shell/app/WindowMediaAttachment.h"
#include "tests/support/emby/FakeEmbyServer.h"
#include "tests/support/player/PlayerScreenOpener.h"

namespace varnu::bench {

using namespace platform;

BenchMember::BenchMember() = default;
BenchMember::BenchMember(BenchMember&&) noexcept = default;
BenchMember::~BenchMember() {
    if (!model) return;  // moved from
    // The model's own tasks (a closed player's Stop report and the resume refresh after it among
    // them) keep it past this reference and read the settings and caches it borrowed: those go only
    // once every task has ended, which they do once the model is let go. A spell of running is not
    // enough: a report would resume in the next member's sign-in on freed settings.
    model.reset();
    if (!mainExecutor().runUntilTasksEnd(std::chrono::seconds(60))) {
        std::fprintf(stderr, "%zu tasks of the app still running a minute after the member left\n",
                     mainExecutor().lifetime()->liveRoots());
        // Never freed under them.
        static std::vector<std::unique_ptr<UserDefaults>> keptDefaults;
        static std::vector<std::shared_ptr<EmbyMediaLibraryCache>> keptCaches;
        keptDefaults.push_back(std::move(defaults));
        keptCaches.push_back(std::move(libraryCache));
    }
}

std::optional<BenchMember> signInMember(testing::FakeEmbyServer& emby, const std::filesystem::path& home) {
    std::filesystem::create_directories(home);
    BenchMember member;
    member.defaults = std::make_unique<UserDefaults>(home / "defaults.json");
    member.libraryCache = std::make_shared<EmbyMediaLibraryCache>(home / "library");
    EmbyClientOptions options;
    options.defaults = member.defaults.get();
    options.partnerDomains = EmbyPartnerDomains{"127.0.0.1", "localhost"};
    EmbyModelServices services;
    services.executor = &mainExecutor();
    services.defaults = member.defaults.get();
    services.libraryCache = member.libraryCache.get();
    member.model = EmbyModel::make(std::make_shared<EmbyClient>(std::nullopt, false, options), EmbySessionStore{},
                                   nullptr, false, services);
    member.model->serverURLInput = emby.serverURL(0);
    member.model->usernameInput = std::string("alice");
    member.model->passwordInput = std::string("secret");
    auto login = spawn(mainExecutor(), member.model->login());
    mainExecutor().runUntil([&] { return login.isFinished(); }, std::chrono::seconds(30));
    if (!member.model->hasSession()) return std::nullopt;
    return member;
}

std::string runPlayerScreenWindow(const std::shared_ptr<EmbyModel>& model, const EmbyMediaItem& item,
                                  const std::string& title, const std::function<void(const std::string& url)>& person) {
    ui::Window window(testing::playerOpenerPage(model, item, "play"), &mainExecutor());
    ui::WindowHost host(window, {.title = title});
    host.start();
    auto attachment = WindowMediaAttachment::attach(host);
    std::atomic<bool> finished{false};
    std::string failure;
    std::thread driver([&] {
        try {
            person(host.url());
        } catch (const std::exception& error) {
            failure = error.what();
        }
        finished = true;
    });
    while (!finished) mainExecutor().runUntil([&] { return finished.load(); }, std::chrono::seconds(1));
    driver.join();
    attachment.reset();
    host.stop();
    // What the app still had under way when the window closed.
    mainExecutor().runUntil([] { return false; }, std::chrono::milliseconds(300));
    return failure;
}

}  // namespace varnu::bench
