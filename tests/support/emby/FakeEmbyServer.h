#pragma once
// A fake Emby server on 127.0.0.1 for the Emby suites (the client, the library model, the
// catalog). It answers from JSON fixtures (tests/support/emby/fixtures, or content added by the
// test) the way an Emby server does: sign-in, the user with its policy, views, the paged item query
// with its filters ("Ids" included), one item, chapters, the resume list, favourite and played
// marks, playback reports, active encodings, live streams closed, PlaybackInfo, static streams
// (with Range) of files the test attaches, a master playlist, images, the public system info and
// the signed-in system info with the addresses the server names as its own (its routes by
// default). The item query filters (parent, types, search, favourites, played, ids) and sorts (by
// name, date added or date played, either way) as asked. Every request is recorded before it is answered
// (route, method, path, decoded query, headers, body), so tests assert on exactly what arrived.
//
// One server may listen on several routes (addresses) at once, all serving the same content and
// state, as the community's server does behind its lines; each route can be made to fail (hang up,
// refuse connections, answer with a status) or to answer late. Tests extend it by path pattern:
// scripted one-shot replies first, then handlers, then failing paths, then the built-in answers.
// Patterns are paths below the base path with "*" standing for one segment ("/Users/*/Items").
//
// Accounts: a request is accepted when it carries a known token (X-Emby-Token, "api_key", or
// Token="…" in X-Emby-Authorization); otherwise 401. A path naming another user than the token's
// answers 403. Thread-safe: handlers run on the listeners' connection threads.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Foundation/JSON.h"
#include "tests/support/http/HandlerCalls.h"
#include "tests/support/http/LoopbackHTTPServer.h"

namespace varnu::testing {

// One request as the fake server recorded it.
struct FakeEmbyRequest {
    std::size_t route = 0;      // which listener received it (0, 1, ...)
    std::string method;
    std::string path;           // below the base path ("/Users/u1/Items")
    std::string target;         // as sent ("/emby/Users/u1/Items?...")
    std::map<std::string, std::string> query;  // decoded query items (the last of a repeated name)
    std::vector<std::string> queryNames;       // item names in the order sent
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    std::optional<std::string> header(std::string_view name) const;
    std::optional<std::string> queryItem(std::string_view name) const;
    // The body parsed as JSON (null when it is not JSON).
    platform::JSON jsonBody() const;
};

class FakeEmbyServer {
public:
    using Handler = std::function<LoopbackResponse(const FakeEmbyRequest&)>;

    struct Options {
        std::size_t routes = 1;
        std::optional<TestCertificate> tls;  // serve https with this certificate
        std::string basePath = "/emby";
        std::string serverID = "fake-emby-server";
        // The addresses "System/Info" names as the server's own; none: the server URL of each route.
        std::optional<std::vector<std::string>> declaredAddresses;
        // Per route, the port to listen on when it is free (else any free one, as without).
        std::vector<std::uint16_t> ports;
    };

    FakeEmbyServer();
    explicit FakeEmbyServer(Options options);
    // Options of a server on `count` routes (https with `tls` when given).
    static Options routes(std::size_t count, std::optional<TestCertificate> tls = std::nullopt);
    ~FakeEmbyServer();
    FakeEmbyServer(const FakeEmbyServer&) = delete;
    FakeEmbyServer& operator=(const FakeEmbyServer&) = delete;

    std::size_t routeCount() const;
    std::string origin(std::size_t route = 0) const;     // "http://127.0.0.1:<port>"
    std::string serverURL(std::size_t route = 0) const;  // origin + base path
    std::string url(std::string_view pathAndQuery, std::size_t route = 0) const;  // serverURL + path

    // --- Content ---------------------------------------------------------------------------------
    // A fixture file of tests/support/emby/fixtures: {"users": [{"Name","Password","Id","AccessToken"}],
    // "views": [...], "items": [...], "playbackInfo": {"<item id>": answer}, "chapters": {"<item id>":
    // [...]}}. Items name their parent under "ParentId"; their "UserData" is the user state the
    // server starts with.
    void loadFixture(const std::string& name);
    static std::filesystem::path fixturePath(const std::string& name);
    void addUser(std::string name, std::string password, std::string userID, std::string token);
    // The "Policy" of "GET /Users/<id>" (default: all folders, not disabled).
    void setUserPolicy(const std::string& userID, const platform::JSON& policy);
    void addView(const platform::JSON& view);
    void addItem(const platform::JSON& item);
    void addItems(std::string_view jsonArrayText);
    void setPlaybackInfo(const std::string& itemID, const platform::JSON& answer);
    // With `keep`, a Stopped report sets the item's "PlaybackPositionTicks" (0 past 95 % of a known
    // "RunTimeTicks") and "LastPlayedDate", as a server does; by default reports change nothing.
    void keepStoppedPositions(bool keep);
    // The "LastPlayedDate" a kept Stopped report records: this clock's time when the report
    // arrives, as a server dates it (a demo's continue row then puts what was just watched first);
    // without it the fixed 2026-12-18T10:00:00Z that suites compare against.
    void datePlayedBy(std::function<std::chrono::system_clock::time_point()> now);
    void setChapters(const std::string& itemID, const platform::JSON& chapters);
    // Serves the file's bytes (with Range) at "/Videos/<item id>/stream" and "/stream.<ext>".
    void serveFile(const std::string& itemID, const std::filesystem::path& file, std::string contentType = "application/octet-stream");
    // The item as the server now holds it (user state included), or null.
    platform::JSON item(const std::string& itemID) const;

    // --- Behaviour -----------------------------------------------------------------------------
    void on(std::string method, std::string pattern, Handler handler);   // method "*" for any
    // Drops the handlers set with on() and the matches of failIf() and waits for the handlers'
    // calls under way; their requests are answered as if none had been set.
    void endHandlers();
    // Ends the handlers as it goes out of scope: declared after the locals a test's handlers read,
    // it goes before them (tests/support/http/HandlerCalls.h).
    using HandlersEnd = varnu::testing::HandlersEnd<FakeEmbyServer>;
    void script(std::string method, std::string pattern, std::vector<LoopbackResponse> replies);
    void fail(std::string pattern, int status, std::string body = {});  // every method
    void clearFailure(const std::string& pattern);
    void setDelay(std::string pattern, std::chrono::milliseconds delay);  // before the answer head
    // A route that hangs up without answering (a transport failure for the client), or answers
    // every request with `status` when one is given; std::nullopt for neither.
    void setRouteDown(std::size_t route, bool down);
    void setRouteStatus(std::size_t route, std::optional<int> status);
    void setRouteDelay(std::size_t route, std::chrono::milliseconds delay);
    // Closes a route's listener: its connections are refused from now on.
    void stopRoute(std::size_t route);
    // Omits "TotalRecordCount" from item query answers.
    void setOmitsTotalRecordCount(bool omits);
    // Every answer is made `delay` (real time) after its request arrived, on its connection's
    // thread, as a slow server answers; while they wait the requests are counted (peakInFlight).
    void setAnswerDelay(std::chrono::milliseconds delay);
    // Counts, under `name`, the delayed requests for which `counts` holds; peakInFlight gives the
    // most of them that waited for their answers at once.
    void trackInFlight(std::string name, std::function<bool(const FakeEmbyRequest&)> counts);
    std::size_t peakInFlight(std::string_view name) const;
    // Requests for which `matches` holds are answered with `status` (after scripts and handlers).
    void failIf(std::function<bool(const FakeEmbyRequest&)> matches, int status);
    // A server that never answers: requests are held (recorded, unanswered) until releaseHeld()
    // or the server's end, and then dropped without an answer.
    void holdRequests();
    void releaseHeld();
    std::size_t heldCount() const;  // requests held right now
    // A gate in front of the answers: while it is closed every request waits at it (recorded, and
    // counted by waitingAtGate()); opening it lets them on to their answers (after the answer delay,
    // when one is set), unlike releaseHeld(), which hangs up. A test sees so which requests a client
    // has in flight at one moment without timing them. The server's end lets them go unanswered.
    // With `stops`, only the requests for which it holds wait at the closed gate (it is asked on
    // the request's connection thread, under the server's lock); the others go on as if it were open.
    void closeGate(std::function<bool(const FakeEmbyRequest&)> stops = {});
    void openGate();
    std::size_t waitingAtGate() const;  // requests at the closed gate right now
    // A gate behind the answers: a request for which `stops` holds gets its answer made at once,
    // from what the server holds as it arrives, and sent only once the gate opens, so a test makes
    // an answer that is old by the time it lands. The server's end sends none.
    void closeAnswerGate(std::function<bool(const FakeEmbyRequest&)> stops);
    void openAnswerGate();
    std::size_t answersAtGate() const;  // answers made and waiting right now

    // --- Record --------------------------------------------------------------------------------
    std::vector<FakeEmbyRequest> requests() const;
    std::vector<FakeEmbyRequest> requestsFor(std::string_view method, std::string_view pattern) const;
    std::size_t requestCount() const;
    void clearLog();

    // JSON answers for handlers.
    static LoopbackResponse json(int status, const platform::JSON& body);
    static LoopbackResponse jsonText(int status, std::string body);
    static LoopbackResponse hangUp();

    struct State;

private:
    LoopbackResponse dispatch(std::size_t route, const LoopbackRequest& request);

    Options options_;
    std::unique_ptr<State> state_;
    std::vector<std::unique_ptr<LoopbackHTTPServer>> listeners_;
};

// Whether a path below the base path matches a pattern ("*" is one segment).
bool fakeEmbyPathMatches(std::string_view pattern, std::string_view path);

}  // namespace varnu::testing
