/*
 * Fetches pictures over HTTP into memory and words the failures for display. A download opens a
 * session of its own, judges status and headers before it asks for the first piece of the body,
 * then gathers the pieces under a fixed limit. Its failures leave as exceptions, which
 * chatMediaFailureText can later sort by type and status.
 */
#include "VarnuIOS/chat/media/ChatMediaTransfer.h"

#include <memory>

#include "Platform/Network/URLError.h"
#include "Platform/Network/URLSession.h"
#include "Platform/Network/URLSessionDelegate.h"
#include "VarnuIOS/portal/PortalError.h"

namespace varnu {

using namespace platform;

namespace {

// The delegate of one download's session: follows a redirect only within the request's own
// scheme, host and port, each compared as written (an absent port matches only an absent port).
class ChatMediaRedirectGuard final : public URLSessionDelegate {
public:
    explicit ChatMediaRedirectGuard(URL origin) : origin_(std::move(origin)) {}

    // Answers the handler exactly once on either path: with the new request to follow it, or with
    // nullopt to decline.
    void willPerformHTTPRedirection(URLSessionTask&, const HTTPURLResponse&, URLRequest newRequest,
                                    std::function<void(std::optional<URLRequest>)> completionHandler) override {
        const URL& target = newRequest.url;
        const bool same = target.scheme() == origin_.scheme() && target.host() == origin_.host() && target.port() == origin_.port();
        if (same) completionHandler(std::move(newRequest));
        else completionHandler(std::nullopt);
    }

private:
    const URL origin_;
};

// Invalidates the session on every way out of the download.
struct SessionScope {
    std::shared_ptr<URLSession> session;
    ~SessionScope() {
        if (session) session->invalidateAndCancel();
    }
};

}  // namespace

Task<Data> downloadChatMedia(URLRequest request, std::vector<std::string> additionalTrustedRootCertificatesPEM) {
    if (!request.url.scheme() || !request.url.host()) throw URLError(URLError::badURL);
    URLSessionConfiguration configuration = URLSessionConfiguration::ephemeral();
    configuration.additionalTrustedRootCertificatesPEM = std::move(additionalTrustedRootCertificatesPEM);
    configuration.httpShouldSetCookies = false;
    configuration.httpCookieStorage = nullptr;
    configuration.timeoutIntervalForRequest = 20;
    configuration.timeoutIntervalForResource = 40;
    // The guard copies the URL here, before the request is moved into bytes() below. The scope is
    // declared ahead of the stream, so on exit the stream is destroyed first and the session
    // invalidated after it.
    SessionScope scope{URLSession::create(configuration, std::make_shared<ChatMediaRedirectGuard>(request.url))};

    std::unique_ptr<URLSessionByteStream> stream = co_await scope.session->bytes(std::move(request));
    const HTTPURLResponse& response = stream->response();
    if (response.statusCode() != 200) {
        const int status = response.statusCode();
        throw PortalError::server(status == 401 ? "登录已过期，请重新登录" : "媒体暂不可用", status, "chat_media");
    }
    const std::int64_t announced = response.expectedContentLength();
    const auto mime = response.mimeType();
    // A negative announced length passes this test, so the loop below has to count the bytes as
    // well. The type must start with "image/" in lower case.
    if (announced > static_cast<std::int64_t>(largestChatMediaBody) || !mime || mime->rfind("image/", 0) != 0) {
        throw URLError(URLError::dataLengthExceedsMaximum);
    }
    Data body;
    for (;;) {
        std::optional<Data> piece = co_await stream->next();
        if (!piece) break;
        // Tested before the append, so body never outgrows the limit of 4194304 bytes: with
        // 4194000 held, a piece of 304 still fits and one of 305 throws.
        if (body.size() + piece->size() > largestChatMediaBody) throw URLError(URLError::dataLengthExceedsMaximum);
        body.insert(body.end(), piece->begin(), piece->end());
    }
    co_return body;
}

URLRequest linkedGIFRequest(const URL& url) {
    URLRequest request(url, URLRequest::CachePolicy::useProtocolCachePolicy, 60);
    request.httpShouldHandleCookies = false;
    request.setValue("image/*", "Accept");
    return request;
}

std::string chatMediaFailureText(const ChatMediaReference& reference, const std::exception_ptr& error) {
    try {
        // Rethrown only to tell its type. A null error, another exception type or another status
        // falls through to the general text.
        if (error) std::rethrow_exception(error);
    } catch (const PortalError& portal) {
        if (portal.isServer() && portal.statusCode() == 401) return "登录已过期";
        if (portal.isServer() && portal.statusCode() == 404 && reference.isUploadedImage()) return "图片已过期或不存在";
    } catch (...) {
    }
    return "图片暂不可用";
}

}  // namespace varnu
