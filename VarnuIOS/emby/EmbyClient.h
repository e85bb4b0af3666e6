#pragma once
// EmbyClient: the app's only client of the Emby REST API. Every Emby operation is one of its
// methods: sign-in and probe, libraries and item queries, seasons and episodes, favourite and
// played marks, playback reports and chapters, playback information with the device profiles and
// the choice of stream address, the server's resume list and the search for a pure copy of an
// episode. Every request follows one standard form (the four headers, a 60 s time-out unless an
// operation says otherwise) and every answer one reading (401/403 -> ZeroRerid authorization,
// other failures -> ZeroRerid message with the server's "Message"; a body that is not a JSON
// object reads as an empty object). Transport failures stay the URL loading system's URLError.
//
// Credentials: the access token and the device id go only to the origin (scheme, host, port) of
// the session's server. Requests carry them as headers, which the URL session drops on a redirect
// to another origin; a redirect that would resend a body (the sign-in password) to another
// origin is refused, and so is any redirect to another origin of a request that changes the
// server's state (a playback report fails rather than count as sent); a restricted client (the member's own servers) follows no redirect off its
// HTTPS origin at all. Addresses that a server answer names on another origin get no "api_key".
// A token or device id holding CR or LF never enters a header (the call fails first).
//
// A serial-executor object: every operation moves onto the client's own executor and runs there
// one at a time; operations interleave at their awaits, so several requests may be in flight. The
// client keeps no state that a call changes. Owned by its model (the Emby model for the
// community's server, the multi-server store for the member's own); callers keep it alive while
// they await it. The item readers are plain synchronous functions that may run on any thread.
//
// It is also the catalog's Emby client (EmbyCatalogClient): the catalog's requests go through its
// standard request on its sessions, and its item reader applies the catalog presentation first.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Platform/Concurrency/Clock.h"
#include "Platform/Concurrency/SerialExecutor.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/JSON.h"
#include "Platform/Foundation/URLQueryItem.h"
#include "Platform/Network/URLSessionConfiguration.h"
#include "VarnuIOS/catalog/emby/EmbyCatalogClient.h"
#include "VarnuIOS/emby/EmbyClientOptions.h"
#include "VarnuIOS/model/catalog/MobileHybridScope.h"
#include "VarnuIOS/model/catalog/MobileHybridUserFlags.h"
#include "VarnuIOS/model/emby/EmbyItemList.h"

namespace platform {
class URL;
class URLSession;
class URLRequest;
class HTTPURLResponse;
class UserDefaults;
}  // namespace platform

namespace varnu {

struct EmbyDirectoryDetail;
struct MobileHybridSnapshot;
struct EmbyHistoryEntry;
struct EmbyLibrary;
struct EmbyMediaItem;
struct EmbyPerson;
struct EmbyPlaybackMarker;
struct EmbyPlaybackSource;
struct EmbyPlaybackVariant;
struct EmbySeason;
struct EmbySession;
struct MobileEmbyPage;

// Which of the client's URL sessions a request runs on.
enum class EmbyURLSession {
    main,          // request 30 s, resource 90 s; waits for connectivity on the community's client
    routeProbe,    // request 5 s, resource 8 s, never waits
    routePlayback  // request 12 s, resource 20 s, never waits (requests with a caller's deadline)
};

class EmbyClient : public EmbyCatalogClient {
public:
    // The "Fields" of every item query (26 names).
    static constexpr std::string_view itemFields =
        "Overview,ProviderIds,ProductionYear,PremiereDate,DateCreated,Path,RunTimeTicks,MediaSources,MediaStreams,Container,"
        "VideoType,SortName,IndexNumber,ParentIndexNumber,SeriesId,SeriesName,People,UserData,ImageTags,PrimaryImageTag,"
        "BackdropImageTags,ParentBackdropItemId,ParentBackdropImageTags,ParentThumbItemId,ParentThumbImageTag,SeriesThumbImageTag";
    static constexpr std::string_view userAgent = "VarnuIOS/0.7.0";
    static constexpr std::string_view deviceIDKey = "varnu.emby.device-id";
    // The failure of a request whose session cannot travel in headers (CR or LF in its token or
    // device id).
    static constexpr std::string_view unusableSessionMessage = "Emby 会话信息无效，请重新登录";

    // The community's client: no configuration, no restriction. The multi-server store's: an
    // ephemeral configuration with `restrictRedirectsToOrigin` (HTTPS origin only, for redirects,
    // playback addresses and sign-in addresses). The probe and playback sessions are copies of the
    // configuration with their own time-outs.
    explicit EmbyClient(std::optional<platform::URLSessionConfiguration> configuration = std::nullopt, bool restrictRedirectsToOrigin = false,
                        EmbyClientOptions options = {});
    ~EmbyClient() override;
    EmbyClient(const EmbyClient&) = delete;
    EmbyClient& operator=(const EmbyClient&) = delete;

    bool restrictRedirectsToOrigin() const { return restrictRedirectsToOrigin_; }
    const std::shared_ptr<platform::URLSession>& urlSession(EmbyURLSession which) const;

    // --- Sign-in and probe ---------------------------------------------------------------------
    // POST "Users/AuthenticateByName" {"Username", "Pw"} (as typed) to the normalised address (the
    // community's policy, or the HTTPS policy on a restricted client; a rejected address fails
    // before any request). The new session (not stored). Fails with ZeroRerid (authorization for
    // 401/403, "Emby 登录成功但没有返回访问令牌" without a token) or the transport error.
    virtual platform::Task<EmbySession> authenticate(std::string serverURL, std::string username, std::string password);
    // GET "Users/<user>/Views?Limit=1&Fields=Name" on the probe session; succeeds on any 2xx.
    virtual platform::Task<void> probe(EmbySession session);

    // --- Libraries and items ---------------------------------------------------------------------
    // The user's views with an id, playlists dropped, the four pure libraries first, then by
    // localised case-insensitive name. ZeroRerid "Emby 没有返回可见媒体库，请检查账号权限" without any.
    virtual platform::Task<std::vector<EmbyLibrary>> libraries(EmbySession session);
    // A library's films, series, videos and collections: its top level, and a recursive look when
    // it holds folders or nothing watchable there.
    virtual platform::Task<std::vector<EmbyMediaItem>> items(EmbySession session, std::string libraryID);
    // The paged item query (200 per page, at most 100 pages, duplicates by id dropped). `timeout`
    // moves it onto the playback session with that request time-out.
    virtual platform::Task<std::vector<EmbyMediaItem>> fetchItems(EmbySession session, std::string parentID, std::string searchTerm,
                                                                 std::string includeItemTypes, std::optional<bool> recursive,
                                                                 bool favoritesOnly, std::optional<double> timeout);
    // Films, series, videos and collections matching the query (no request for a blank query).
    virtual platform::Task<std::vector<EmbyMediaItem>> search(EmbySession session, std::string query);
    virtual platform::Task<EmbyMediaItem> item(EmbySession session, std::string id);

    // --- The watch tab's background work (8 s time-out each) ----------------------------------------
    // The change probe of a library: "<TotalRecordCount>|" followed by "<Id>:<DateCreated>" of the
    // 16 newest items, joined by "|" (a missing text stands empty). ZeroRerid "目录检查响应缺少数量
    // 或条目" when a 2xx answer lacks the count or a list of objects.
    virtual platform::Task<std::string> librarySignature(EmbySession session, std::string parentID);
    // The episodes added most recently, newest first: of the first 96 entries, those of type
    // "Episode" (any case). ZeroRerid "剧集更新响应缺少列表" when a 2xx answer has no list of objects.
    virtual platform::Task<std::vector<EmbyMediaItem>> episodeUpdates(EmbySession session);
    // The series' seasons (sorted by number, then name) each with its sorted episodes.
    virtual platform::Task<std::vector<EmbySeason>> seasons(EmbySession session, std::string seriesID);

    // --- Marks, reports and chapters ------------------------------------------------------------
    virtual platform::Task<void> setFavorite(EmbySession session, std::string itemID, bool isFavorite);
    virtual platform::Task<void> setPlayed(EmbySession session, std::string itemID, bool isPlayed);
    // "Start" -> Sessions/Playing, "Stop" -> Sessions/Playing/Stopped (then the active encodings
    // are stopped whatever happened), any other event -> Sessions/Playing/Progress.
    virtual platform::Task<void> reportPlayback(EmbySession session, EmbyMediaItem item, EmbyPlaybackSource source, std::string event,
                                                std::int64_t positionMilliseconds, bool isPaused, std::int64_t audioStreamIndex,
                                                std::int64_t subtitleStreamIndex, float playbackRate);
    // POST "Sessions/Playing/Stopped" with a stored Stopped body, as the retry of undelivered Stops
    // sends it (no request to stop the active encodings). Throws on a transport failure and on any
    // status outside 200...299.
    virtual platform::Task<void> sendStoppedReport(EmbySession session, platform::JSON body);
    // DELETE "Videos/ActiveEncodings?DeviceId=<device>"; never fails (a cancellation still ends it).
    virtual platform::Task<void> stopActiveEncodings(EmbySession session);
    virtual platform::Task<std::vector<EmbyPlaybackMarker>> chapterMarkers(EmbySession session, std::string itemID);

    // --- The member's own servers (8 s time-out each, on the playback session) -----------------------
    // GET "System/Info/Public" with an authorization header that names no user and no token (no
    // X-Emby-Token either): the server's "Id", a non-empty text. Only the session's server URL is
    // used. URLError cannotParseResponse for a 2xx answer without one; ZeroRerid as any answer.
    virtual platform::Task<std::string> publicServerID(EmbySession session);
    // GET "System/Info" with the session: the addresses the server names as its own ("LocalAddress",
    // "WanAddress", and the texts of "LocalAddresses" and "RemoteAddresses"), in that order, empty
    // texts left out. What a route may be checked against before the session's token goes to it.
    virtual platform::Task<std::vector<std::string>> declaredServerAddresses(EmbySession session);
    // The one listing request of the multi-server lists: GET "Users/<user>/Items", recursive, films,
    // series and videos (episodes with `episodesOnly`), newest first by date added (by date played
    // with `playedOnly`; by name, ascending, for a search), the total asked for. The page's items
    // in the server's order (none without an id), its total, the start of the next page and, with
    // `playedOnly`, the items' last played times. URLError cannotParseResponse when a 2xx answer
    // has no list of objects as "Items"; ZeroRerid as any answer.
    virtual platform::Task<MobileEmbyPage> itemsPage(EmbySession session, std::optional<std::string> parentID,
                                                     std::string searchTerm, std::int64_t startIndex,
                                                     std::int64_t limit, bool favoritesOnly, bool episodesOnly,
                                                     bool playedOnly);
    // Ends a play session that was prepared on the session's server and will not be played: its
    // encodings (DELETE "Videos/ActiveEncodings" with the device and the play session) and, when
    // the preparation opened one, its live stream (POST "LiveStreams/Close"). Never fails.
    virtual platform::Task<void> releasePlaybackSession(EmbySession session, std::string playSessionID,
                                                        std::string liveStreamID);

    // --- Item reading (pure; any thread) ----------------------------------------------------------
    // One item object: the catalog presentation applied first (when the object carries a catalog
    // record), then every field read tolerantly.
    EmbyMediaItem mediaItem(const platform::JSON& object, const EmbySession& session) const override;
    // The items of an item-query answer body, each object of its "Items" read by mediaItem in
    // order while the body is parsed (a long answer never stands whole in memory); none when the
    // body is no JSON object or its "Items" is not a list of objects.
    std::vector<EmbyMediaItem> mediaItems(const platform::Data& answerBody, const EmbySession& session) const;
    // A work's catalog directory body (JSON, "schemaVersion" 1): its "relatedItems" then
    // "unassignedItems" read as items, each given the body's "directory" record (with "workID" and
    // "schemaVersion" filled in) unless it has a "CatalogDirectory" of its own; its "seasons" (one
    // without a text "id" skipped) with their episodes, each given the season's number when it has
    // none and the series name of its series' entry when its own is empty; its "libraryNames".
    // Bytes that are not JSON fail with the reader's error; a body without a number 1 as
    // "schemaVersion" or without a list of objects as "relatedItems" fails with ZeroRerid
    // "服务端媒体目录格式无效". Keeps no state; any thread.
    EmbyDirectoryDetail directoryDetail(const platform::Data& body, const EmbySession& session) const;
    // At most 30 actors (entries of another type, or without id or name, skipped).
    virtual std::vector<EmbyPerson> people(const platform::JSON& array, const EmbySession& session) const;
    std::optional<EmbyPerson> person(const platform::JSON& entry, const EmbySession& session) const;
    // The item's distinct landscape image addresses: its backdrop, the parent's backdrop, its thumb,
    // the parent's thumb, the series thumb (maxHeight 1200).
    std::vector<std::string> landscapeImageURL(const platform::JSON& object, const EmbySession& session) const;

    // --- Addresses ---------------------------------------------------------------------------------
    // The server URL and the path joined by exactly one "/" ("/" trimmed from the ends of both).
    // Throws ZeroRerid invalidServerURL.
    virtual platform::URL makeURL(std::string_view serverURL, std::string_view path) const;
    // The address of a playback URL or path: an absolute URL as it stands, a path on the server;
    // "api_key" = the token appended unless it has one, and only on the session's origin (another
    // origin keeps its text without the token; on a restricted client it fails with URLError
    // secureConnectionFailed). ZeroRerid message "无法生成 Emby 播放地址" when it cannot be rebuilt.
    virtual platform::URL authenticatedPlaybackURL(std::string_view urlOrPath, const EmbySession& session) const;

    // --- Playback ------------------------------------------------------------------------------------
    // PlaybackInfo with the direct-play profile (a single Matroska file, unless `useProfileV2`) or
    // the v2 body, then one version per media source with its address and method, the disc guard,
    // the versions in order of preference, and the chapters when asked. `timeout` moves the request
    // onto the playback session with that time-out.
    platform::Task<EmbyPlaybackSource> playbackSource(EmbySession session, EmbyMediaItem item, bool preferDirectStream = false,
                                                      bool useProfileV2 = false, std::optional<double> timeout = std::nullopt,
                                                      bool includeChapters = false);
    // One media source of a PlaybackInfo answer as a version, or none when it has no usable address.
    std::optional<EmbyPlaybackVariant> playbackVariant(const platform::JSON& source, std::size_t index, const EmbyMediaItem& item,
                                                       const EmbySession& session, const std::string& playSessionID, bool useProfileV2,
                                                       bool preferDirectStream) const;

    // --- Resume list and the pure copy of an episode ---------------------------------------------------
    // The server's partly watched films, episodes and videos, newest first, one per item (at most
    // 10 pages of 200).
    platform::Task<std::vector<EmbyHistoryEntry>> resumeItems(EmbySession session);
    // The pure copy of an episode within `timeout` seconds, else the given item. Only a
    // cancellation fails it.
    platform::Task<EmbyMediaItem> pureEpisode(EmbySession session, EmbyMediaItem item,
                                              std::vector<EmbyHistoryEntry> history, std::vector<EmbyLibrary> libraries,
                                              EmbyItemLists libraryItemsByID, double timeout);
    // The same search without the time box.
    platform::Task<EmbyMediaItem> findPureEpisode(EmbySession session, EmbyMediaItem item,
                                                  std::vector<EmbyHistoryEntry> history,
                                                  std::vector<EmbyLibrary> libraries, EmbyItemLists libraryItemsByID,
                                                  double timeout);
    // GET on the playback session with time-out min(remaining, 3 s); URLError timedOut (unsent)
    // once `deadline` (the client clock's continuous time) has passed.
    platform::Task<platform::JSON> jsonObject(EmbySession session, std::string path, std::vector<platform::URLQueryItem> queryItems,
                                              platform::Clock::Duration deadline);
    // The children of a parent, 200 per page, at most 20 pages.
    platform::Task<std::vector<EmbyMediaItem>> childItems(EmbySession session, std::string parentID, std::string includeItemTypes,
                                                          std::string searchTerm, platform::Clock::Duration deadline);

    // --- The catalog's calls ---------------------------------------------------------------------------------
    // GET `path` with `query` on the named session with the standard headers; the status and body
    // of any HTTP answer (a body over the answer cap: ZeroRerid "Emby 返回无法识别的响应").
    platform::Task<EmbyCatalogReply> sendCatalogRequest(EmbySession session, std::string path, std::vector<platform::URLQueryItem> query,
                                                        EmbyCatalogURLSession urlSession) override;
    // Whether episode classification finds an identity for the item.
    bool hasEpisodeIdentity(const EmbyMediaItem& item) const override;
    // The catalog's requests (EmbyCatalogRequests.h) as the client's operations.
    platform::Task<MobileHybridScope> verifyCatalogScope(EmbySession session);
    platform::Task<std::unordered_map<std::string, MobileHybridUserFlags>> catalogUserFlags(EmbySession session,
                                                                                           std::optional<std::vector<std::string>> ids);
    platform::Task<platform::JSON> catalogItems(EmbySession session, std::map<std::string, std::string> query);
    // MobileHybridSnapshot::decode and directoryDetail run on the client's executor, so parsing a
    // summary or a work body never holds the caller's (main) executor. They throw what those throw.
    platform::Task<MobileHybridSnapshot> decodeSnapshot(platform::Data document, EmbySession session,
                                                        std::unordered_map<std::string, MobileHybridUserFlags> flags);
    platform::Task<EmbyDirectoryDetail> parseDirectoryDetail(platform::Data body, EmbySession session);

    // --- Identity and address policy ----------------------------------------------------------------------
    // The stored device id (as stored, even empty), else a new "varnu-ios-<lower-case uuid>", stored.
    std::string embyDeviceID() const;
    // `MediaBrowser Client="Varnu", Device="iOS", DeviceId="<id>", Version="0.7.0"` and, with a
    // token, `, Token="<token>"`. The id: the given one, else the session's, else embyDeviceID().
    std::string embyAuthorizationHeader(const EmbySession* session, const std::optional<std::string>& deviceID = std::nullopt) const;
    // Milliseconds since 1970 of an internet date-time (with or without fractional seconds); 0 for
    // an empty or unreadable text.
    static std::int64_t milliseconds(std::string_view iso8601);
    // The address rule of this client's servers: the community's policy with this client's partner
    // domains; on a client restricted to the request's origin (the member's own servers, of any
    // domain), the HTTPS rule of normalizeHTTPSEmbyAddress.
    std::string normalizeEmbyServerURL(std::string_view typed) const;
    // The partner domains of that policy (the option, else the setting).
    const EmbyPartnerDomains& partnerDomains() const {
        return options_.partnerDomains ? *options_.partnerDomains : EmbyPartnerDomains::configured();
    }

    platform::Clock& clock() const { return *clock_; }

protected:
    // The standard request of a session (the headers in their order, the time-out, the method),
    // with a JSON object body when given. Throws ZeroRerid for a session that cannot travel in
    // headers.
    platform::URLRequest standardRequest(const EmbySession& session, const platform::URL& url, std::string_view method, double timeout) const;
    // Sends on the named session and reads the answer by the standard rule: the answer object.
    platform::Task<platform::JSON> send(platform::URLRequest request, EmbyURLSession which);
    // Sends on the named session: the body (at most the answer cap) and the status.
    platform::Task<std::pair<platform::Data, int>> transfer(platform::URLRequest request, EmbyURLSession which);

    platform::SerialExecutor executor_{"varnu.emby-client"};

private:
    struct Sessions;
    platform::UserDefaults& defaults() const;
    platform::URL urlWithQuery(const platform::URL& url, const std::vector<platform::URLQueryItem>& items) const;
    platform::Task<std::vector<EmbyMediaItem>> fetchPage(const EmbySession& session, const std::vector<platform::URLQueryItem>& query,
                                                         std::optional<double> timeout, std::int64_t& total, std::size_t& kept);
    platform::Task<EmbyMediaItem> pureEpisodeTimer(EmbyMediaItem item, double timeout);
    platform::Task<void> setMark(EmbySession session, std::string collection, std::string itemID, bool on);
    class ImageAddresses;
    std::vector<EmbyPerson> people(const platform::JSON& array, const ImageAddresses& images) const;
    std::optional<EmbyPerson> person(const platform::JSON& entry, const ImageAddresses& images) const;
    std::vector<std::string> landscapeImageURL(const platform::JSON& object, const ImageAddresses& images) const;

    bool restrictRedirectsToOrigin_;
    EmbyClientOptions options_;
    platform::Clock* clock_;
    std::unique_ptr<Sessions> sessions_;
};

}  // namespace varnu
