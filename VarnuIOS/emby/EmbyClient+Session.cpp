// Sign-in and the probe of a held session.
#include <nlohmann/json.hpp>

#include "Platform/Foundation/JSONEncoder.h"
#include "Platform/Foundation/URL.h"
#include "Platform/Network/URLRequest.h"
#include "VarnuIOS/emby/EmbyClient.h"
#include "VarnuIOS/emby/EmbyServerAddress.h"
#include "VarnuIOS/emby/private/EmbyRequests.h"
#include "VarnuIOS/model/emby/EmbySession.h"
#include "VarnuIOS/model/emby/ZeroRerid.h"
#include "VarnuIOS/model/portal/PortalJSONReaders.h"

namespace varnu {

using namespace platform;

// Builds its request by hand, because standardRequest needs a session and none exists until the
// answer has been read. The device id is fetched once and used for both the header and the new
// session, so the server sees the same device in later requests.
Task<EmbySession> EmbyClient::authenticate(std::string serverURL, std::string username, std::string password) {
    co_await resumeOn(executor_);
    const std::string address = restrictRedirectsToOrigin_ ? normalizeHTTPSEmbyAddress(serverURL) : normalizeEmbyServerURL(serverURL);
    const std::string deviceID = embyDeviceID();
    // The stored id is used as found, and this path skips the check in standardRequest, so it is
    // made here before the header is built.
    if (!emby::isHeaderSafe(deviceID)) throw ZeroRerid::message(std::string(unusableSessionMessage));

    URLRequest request(makeURL(address, "Users/AuthenticateByName"), URLRequest::CachePolicy::useProtocolCachePolicy, emby::requestTimeout);
    request.httpMethod = "POST";
    request.setValue("application/json", "Accept");
    request.setValue(userAgent, "User-Agent");
    request.setValue(embyAuthorizationHeader(nullptr, deviceID), "X-Emby-Authorization");
    // nlohmann turns a braced list of pairs that each start with a string into an object, not an
    // array. The username is copied, as it is needed again below.
    JSON body{{"Username", username}, {"Pw", password}};
    request.httpBody = JSONEncoder().encode(body);
    request.setValue("application/json; charset=utf-8", "Content-Type");

    JSON answer = co_await send(std::move(request), EmbyURLSession::main);
    std::string token = jsonString(jsonValue(answer, "AccessToken"), "");
    // A token that cannot travel in a header is no usable token.
    if (token.empty() || !emby::isHeaderSafe(token)) throw ZeroRerid::message("Emby 登录成功但没有返回访问令牌");
    const JSON& user = varnu::jsonObject(jsonValue(answer, "User"));
    EmbySession session;
    session.serverURL = address;
    session.accessToken = std::move(token);
    session.userID = jsonString(jsonValue(user, "Id"), "");
    // The typed name stands in when the answer holds no text as "Name".
    session.userName = jsonString(jsonValue(user, "Name"), username);
    session.deviceID = deviceID;
    co_return session;
}

// The answer is discarded: returning at all is the success, since send throws for a status outside
// 200...299.
Task<void> EmbyClient::probe(EmbySession session) {
    co_await resumeOn(executor_);
    URL url = urlWithQuery(makeURL(session.serverURL, "Users/" + emby::pathSegment(session.userID) + "/Views"),
                           {{"Limit", "1"}, {"Fields", "Name"}});
    co_await send(standardRequest(session, url, "GET", emby::requestTimeout), EmbyURLSession::routeProbe);
}

}  // namespace varnu
