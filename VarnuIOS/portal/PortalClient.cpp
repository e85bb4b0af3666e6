// The request routine, the session cookies and the avatar and diagnostics transfers.
#include "VarnuIOS/portal/PortalClient.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <map>
#include <utility>

#include "Platform/Concurrency/CancellationError.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/SystemClock.h"
#include "Platform/Foundation/JSONEncoder.h"
#include "Platform/Foundation/JSONReaders.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/UUID.h"
#include "Platform/Network/HTTPCookieStorage.h"
#include "Platform/Network/HTTPHeaderFields.h"
#include "Platform/Network/URLError.h"
#include "Platform/Network/URLSession.h"
#include "VarnuIOS/portal/ClientDiagnostics.h"
#include "VarnuIOS/portal/PortalError.h"
#include "VarnuIOS/portal/PortalRetryRule.h"
#include "VarnuIOS/portal/private/DataTaskAwaiter.h"

namespace varnu {

using namespace platform;

namespace {

// Sends the portal's HTTP requests and keeps the member's session in step with the replies. JSON
// calls pass through perform, which writes the headers, loads the reply, takes its cookies,
// repeats certain failures and throws the rest; the avatar calls load their pictures themselves.
// The session is a CSRF token, a session cookie value, the cookie storage and a keychain copy,
// wiped together by clearSessionNow. Wiping also raises sessionEpoch_, so that a reply to a
// request begun under an older epoch neither restores nor ends a session. Public calls hop to
// executor_ before they touch this state.
constexpr const char* userAgent = "VarnuIOS/0.7.0";
constexpr double requestTimeout = 60;
constexpr const char* authRequiredCode = "portal_auth_required";

bool isDirectoryKind(const std::string& phase) {
    // Names the phases reported to recordDirectoryRequest. The list is wider than the "directory-"
    // prefix that perform tests for the size limit, since "summary-detail" is in it.
    return phase == "summary-detail" || phase == "directory-manifest" || phase == "directory-chunk" || phase == "directory-delta";
}

// Name, domain and path together identify a cookie, so cookies of one name under two paths stay
// separate entries in the merge tables.
std::string identityKey(const HTTPCookie& cookie) { return cookie.name + "|" + cookie.domain + "|" + cookie.path; }

}  // namespace

std::string PortalClient::statusFailureText(int status) { return "服务器请求失败（" + std::to_string(status) + "）"; }

// The origin is read from the member baseURL_ because the parameter has been moved from by then.
// Members are initialised in declaration order, so baseURL_ must stay declared before origin_, and
// options_ before clock_.
PortalClient::PortalClient(URL baseURL, std::shared_ptr<HTTPCookieStorage> cookieStorage, KeychainCookieStore cookieStore, Options options)
    : baseURL_(std::move(baseURL)),
      origin_(baseURL_.absoluteString()),
      cookieStorage_(std::move(cookieStorage)),
      cookieStore_(std::move(cookieStore)),
      options_(std::move(options)),
      clock_(options_.clock ? options_.clock : &systemClock()) {
    if (!cookieStorage_) cookieStorage_ = HTTPCookieStorage::shared();
    if (!options_.diagnostics) options_.diagnostics = ClientDiagnostics::shared();

    URLSessionConfiguration configuration = URLSessionConfiguration::defaultConfiguration();
    configuration.httpCookieStorage = cookieStorage_;
    configuration.httpShouldSetCookies = false;  // the routine writes the Cookie header itself
    configuration.timeoutIntervalForRequest = 30;
    configuration.timeoutIntervalForResource = 45;
    configuration.waitsForConnectivity = true;
    configuration.additionalTrustedRootCertificatesPEM = options_.additionalTrustedRootCertificatesPEM;
    session_ = URLSession::create(std::move(configuration));

    // The keychain copy refills the storage, so a session saved in an earlier run is available
    // before the first request.
    auto stored = cookieStore_.load();
    for (const auto& cookie : stored) cookieStorage_->setCookie(cookie);
    for (const auto& cookie : stored) {
        // Expired or empty session cookies are passed over, and the first usable one becomes the
        // value that cookieHeaderNow prefers.
        if (cookie.name == sessionCookieName && isUsable(cookie)) {
            portalSessionCookieValue_ = cookie.value;
            break;
        }
    }
}

PortalClient::~PortalClient() {
    // Tasks already running are allowed to finish, while the session accepts no new ones.
    if (session_) session_->finishTasksAndInvalidate();
}

HTTPCookie::Date PortalClient::now() const { return clock_->now(); }

// Expiry is judged by the injected clock, so a test or caller that supplies its own clock controls
// which cookies count.
bool PortalClient::isUsable(const HTTPCookie& cookie) const { return !cookie.value.empty() && !cookie.isExpired(now()); }

// Compares whole origins. Both must exist: two URLs without an origin do not match, although two
// empty optionals would compare equal. Cookies and the CSRF token are sent only where this holds.
bool PortalClient::isPortalOrigin(const URL& url) const {
    auto mine = baseURL_.origin();
    auto theirs = url.origin();
    return mine && theirs && *mine == *theirs;
}

// Resolves a path against the base URL and throws invalidResponse when the result lacks a scheme
// or host, so a bad base URL fails before a request is built.
URL PortalClient::endpoint(std::string_view pathAndQuery) const {
    auto url = baseURL_.resolving(pathAndQuery);
    if (!url || !url->scheme() || !url->host()) throw PortalError::invalidResponse();
    return *url;
}

URL PortalClient::avatarURL() const { return baseURL_.appendingPathComponent("api/portal/avatar"); }

Task<std::string> PortalClient::csrfToken() {
    co_await resumeOn(executor_);
    co_return csrfToken_;
}

Task<void> PortalClient::setCsrfToken(std::string token) {
    co_await resumeOn(executor_);
    csrfToken_ = std::move(token);
}

Task<std::string> PortalClient::portalSessionCookieValue() {
    co_await resumeOn(executor_);
    co_return portalSessionCookieValue_;
}

// --- Predicates and keys -------------------------------------------------------------------

bool PortalClient::isCancellation(const std::exception_ptr& error) {
    // A cancelled task counts as a cancellation whatever the error is, because an error raised
    // while the task is being stopped need not say so itself.
    return platform::isCancelled() || platform::isCancellation(error);
}

// Texts that mean an expired login when a 401 lacks the code for it. isAuthRequired trims the
// message and then needs an exact match, so a changed wording must be added here.
const std::set<std::string>& PortalClient::loginExpiredMessages() {
    static const std::set<std::string> messages = {"请先使用 Varnu UID 登录", "登录已过期，请重新登录", "登录状态已失效，请重新登录",
                                                   "请先登录社区"};
    return messages;
}

// Rethrows the stored exception to learn its type. Only a server error with status 401 can
// qualify, and then either the code or one of the known messages decides; a null pointer or
// another exception gives false.
bool PortalClient::isAuthRequired(const std::exception_ptr& error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const PortalError& portalError) {
        if (!portalError.isServer() || portalError.statusCode() != 401) return false;
        if (portalError.code() == authRequiredCode) return true;
        return loginExpiredMessages().count(trimmingWhitespaceAndNewlines(portalError.message())) > 0;
    } catch (...) {
        return false;
    }
}

// Returns the key kept for this press, making it on first use. The reference points into the map
// and stays valid until that entry is erased.
const std::string& PortalClient::pendingRequestKey(std::map<std::string, std::string>& keys, const std::string& press) {
    std::string& key = keys[press];
    if (key.empty()) key = makeRequestKey();
    return key;
}

// Sends under a key that survives an unanswered attempt. When the error shows that the portal
// answered, or when send succeeds, the key is dropped and the next press gets a new one; otherwise
// it stays, so the same press repeats with the same key. The map is held by reference and must
// outlive the task.
platform::Task<void> PortalClient::sendWithPendingKey(
    std::map<std::string, std::string>& keys, std::string press,
    std::function<platform::Task<void>(const std::string& key)> send) {
    // A copy, not a reference, since send may still be using the text after a suspension in which
    // the map changes.
    const std::string key = pendingRequestKey(keys, press);
    try {
        co_await send(key);
    } catch (...) {
        if (portalAnswered(std::current_exception())) keys.erase(press);
        throw;
    }
    keys.erase(press);
}

// Builds "ios_" followed by the UUID in lower case without its dashes: 4 characters plus 32, so 36
// in all.
std::string PortalClient::makeRequestKey() {
    std::string key = "ios_";
    for (char c : UUID().uuidString()) {
        if (c != '-') key.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    return key;
}

// --- The request routine -------------------------------------------------------------------

void PortalClient::setCommonHeaders(URLRequest& request, std::string_view accept) const {
    request.setValue(accept, "Accept");
    request.setValue(userAgent, "User-Agent");
    request.setValue("app", "X-Varnu-Client");
    request.setValue("ios", "X-Varnu-Platform");
    request.setValue(origin_, "Origin");
}

Task<JSON> PortalClient::request(URL url, std::string method, std::optional<JSON> body, RequestFlags flags) {
    co_return co_await perform(std::move(url), std::move(method), std::move(body), flags, false);
}

Task<void> PortalClient::recordFailure(std::string title, std::string message, std::string code) {
    co_await options_.diagnostics->record(std::move(title), std::move(message), "error", std::move(code));
}

// Runs one request and, where allowed, its repeats. Each kind of repeat switches off only its own
// flag, so a transport failure, then an expired CSRF token, then success means three sends of the
// same request with a session refresh before the third. With underDiagnosticsUpload set, failures
// are not recorded, and the setting is passed on to repeats and to the refresh.
Task<JSON> PortalClient::perform(URL url, std::string method, std::optional<JSON> body, RequestFlags flags, bool underDiagnosticsUpload) {
    co_await resumeOn(executor_);

    URLRequest request(url.absoluteString(), URLRequest::CachePolicy::useProtocolCachePolicy, requestTimeout);
    request.httpMethod = method;
    request.httpShouldHandleCookies = false;
    setCommonHeaders(request, "application/json");
    if (auto cookie = cookieHeaderNow(url)) request.setValue(*cookie, "Cookie");
    if (body) request.setValue("application/json; charset=utf-8", "Content-Type");
    // The token goes only with methods that change something and only to the portal itself, so
    // another origin does not receive it.
    if (flags.sendsCSRF && method != "GET" && !csrfToken_.empty() && isPortalOrigin(url)) request.setValue(csrfToken_, "X-CSRF-Token");
    if (body) request.httpBody = JSONEncoder().encode(*body);  // a writer failure sends nothing

    std::optional<std::string> phase;
    if (body) {
        if (auto text = readJSONText(*body, "phase")) phase = *text;
    }
    if (phase && isDirectoryKind(*phase) && options_.recordDirectoryRequest) {
        // The callback runs on the main executor; the hop back is needed because the code below
        // reads session state that belongs to executor_.
        co_await resumeOn(mainExecutor());
        options_.recordDirectoryRequest(*phase);
        co_await resumeOn(executor_);
    }
    std::exception_ptr transportError;
    std::optional<HTTPURLResponse> response;
    Data replyBody;
    // Read right before the load, which suspends. If the session is cleared meanwhile, the number
    // differs afterwards and the reply is treated as belonging to the old session.
    const std::uint64_t epoch = sessionEpoch_;
    {
        // Chooses the size limit for the reply by prefix: "directory-chunk" gets the directory
        // limit, while "summary-detail" keeps the ordinary one.
        const bool directory = phase && phase->starts_with("directory-");
        auto result = co_await detail::loadData(session_, request, directory ? largestDirectoryReply : largestReply);
        if (result.oversized) {
            transportError = std::make_exception_ptr(PortalError::invalidResponse());
        } else if (result.error) {
            transportError = std::make_exception_ptr(*result.error);
        } else {
            response = std::move(result.response);
            replyBody = std::move(result.body);
        }
    }
    const bool sameSession = epoch == sessionEpoch_;

    if (transportError) {
        std::optional<URLError> urlError;
        try {
            std::rethrow_exception(transportError);
        } catch (const URLError& e) {
            urlError = e;
        } catch (...) {
        }
        // A cancelled load is neither repeated nor recorded, but its error still goes to the
        // caller.
        const bool cancelled = urlError && urlError->code() == URLError::cancelled;
        // A repeat needs all of these: a URL-loading error, an unchanged session, the flag, and a
        // request that isRetryablePortalRequest accepts. An oversized reply is not a URLError, so
        // it is not asked for twice.
        if (urlError && !cancelled && sameSession && flags.retriesOnTransportError &&
            isRetryablePortalRequest(method, body ? &*body : nullptr)) {
            RequestFlags again = flags;
            again.retriesOnTransportError = false;
            co_return co_await perform(std::move(url), std::move(method), std::move(body), again, underDiagnosticsUpload);
        }
        if (!underDiagnosticsUpload && !cancelled) {
            // A failure that is not a URL-loading error carries its own case number (the size
            // limit's invalidResponse is case 1).
            int code = urlError ? static_cast<int>(urlError->code()) : 1;
            co_await recordFailure("portal.transport", "transport", "url_" + std::to_string(code));
        }
        std::rethrow_exception(transportError);
    }

    if (!response) throw PortalError::invalidResponse();
    // Cookies are taken before the status is looked at, so an error reply can renew or delete the
    // session cookie too.
    if (sameSession) captureCookies(response, url);

    JSON envelope = JSON::object();
    // A body that is not a JSON object leaves the envelope empty. An HTML error page thus ends in
    // the status text below rather than in a parse error.
    if (auto parsed = parseJSON(replyBody); parsed && parsed->is_object()) envelope = std::move(*parsed);

    const int status = response->statusCode();
    // Success needs both a 2xx status and a true "ok". A 200 with ok false and the error " x " is
    // thrown as a server error with message "x" and status 200.
    if (status >= 200 && status <= 299 && readJSONNumberFlag(envelope, "ok").value_or(false)) co_return envelope;

    if (status >= 500 && !underDiagnosticsUpload) co_await recordFailure("portal.http", "server", "http_" + std::to_string(status));

    std::string message = statusFailureText(status);
    if (auto error = readJSONText(envelope, "error")) {
        std::string trimmed = trimmingWhitespaceAndNewlines(*error);
        if (!trimmed.empty()) message = std::move(trimmed);
    }

    // Only the portal's own expired-token message leads to a refresh; another 403 is a real
    // refusal. The refresh is a GET, which this condition excludes, so it cannot start a refresh
    // of its own.
    if (sameSession && flags.retriesOnCSRFExpiry && flags.sendsCSRF && method != "GET" && status == 403 &&
        message == csrfExpiredMessage) {
        bool renewed = co_await refreshSessionNow(underDiagnosticsUpload);
        // Without a usable new token the code goes on and throws the first 403. An error thrown by
        // the refresh itself reaches the caller in its place.
        if (renewed) {
            RequestFlags again = flags;
            again.sendsCSRF = true;
            again.retriesOnCSRFExpiry = false;
            co_return co_await perform(std::move(url), std::move(method), std::move(body), again, underDiagnosticsUpload);
        }
    }

    // The epoch check keeps a late 401 for an old session from wiping the one the member has
    // signed into since.
    if (status == 401 && flags.clearsSessionOn401 && sameSession) clearSessionNow();
    std::string code = readJSONText(envelope, "code").value_or("");
    throw PortalError::server(std::move(message), status, std::move(code));
}

// --- Cookies -------------------------------------------------------------------------------

Task<std::optional<std::string>> PortalClient::cookieHeader(URL url) {
    co_await resumeOn(executor_);
    co_return cookieHeaderNow(url);
}

// Builds the Cookie header, or returns nothing for another origin or when no cookie is usable.
// Storage entries win over keychain entries of the same identity, because try_emplace leaves an
// existing entry alone.
std::optional<std::string> PortalClient::cookieHeaderNow(const URL& url) {
    if (!isPortalOrigin(url)) return std::nullopt;
    std::map<std::string, HTTPCookie> table;
    for (const auto& cookie : cookieStorage_->cookies(url.absoluteString())) table[identityKey(cookie)] = cookie;
    for (const auto& cookie : cookieStore_.load()) table.try_emplace(identityKey(cookie), cookie);

    std::vector<std::string> texts;
    std::optional<std::string> storedSession;
    for (const auto& [key, cookie] : table) {
        if (!isUsable(cookie)) continue;
        // Session cookies are held back so that exactly one is sent: the value in memory if there
        // is one, otherwise the first usable stored one.
        if (cookie.name == sessionCookieName) {
            if (!storedSession) storedSession = cookie.value;
            continue;
        }
        texts.push_back(cookie.name + "=" + cookie.value);
    }
    std::string session = !portalSessionCookieValue_.empty() ? portalSessionCookieValue_ : storedSession.value_or("");
    if (!session.empty()) texts.push_back(std::string(sessionCookieName) + "=" + session);
    if (texts.empty()) return std::nullopt;
    // Sorting makes the header independent of where each cookie came from: b=2 and a=1 give "a=1;
    // b=2".
    std::sort(texts.begin(), texts.end());
    std::string header;
    for (const auto& text : texts) {
        if (!header.empty()) header += "; ";
        header += text;
    }
    return header;
}

std::vector<HTTPCookie> PortalClient::cookies(std::string_view setCookie, const URL& url) {
    auto cookie = HTTPCookie::fromSetCookie(setCookie, url.absoluteString());
    if (!cookie) return {};
    return {*cookie};
}

std::vector<HTTPCookie> PortalClient::cookies(const HTTPURLResponse& response, const URL& url) {
    // The set drops repeated lines, so an identical Set-Cookie is parsed once.
    std::set<std::string> lines;
    for (auto& line : response.values("Set-Cookie")) {
        if (!line.empty()) lines.insert(line);
    }
    std::vector<HTTPCookie> result;
    for (const auto& line : lines) {
        for (auto& cookie : cookies(line, url)) result.push_back(std::move(cookie));
    }
    return result;
}

// Brings memory, storage and keychain into line with one reply. The storage is filled first, then
// the session value is settled, and the merged table is saved last because it needs both earlier
// results.
void PortalClient::captureCookies(const std::optional<HTTPURLResponse>& response, const std::optional<URL>& url) {
    // Cookies belong to the URL that answered: after a redirect that is the reply's final URL, not
    // the one the request was sent to.
    const std::optional<URL> from = response ? std::optional<URL>(response->url()) : url;
    std::vector<HTTPCookie> fresh;
    if (response && from) fresh = cookies(*response, *from);
    if (from && !isPortalOrigin(*from)) {
        // A reply of another origin (a redirect target) may fill the shared storage under its own
        // domain rules, but with nothing that would travel to the portal: it never sets or clears
        // the portal's session, its keychain copy or any cookie the portal is sent.
        for (const auto& cookie : fresh) {
            if (!cookie.matches(baseURL_)) cookieStorage_->setCookie(cookie);
        }
        return;
    }
    for (const auto& cookie : fresh) cookieStorage_->setCookie(cookie);

    // A portal deletes a cookie by sending it empty or already expired; both forms are treated
    // alike here.
    auto isDeletion = [&](const HTTPCookie& cookie) { return cookie.value.empty() || cookie.isExpired(now()); };
    bool sessionDeleted = false;
    for (auto it = fresh.rbegin(); it != fresh.rend(); ++it) {
        if (it->name != sessionCookieName) continue;
        portalSessionCookieValue_ = isDeletion(*it) ? std::string() : it->value;
        break;
    }
    // Looks through the whole reply, as the loop above stops at one session cookie and a deletion
    // may stand in another.
    for (const auto& cookie : fresh) {
        if (cookie.name == sessionCookieName && isDeletion(cookie)) sessionDeleted = true;
    }

    auto stored = cookieStore_.load();
    // A session the portal has just deleted is not brought back from the old keychain copy.
    if (portalSessionCookieValue_.empty() && !sessionDeleted) {
        for (const auto& cookie : stored) {
            if (cookie.name != sessionCookieName) continue;
            if (isUsable(cookie)) portalSessionCookieValue_ = cookie.value;
            break;
        }
    }

    // Later steps overwrite earlier ones, so the order sets the rank: keychain lowest, then
    // storage, then this reply. A cookie renewed by the reply thus replaces its older copies.
    std::map<std::string, HTTPCookie> table;
    for (const auto& cookie : stored) table.try_emplace(identityKey(cookie), cookie);
    for (const auto& cookie : cookieStorage_->cookies(baseURL_.absoluteString())) table[identityKey(cookie)] = cookie;
    for (const auto& cookie : fresh) table[identityKey(cookie)] = cookie;
    // The merge may have brought an older session cookie back from the keychain under another
    // domain or path, so every entry of that name is removed before saving.
    if (sessionDeleted) std::erase_if(table, [](const auto& entry) { return entry.second.name == sessionCookieName; });

    std::vector<HTTPCookie> merged;
    for (auto& [key, cookie] : table) merged.push_back(std::move(cookie));
    try {
        cookieStore_.save(merged);
    } catch (...) {
        // The session goes on with the storage alone.
    }
}

// Ends the session locally, without a request. It must run on executor_ and has no suspension
// point between its steps. Raising the epoch is what makes replies still under way unable to write
// their cookies back.
void PortalClient::clearSessionNow() {
    ++sessionEpoch_;
    csrfToken_.clear();
    portalSessionCookieValue_.clear();
    for (const auto& cookie : cookieStorage_->cookies(baseURL_.absoluteString())) cookieStorage_->deleteCookie(cookie);
    cookieStore_.deleteItem();
}

Task<void> PortalClient::clearSession() {
    co_await resumeOn(executor_);
    clearSessionNow();
}

Task<bool> PortalClient::refreshSession() {
    co_await resumeOn(executor_);
    co_return co_await refreshSessionNow(false);
}

// Asks the portal for its session and takes the CSRF token from the reply. True means a usable
// token is now in place; a missing, empty or invalid one gives false, and a failed request throws.
Task<bool> PortalClient::refreshSessionNow(bool underDiagnosticsUpload) {
    URL url = endpoint("/api/portal/session");
    JSON reply = co_await perform(url, "GET", std::nullopt, RequestFlags{false, false, true, true}, underDiagnosticsUpload);
    auto token = readJSONText(reply, "csrfToken");
    if (token && !token->empty()) {
        // Checked before the token is handed over, since takeCsrfToken returns nothing and keeps
        // the old token when it refuses one.
        const bool usable = platform::HTTPHeaderFields::isValidValue(*token);
        takeCsrfToken(*token);
        co_return usable;
    }
    co_return false;
}

// Accepts a token only if it can stand in a header, since it is later sent as X-CSRF-Token.
void PortalClient::takeCsrfToken(std::string token) {
    if (platform::HTTPHeaderFields::isValidValue(token)) {
        csrfToken_ = std::move(token);
        return;
    }
    // The exchange returns the old value and sets the flag, so the notice is printed once per
    // client however often a token is refused.
    if (std::exchange(refusedCsrfTokenLogged_, true)) return;
    std::printf("[PortalClient] CSRF token refused: it holds a line break or NUL; the previous one is kept\n");
    std::fflush(stdout);
}

// Tells the portal first and clears afterwards, because the request needs the cookies and the
// token that clearing removes. If no URL can be built, only the local part is done.
Task<void> PortalClient::logout() {
    co_await resumeOn(executor_);
    std::optional<URL> url;
    try {
        url = endpoint("/api/portal/auth/logout");
    } catch (const PortalError&) {
    }
    if (url) {
        try {
            co_await perform(*url, "POST", JSON::object(), RequestFlags{}, false);
        } catch (...) {
            // The local session is cleared whatever the portal said.
        }
    }
    co_await resumeOn(executor_);
    clearSessionNow();
}

// --- Avatar --------------------------------------------------------------------------------

Task<std::optional<PortalClient::AvatarImage>> PortalClient::downloadAvatar() {
    co_await resumeOn(executor_);
    URL url = avatarURL();
    URLRequest request(url.absoluteString(), URLRequest::CachePolicy::useProtocolCachePolicy, requestTimeout);
    request.httpMethod = "GET";
    request.httpShouldHandleCookies = false;
    setCommonHeaders(request, "image/*");
    if (auto cookie = cookieHeaderNow(url)) request.setValue(*cookie, "Cookie");

    const std::uint64_t epoch = sessionEpoch_;
    auto result = co_await detail::loadData(session_, request, std::optional<std::size_t>(largestAvatarPicture));
    if (result.oversized) throw PortalError::invalidResponse();
    if (result.error) throw *result.error;
    if (!result.response) throw PortalError::invalidResponse();
    // The same epoch rule as in perform: a picture that arrives after a logout leaves the new
    // cookie state alone.
    if (epoch == sessionEpoch_) captureCookies(result.response, url);
    const int status = result.response->statusCode();
    // A 404 means that there is no avatar and is returned as an empty optional, not thrown. Other
    // statuses outside 2xx throw, and a 401 here does not clear the session.
    if (status == 404) co_return std::nullopt;
    if (status < 200 || status > 299) throw PortalError::server("头像同步失败（" + std::to_string(status) + "）", status, "avatar_download");
    co_return AvatarImage{std::move(result.body), result.response->value("Content-Type").value_or("image/jpeg")};
}

// Posts the raw picture with its revision, account and idempotency key in headers. On a 403 it
// calls itself once more with retriesOnCSRFExpiry off, so a picture is sent at most twice.
Task<void> PortalClient::uploadAvatar(Data image, std::string contentType, std::int64_t revision, std::int64_t accountID,
                                      std::string idempotencyKey, bool retriesOnCSRFExpiry) {
    co_await resumeOn(executor_);
    URL url = avatarURL();
    URLRequest request(url.absoluteString(), URLRequest::CachePolicy::useProtocolCachePolicy, requestTimeout);
    request.httpMethod = "POST";
    request.httpShouldHandleCookies = false;
    request.setValue(std::to_string(revision), "X-Avatar-Revision");
    request.setValue(std::to_string(accountID), "X-Avatar-Account");
    request.setValue(idempotencyKey, "Idempotency-Key");
    setCommonHeaders(request, "application/json");
    request.setValue(contentType, "Content-Type");
    request.setValue(csrfToken_, "X-CSRF-Token");
    if (auto cookie = cookieHeaderNow(url)) request.setValue(*cookie, "Cookie");
    // Copied rather than moved, because the repeat after a 403 still needs the picture.
    request.httpBody = image;

    const std::uint64_t epoch = sessionEpoch_;
    auto result = co_await detail::loadData(session_, request, largestReply);
    if (result.oversized) throw PortalError::invalidResponse();
    if (result.error) throw *result.error;
    if (!result.response) throw PortalError::invalidResponse();
    const bool sameSession = epoch == sessionEpoch_;
    if (sameSession) captureCookies(result.response, url);
    const int status = result.response->statusCode();
    // Any 403 leads to a refresh here, whatever its message, unlike in perform. The repeat carries
    // the same revision and idempotency key, and it reads the new token from csrfToken_.
    if (status == 403 && retriesOnCSRFExpiry && sameSession) {
        if (co_await refreshSessionNow(false)) {
            co_await uploadAvatar(std::move(image), std::move(contentType), revision, accountID, std::move(idempotencyKey), false);
            co_return;
        }
    }
    if (status == 401 && sameSession) clearSessionNow();
    // A conflict has its own code and text so that it can be told from a plain failure; it is not
    // repeated with the same revision.
    if (status == 409) throw PortalError::server("头像已在其他设备更新，请重新选择后保存", 409, "avatar_conflict");
    if (status >= 200 && status <= 299) co_return;
    throw PortalError::server("头像上传失败（" + std::to_string(status) + "）", status, "avatar_upload");
}

// --- Diagnostics upload --------------------------------------------------------------------

Task<std::set<std::string>> PortalClient::uploadDiagnostics(std::vector<ClientDiagnosticReport> reports, std::int64_t ownerUid) {
    co_await resumeOn(executor_);
    // Reports go out over https only; with another scheme the call throws before any report is put
    // into a body.
    if (baseURL_.scheme() != std::optional<std::string>("https")) throw PortalError::invalidResponse();
    JSON wire = JSON::array();
    for (const auto& report : reports) {
        // A batch holds at most three reports. Of five given, the first three are sent, and the
        // other two cannot appear among the accepted ids.
        if (wire.size() == 3) break;
        wire.push_back({{"id", report.id},
                        {"kind", report.kind == "error" ? std::string("runtime") : report.kind},
                        {"time", report.time},
                        {"appVersion", report.appVersion},
                        {"device", report.device},
                        {"title", report.title},
                        {"code", report.code},
                        {"causes", report.causes},
                        {"platform", "ios"}});
    }
    JSON body = {{"reports", std::move(wire)}, {"ownerUid", ownerUid}};
    URL url = endpoint("/api/portal/client/diagnostics");
    // The last argument keeps a failed upload from being recorded as a new report, which would
    // itself wait for upload. The last flag leaves the session alone on a 401.
    JSON reply = co_await perform(url, "POST", std::move(body), RequestFlags{true, true, true, false}, true);
    std::set<std::string> accepted;
    if (auto it = reply.find("acceptedIds"); it != reply.end() && it->is_array()) {
        // A list holding anything but texts is not a list of ids at all.
        bool allTexts = std::all_of(it->begin(), it->end(), [](const JSON& id) { return id.is_string(); });
        // A list such as ["a", 5] accepts nothing, the same result as a missing list.
        if (allTexts) {
            for (const auto& id : *it) accepted.insert(id.get<std::string>());
        }
    }
    co_return accepted;
}

}  // namespace varnu
