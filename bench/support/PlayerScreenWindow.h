#pragma once
// What the benchmarks of the app's player screen share: a member signed in to a fake Emby server,
// and the app's window with a page of one button that opens the player screen over it for an item,
// served to a browser that a person (a function on a thread of its own) drives while the main
// executor runs the app.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "VarnuIOS/emby/library/EmbyModel.h"

namespace platform {
class UserDefaults;
}
namespace varnu {
class EmbyMediaLibraryCache;
namespace testing {
class FakeEmbyServer;
}
}  // namespace varnu

namespace varnu::bench {

// A member with settings and caches of their own, signed in as alice (the fake server's fixture).
struct BenchMember {
    std::unique_ptr<platform::UserDefaults> defaults;
    std::shared_ptr<EmbyMediaLibraryCache> libraryCache;
    std::shared_ptr<EmbyModel> model;
    BenchMember();
    BenchMember(BenchMember&&) noexcept;
    ~BenchMember();
};

// Signs a new member in to `emby` with its files under `home`; nothing when the server refused.
std::optional<BenchMember> signInMember(testing::FakeEmbyServer& emby, const std::filesystem::path& home);

// Serves the app's window (titled `title`) whose page opens the player screen of `item` from a
// button with the identifier "open", and runs `person(url)` on a thread of its own until it
// returns, the main executor running the app meanwhile. Returns what `person` threw ("" when it
// returned).
std::string runPlayerScreenWindow(const std::shared_ptr<EmbyModel>& model, const EmbyMediaItem& item,
                                  const std::string& title, const std::function<void(const std::string& url)>& person);

}  // namespace varnu::bench
