#pragma once
// The catalog's requests to the Emby server, written once over EmbyCatalogClient (the Emby client
// offers them as its methods verifyCatalogScope, catalogUserFlags and catalogItems):
//   - the scope check, which proves from the server who the member is and what the member may see
//     (server key, library roots, unrestricted policy) before the app trusts a summary or a
//     directory for that server;
//   - the member's favourite and played marks, which the summary does not carry.
// Every request: GET, 60 s, the standard Emby headers (EmbyCatalogClient::sendCatalogRequest).
// Every answer: not HTTP -> ZeroRerid message "Emby 返回无法识别的响应"; body parsed as JSON, anything
// but an object counting as an empty object; 401/403 -> ZeroRerid authorization; 2xx -> the object;
// any other status -> ZeroRerid message with the body's non-empty "Message", else
// "Emby 请求失败（<status>）". Transport failures pass through unchanged.
// Asynchronous functions; they run where the client's calls run and hold nothing between calls.
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/JSON.h"
#include "VarnuIOS/catalog/emby/EmbyCatalogClient.h"
#include "VarnuIOS/model/catalog/MobileHybridScope.h"
#include "VarnuIOS/model/catalog/MobileHybridUserFlags.h"

namespace varnu {

// The reading of one catalog answer (see above); throws ZeroRerid.
platform::JSON catalogReplyObject(const EmbyCatalogReply& reply);

// The scope: the user ("Users/<id>"), server information ("System/Info/Public") and views
// ("Users/<id>/Views") requests run concurrently on the route-probe session and are awaited in that
// order; the first failure in that order is the result (the others are cancelled and awaited).
// The user's "Id" must equal the session's user id and the server's "Id" must be non-empty text,
// else "媒体服务器身份校验失败". Server key: SHA-256 of the server's id; roots: the views' ids,
// sorted; unrestricted by the user's policy.
platform::Task<MobileHybridScope> verifyCatalogScope(EmbyCatalogClient& client, EmbySession session);

// GET "Users/<id>/Items" on the main session with the caller's query plus "Fields" = "UserData",
// "EnableUserData" = "true", "EnableImages" = "false", "Recursive" = "true" (these four replace
// caller items of the same name); the answer's object.
platform::Task<platform::JSON> catalogItems(EmbyCatalogClient& client, EmbySession session, std::map<std::string, std::string> query);

// The member's marks: with `ids`, those items in requests of 100 ids (none for an empty list);
// without, every film, series and video of the user in pages of 1,000 (a total above 200,000 or an
// empty page before the total fails with "个人观影状态加载不完整"). A later entry for an id wins.
platform::Task<std::unordered_map<std::string, MobileHybridUserFlags>> catalogUserFlags(EmbyCatalogClient& client, EmbySession session,
                                                                                       std::optional<std::vector<std::string>> ids);

// One item object's id and marks ("UserData" "IsFavorite" and "Played" when booleans, else false);
// none when the item has no text "Id".
std::optional<std::pair<std::string, MobileHybridUserFlags>> catalogUserFlagEntry(const platform::JSON& item);

}  // namespace varnu
