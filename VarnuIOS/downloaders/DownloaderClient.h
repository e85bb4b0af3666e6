#pragma once
// DownloaderClient: the one network client of the downloader feature. It speaks the qBittorrent
// WebUI API (version 2: form-encoded requests, a session cookie from /api/v2/auth/login, one
// re-login after a 403) and Transmission RPC (JSON at <address>/transmission/rpc, HTTP Basic
// authentication, the X-Transmission-Session-Id handshake followed once per call) for the
// member's own download clients.
//
// Credentials stay with the server they belong to: the password reaches the network only in the
// login form and the Authorization header of requests to the configured address, and a redirect
// to another origin (scheme, host, port) is never followed: the 3xx is the answer, and a failure.
// The password is never stored here; each call is given the configuration and its password.
//
// A serial-executor object: every operation moves onto the client's own executor; operations
// interleave only at their awaits (network transfers, nested calls), so the cookie and session-id
// maps need no lock. Owned by DownloaderModel (one for the process) through std::shared_ptr; the
// client must outlive the calls awaited on it. Results resume on the awaiting task's executor.
//
// Failures: DownloaderError for refusals the client detects itself (texts below); the
// transport's URLError unchanged, and URLError dataLengthExceedsMaximum ("资源超过了大小上限。")
// for a reply body past Options::largestReply; DownloaderError "下载器返回的数据无法解析" for a
// required reply that is not JSON. Replies are read leniently: a member of a wrong type gives its default.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Concurrency/SerialExecutor.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/Data.h"
#include "Platform/Foundation/JSON.h"
#include "VarnuIOS/downloaders/DownloadTask.h"
#include "VarnuIOS/downloaders/DownloaderServer.h"
#include "VarnuIOS/downloaders/DownloaderTaskAction.h"
#include "VarnuIOS/downloaders/DownloaderTaskEdit.h"
#include "VarnuIOS/downloaders/QBTaskDetails.h"
#include "VarnuIOS/downloaders/QBTaskToggle.h"
#include "VarnuIOS/portal/DownloaderConfig.h"

namespace platform {
class Clock;
class HTTPURLResponse;
class URL;
class URLRequest;
class URLSession;
}  // namespace platform

namespace varnu {

class DownloaderClient {
public:
    using FormFields = std::vector<std::pair<std::string, std::string>>;

    struct Options {
        double requestTimeout = 25;    // seconds between bytes
        double resourceTimeout = 60;   // seconds for a whole request
        bool waitsForConnectivity = true;
        platform::Clock* clock = nullptr;  // the time of speed samples; the system clock when null
        // A longer reply body fails the call (URLError dataLengthExceedsMaximum, on the downloader's
        // card). The largest replies are qBittorrent's task list and full main data, about 1.3 KiB a
        // task (2 KiB with long names and paths): the bound holds some 30,000 tasks, past what a
        // phone parses every 3 s, and keeps a hostile server from filling the memory.
        std::size_t largestReply = 64 * 1024 * 1024;
    };

    static constexpr std::string_view userAgent = "VarnuIOS/0.5.6";
    static constexpr std::string_view unparsableReply = "下载器返回的数据无法解析";

    explicit DownloaderClient(Options options);
    DownloaderClient() : DownloaderClient(Options{}) {}
    ~DownloaderClient();
    DownloaderClient(const DownloaderClient&) = delete;
    DownloaderClient& operator=(const DownloaderClient&) = delete;

    // --- Refresh -------------------------------------------------------------------------
    // The complete state of a server of either kind (qbRefresh or transmissionRefresh).
    platform::Task<DownloaderServer> refresh(DownloaderConfig config, std::string password);
    // Login, then five concurrent reads (version, transfer info, main data, the task list newest
    // first, preferences), then, when no free space was reported, the free-space query.
    // Fails on the login, or on the version, transfer-info or task-list read; the other two are
    // tolerated. A failure wins in read order; the reads still running are cancelled first.
    platform::Task<DownloaderServer> qbRefresh(DownloaderConfig config, std::string password);
    // "session-get", "session-stats", "torrent-get" one after another (any failure fails the
    // refresh), then the free-space query of the session's download directory.
    platform::Task<DownloaderServer> transmissionRefresh(DownloaderConfig config, std::string password);

    // --- Tasks ---------------------------------------------------------------------------
    // Submits a task from the .torrent bytes when given, else from the magnet link, with save path
    // (empty: the server's), paused flag, category, tags and limits (bytes per second, below 1: no
    // limit). qBittorrent: a multipart POST to /api/v2/torrents/add. Transmission: "torrent-add",
    // then "torrent-set" of the limits on the added (or duplicate) torrent when a limit is set.
    platform::Task<void> addTask(std::string magnet, std::optional<platform::Data> torrent, std::string fileName, std::string savePath,
                                 bool paused, std::string category, std::vector<std::string> tags, std::int64_t downloadLimit,
                                 std::int64_t uploadLimit, DownloaderConfig config, std::string password);
    // Starts, pauses, reannounces, rechecks or removes (deleteFiles: with their data) the tasks of
    // `ids`. "没有选中的任务" before any request when no id names a task of the protocol (an empty
    // list; on Transmission also ids that are no decimal torrent id). qBittorrent tries the 5.x
    // start/stop endpoints first and resume/pause after their failure.
    platform::Task<void> perform(DownloaderTaskAction action, std::vector<std::string> ids, bool deleteFiles, DownloaderConfig config,
                                 std::string password);

    // --- Editing -------------------------------------------------------------------------
    // Applies `edit` to the qBittorrent torrents `hashes`, one request after another; steps
    // already done stay done. "保存路径不能为空" before any request for an empty path;
    // "没有选中的任务" for an empty hash list.
    platform::Task<void> qbApplyEdit(DownloaderTaskEdit edit, std::vector<std::string> hashes, DownloaderConfig config,
                                     std::string password);
    // One "torrent-set" with "ids" (always an array, never left out: without it Transmission acts
    // on every torrent) and the members of the edit. "保存路径不能为空", "没有选中的任务" as above.
    platform::Task<void> transmissionApplyEdit(DownloaderTaskEdit edit, std::vector<std::string> ids, DownloaderConfig config,
                                               std::string password);
    // The WebUI action name and form fields of one switch of one task (no I/O). The two "toggle"
    // actions carry no value: the server flips them.
    static std::pair<std::string, FormFields> qbToggleRequest(QBTaskToggle toggle, bool enabled, const std::string& hash);

    // --- Details -------------------------------------------------------------------------
    // Eight sequential reads for one task. "此高级详情仅适用于 qBittorrent" for a Transmission server,
    // "找不到对应的 qBittorrent 种子" when the server lists no torrent for the task's hash (an empty
    // hash is refused before any request).
    platform::Task<QBTaskDetails> qbTaskDetails(DownloadTask task, DownloaderConfig config, std::string password);
    // The .torrent file of a task, as the server sends it.
    platform::Task<platform::Data> qbExportTorrent(std::string hash, DownloaderConfig config, std::string password);

    // --- Free space (never fail: 0 means unknown) ------------------------------------------
    platform::Task<std::int64_t> qbFreeSpace(std::string path, DownloaderConfig config, std::string password);
    platform::Task<std::int64_t> transmissionFreeSpace(std::string path, DownloaderConfig config, std::string password);
    // A plain non-negative decimal body, else the first non-negative number among the members
    // "free_space_on_disk", "free_space", "size-bytes", "size_bytes" of a JSON object.
    static std::optional<std::int64_t> parseQBFreeSpace(const platform::Data& body);

    // --- Transport -----------------------------------------------------------------------
    // POST /api/v2/auth/login unless a cookie is held for the configuration's id. Fails with
    // "qB 登录失败，请检查地址、账号或密码" unless the reply is 2xx text beginning with "ok" (any case).
    // qBittorrent bans the address after a few refused logins in a row (five by default, for an
    // hour, the right password too), and the downloader pane refreshes every 3 s: credentials the
    // server refused (its address, the name and the password) fail at once, without a request,
    // until they change or retryRefusedLogins() is called.
    platform::Task<void> qbLogin(DownloaderConfig config, std::string password);
    // Lets every configuration log in again with the credentials its server refused (the member
    // asked for a refresh: they may have mended the server's side).
    platform::Task<void> retryRefusedLogins();
    // Logs in, sends `path` with the held cookie; a 403 with `retryOnForbidden` drops the cookie
    // and sends once more (logging in again). 2xx gives the body; anything else "qB 请求失败".
    platform::Task<platform::Data> qbRequest(std::string path, std::string method, std::optional<platform::Data> body,
                                             std::optional<std::string> contentType, bool retryOnForbidden, DownloaderConfig config,
                                             std::string password);
    // Sends {"method","arguments"}; a 409 carrying a session id stores it and sends once more.
    // Gives the reply's "arguments" object (empty when absent). Fails with "Transmission 请求失败"
    // for a status outside 2xx, a top level that is no object or a "result" other than "success"
    // (any case); "Transmission 地址无效", "Transmission 响应无效" as below.
    platform::Task<platform::JSON> transmissionCall(std::string method, platform::JSON arguments, DownloaderConfig config,
                                                    std::string password);
    // One POST of `object` to the RPC URL with the session id held for the server and Basic
    // authentication when the user name or the password is not empty.
    platform::Task<std::pair<platform::Data, platform::HTTPURLResponse>> transmissionPost(platform::JSON object, DownloaderConfig config,
                                                                                         std::string password);

    // The GET request of a qBittorrent path (which may carry a query) on the configured address;
    // throws DownloaderError "下载器地址无效" when no URL results.
    static platform::URLRequest qbURLRequest(std::string_view path, const DownloaderConfig& config);
    // application/x-www-form-urlencoded bytes of the pairs: every reserved character escaped, a
    // space as %20, so the server's form decoding gives back exactly the texts.
    static platform::Data formBody(const FormFields& fields);
    // <address>/transmission/rpc (an address already ending in /transmission or
    // /transmission/rpc keeps its path); throws DownloaderError "Transmission 地址无效".
    static platform::URL transmissionRPCURL(std::string_view address);
    // The bytes in one "k" of Transmission's speed figures (its session's and its torrents'
    // limits), as the session states them in "units" "speed-bytes": transmission-daemon counts
    // 1000 (its limits are kB/s). A session that states no usable figure counts 1000.
    static std::int64_t transmissionSpeedBytes(const platform::JSON& session);
    // A limit in bytes per second as a figure in that unit: rounded to the nearest, and at least
    // 1 for a positive limit (0 there would stop the transfer the member only meant to slow).
    static std::int64_t transmissionSpeedFigure(std::int64_t bytesPerSecond, std::int64_t unit);
    // The canonical form of a typed address: trimmed, http or https with a host, no user part,
    // query or fragment, no trailing "/". None when refused.
    static std::optional<std::string> normalizedServerURL(std::string_view address);
    // The user name and password a typed address carries in its user part
    // ("http://admin:secret@nas:9091"), decoded; empty texts for none. The canonical address leaves
    // them out: the address is kept in the settings and shown on the server's card, and a password
    // belongs in the keychain.
    struct AddressCredentials {
        std::string username;
        std::string password;
    };
    static AddressCredentials credentialsInAddress(std::string_view address);

    // --- Readers (never fail) ---------------------------------------------------------------
    static DownloadTask parseQBTask(const platform::JSON& entry);
    static DownloadTask parseTransmissionTask(const platform::JSON& torrent, const platform::JSON& session);
    // The host of a tracker URL, else its first "/"-separated piece, else "".
    static std::string trackerHost(std::string_view tracker);
    // Rates per category ("未分类" for an empty one), busiest 12 first.
    static std::vector<DownloaderCategoryStat> categoryStats(const std::vector<DownloadTask>& tasks);
    static QBTaskProperties parseQBProperties(const platform::JSON& properties, const platform::JSON& info);
    static std::vector<QBTaskFile> parseQBFiles(const platform::JSON& reply);
    static std::vector<QBTracker> parseQBTrackers(const platform::JSON& reply);
    static std::vector<QBPeer> parseQBPeers(const platform::JSON& reply);
    // The current path, "save_path", "temp_path" and the "scan_dirs" names, trimmed, without
    // empty ones and repeats.
    static std::vector<std::string> qbAvailablePaths(const platform::JSON& preferences, std::string_view currentPath);

private:
    platform::Task<DownloaderServer> qbRefreshNow(DownloaderConfig config, std::string password);
    platform::Task<void> qbPost(std::string path, FormFields fields, const DownloaderConfig& config, const std::string& password);
    platform::Task<void> qbAddTask(std::string magnet, std::optional<platform::Data> torrent, std::string fileName, std::string savePath,
                                   bool paused, std::string category, std::vector<std::string> tags, std::int64_t downloadLimit,
                                   std::int64_t uploadLimit, DownloaderConfig config, std::string password);
    platform::Task<void> transmissionAddTask(std::string magnet, std::optional<platform::Data> torrent, std::string savePath,
                                             bool paused, std::string category, std::vector<std::string> tags,
                                             std::int64_t downloadLimit, std::int64_t uploadLimit, DownloaderConfig config,
                                             std::string password);
    // One load: the body and the HTTP reply; a body over largestReply fails with the transport's
    // URLError dataLengthExceedsMaximum.
    platform::Task<std::pair<platform::Data, platform::HTTPURLResponse>> load(platform::URLRequest request);
    std::chrono::system_clock::time_point now() const;
    // The speed unit the server's session stated at its last refresh (transmissionSpeedBytes), 1000
    // before one: the limits sent go in it without asking the session each time.
    std::int64_t transmissionSpeedUnit(const DownloaderConfig& config) const;

    Options options_;
    std::shared_ptr<platform::URLSession> session_;
    std::map<std::string, std::string> qbCookies_;              // configuration id -> Cookie header text
    // configuration id -> the digest of the address, name and password its server refused
    std::map<std::string, std::string> qbRefusedLogins_;
    std::map<std::string, std::string> transmissionSessions_;  // configuration id -> session id
    std::map<std::string, std::int64_t> transmissionSpeedUnits_;  // configuration id -> bytes in its speed "k"
    platform::SerialExecutor executor_{"varnu.downloader-client"};
};

// The texts without repeats, each at its first place.
std::vector<std::string> orderedUnique(std::vector<std::string> texts);

}  // namespace varnu
