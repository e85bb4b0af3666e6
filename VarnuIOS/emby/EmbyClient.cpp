// The client object, its sessions, the standard request and answer, addresses and identity.
#include "VarnuIOS/emby/EmbyClient.h"

#include <mutex>

#include "Platform/Concurrency/SystemClock.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/ISO8601DateFormatter.h"
#include "Platform/Foundation/JSONEncoder.h"
#include "Platform/Foundation/URL.h"
#include "Platform/Foundation/URLCharacterSet.h"
#include "Platform/Foundation/URLComponents.h"
#include "Platform/Foundation/UUID.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Network/URLError.h"
#include "Platform/Network/URLSession.h"
#include "VarnuIOS/emby/EmbyRedirectPolicy.h"
#include "VarnuIOS/emby/EmbyServerAddress.h"
#include "VarnuIOS/emby/MobileEmbyRedirectPolicy.h"
#include "VarnuIOS/emby/private/EmbyRequests.h"
#include "VarnuIOS/model/emby/EmbySession.h"
#include "VarnuIOS/model/emby/EmbyText.h"
#include "VarnuIOS/model/emby/ZeroRerid.h"
#include "VarnuIOS/model/portal/PortalJSONReaders.h"

namespace varnu {

using namespace platform;

// --- Shared request pieces ----------------------------------------------------------------------

namespace emby {

// Reads the body before judging the status, so that a failure can carry the server's own text. A
// 500 with {"Message":"x"} throws "x"; a 500 with an HTML page throws the general text with 500 in
// it; an empty 204 returns {}.
JSON readAnswer(const Data& body, int status) {
    JSON object = JSON::object();
    if (!body.empty()) {
        if (auto parsed = parseJSON(body); parsed && parsed->is_object()) object = std::move(*parsed);
    }
    // Tested ahead of the general failure, so these two become an authorization error and their
    // "Message" is not used.
    if (status == 401 || status == 403) throw ZeroRerid::authorization(status);
    if (status >= 200 && status <= 299) return object;
    throw ZeroRerid::message(jsonString(jsonValue(object, "Message"), "Emby 请求失败（" + std::to_string(status) + "）"));
}

// Taking "/" out of the allowed set keeps an id within one path segment: "a/b" becomes "a%2Fb"
// instead of adding a level to the path.
std::string pathSegment(std::string_view id) {
    static const URLCharacterSet allowed = URLCharacterSet::urlPathAllowed().removing("/");
    return addingPercentEncoding(id, allowed);
}

// The pointers lead into the answer, which must outlive them; do not pass a temporary and keep the
// result.
std::vector<const JSON*> items(const JSON& answer) { return jsonObjectList(jsonValue(answer, "Items")); }

// A cancelled task counts even when the error is of another kind, for example a transport failure
// that surfaces while the task is being ended.
bool isCancellation(const std::exception_ptr& error) { return isCancelled() || platform::isCancellation(error); }

// The explicit length 3 matters: built from the literal alone, the view would stop at the NUL and
// a NUL in the value would go unnoticed.
bool isHeaderSafe(std::string_view value) { return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos; }

}  // namespace emby

// --- Construction -------------------------------------------------------------------------------------

struct EmbyClient::Sessions {
    std::shared_ptr<URLSessionDelegate> delegate;
    std::shared_ptr<URLSession> main;
    std::shared_ptr<URLSession> probe;
    std::shared_ptr<URLSession> playback;
};

// clock_ is chosen from the member options_, since the parameter has been moved from by then. This
// relies on options_ being declared before clock_ in the class.
EmbyClient::EmbyClient(std::optional<URLSessionConfiguration> configuration, bool restrictRedirectsToOrigin, EmbyClientOptions options)
    : restrictRedirectsToOrigin_(restrictRedirectsToOrigin),
      options_(std::move(options)),
      clock_(options_.clock ? options_.clock : &systemClock()),
      sessions_(std::make_unique<Sessions>()) {
    // One delegate serves all three sessions, so a request meets the same redirect rule whichever
    // session it runs on.
    if (restrictRedirectsToOrigin_) {
        sessions_->delegate = std::make_shared<MobileEmbyRedirectPolicy>();
    } else {
        sessions_->delegate = std::make_shared<EmbyRedirectPolicy>();
    }

    // Each session starts from its own copy of the given configuration, and the three settings
    // below override whatever the caller put there.
    URLSessionConfiguration main = configuration ? *configuration : URLSessionConfiguration::defaultConfiguration();
    main.timeoutIntervalForRequest = 30;
    main.timeoutIntervalForResource = 90;
    main.waitsForConnectivity = !restrictRedirectsToOrigin_;
    sessions_->main = URLSession::create(std::move(main), sessions_->delegate);

    URLSessionConfiguration probe = configuration ? *configuration : URLSessionConfiguration::ephemeral();
    probe.timeoutIntervalForRequest = 5;
    probe.timeoutIntervalForResource = 8;
    probe.waitsForConnectivity = false;
    sessions_->probe = URLSession::create(std::move(probe), sessions_->delegate);

    URLSessionConfiguration playback = configuration ? *configuration : URLSessionConfiguration::ephemeral();
    playback.timeoutIntervalForRequest = 12;
    playback.timeoutIntervalForResource = 20;
    playback.waitsForConnectivity = false;
    sessions_->playback = URLSession::create(std::move(playback), sessions_->delegate);
}

// Invalidates the sessions by letting tasks already running finish, not by cancelling them.
EmbyClient::~EmbyClient() {
    for (auto* session : {&sessions_->main, &sessions_->probe, &sessions_->playback}) {
        if (*session) (*session)->finishTasksAndInvalidate();
    }
}

// Returns a reference into sessions_, valid only while the client lives; copy the pointer to hold
// a session longer.
const std::shared_ptr<URLSession>& EmbyClient::urlSession(EmbyURLSession which) const {
    switch (which) {
        case EmbyURLSession::routeProbe: return sessions_->probe;
        case EmbyURLSession::routePlayback: return sessions_->playback;
        case EmbyURLSession::main: break;
    }
    return sessions_->main;
}

UserDefaults& EmbyClient::defaults() const { return options_.defaults ? *options_.defaults : UserDefaults::standard(); }

// --- Addresses ----------------------------------------------------------------------------------------

URL EmbyClient::makeURL(std::string_view serverURL, std::string_view path) const {
    std::string text = text::trimmingCharacter(serverURL, '/') + "/" + text::trimmingCharacter(path, '/');
    auto url = URL::parse(text);
    if (!url) throw ZeroRerid::invalidServerURL();
    return *url;
}

URL EmbyClient::urlWithQuery(const URL& url, const std::vector<URLQueryItem>& items) const {
    URLComponents components(url);
    components.setQueryItems(items);
    auto rebuilt = components.url();
    if (!rebuilt) throw ZeroRerid::invalidServerURL();
    return *rebuilt;
}

URL EmbyClient::authenticatedPlaybackURL(std::string_view urlOrPath, const EmbySession& session) const {
    std::optional<URL> absolute = URL::parse(urlOrPath);
    // The scheme decides, not whether the text parses: "/videos/1/stream" has none and is put on
    // the server.
    URL url = absolute && absolute->scheme() ? *absolute : makeURL(session.serverURL, urlOrPath);
    auto server = URL::parse(session.serverURL);
    // Must come before the next test, which would hand back a foreign address instead of failing
    // on a restricted client.
    if (restrictRedirectsToOrigin_ && !isSameEmbyOrigin(url, server)) throw URLError(URLError::secureConnectionFailed, url);
    // The token goes only to the session's own origin; an address elsewhere is played as given.
    if (!server || !url.isSameOrigin(*server)) return url;
    // An "api_key" already present is kept whatever its value; the name is compared exactly, case
    // included.
    for (const auto& item : url.queryItems()) {
        if (item.name == "api_key") return url;
    }
    // The token is encoded by itself and joined to the query in its encoded form, so existing
    // escapes are not encoded twice: "a=1%2B2" becomes "a=1%2B2&api_key=...", and an empty query
    // becomes just the token item.
    std::string tokenItem = "api_key=" + URLComponents::encodeQueryItemValue(session.accessToken);
    URLComponents components(url);
    auto query = components.percentEncodedQuery();
    std::string rebuiltQuery = query && !query->empty() ? *query + "&" + tokenItem : tokenItem;
    if (!components.setPercentEncodedQuery(rebuiltQuery)) throw ZeroRerid::message("无法生成 Emby 播放地址");
    auto rebuilt = components.url();
    if (!rebuilt) throw ZeroRerid::message("无法生成 Emby 播放地址");
    return *rebuilt;
}

std::string EmbyClient::normalizeEmbyServerURL(std::string_view typed) const {
    if (restrictRedirectsToOrigin_) return normalizeHTTPSEmbyAddress(typed);
    // The qualifier is needed: inside the class the plain name finds this one-argument member,
    // which hides the namespace function.
    return varnu::normalizeEmbyServerURL(typed, options_.partnerDomains ? *options_.partnerDomains : EmbyPartnerDomains::configured());
}

// --- Identity -----------------------------------------------------------------------------------------

std::string EmbyClient::embyDeviceID() const {
    // One id per installation, also when two clients ask at once for the first time.
    static std::mutex making;
    // Held from the read through the store. Otherwise two first callers could each make an id, and
    // one would go on using an id that the other had overwritten.
    std::lock_guard lock(making);
    auto& store = defaults();
    if (auto stored = store.stringForKey(deviceIDKey)) return *stored;
    std::string id = "varnu-ios-" + text::lower(UUID().uuidString());
    store.setString(deviceIDKey, id);
    return id;
}

std::string EmbyClient::embyAuthorizationHeader(const EmbySession* session, const std::optional<std::string>& deviceID) const {
    // A session's id is taken even when empty; embyDeviceID, which may create and store one, runs
    // only when neither an id nor a session is given.
    std::string device = deviceID ? *deviceID : session ? session->deviceID : embyDeviceID();
    std::string token = session ? session->accessToken : std::string();
    // The values go in as they are, so callers check them with isHeaderSafe first, as authenticate
    // and standardRequest do.
    std::string value = "MediaBrowser Client=\"Varnu\", Device=\"iOS\", DeviceId=\"" + device + "\", Version=\"0.7.0\"";
    if (!token.empty()) value += ", Token=\"" + token + "\"";
    return value;
}

std::int64_t EmbyClient::milliseconds(std::string_view iso8601) {
    if (iso8601.empty()) return 0;
    auto date = dateFromInternetDateTime(iso8601);
    if (!date) return 0;
    // Digits beyond the millisecond are cut, not rounded: 1.5 s after 1970 gives 1500, and 1.0009
    // s gives 1000.
    return static_cast<std::int64_t>(date->timeIntervalSince1970() * 1000.0);
}

// --- The standard request and answer -------------------------------------------------------------------

URLRequest EmbyClient::standardRequest(const EmbySession& session, const URL& url, std::string_view method, double timeout) const {
    // Both values end up in headers below, so the check precedes the request and a bad session
    // fails with nothing sent.
    if (!emby::isHeaderSafe(session.accessToken) || !emby::isHeaderSafe(session.deviceID))
        throw ZeroRerid::message(std::string(unusableSessionMessage));
    URLRequest request(url, URLRequest::CachePolicy::useProtocolCachePolicy, timeout);
    request.httpMethod = std::string(method);
    request.setValue("application/json", "Accept");
    request.setValue(userAgent, "User-Agent");
    request.setValue(embyAuthorizationHeader(&session), "X-Emby-Authorization");
    // The token travels twice, here and inside the authorization value; an empty one is left out
    // of both.
    if (!session.accessToken.empty()) request.setValue(session.accessToken, "X-Emby-Token");
    return request;
}

// Leaves the status to the caller, so a 404 is returned here like a 200. A body cut at the cap
// throws whatever its status, since partial JSON could not be read.
Task<std::pair<Data, int>> EmbyClient::transfer(URLRequest request, EmbyURLSession which) {
    // A copy of the shared pointer, not a reference, keeps the URL session alive across the await.
    auto session = urlSession(which);
    URLSessionDataResult result = co_await session->data(std::move(request), emby::largestAnswer);
    if (result.truncated) throw ZeroRerid::message(emby::unrecognisedAnswer);
    co_return std::pair<Data, int>(std::move(result.data), result.response.statusCode());
}

// Joins transfer and readAnswer for operations that need only the object; neither step moves onto
// the executor, so the calling operation does that first.
Task<JSON> EmbyClient::send(URLRequest request, EmbyURLSession which) {
    auto reply = co_await transfer(std::move(request), which);
    co_return emby::readAnswer(reply.first, reply.second);
}

}  // namespace varnu
