/*
 * Carries the secretary's reads and submissions to the portal over client_ and turns the replies
 * into records. Each call builds its URL with secretaryURL, awaits the client's request and passes
 * the reply, dumped back to text, to the strict decoder for its record. Errors from any of these
 * steps are not caught here.
 */
#include "VarnuIOS/secretary/SecretaryService.h"

#include <nlohmann/json.hpp>

#include <vector>

#include "Platform/Foundation/URLComponents.h"
#include "VarnuIOS/portal/PortalClient.h"
#include "VarnuIOS/portal/PortalError.h"

namespace varnu {

using namespace platform;

namespace {

// The portal's base URL is an origin (portalBaseURLFromSetting refuses a path), so every call,
// the reads and the mutations alike, goes to the root of that one origin.
URL secretaryURL(const URL& base, const char* path, std::optional<std::vector<URLQueryItem>> query) {
    URLComponents components(base);
    components.setPath(path);
    components.setQueryItems(query);
    auto url = components.url();
    // Parts that do not form a URL end the call here, before a request is made.
    if (!url) throw PortalError::invalidResponse();
    return *url;
}

}  // namespace

Task<SecretarySnapshot> PortalSecretaryService::activities(std::optional<std::int64_t> afterRevision) {
    std::optional<std::vector<URLQueryItem>> query;
    // With a revision the query asks for what follows it and adds wait=1; without one no query
    // items are set. A revision of 0 is still sent, since the test is for presence.
    if (afterRevision)
        query = std::vector<URLQueryItem>{{"afterRevision", std::to_string(*afterRevision)},
                                          {"wait", std::string("1")}};
    URL url = secretaryURL(client_->baseURL(), activitiesPath, query);
    JSON reply = co_await client_->request(url, "GET", std::nullopt);
    co_return decodeSecretarySnapshot(reply.dump());
}

Task<SecretarySubmission> PortalSecretaryService::submit(SecretaryOperation operation) {
    // Any kind other than "claim" takes the vote path.
    const bool claim = operation.kind == "claim";
    URL url = secretaryURL(client_->baseURL(), claim ? claimPath : votePath, std::nullopt);
    JSON body = JSON::object();
    // The key is sent exactly as the operation holds it, so submitting the same operation again
    // repeats the same key.
    body["requestKey"] = operation.requestKey;
    if (claim) {
        body["roundId"] = operation.activityID;
        body["buttonId"] = operation.choiceID;
    } else {
        body["lifeId"] = operation.activityID;
        // Only a vote sends the session, and only when there is one.
        if (operation.sessionID) body["sessionId"] = *operation.sessionID;
        body["optionId"] = operation.choiceID;
    }
    JSON reply = co_await client_->request(url, "POST", std::move(body));
    co_return decodeSecretarySubmission(reply.dump());
}

// lifeID is taken by value, so the coroutine owns its copy however long the caller's string lives.
Task<SecretaryArchive> PortalSecretaryService::archive(std::string lifeID) {
    URL url = secretaryURL(client_->baseURL(), archivePath, std::vector<URLQueryItem>{{"lifeId", lifeID}});
    JSON reply = co_await client_->request(url, "GET", std::nullopt);
    co_return decodeSecretaryArchive(reply.dump());
}

}  // namespace varnu
