#include "Platform/Network/URLSession.h"

#include "Platform/Network/private/CurlEngine.h"

namespace platform {

std::shared_ptr<URLSession> URLSession::create(URLSessionConfiguration configuration, std::shared_ptr<URLSessionDelegate> delegate) {
    auto engine = std::make_shared<detail::CurlEngine>(std::move(configuration), std::move(delegate));
    engine->launch();
    return std::shared_ptr<URLSession>(new URLSession(std::move(engine)));
}

URLSession::URLSession(std::shared_ptr<detail::CurlEngine> engine) : engine_(std::move(engine)) {}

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

void URLSession::invalidateAndCancel() { engine_->invalidate(true); }

void URLSession::finishTasksAndInvalidate() { engine_->invalidate(false); }

}  // namespace platform
