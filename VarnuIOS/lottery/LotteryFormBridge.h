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
// The page's frame is of the portal's origin, so the window never learns how its load went: a
// refused connection, an error status or a redirect to another page all look like a page that is
// slow to ask for its context. The bridge therefore asks for the page itself as the frame starts
// (checkPage) and shows the failure at once when the portal cannot give it.
//
// One per embedded page (a retry makes a new one); main executor only. The time-out and the page
// check hold the bridge weakly; a request in flight holds it until it has answered.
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
class HTTPURLResponse;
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
    // Asks the portal for the page as the frame does (a GET of the page's address without the
    // member's cookie or any header of the app, following redirects only to the page itself,
    // reading at most pageCheckBodyLimit bytes of the body). A transport failure, an answer that
    // is not 2xx, or a redirect away from the page shows the failure state at once; a redirect
    // away also makes the frame's address the redirect's target, so what that page says is
    // refused. Messages of the page wait for the check before they are carried out. A page that
    // loads leaves the readiness rule as it is.
    void checkPage();
    // The address the frame's document has, as far as the app knows: the page's, or where the
    // portal redirected it.
    const platform::URL& frameAddress() const { return frameAddress_; }
    // A failed load of the page (a cancelled one, URL error -999, is ignored).
    void handleNavigationFailure(int code, const std::string& description);
    // The page is going away: the time-out and the page check end.
    void teardown();

    static constexpr std::size_t pageCheckBodyLimit = 64 * 1024;

private:
    std::shared_ptr<PortalClient> client_;
    platform::ui::Binding<bool> loading_;
    platform::ui::Binding<std::optional<std::string>> error_;
    void pageChecked(const platform::HTTPURLResponse& response);

    Environment environment_;
    platform::URL frameAddress_;
    platform::TaskHandle<void> timeout_;
    platform::TaskHandle<void> pageCheck_;
};

}  // namespace varnu
