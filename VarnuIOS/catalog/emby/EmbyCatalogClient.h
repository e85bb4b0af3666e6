#pragma once
// EmbyCatalogClient: the least the catalog needs of the Emby client, as an interface the Emby
// client implements (EmbyClient derives from it). The catalog's own Emby logic (the scope check,
// the user-flag fetch, the summary decoder) is written once in the catalog over these three calls;
// the Emby client then offers verifyCatalogScope, catalogUserFlags and catalogItems as its methods
// by forwarding to EmbyCatalogRequests.h, and hands itself to MobileHybridSnapshot::decode.
//
// Ownership: the Emby client's owner (the Emby model) owns the object; callers hold a reference for
// the length of one call or await. Thread: see each call.
#include <optional>
#include <string>
#include <vector>

#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/Data.h"
#include "Platform/Foundation/JSON.h"
#include "Platform/Foundation/URLQueryItem.h"
#include "VarnuIOS/model/emby/EmbyMediaItem.h"
#include "VarnuIOS/model/emby/EmbySession.h"

namespace varnu {

// Which of the Emby client's URL sessions a catalog request runs on.
enum class EmbyCatalogURLSession {
    main,        // the main session (request 30 s, resource 90 s)
    routeProbe,  // the route-probe session (request 5 s, resource 8 s, never waits for connectivity)
};

// What came back for one catalog request, before any reading of the answer.
struct EmbyCatalogReply {
    std::optional<int> statusCode;  // none: the answer was not an HTTP answer
    platform::Data body;            // the body exactly as received
    bool operator==(const EmbyCatalogReply&) const = default;
};

class EmbyCatalogClient {
public:
    virtual ~EmbyCatalogClient() = default;

    // Sends one GET for `session`: the URL is the client's makeURL(serverURL:path:) of the
    // session's server URL and `path` ("Users/<id>", "System/Info/Public", ...), with `query` set as
    // its query items (order not significant); request time-out 60 s; headers "Accept" =
    // "application/json", "User-Agent" = "VarnuIOS/0.7.0", "X-Emby-Authorization" = the session's
    // authorization header, and "X-Emby-Token" = the access token when it is not empty; on the named
    // URL session, with the client's redirect rule (the token never follows a redirect to another
    // origin).
    // Returns the status and the body of any HTTP answer, whatever the status (the catalog reads
    // it). Throws: ZeroRerid::invalidServerURL when no URL can be formed (nothing sent); the URL
    // loading error unchanged on a transport failure; CancellationError (or URLError cancelled) when
    // the awaiting task is cancelled, in which case the transfer is stopped.
    // Thread: runs on the Emby client's executor; may be awaited from any executor, and several
    // calls may be in flight at once.
    virtual platform::Task<EmbyCatalogReply> sendCatalogRequest(EmbySession session, std::string path,
                                                                std::vector<platform::URLQueryItem> query,
                                                                EmbyCatalogURLSession urlSession) = 0;

    // The Emby client's item parser (mediaItem(from:session:)): applies the catalog presentation to
    // `object` first (applyCatalogPresentation) and reads every field from the rewritten object,
    // the catalog fields through applyCatalogItemFields. Never fails; pure; any thread.
    virtual EmbyMediaItem mediaItem(const platform::JSON& object, const EmbySession& session) const = 0;

    // Whether the episode classifier finds an episode identity for the item
    // (EmbyEpisodeClassifier.identity(of:) is not none). Pure; any thread.
    virtual bool hasEpisodeIdentity(const EmbyMediaItem& item) const = 0;
};

}  // namespace varnu
