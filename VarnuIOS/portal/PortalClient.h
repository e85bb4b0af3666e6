#pragma once
// PortalClient: the app's only client of the community portal. Every portal call of every
// subsystem goes through its one request routine, request(): the client headers, the Cookie
// header built from the shared cookie storage and the keychain copy, the CSRF token on mutations,
// the JSON body, the reply envelope ("ok", "error", "code"), the CSRF-expiry refresh and repeat,
// the transport repeat of safe calls and the 401 rule. Endpoint methods build a URL and a body,
// call the routine and read their records out of the reply.
//
// Credentials stay with the portal: the session cookie, the keychain cookies and the CSRF token are
// sent only to URLs of the base URL's origin (scheme, host, port); a URL of another origin gets
// none of them, and its reply cookies never enter the keychain copy or the session.
//
// A serial-executor object: every operation moves onto the client's own executor and runs there
// one at a time; operations interleave only at their awaits (network transfers, the diagnostics
// recording, the session refresh). Owned by whoever made it (the root view keeps one for the
// process and hands it to the app-wide models); callers keep it alive while they await it.
// Clients made separately share the cookie storage and the keychain item, not their session
// fields.
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Concurrency/SerialExecutor.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/Data.h"
#include "Platform/Foundation/JSON.h"
#include "Platform/Foundation/URL.h"
#include "Platform/Network/HTTPCookie.h"
#include "VarnuIOS/keychain/KeychainCookieStore.h"
#include "VarnuIOS/model/portal/PortalModelFwd.h"
#include "VarnuIOS/portal/PortalClientOptions.h"
#include "VarnuIOS/portal/PortalRequestFlags.h"

// The records of the endpoint methods are only declared here: a caller includes the headers of
// the records it reads (VarnuIOS/model/portal/...).
namespace platform {
class Clock;
class HTTPCookieStorage;
class HTTPURLResponse;
class URLRequest;
class URLSession;
}  // namespace platform

namespace varnu {

class ClientDiagnostics;
struct ChatGameSignup;
struct ClientDiagnosticReport;
struct CloudDownloaderConfig;
struct DownloaderConfig;
struct EmbySession;
struct PortalChatSendResult;
struct PortalChatSnapshot;
struct PortalGameChatRoom;
struct SignupStatus;

class PortalClient {
public:
    using Options = PortalClientOptions;
    using RequestFlags = PortalRequestFlags;

    static constexpr std::string_view sessionCookieName = "varnu_portal_session";
    static constexpr std::string_view csrfExpiredMessage = "页面安全校验已失效，请刷新后重试";
    static constexpr std::size_t largestDirectoryReply = 16 * 1024 * 1024;
    // Every other reply, however small it should be, is held to the same bound: a portal (or
    // whatever answers at its address) that sends without end must not fill the app's memory.
    static constexpr std::size_t largestReply = largestDirectoryReply;
    static constexpr std::size_t largestAvatarPicture = 5 * 1024 * 1024;

    // Sets the keychain copy's cookies into `cookieStorage` and takes the session value from the
    // first usable "varnu_portal_session" among them. Never fails.
    PortalClient(platform::URL baseURL, std::shared_ptr<platform::HTTPCookieStorage> cookieStorage, KeychainCookieStore cookieStore,
                 Options options = {});
    ~PortalClient();
    PortalClient(const PortalClient&) = delete;
    PortalClient& operator=(const PortalClient&) = delete;

    const platform::URL& baseURL() const { return baseURL_; }
    const std::string& origin() const { return origin_; }  // the base URL's text, sent as "Origin"
    const KeychainCookieStore& cookieStore() const { return cookieStore_; }
    const Options& options() const { return options_; }

    // The session fields, read and written on the client's executor.
    platform::Task<std::string> csrfToken();
    platform::Task<void> setCsrfToken(std::string token);
    platform::Task<std::string> portalSessionCookieValue();

    // The request routine. `url`: the absolute URL of the call. `method`: "GET", "POST", "DELETE"
    // as given. `body`: a JSON object or none ("{}" is sent for an empty one). Result: the reply's
    // envelope, a JSON object, when the status is 2xx and its "ok" is true (a JSON number counts).
    // Throws: PortalError (server with the portal's message, status and code; invalidResponse
    // when the reply is not HTTP or a directory reply is too large), the URLError of the transfer
    // unchanged, JSONEncoder::InvalidValue for a body that cannot be written (nothing sent), or
    // the failure of the session refresh. At most three requests: the first, one CSRF repeat and
    // one transport repeat.
    platform::Task<platform::JSON> request(platform::URL url, std::string method, std::optional<platform::JSON> body,
                                           RequestFlags flags = {});

    // Predicates with which models stay silent on cancelled work and return to sign-in.
    // isCancellation: the current task is cancelled, or the error is CancellationError or a
    // URLError "cancelled". isAuthRequired: a PortalError server with status 401 whose code is
    // "portal_auth_required" or whose trimmed message is one of loginExpiredMessages().
    static bool isCancellation(const std::exception_ptr& error);
    static bool isAuthRequired(const std::exception_ptr& error);
    static const std::set<std::string>& loginExpiredMessages();
    // What a portal answer with an HTTP status outside 2xx says when it gives no message of its
    // own: "服务器请求失败（" + the status + "）".
    static std::string statusFailureText(int status);

    // A fresh request key: "ios_" and a new UUID, lower-case, without dashes (36 characters).
    static std::string makeRequestKey();
    // The key of one press (a caller's name for what was asked) in `keys`: made once, and the same
    // until the caller erases it when the portal has answered (portalAnswered).
    static const std::string& pendingRequestKey(std::map<std::string, std::string>& keys, const std::string& press);
    // Runs `send` with the press's pending key and erases the key once the portal has answered:
    // after `send` returns, or when it throws a refusal (portalAnswered); any other failure is
    // rethrown with the key kept. `keys` must outlive the task.
    static platform::Task<void> sendWithPendingKey(std::map<std::string, std::string>& keys, std::string press,
                                                   std::function<platform::Task<void>(const std::string& key)> send);

    // --- Session and cookies ---------------------------------------------------------------
    // The "Cookie" header for a request to `url`, or none. None for a URL of another origin.
    platform::Task<std::optional<std::string>> cookieHeader(platform::URL url);
    // The cookies a reply sets (every "Set-Cookie" line, duplicates removed), for `url`.
    static std::vector<platform::HTTPCookie> cookies(const platform::HTTPURLResponse& response, const platform::URL& url);
    static std::vector<platform::HTTPCookie> cookies(std::string_view setCookie, const platform::URL& url);
    // GET "/api/portal/session"; true when it supplied a new CSRF token (then stored).
    platform::Task<bool> refreshSession();
    // Forgets the session: both fields, the storage's cookies for the base URL, the keychain item.
    platform::Task<void> clearSession();
    // POST "/api/portal/auth/logout", then clears the session whatever happened. Never throws
    // (but a cancellation of the caller still ends the wait).
    platform::Task<void> logout();

    // --- The cloud copy of the site cookie (a 401 keeps the session; each repeated once after a
    // transport failure or an expired security check) -----------------------------------------
    // POST "/api/portal/site-cookie/backup" {"cookie"}: the copy's new change time ("updatedAtMs").
    platform::Task<std::int64_t> backupSiteCookie(std::string cookie);
    // GET "/api/portal/site-cookie": "hasCookie" (a true boolean or a non-zero number), "cookie"
    // (a text, else "") and "updatedAtMs" (a number or a strict decimal text, else 0).
    platform::Task<SiteCookieCloudCopy> fetchSiteCookie();
    // DELETE "/api/portal/site-cookie": the change time of the deletion.
    platform::Task<std::int64_t> deleteSiteCookie();

    // --- Avatar --------------------------------------------------------------------------
    struct AvatarImage {
        platform::Data bytes;
        std::string contentType;
        bool operator==(const AvatarImage&) const = default;
    };
    // GET <base>/api/portal/avatar: none on 404; bytes and type ("image/jpeg" when unnamed). A
    // reply body over largestAvatarPicture is refused (invalidResponse) as soon as it shows.
    platform::Task<std::optional<AvatarImage>> downloadAvatar();
    // POST <base>/api/portal/avatar with the raw image; a 403 (with the flag) refreshes the
    // session and repeats once; 401 clears the session; 409 is the other-device conflict.
    platform::Task<void> uploadAvatar(platform::Data image, std::string contentType, std::int64_t revision, std::int64_t accountID,
                                      std::string idempotencyKey, bool retriesOnCSRFExpiry);

    // --- Diagnostics -----------------------------------------------------------------------
    // POST "/api/portal/client/diagnostics" with at most three reports; the accepted ids. Refused
    // (invalidResponse, nothing sent) unless the base URL's scheme is exactly "https". Records no
    // diagnostics itself, and a 401 does not end the session.
    platform::Task<std::set<std::string>> uploadDiagnostics(std::vector<ClientDiagnosticReport> reports, std::int64_t ownerUid);

    // --- Account and wallet (each throws what the routine throws; readers never fail) -----
    // GET "/api/portal/session"; keeps the current CSRF token when the reply has none.
    platform::Task<PortalProfile> fetchSession();
    // POST "/api/portal/auth/start" {"varnuUid"} without CSRF: the display name the code was
    // sent to ("Varnu 用户" when unnamed) and its lifetime in seconds (300 when unreadable).
    platform::Task<std::pair<std::string, std::int64_t>> startLogin(std::string uid);
    // POST "/api/portal/auth/verify" {"varnuUid","code"} without CSRF; the token becomes the
    // reply's, empty when it has none.
    platform::Task<PortalProfile> verifyLogin(std::string uid, std::string code);
    // POST "/api/portal/auth/tg/start" {} without CSRF.
    platform::Task<TelegramChallenge> startTelegramLogin();
    // GET "/api/portal/auth/tg/status?challenge=…"; a "confirmed" reply sets the token.
    platform::Task<TelegramStatus> telegramLoginStatus(std::string challenge);
    // GET "/api/portal/wallet".
    platform::Task<PortalProfile> fetchWallet();
    // POST "/api/portal/daily-checkin" {"requestKey"}; message fallback "签到成功".
    platform::Task<PortalMutationResult> dailyCheckIn();
    // POST "/api/portal/exchanges" {"direction","amount","requestKey"}; fallback "兑换完成". The key
    // is `requestKey`, or a fresh one when it is empty (see confirmTransfer).
    platform::Task<PortalMutationResult> exchange(std::string direction, std::int64_t amount, std::string requestKey = {});
    // POST "/api/portal/transfers/preview" {"varnuUid","amount"} (no request key: not repeated).
    platform::Task<PortalTransferPreview> previewTransfer(std::string uid, std::int64_t amount);
    // POST "/api/portal/transfers" {"confirmationToken","requestKey"}; "已向 … 转赠 … 银元". The
    // key is `requestKey`, or a fresh one when it is empty; a caller that repeats a confirmation
    // whose outcome it does not know passes the key of the first attempt.
    platform::Task<PortalMutationResult> confirmTransfer(PortalTransferPreview preview, std::string requestKey = {});

    // GET "/api/portal/wallet/ledger" with "direction", "limit" 30 and the filter's non-empty
    // "source", "startDate", "endDate" and a non-empty "cursor", in that order.
    platform::Task<WalletLedgerPage> fetchWalletLedger(WalletLedgerFilter filter, std::optional<std::string> cursor);

    // --- Profile screens (PortalClient+Profile.cpp) -----------------------------------------
    // The TV login: POST "/api/portal/auth/tv/inspect" {"challenge"} without a code, or
    // "/api/portal/auth/tv/confirm" {"challenge","code"} with one, for the account `accountID`.
    // Each attempt first refreshes the session (fetchSession: a new CSRF token, the signed-in
    // profile); when the session's account is not `accountID` (or that is below 1) nothing is
    // posted and CancellationError is thrown. The POST sends the CSRF token, clears the session on
    // 401 and is not repeated by the routine; a 403 is repeated once after a new session fetch.
    // Result: the reply object as it stands (the screen judges its keys).
    platform::Task<platform::JSON> tvLogin(std::string challenge, std::optional<std::string> code, std::int64_t accountID);

    // --- Games (all four routine switches on) ----------------------------------------------
    // GET the table of `kind`; zhajinhua and showhand add "?roundId=" for a round of 1 or more.
    platform::Task<PortalGameSnapshot> fetchGame(PortalGameKind kind, std::int64_t roundID);
    // POST a table move ("start", "join" or another action word) with `requestKey`, or a fresh key
    // when it is empty (a caller that repeats an unanswered press passes the key of the first). The
    // kinds lucky and horse are refused before sending: server("该游戏暂不支持牌桌操作", 0,
    // "unsupported_game").
    platform::Task<PortalGameSnapshot> sendTableAction(PortalGameKind kind, std::string action, std::int64_t amount,
                                                       std::int64_t roundID, std::string requestKey = {});
    // POST "/api/portal/<kind>/auto-signup"; a reply without a "game" object is followed by a fresh
    // fetch of the current table. Lucky and horse: "该游戏不支持自动报名", "unsupported_auto_signup".
    platform::Task<PortalGameSnapshot> setAutoSignup(PortalGameKind kind, bool enabled, std::int64_t minAmount,
                                                     std::int64_t maxAmount, int rounds, std::string requestKey = {});
    // POST "/api/portal/<kind>/auto-start"; as above. Lucky and horse: "该游戏不支持自动开局",
    // "unsupported_auto_start". Both take `requestKey` as sendTableAction does.
    platform::Task<PortalGameSnapshot> setAutoStart(PortalGameKind kind, bool enabled, std::int64_t amount, int rounds,
                                                    std::string requestKey = {});
    // GET "/api/portal/lucky".
    platform::Task<PortalLuckySnapshot> fetchLucky();
    // GET "/api/portal/leaderboards".
    platform::Task<PortalLeaderboardSnapshot> fetchLeaderboards();
    // GET "/api/portal/dice/overview".
    platform::Task<PortalDiceOverview> fetchDiceOverview();
    // POST "/api/portal/dice/auto-bet" {"action"}; only "start" adds "totalRounds", "bets" and
    // "pauseKinds" (raw values, in the dice kinds' declared order).
    platform::Task<PortalDiceAutoBet> setDiceAutoBet(std::string action, int totalRounds,
                                                     std::vector<PortalDiceBet> bets,
                                                     std::set<PortalDiceKind> pauseKinds);
    // POST "/api/portal/lucky/spin" {"count","requestKey"}: the snapshot and "完成 N 抽，获得 X 银元".
    // `requestKey` empty: a fresh one (a caller repeating a press whose answer was lost passes the
    // key it sent then, so the portal draws that batch once).
    platform::Task<std::pair<PortalLuckySnapshot, std::string>> spinLucky(std::int64_t count,
                                                                          std::string requestKey = {});
    // GET "/api/portal/horse".
    platform::Task<PortalHorseSnapshot> fetchHorse();
    // POST "/api/portal/horse/action" {"action","requestKey"} and a non-empty value under
    // "feedType" (action "feed") or "name" (any other action).
    platform::Task<PortalHorseSnapshot> horseAction(std::string action, std::string value, std::string requestKey = {});
    // POST "/api/portal/horse/race/action" {"action","requestKey"}, with "amount" only for "start".
    platform::Task<PortalHorseSnapshot> horseRaceAction(std::string action, std::int64_t amount,
                                                        std::string requestKey = {});
    // POST "/api/portal/emby/silver-drop/claim" (no request key: not repeated after a transport
    // failure).
    platform::Task<EmbySilverDropClaimResult> claimEmbySilverDrop(EmbySilverDropClaimRequest claim);

    // --- Dice bets ---------------------------------------------------------------------------
    // Submits the bets one by one, 30 s apart on the client's clock, and sums their counts:
    // "下注完成：成功 N 项，跳过 M 项", with "；多选下注已按每项 30 秒间隔提交" for two or more bets.
    // A failure after some success or skip ends the run with "；后续提交失败：" and the failure's
    // text; before any, it is thrown. A cancelled wait throws CancellationError.
    platform::Task<PortalDiceBetOutcome> submitDiceBets(std::vector<PortalDiceBet> bets);
    // POST "/api/portal/dice/bets" with one bet and a fresh request key; when the reply is lost in
    // transport (not a cancellation) the outcome comes from awaitDiceBetStatus with that key.
    platform::Task<PortalDiceBetOutcome> placeDiceBet(PortalDiceKind kind, std::int64_t amount);
    // Polls "/api/portal/dice/bets/status?requestKey=…" 1.5 s apart, at most 40 times, until the
    // portal reports "complete" or "failed"; then server("提交请求超时，正在确认论坛回复；请刷新当前下注主题",
    // 504, "dice_request_timeout").
    platform::Task<PortalDiceBetOutcome> awaitDiceBetStatus(std::string requestKey);

    // --- Downloader-config copies (a 401 never ends the session; only the listing is repeated
    // after a transport failure) ----------------------------------------------------------------
    // GET "/api/portal/downloader-configs": the copies under "configs".
    platform::Task<std::vector<CloudDownloaderConfig>> fetchDownloaderConfigs();
    // POST "/api/portal/downloader-configs/backup" {"servers": [...]}, each with the kind word in
    // upper case, name, url, username, the password given beside it, group, hideUrl, isDefault.
    platform::Task<void> backupDownloaderConfigs(std::vector<std::pair<DownloaderConfig, std::string>> configs);
    // POST "/api/portal/downloader-configs/download" {"ids"}: the copies under "servers".
    platform::Task<std::vector<CloudDownloaderConfig>> downloadDownloaderConfigs(std::vector<std::int64_t> ids);
    // POST "/api/portal/downloader-configs/delete" {"ids"}.
    platform::Task<void> deleteDownloaderConfigs(std::vector<std::int64_t> ids);

    // --- Catalog sync ------------------------------------------------------------------------
    // POST "/api/portal/emby/catalog-sync" with a "phase"; the CSRF token is sent and an expired
    // security check repeated once; a transport failure is not repeated (no request key); a 401
    // does not end the session. Each answers the reply object re-encoded as JSON bytes, or throws
    // what the routine throws (PortalError, URLError, CancellationError, JSONEncoder::InvalidValue).
    // {"phase":"summary","serverUrl","userId","accessToken","version"}: the portal reads the
    // member's Emby catalog with the session's access token, so the token goes to the portal.
    platform::Task<platform::Data> fetchCatalogSummary(EmbySession session, std::string version);
    // {"phase":"summary-page","summaryToken","ids"}.
    platform::Task<platform::Data> fetchCatalogSummaryPage(std::string summaryToken, std::vector<std::string> ids);
    // {"phase":"summary-detail","summaryToken","itemId","prepared":true} and "contentVersion" when
    // given, which the reply's "contentVersion" must then equal (else ZeroRerid message
    // "作品资料版本已变化，请刷新后重试"). Counted by the directory metrics.
    platform::Task<platform::Data> fetchCatalogSummaryDetail(std::string summaryToken, std::string itemID,
                                                             std::optional<std::string> contentVersion);
    // One work's unified detail: a "summary-detail" request per item id (1 to 64 ids, else
    // ZeroRerid "统一作品片源数量异常，正在回退直连" before sending), four at a time in id order, each
    // expecting its id's content version when `contentVersions` has one; replies over 8 MiB in all
    // fail with "作品详情超过手机缓存上限"; the replies merged (mergeUnifiedWorkDetails). The first
    // failing request fails the whole; a cancelled caller ends with CancellationError.
    platform::Task<platform::Data> fetchUnifiedWorkDetail(std::string summaryToken, std::vector<std::string> itemIDs,
                                                          std::map<std::string, std::string> contentVersions);
    // {"phase":"directory-manifest","summaryToken"}: the reply object, which is the directory
    // manifest (the catalog decodes it). No repeat beyond the routine's own.
    platform::Task<platform::JSON> fetchDirectoryManifest(std::string summaryToken);
    // {"phase":"directory-chunk","summaryToken","version","chunk"} with a chunk id, else
    // {"phase":"directory-delta","summaryToken","version","ids"}: the reply object. A transient
    // failure (URLError timedOut, networkConnectionLost, cannotConnectToHost or
    // notConnectedToInternet; a 429 or 5xx answer) is repeated after 1 s and then 3 s on the
    // client's clock, so at most three requests go out; any other failure is thrown at once.
    platform::Task<platform::JSON> fetchDirectoryPart(std::string summaryToken, std::string version,
                                                      std::optional<std::string> chunk, std::vector<std::string> ids);

    // --- Chat (PortalClient+Chat.cpp; all four routine switches on) ---------------------------
    // GET "/api/portal/chat/messages" with afterId (never negative), limit (1...80), the room's
    // fields and waitMs: "0" (the portal answers at once) or, for `longPoll`, "25000" (the portal
    // holds the request until news arrive or 25 s pass). The snapshot of the reply's "chat".
    platform::Task<PortalChatSnapshot> fetchChatMessages(std::int64_t afterID, int limit, std::optional<PortalGameChatRoom> room,
                                                         bool longPoll = false);
    // POST "/api/portal/chat/messages" with chatMessageBody(); without a key a fresh one is made.
    platform::Task<PortalChatSendResult> sendChatMessage(std::string text, std::int64_t replyToMessageID,
                                                         std::optional<PortalGameChatRoom> room,
                                                         std::optional<std::string> requestKey);
    // POST "/api/portal/chat/subscription"; the reply's "subscribed" flag, else the value asked for.
    platform::Task<bool> setChatSubscription(bool enabled, PortalGameChatRoom room);
    // POST "/api/portal/zhajinhua/emote" {"key","roundId"}: the table as the reply describes it.
    platform::Task<PortalGameSnapshot> sendZhajinhuaEmote(std::string key, std::int64_t roundID);
    // The portal request of a media id: "api/portal/chat/media/sticker" ("bqb-" + 16 or "gif-" +
    // 4-8 lower-case hex digits) or ".../file" (32 lower-case hex digits) under the base URL's
    // path, query "id"; GET, 60 s, exactly the headers Cookie, X-Varnu-Client, X-Varnu-Platform,
    // Origin and "Accept: image/*". Throws URLError badURL for any other id (nothing is built).
    platform::Task<platform::URLRequest> chatMediaRequest(std::string id);
    // POST "/api/portal/chat/media/upload" {"data": base64}: the uploaded-image marker the reply
    // gives under "text". Over 4 MiB: URLError dataLengthExceedsMaximum, nothing sent; a reply
    // without an uploaded-image marker: invalidResponse.
    platform::Task<std::string> uploadChatMedia(platform::Data image);
    // GET the announced round of a chat sign-up notice and condense it (signupStatusFromReply).
    platform::Task<SignupStatus> signupStatus(ChatGameSignup notice);
    // Reads the session (which renews the CSRF token) and, while the caller's task is not cancelled
    // and `owner` is still the signed-in account, POSTs the join with `requestKey` (never repeated
    // here). Returns when the sign-up is confirmed; an unconfirmed reply throws server("报名结果待
    // 确认，请重试原操作。", 409, ""); a cancelled task or another account throws CancellationError
    // before anything is sent.
    platform::Task<void> submitSignup(ChatGameSignup notice, std::string requestKey, std::int64_t owner,
                                      std::optional<std::int64_t> amount);

    // The absolute URL of `path` (with an optional query) on the base URL; throws
    // PortalError::invalidResponse when none can be formed.
    platform::URL endpoint(std::string_view pathAndQuery) const;

private:
    struct Call;
    platform::Task<platform::JSON> perform(platform::URL url, std::string method, std::optional<platform::JSON> body, RequestFlags flags,
                                           bool underDiagnosticsUpload);
    platform::Task<bool> refreshSessionNow(bool underDiagnosticsUpload);
    platform::Task<void> recordFailure(std::string title, std::string message, std::string code);
    std::optional<std::string> cookieHeaderNow(const platform::URL& url);
    void captureCookies(const std::optional<platform::HTTPURLResponse>& response, const std::optional<platform::URL>& url);
    void clearSessionNow();
    // Keeps `token` as the CSRF token, unless no header can carry it (a CR, LF or NUL inside):
    // then the token held stays and the refusal is logged, once a client. Every post would
    // otherwise fail before it is sent until the next sign-in.
    void takeCsrfToken(std::string token);
    bool isPortalOrigin(const platform::URL& url) const;
    bool isUsable(const platform::HTTPCookie& cookie) const;
    platform::HTTPCookie::Date now() const;
    platform::URL avatarURL() const;
    void setCommonHeaders(platform::URLRequest& request, std::string_view accept) const;

    std::string locale() const;
    // The settings a profile's remembered forum name is read from and written to.
    platform::UserDefaults& profileDefaults() const;
    platform::Task<platform::JSON> send(std::string_view path, std::string method, std::optional<platform::JSON> body,
                                        RequestFlags flags = {});

    platform::URL baseURL_;
    std::string origin_;
    std::shared_ptr<platform::HTTPCookieStorage> cookieStorage_;
    KeychainCookieStore cookieStore_;
    std::shared_ptr<platform::URLSession> session_;
    Options options_;
    platform::Clock* clock_;
    std::string csrfToken_;
    bool refusedCsrfTokenLogged_ = false;
    std::string portalSessionCookieValue_;
    // Counts the clears of the local session. A reply to a request sent before the last clear
    // belongs to a session that has ended (the member signed out, perhaps another signed in since):
    // its cookies are not taken, its 401 clears nothing, and it is never sent again.
    std::uint64_t sessionEpoch_ = 0;
    platform::SerialExecutor executor_{"varnu.portal-client"};
};

// One unified work detail from several "summary-detail" replies: one reply unchanged; none an empty
// detail; several: their related items without repeated ids (the first occurrence wins), their
// seasons in order and their library names (a later name wins), as
// {"schemaVersion":1,"relatedItems","seasons","libraryNames"}. Throws CocoaError
// propertyListReadCorrupt for a reply that is not JSON, ZeroRerid message "统一作品详情不完整" for one
// without "schemaVersion" 1 and a "relatedItems" array of objects, "播放资源缺少真实编号" for a related
// item without a text "Id".
platform::Data mergeUnifiedWorkDetails(const std::vector<platform::Data>& details);

}  // namespace varnu
