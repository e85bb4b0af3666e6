// The transport of DownloaderClient: addresses, requests, the qBittorrent login and request
// routine, form bodies and the Transmission RPC call with its session-id handshake.
#include "VarnuIOS/downloaders/DownloaderClient.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <tuple>

#include "Platform/Concurrency/SystemClock.h"
#include "Platform/Foundation/JSONReaders.h"
#include "Platform/Foundation/SHA256.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/URLCharacterSet.h"
#include "Platform/Foundation/URLComponents.h"
#include "Platform/Foundation/UTF8Validation.h"
#include "Platform/Network/HTTPCookie.h"
#include "Platform/Network/HTTPURLResponse.h"
#include "Platform/Network/URLError.h"
#include "Platform/Network/URLSession.h"
#include "Platform/Network/URLSessionDelegate.h"
#include "VarnuIOS/downloaders/private/DownloaderJSON.h"

namespace varnu {

using namespace platform;
using namespace varnu::downloader;

namespace {

constexpr double perRequestTimeout = 60;
constexpr std::string_view qbLoginFailed = "qB 登录失败，请检查地址、账号或密码";
constexpr std::string_view qbRequestFailed = "qB 请求失败";
constexpr std::string_view trRequestFailed = "Transmission 请求失败";

bool isSuccess(int status) { return status >= 200 && status <= 299; }

// Follows a redirect only within the origin of the request it came from: the login form, the
// Authorization header and the cookie of a download client never reach another server.
class SameOriginRedirects : public URLSessionDelegate {
public:
    void willPerformHTTPRedirection(URLSessionTask&, const HTTPURLResponse& response, URLRequest newRequest,
                                    std::function<void(std::optional<URLRequest>)> completionHandler) override {
        if (response.url().isSameOrigin(newRequest.url)) {
            completionHandler(std::move(newRequest));
        } else {
            completionHandler(std::nullopt);
        }
    }
};

std::string strippedSlashes(std::string_view text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end && text[begin] == '/') ++begin;
    while (end > begin && text[end - 1] == '/') --end;
    return std::string(text.substr(begin, end - begin));
}

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

namespace downloader {

std::optional<std::int64_t> strictDecimal(std::string_view text) { return parseStrictDecimalInt64(text); }

std::string queryValue(std::string_view text) { return addingPercentEncoding(text, URLCharacterSet::unreserved()); }

std::string base64(const Data& bytes) {
    static constexpr char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        for (int shift : {18, 12, 6, 0}) out += table[(n >> shift) & 63];
    }
    if (const std::size_t rest = bytes.size() - i; rest > 0) {
        std::uint32_t n = bytes[i] << 16;
        if (rest == 2) n |= bytes[i + 1] << 8;
        out += table[(n >> 18) & 63];
        out += table[(n >> 12) & 63];
        out += rest == 2 ? table[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

}  // namespace downloader

DownloaderClient::DownloaderClient(Options options) : options_(std::move(options)) {
    URLSessionConfiguration configuration = URLSessionConfiguration::defaultConfiguration();
    configuration.timeoutIntervalForRequest = options_.requestTimeout;
    configuration.timeoutIntervalForResource = options_.resourceTimeout;
    configuration.waitsForConnectivity = options_.waitsForConnectivity;
    configuration.httpShouldSetCookies = false;  // the Cookie header comes from qbCookies_ alone
    session_ = URLSession::create(std::move(configuration), std::make_shared<SameOriginRedirects>());
}

DownloaderClient::~DownloaderClient() {
    if (session_) session_->invalidateAndCancel();
}

std::chrono::system_clock::time_point DownloaderClient::now() const {
    return options_.clock ? options_.clock->now() : systemClock().now();
}

Task<std::pair<Data, HTTPURLResponse>> DownloaderClient::load(URLRequest request) {
    const URL address = request.url;
    URLSessionDataResult result = co_await session_->data(std::move(request), options_.largestReply);
    // The transport's own failure for a body past the bound, so the member reads why the call
    // failed ("资源超过了大小上限。") rather than a refusal of the server or of the credentials.
    if (result.truncated) throw URLError(URLError::dataLengthExceedsMaximum, address);
    co_return std::pair<Data, HTTPURLResponse>(std::move(result.data), std::move(result.response));
}

// --- Addresses -------------------------------------------------------------------------------

URLRequest DownloaderClient::qbURLRequest(std::string_view path, const DownloaderConfig& config) {
    const std::string text = strippedSlashes(config.url) + std::string(path);
    auto url = URL::parse(text);
    if (!url || !url->scheme() || !url->host()) throw DownloaderError("下载器地址无效");
    URLRequest request(*url, URLRequest::CachePolicy::useProtocolCachePolicy, perRequestTimeout);
    request.setValue(userAgent, "User-Agent");
    return request;
}

URL DownloaderClient::transmissionRPCURL(std::string_view address) {
    const std::string invalid = "Transmission 地址无效";
    auto components = URLComponents::parse(trimmingWhitespaceAndNewlines(address));
    if (!components || !components->scheme() || !components->host() || components->host()->empty()) throw DownloaderError(invalid);
    std::string path = components->percentEncodedPath();
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const std::string lower = lowercased(path);
    if (endsWith(lower, "/transmission/rpc")) {
    } else if (endsWith(lower, "/transmission")) {
        path += "/rpc";
    } else {
        if (path == "/") path.clear();
        path += "/transmission/rpc";
    }
    if (!components->setPercentEncodedPath(path)) throw DownloaderError(invalid);
    auto url = components->url();
    if (!url) throw DownloaderError(invalid);
    return *url;
}

std::optional<std::string> DownloaderClient::normalizedServerURL(std::string_view address) {
    auto components = URLComponents::parse(trimmingWhitespaceAndNewlines(address));
    if (!components || !components->scheme()) return std::nullopt;
    const std::string scheme = lowercased(*components->scheme());
    if (scheme != "http" && scheme != "https") return std::nullopt;
    if (!components->host() || components->host()->empty()) return std::nullopt;
    components->setUser(std::nullopt);
    components->setPassword(std::nullopt);
    components->setPercentEncodedQuery(std::nullopt);
    components->setPercentEncodedFragment(std::nullopt);
    std::string path = components->percentEncodedPath();
    while (path.size() >= 2 && path.back() == '/') path.pop_back();
    if (!components->setPercentEncodedPath(path)) return std::nullopt;
    auto url = components->url();
    if (!url) return std::nullopt;
    return strippedSlashes(url->absoluteString());
}

DownloaderClient::AddressCredentials DownloaderClient::credentialsInAddress(std::string_view address) {
    const auto components = URLComponents::parse(trimmingWhitespaceAndNewlines(address));
    if (!components) return {};
    return {components->user().value_or(""), components->password().value_or("")};
}

Data DownloaderClient::formBody(const FormFields& fields) {
    std::string text;
    for (const auto& [name, value] : fields) {
        if (!text.empty()) text += '&';
        text += queryValue(name);
        text += '=';
        text += queryValue(value);
    }
    return dataFromString(text);
}

// --- qBittorrent ---------------------------------------------------------------------------

namespace {

// What identifies the credentials of a login, without keeping the password itself.
std::string credentialsDigest(const DownloaderConfig& config, const std::string& password) {
    std::string text = config.url;
    for (const std::string* part : {&config.username, &password}) {
        text += '\0';
        text += *part;
    }
    return platform::SHA256::hexDigest(text);
}

}  // namespace

Task<void> DownloaderClient::retryRefusedLogins() {
    co_await resumeOn(executor_);
    qbRefusedLogins_.clear();
}

Task<void> DownloaderClient::qbLogin(DownloaderConfig config, std::string password) {
    co_await resumeOn(executor_);
    if (qbCookies_.count(config.id)) co_return;
    const std::string credentials = credentialsDigest(config, password);
    if (auto refused = qbRefusedLogins_.find(config.id);
        refused != qbRefusedLogins_.end() && refused->second == credentials)
        throw DownloaderError(std::string(qbLoginFailed));
    URLRequest request = qbURLRequest("/api/v2/auth/login", config);
    request.httpMethod = "POST";
    request.httpBody = formBody({{"username", config.username}, {"password", password}});
    request.setValue("application/x-www-form-urlencoded", "Content-Type");
    auto [body, response] = co_await load(std::move(request));
    const std::string text = stringFromData(body);
    if (!isSuccess(response.statusCode()) || !platform::detail::isValidUTF8(text) || lowercased(text).rfind("ok", 0) != 0) {
        qbRefusedLogins_[config.id] = credentials;
        throw DownloaderError(std::string(qbLoginFailed));
    }
    qbRefusedLogins_.erase(config.id);
    // The cookies the reply sets for the login URL (never another origin: redirects there are refused).
    std::string cookieText;
    for (const auto& line : response.values("Set-Cookie")) {
        auto cookie = HTTPCookie::fromSetCookie(line, response.url(), now());
        if (!cookie) continue;
        if (!cookieText.empty()) cookieText += "; ";
        cookieText += cookie->name + "=" + cookie->value;
    }
    qbCookies_[config.id] = std::move(cookieText);
}

Task<Data> DownloaderClient::qbRequest(std::string path, std::string method, std::optional<Data> body,
                                       std::optional<std::string> contentType, bool retryOnForbidden, DownloaderConfig config,
                                       std::string password) {
    co_await resumeOn(executor_);
    co_await qbLogin(config, password);
    URLRequest request = qbURLRequest(path, config);
    request.httpMethod = method;
    request.httpBody = body;
    if (auto cookie = qbCookies_.find(config.id); cookie != qbCookies_.end()) request.setValue(cookie->second, "Cookie");
    if (contentType) request.setValue(*contentType, "Content-Type");
    auto [reply, response] = co_await load(std::move(request));
    if (response.statusCode() == 403 && retryOnForbidden) {
        qbCookies_.erase(config.id);
        co_return co_await qbRequest(std::move(path), std::move(method), std::move(body), std::move(contentType), false,
                                     std::move(config), std::move(password));
    }
    if (!isSuccess(response.statusCode())) throw DownloaderError(std::string(qbRequestFailed));
    co_return std::move(reply);
}

Task<void> DownloaderClient::qbPost(std::string path, FormFields fields, const DownloaderConfig& config, const std::string& password) {
    std::optional<Data> body = formBody(fields);
    std::optional<std::string> type = std::string("application/x-www-form-urlencoded");
    co_await qbRequest(std::move(path), "POST", std::move(body), std::move(type), true, config, password);
}

// --- Transmission --------------------------------------------------------------------------

Task<std::pair<Data, HTTPURLResponse>> DownloaderClient::transmissionPost(JSON object, DownloaderConfig config, std::string password) {
    co_await resumeOn(executor_);
    URLRequest request(transmissionRPCURL(config.url), URLRequest::CachePolicy::useProtocolCachePolicy, perRequestTimeout);
    request.setValue(userAgent, "User-Agent");
    request.httpMethod = "POST";
    request.httpBody = dataFromString(object.dump());
    request.setValue("application/json", "Content-Type");
    if (auto id = transmissionSessions_.find(config.id); id != transmissionSessions_.end()) {
        request.setValue(id->second, "X-Transmission-Session-Id");
    }
    if (!config.username.empty() || !password.empty()) {
        request.setValue("Basic " + base64(dataFromString(config.username + ":" + password)), "Authorization");
    }
    co_return co_await load(std::move(request));
}

Task<JSON> DownloaderClient::transmissionCall(std::string method, JSON arguments, DownloaderConfig config, std::string password) {
    co_await resumeOn(executor_);
    JSON object = {{"method", method}, {"arguments", std::move(arguments)}};
    auto [body, response] = co_await transmissionPost(object, config, password);
    if (response.statusCode() == 409) {
        if (auto id = response.value("X-Transmission-Session-Id")) {
            transmissionSessions_[config.id] = *id;
            // The one resend of this call: whatever it answers (a second 409 too) decides it.
            std::tie(body, response) = co_await transmissionPost(object, config, password);
        }
    }
    if (!isSuccess(response.statusCode())) throw DownloaderError(std::string(trRequestFailed));
    JSON reply = parseReply(body);
    if (!reply.is_object()) throw DownloaderError(std::string(trRequestFailed));
    if (lowercased(text(reply, "result")) != "success") throw DownloaderError(std::string(trRequestFailed));
    co_return objectOrEmpty(member(reply, "arguments"));
}

std::vector<std::string> orderedUnique(std::vector<std::string> texts) {
    std::vector<std::string> result;
    std::set<std::string> seen;
    for (auto& text : texts) {
        if (seen.insert(text).second) result.push_back(std::move(text));
    }
    return result;
}

}  // namespace varnu
