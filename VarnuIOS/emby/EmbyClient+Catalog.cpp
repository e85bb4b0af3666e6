// The catalog's calls: its requests on the client's sessions with the standard headers, the
// episode test, and the catalog's Emby requests offered as the client's operations.
#include <nlohmann/json.hpp>

#include "Platform/Foundation/URL.h"
#include "Platform/Network/URLRequest.h"
#include "Platform/Network/URLSession.h"
#include "VarnuIOS/catalog/EmbyCatalogRequests.h"
#include "VarnuIOS/catalog/MobileHybridSnapshot.h"
#include "VarnuIOS/emby/EmbyClient.h"
#include "VarnuIOS/emby/EmbyDirectoryDetail.h"
#include "VarnuIOS/emby/private/EmbyRequests.h"
#include "VarnuIOS/model/emby/EmbyEpisodeClassifier.h"
#include "VarnuIOS/model/emby/EmbyMediaItem.h"
#include "VarnuIOS/model/emby/EmbySession.h"
#include "VarnuIOS/model/emby/ZeroRerid.h"

namespace varnu {

using namespace platform;

// The status is handed back unjudged: a 404 becomes a reply with statusCode 404 and its body, and
// the caller has to check it. The arguments are taken by value, so they stay alive while the
// coroutine is suspended.
Task<EmbyCatalogReply> EmbyClient::sendCatalogRequest(EmbySession session, std::string path, std::vector<URLQueryItem> query,
                                                      EmbyCatalogURLSession urlSession) {
    // Comes first so that the request is built and the transport chosen on the client's executor.
    co_await resumeOn(executor_);
    URL url = urlWithQuery(makeURL(session.serverURL, path), query);
    URLRequest request = standardRequest(session, url, "GET", emby::requestTimeout);
    // The catalog's own session enum has to be mapped here; whatever is not the route probe goes
    // to the main session.
    auto transport = this->urlSession(urlSession == EmbyCatalogURLSession::routeProbe ? EmbyURLSession::routeProbe : EmbyURLSession::main);
    URLSessionDataResult result = co_await transport->data(std::move(request), emby::largestAnswer);
    // A body cut off at the size limit is refused here, before a caller can take the part for the
    // whole.
    if (result.truncated) throw ZeroRerid::message(emby::unrecognisedAnswer);
    EmbyCatalogReply reply;
    reply.statusCode = result.response.statusCode();
    reply.body = std::move(result.data);
    co_return reply;
}

// Only the presence of an identity counts; its value is dropped.
bool EmbyClient::hasEpisodeIdentity(const EmbyMediaItem& item) const { return EmbyEpisodeClassifier::identity(item).has_value(); }

Task<MobileHybridScope> EmbyClient::verifyCatalogScope(EmbySession session) {
    // The namespace must be spelled out: inside the class the bare name finds this member, which
    // takes no client argument. The same holds for the two calls below.
    co_return co_await varnu::verifyCatalogScope(*this, std::move(session));
}

// An absent id list is passed on as absent, which stays distinct from a list that is present but
// empty.
Task<std::unordered_map<std::string, MobileHybridUserFlags>> EmbyClient::catalogUserFlags(EmbySession session,
                                                                                         std::optional<std::vector<std::string>> ids) {
    co_return co_await varnu::catalogUserFlags(*this, std::move(session), std::move(ids));
}

Task<JSON> EmbyClient::catalogItems(EmbySession session, std::map<std::string, std::string> query) {
    co_return co_await varnu::catalogItems(*this, std::move(session), std::move(query));
}

Task<MobileHybridSnapshot> EmbyClient::decodeSnapshot(Data document, EmbySession session,
                                                      std::unordered_map<std::string, MobileHybridUserFlags> flags) {
    // Decoding receives the client itself as an argument, so it runs on the client's executor like
    // the other work here.
    co_await resumeOn(executor_);
    co_return MobileHybridSnapshot::decode(document, session, flags, *this);
}

// The asynchronous entry to directoryDetail: it only changes executor, and an error thrown while
// reading reaches whoever awaits the task.
Task<EmbyDirectoryDetail> EmbyClient::parseDirectoryDetail(Data body, EmbySession session) {
    co_await resumeOn(executor_);
    co_return directoryDetail(body, session);
}

}  // namespace varnu
