/*
 * Carries the lottery creation page's messages to the portal and turns the outcome of the page's
 * load into the loading and error bindings. receive vets a message and spawns perform, which waits
 * for a running page check, makes the portal call and answers through the reply. The time-out and
 * the page check run beside it and report through the same two bindings. frameAddress_ changes
 * once the portal is seen to send the page elsewhere, and perform then refuses what the page asks.
 * The tasks start from weak_from_this or shared_from_this, so a shared_ptr must already own the
 * object by then.
 */
#include "VarnuIOS/lottery/LotteryFormBridge.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <exception>

#include "Platform/Concurrency/CancellationError.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/Sleep.h"
#include "Platform/Concurrency/SystemClock.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/ErrorText.h"
#include "Platform/Foundation/JSONReaders.h"
#include "Platform/Foundation/URLComponents.h"
#include "Platform/Network/HTTPURLResponse.h"
#include "Platform/Network/URLError.h"
#include "Platform/Network/URLRequest.h"
#include "Platform/Network/URLSession.h"
#include "Platform/Network/URLSessionDelegate.h"
#include "Platform/System/NotificationCenter.h"
#include "VarnuIOS/portal/PortalClient.h"
#include "VarnuIOS/portal/PortalError.h"
#include "VarnuIOS/session/lottery/LotteryModel.h"

namespace varnu {

using platform::JSON;
using platform::Task;
using platform::URL;

namespace {

struct FormCall {
    const char* method;
    const char* path;
    bool sendsInput;
};

// The table doubles as the allow-list: receive refuses an action that gives no entry, and perform
// dereferences the entry unchecked, so an action has to pass receive first. "context" drops
// whatever input the page sent with it.
std::optional<FormCall> formCall(const std::string& action) {
    if (action == "context") return FormCall{"GET", "/api/portal/lotteries/context", false};
    if (action == "poster") return FormCall{"POST", "/api/portal/lotteries/poster", true};
    if (action == "create") return FormCall{"POST", "/api/portal/lotteries", true};
    return std::nullopt;
}

// Follows a redirect of the page check only to the creation page itself: one away is where the
// frame's document would go, so its 3xx is the check's answer.
class PageRedirects : public platform::URLSessionDelegate {
public:
    explicit PageRedirects(URL base) : base_(std::move(base)) {}
    void willPerformHTTPRedirection(
        platform::URLSessionTask&, const platform::HTTPURLResponse&, platform::URLRequest newRequest,
        std::function<void(std::optional<platform::URLRequest>)> completionHandler) override {
        if (isLotteryCreatePage(newRequest.url, base_)) completionHandler(std::move(newRequest));
        else completionHandler(std::nullopt);
    }

private:
    URL base_;
};

}  // namespace

LotteryFormBridge::LotteryFormBridge(std::shared_ptr<PortalClient> client, platform::ui::Binding<bool> loading,
                                     platform::ui::Binding<std::optional<std::string>> error, Environment environment)
    : client_(std::move(client)),
      loading_(std::move(loading)),
      error_(std::move(error)),
      environment_(environment),
      frameAddress_(pageURL(client_->baseURL())) {
    // The nulls are replaced once here; the other methods dereference these pointers without a
    // check.
    if (!environment_.clock) environment_.clock = &platform::systemClock();
    if (!environment_.executor) environment_.executor = &platform::mainExecutor();
    if (!environment_.center) environment_.center = &platform::NotificationCenter::defaultCenter();
}

LotteryFormBridge::~LotteryFormBridge() {
    timeout_.cancel();
    pageCheck_.cancel();
}

URL LotteryFormBridge::pageURL(const URL& base) {
    URL page = base.appendingPathComponent("lottery/create");
    platform::URLComponents components(page);
    // A base path of /x gives /x/lottery/create?portal=1. If the components make no address, the
    // page's address without the query is used.
    components.setQueryItems(std::vector<platform::URLQueryItem>{{"portal", std::string("1")}});
    return components.url().value_or(page);
}

bool LotteryFormBridge::allowsNavigation(const std::optional<URL>& url) const {
    return url && isLotteryCreatePage(*url, client_->baseURL());
}

void LotteryFormBridge::receive(bool fromMainFrame, const std::optional<URL>& frameURL, const JSON& body, Reply reply) {
    const JSON* action = body.is_object() ? platform::jsonMember(body, "action") : nullptr;
    // The order matters: is_string comes before get, which throws on another type. A body that was
    // not valid JSON arrives from the view as null and is refused here too.
    if (!fromMainFrame || !allowsNavigation(frameURL) || !body.is_object() || !action || !action->is_string() ||
        !formCall(action->get<std::string>())) {
        reply(std::nullopt, std::string(invalidSource));
        return;
    }
    const JSON* input = platform::jsonMember(body, "input");
    // Missing input, or input that is no object, becomes {}, so "poster" and "create" send an
    // object in either case.
    JSON given = input && input->is_object() ? *input : JSON::object();
    auto self = shared_from_this();
    std::string name = action->get<std::string>();
    platform::spawn(*environment_.executor,
                    [self, name, given, reply]() -> Task<void> { co_await self->perform(name, given, reply); });
}

Task<void> LotteryFormBridge::perform(std::string action, JSON input, Reply reply) {
    const FormCall call = *formCall(action);
    // Until the check has answered, the app does not know which page the frame holds.
    if (pageCheck_) {
        // The check leaves its verdict in frameAddress_, so its own exception, a cancellation
        // included, says nothing more here. An error status leaves the address unchanged, and the
        // message is then still carried out.
        try {
            co_await pageCheck_.value();
        } catch (...) {
        }
        if (!allowsNavigation(frameAddress_)) {
            reply(std::nullopt, std::string(invalidSource));
            co_return;
        }
    }
    std::optional<JSON> answer;
    std::exception_ptr failure;
    try {
        // The path starts with a slash and so replaces the base URL's own path instead of
        // extending it.
        auto url = URL::parse(call.path, client_->baseURL());
        if (!url) throw PortalError::invalidResponse();
        std::optional<JSON> body;
        if (call.sendsInput) body = input;
        answer = co_await client_->request(*url, call.method, std::move(body));
    } catch (...) {
        // Kept for later so that the reply runs outside the try: something thrown by the reply is
        // not taken for a failed portal call.
        failure = std::current_exception();
    }
    if (answer) {
        // The page has its context before the cover over it goes.
        reply(*answer, std::string());
        if (action == "context") {
            timeout_.cancel();
            loading_.set(false);
        }
        // LotteryChatHost observes this name and refreshes the strip and the profile.
        if (action == "create") environment_.center->post(std::string(LotteryModel::lotteryUpdated));
        co_return;
    }
    const std::string text = platform::errorText(failure, "未知错误");
    reply(std::nullopt, text);
    if (action == "context") {
        // A cancelled "context" is passed on as the one code handleNavigationFailure ignores, so
        // the page gets its rejection while the cover stays as it is. Code 0 stands for any other
        // failure.
        const bool cancelled = platform::isCancellation(failure);
        handleNavigationFailure(cancelled ? platform::URLError::cancelled : 0, text);
    }
}

void LotteryFormBridge::startTimeout() {
    std::weak_ptr<LotteryFormBridge> weak = weak_from_this();
    // Taken out as a plain pointer because the sleeping task may outlive the bridge and its
    // environment_; the clock itself must outlast the sleep.
    platform::Clock* clock = environment_.clock;
    timeout_ = platform::spawn(*environment_.executor, [weak, clock]() -> Task<void> {
        try {
            co_await platform::sleepFor(*clock, std::chrono::seconds(25));
        } catch (const platform::CancellationError&) {
            co_return;
        }
        auto self = weak.lock();
        // With loading already false the form is ready or a failure is on screen, and the time-out
        // must not overwrite that text.
        if (!self || !self->loading_.get()) co_return;
        self->error_.set(std::string(timeoutText));
        self->loading_.set(false);
    });
}

void LotteryFormBridge::checkPage() {
    if (pageCheck_) return;
    platform::URLSessionConfiguration configuration = platform::URLSessionConfiguration::ephemeral();
    configuration.httpShouldSetCookies = false;  // no storage either: the frame's load has no cookie
    configuration.timeoutIntervalForRequest = 60;
    configuration.timeoutIntervalForResource = 60;
    // The check trusts the same extra roots as the client; otherwise a portal whose certificate
    // needs one of them would fail here although the client reaches it.
    configuration.additionalTrustedRootCertificatesPEM = client_->options().additionalTrustedRootCertificatesPEM;
    auto session = platform::URLSession::create(std::move(configuration),
                                                std::make_shared<PageRedirects>(client_->baseURL()));
    platform::URLRequest request(frameAddress_, platform::URLRequest::CachePolicy::useProtocolCachePolicy, 60);
    request.httpMethod = "GET";
    request.httpShouldHandleCookies = false;
    request.setValue("text/html", "Accept");
    std::weak_ptr<LotteryFormBridge> weak = weak_from_this();
    pageCheck_ = platform::spawn(*environment_.executor, [weak, session, request]() mutable -> Task<void> {
        std::optional<platform::HTTPURLResponse> response;
        int code = 0;
        std::string description;
        try {
            response = (co_await session->data(std::move(request), pageCheckBodyLimit)).response;
        } catch (const platform::URLError& e) {
            code = e.code();
            description = e.localizedDescription();
        }
        // Ended before the bridge is looked up, so the session is closed even when the bridge is
        // already gone.
        session->invalidateAndCancel();
        auto self = weak.lock();
        if (!self) co_return;
        if (response) self->pageChecked(*response);
        else self->handleNavigationFailure(code, description);
    });
}

void LotteryFormBridge::pageChecked(const platform::HTTPURLResponse& response) {
    const int status = response.statusCode();
    // A page that loads leaves loading_ set; the answered "context" is what clears it.
    if (status >= 200 && status <= 299) return;
    if (status >= 300 && status <= 399) {
        // A redirect the check did not follow: the frame's document comes from its target.
        const auto location = response.value("Location");
        // A relative Location such as "/login" is resolved against the response's address. Without
        // a usable target, or with one that is the page itself, the status text is shown and
        // frameAddress_ stays.
        auto target = location ? URL::parse(*location, response.url()) : std::nullopt;
        if (target && !allowsNavigation(target)) {
            frameAddress_ = *target;
            handleNavigationFailure(0, std::string(invalidSource));
            return;
        }
    }
    handleNavigationFailure(0, PortalClient::statusFailureText(status));
}

void LotteryFormBridge::handleNavigationFailure(int code, const std::string& description) {
    if (code == platform::URLError::cancelled) return;
    // The view shows the failure when loading is false and an error is set. Clearing loading first
    // would leave a moment with neither cover over the page.
    error_.set(description);
    loading_.set(false);
}

void LotteryFormBridge::teardown() {
    // A running perform is not cancelled: a "create" already sent still gets its answer and posts
    // its notification.
    timeout_.cancel();
    pageCheck_.cancel();
}

}  // namespace varnu
