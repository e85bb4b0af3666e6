/*
 * Forwards each session call to one shared engine and wraps its callback-based tasks as awaitable
 * loads. The two data() overloads go through loadAwaiting(), which starts a task with a completion
 * handler and suspends until that handler delivers. bytes() instead installs a ByteStreamState as
 * the task's delegate and waits only for the response head. In both paths the task is fully set up
 * before resume(), because its delegate and body limit are frozen from then on.
 */
#include "Platform/Network/URLSession.h"

#include <variant>

#include "Platform/Network/private/ByteStreamState.h"
#include "Platform/Network/private/CallbackAwaiter.h"
#include "Platform/Network/private/CurlEngine.h"

namespace platform {

std::shared_ptr<URLSession> URLSession::create(URLSessionConfiguration configuration, std::shared_ptr<URLSessionDelegate> delegate) {
    auto engine = std::make_shared<detail::CurlEngine>(std::move(configuration), std::move(delegate));
    engine->launch();
    // The constructor is private, so std::make_shared cannot reach it and the object is built with
    // new.
    return std::shared_ptr<URLSession>(new URLSession(std::move(engine)));
}

URLSession::URLSession(std::shared_ptr<detail::CurlEngine> engine) : engine_(std::move(engine)) {}

// Same call as invalidateAndCancel(). Data tasks hold the engine only weakly, so they do not
// extend the session's life.
URLSession::~URLSession() { engine_->invalidate(true); }

const URLSessionConfiguration& URLSession::configuration() const { return engine_->configuration(); }

const std::shared_ptr<URLSessionDelegate>& URLSession::delegate() const { return engine_->sessionDelegate(); }

std::shared_ptr<URLSessionDataTask> URLSession::dataTask(URLRequest request) { return engine_->makeDataTask(std::move(request), nullptr); }

std::shared_ptr<URLSessionDataTask> URLSession::dataTask(URLRequest request, URLSessionDataTask::CompletionHandler completionHandler) {
    return engine_->makeDataTask(std::move(request), std::move(completionHandler));
}

std::shared_ptr<URLSessionStreamTask> URLSession::streamTask(std::string host, int port) {
    return URLSessionStreamTask::make(engine_, std::move(host), port);
}

namespace {

// Packs the completion handler's three arguments and the truncation flag into one value, since the
// awaiter delivers a single result.
struct Loaded {
    Data data;
    std::optional<HTTPURLResponse> response;
    std::optional<URLError> error;
    bool truncated = false;
};

// The engine is taken by value so that the coroutine frame keeps it alive while suspended. `task`
// lives in that frame too, which is why the lambdas may capture it by reference.
Task<Loaded> loadAwaiting(std::shared_ptr<detail::CurlEngine> engine, URLRequest request, std::optional<std::size_t> limit) {
    std::shared_ptr<URLSessionDataTask> task;
    // The awaiter is a named local: g++ 12 destroys non-trivial temporaries of a co_await
    // expression twice.
    auto awaiter = detail::awaitCallback<Loaded>(
        [&](std::function<void(Loaded)> deliver) {
            task = engine->makeDataTask(std::move(request), [deliver, &task](Data data, std::optional<HTTPURLResponse> response,
                                                                            std::optional<URLError> error) {
                // The flag is read before deliver() runs, while the frame holding `task` is still
                // suspended. With a limit of 1000 and a longer body, this passes 1000 bytes, no
                // error and truncated = true.
                deliver(Loaded{std::move(data), std::move(response), std::move(error), task && task->bodyWasTruncated()});
            });
            task->setMaximumBodyLength(limit);
            task->resume();
        },
        [&task] {
            if (task) task->cancel();
        });
    Loaded loaded = co_await awaiter;
    if (loaded.error) throw *loaded.error;
    // Past this check the response is present, so both data() overloads dereference it without
    // testing.
    if (!loaded.response) throw URLError(URLError::badServerResponse);
    co_return loaded;
}

}  // namespace

Task<std::pair<Data, HTTPURLResponse>> URLSession::data(URLRequest request) {
    Loaded loaded = co_await loadAwaiting(engine_, std::move(request), std::nullopt);
    co_return std::pair<Data, HTTPURLResponse>(std::move(loaded.data), std::move(*loaded.response));
}

Task<URLSessionDataResult> URLSession::data(URLRequest request, std::size_t maximumBodyLength) {
    Loaded loaded = co_await loadAwaiting(engine_, std::move(request), maximumBodyLength);
    co_return URLSessionDataResult{std::move(loaded.data), std::move(*loaded.response), loaded.truncated};
}

Task<std::unique_ptr<URLSessionByteStream>> URLSession::bytes(URLRequest request) {
    auto state = std::make_shared<detail::ByteStreamState>();
    // The state replaces the session's delegate for this task, so it keeps that delegate to pass
    // redirects and trust challenges on.
    state->sessionDelegate = delegate();
    auto task = engine_->makeDataTask(std::move(request), nullptr);
    task->setDelegate(state);
    state->attach(task, task->delivery_);
    using Head = detail::ByteStreamState::HeadResult;
    auto awaiter = detail::awaitCallback<Head>(  // a named local, as above
        [state, task](std::function<void(Head)> deliver) {
            {
                std::lock_guard lock(state->mutex);
                // Stored before resume(), so a head or failure that comes at once finds its
                // waiter.
                state->headWaiter = std::move(deliver);
            }
            task->resume();
        },
        [task] { task->cancel(); });
    Head head = co_await awaiter;
    if (auto* error = std::get_if<URLError>(&head)) throw *error;
    co_return std::unique_ptr<URLSessionByteStream>(new URLSessionByteStream(state, std::get<HTTPURLResponse>(head)));
}

void URLSession::invalidateAndCancel() { engine_->invalidate(true); }

void URLSession::finishTasksAndInvalidate() { engine_->invalidate(false); }

}  // namespace platform
