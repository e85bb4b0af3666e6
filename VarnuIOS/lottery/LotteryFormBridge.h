#pragma once
// LotteryFormBridge: the app's side of the lottery creation page. The page is the portal's own
// ("lottery/create?portal=1" on the portal's origin), shown without the member's session; it
// never calls the portal itself but asks the app through the script-message bridge "lottery":
// {"action": "context" | "poster" | "create", "input": {...}}. The bridge checks that a message
// comes from the page's main frame at the creation page's address, makes the portal call with the
// app's own client (session cookie, client headers, CSRF token) and answers the page with the
// portal's answer object or a rejection text. A created lottery posts "varnu.lotteryUpdated".
// The form is ready once "context" has been answered; a failed load, a failed "context" or 25 s
// without one show the failure state.
//
// One per embedded page (a retry makes a new one); main executor only. The time-out task holds the
// bridge weakly; a request in flight holds it until it has answered.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Concurrency/Task.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Foundation/JSON.h"
#include "Platform/Foundation/URL.h"
#include "Platform/UI/Binding.h"

namespace platform {
class Clock;
class Executor;
class NotificationCenter;
}  // namespace platform

namespace varnu {

class PortalClient;

class LotteryFormBridge : public std::enable_shared_from_this<LotteryFormBridge> {
public:
    static constexpr std::string_view invalidSource = "抽奖页面来源无效";
    static constexpr std::string_view timeoutText = "抽奖页面加载超时，请重新加载";
    static constexpr std::string_view handlerName = "lottery";

    // Answers the page: the portal's answer object, or (without one) a rejection with its text.
    using Reply = std::function<void(std::optional<platform::JSON> answer, std::string rejection)>;

    struct Environment {
        platform::Clock* clock = nullptr;                // null: the system clock
        platform::Executor* executor = nullptr;          // null: the main executor
        platform::NotificationCenter* center = nullptr;  // null: the default centre
    };

    LotteryFormBridge(std::shared_ptr<PortalClient> client, platform::ui::Binding<bool> loading,
                      platform::ui::Binding<std::optional<std::string>> error, Environment environment);
    ~LotteryFormBridge();

    // The page's address: the base URL with "lottery/create" and "?portal=1".
    static platform::URL pageURL(const platform::URL& base);

    // Whether the page may navigate to `url`: only to the creation page itself.
    bool allowsNavigation(const std::optional<platform::URL>& url) const;
    // A message of the page: checked (main frame, the creation page's address, an object body, a
    // known action), then carried out in a task of its own; a refused one is rejected at once.
    void receive(bool fromMainFrame, const std::optional<platform::URL>& frameURL, const platform::JSON& body,
                 Reply reply);
    // The portal call of one action and the answer to the page.
    platform::Task<void> perform(std::string action, platform::JSON input, Reply reply);
    // Starts the 25-second readiness time-out.
    void startTimeout();
    // A failed load of the page (a cancelled one, URL error -999, is ignored).
    void handleNavigationFailure(int code, const std::string& description);
    // The page is going away: the time-out ends.
    void teardown();

private:
    std::shared_ptr<PortalClient> client_;
    platform::ui::Binding<bool> loading_;
    platform::ui::Binding<std::optional<std::string>> error_;
    Environment environment_;
    platform::TaskHandle<void> timeout_;
};

}  // namespace varnu
