/*
 * Plays an Emby server on one or more loopback listeners, the routes, which share one State behind
 * one mutex. Tests fill it with users, views, items and files, then program delays, failures,
 * scripted replies, handlers and gates. Each listener hands its requests to dispatch(), which logs
 * them, applies the programmed behaviour and falls back to built-in endpoints that read and change
 * the stored items. Answers leave through a local finish step that adds the delay and can stop
 * them at the answer gate. Destruction wakes the waiting requests before it stops the listeners.
 */
#include "tests/support/emby/FakeEmbyServer.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <unordered_map>

#include "Platform/Foundation/URLComponents.h"

#ifndef VARNU_EMBY_FIXTURE_DIR
// A relative default, so it resolves only when the tests run from the directory that holds
// "tests"; a build can define another.
#define VARNU_EMBY_FIXTURE_DIR "tests/support/emby/fixtures"
#endif

namespace varnu::testing {

using platform::JSON;

namespace {

// Goes through unsigned char because tolower is undefined for negative values, which a plain char
// can hold for bytes above 0x7f.
std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// The pieces between separators, empty ones dropped.
std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) out.emplace_back(text.substr(start, end - start));
        // After the last piece this becomes size() + 1, which ends the loop; "a,,b" yields "a" and
        // "b".
        start = end + 1;
    }
    return out;
}

// Leading, trailing and doubled slashes make no difference, so "/Users//u1/" and "Users/u1" have
// the same segments.
std::vector<std::string> segments(std::string_view path) { return split(path, '/'); }

// Lower-cased, so callers must lower-case what they compare with it. Item ids are compared exactly
// and go through split() instead.
std::vector<std::string> commaList(std::string_view text) {
    auto out = split(text, ',');
    for (auto& piece : out) piece = lower(piece);
    return out;
}

std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// An absent key and a value that is not a string both give "", so callers cannot tell these from
// an empty string.
std::string textOf(const JSON& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A date as Emby writes it: UTC with seven digits of the second (its 100 ns ticks), so dates
// compare in the order of their times as text.
std::string embyDate(std::chrono::system_clock::time_point at) {
    const auto ticks = std::chrono::duration_cast<std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>>(
                           at.time_since_epoch())
                           .count();
    // Division rounds toward zero, so a time before 1970 needs one second less to keep the
    // fraction positive: -1 tick gives second -1 and fraction 9999999. For 15000000 ticks it is
    // second 1 and fraction 5000000, written as 01.5000000Z.
    const std::time_t seconds = static_cast<std::time_t>(ticks / 10'000'000 - (ticks % 10'000'000 < 0 ? 1 : 0));
    const std::int64_t fraction = ticks - static_cast<std::int64_t>(seconds) * 10'000'000;
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char text[48];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    std::snprintf(text + length, sizeof text - length, ".%07lldZ", static_cast<long long>(fraction));
    return text;
}

}  // namespace

bool fakeEmbyPathMatches(std::string_view pattern, std::string_view path) {
    auto want = segments(pattern);
    auto have = segments(path);
    if (want.size() != have.size()) return false;
    for (std::size_t i = 0; i < want.size(); ++i) {
        if (want[i] != "*" && want[i] != have[i]) return false;
    }
    return true;
}

// --- FakeEmbyRequest --------------------------------------------------------------------------------

std::optional<std::string> FakeEmbyRequest::header(std::string_view name) const {
    // Header names compare without regard to case; when a name is repeated, the first one met is
    // returned.
    std::string wanted = lower(name);
    for (const auto& [key, value] : headers) {
        if (lower(key) == wanted) return value;
    }
    return std::nullopt;
}

// Names are case-sensitive here. A parameter sent without a value gives "", and only an absent one
// gives nullopt.
std::optional<std::string> FakeEmbyRequest::queryItem(std::string_view name) const {
    auto it = query.find(std::string(name));
    if (it == query.end()) return std::nullopt;
    return it->second;
}

// Parses without exceptions: a malformed or empty body becomes a null value, so callers check
// is_object() before reading members.
JSON FakeEmbyRequest::jsonBody() const {
    auto parsed = JSON::parse(body, nullptr, false);
    return parsed.is_discarded() ? JSON() : parsed;
}

// --- State --------------------------------------------------------------------------------------------

struct FakeEmbyServer::State {
    struct User {
        std::string name, password, id, token;
        // What a user added without a policy reports. The policy is only sent back with the user;
        // the listings do not filter by it.
        JSON policy = JSON{{"EnableAllFolders", true}, {"IsDisabled", false}};
    };
    // Kept in the order added and searched from the end, so a later rule overrides an earlier one
    // that matches the same request.
    struct Rule {
        std::string method;
        std::string pattern;
        Handler handler;
    };
    // Each reply is used once. A script that has run out is passed over, and the request goes on
    // to later scripts, rules and the built-in answers.
    struct Script {
        std::string method;
        std::string pattern;
        std::deque<LoopbackResponse> replies;
    };
    struct File {
        std::filesystem::path path;
        std::string contentType;
    };
    struct RouteBehaviour {
        bool down = false;
        bool stopped = false;
        std::optional<int> status;
        std::chrono::milliseconds delay{0};
    };

    // Guards the state below. dispatch() holds it except while it waits, sleeps, runs a rule's
    // handler or opens a served file. The predicates for gates, trackers and conditional failures,
    // and playedNow, are called with it held, so they must not call members of this server that
    // lock: the mutex is not recursive.
    mutable std::mutex mutex;
    std::vector<User> users;
    JSON views = JSON::array();
    std::vector<JSON> items;
    std::map<std::string, JSON> playbackInfo;
    std::map<std::string, JSON> chapters;
    std::map<std::string, File> files;
    std::vector<Rule> rules;
    std::vector<Script> scripts;
    std::map<std::string, std::pair<int, std::string>> failures;
    std::map<std::string, std::chrono::milliseconds> delays;
    std::vector<RouteBehaviour> routes;
    std::vector<FakeEmbyRequest> log;
    bool omitsTotal = false;
    bool keepsStoppedPositions = false;
    std::function<std::chrono::system_clock::time_point()> playedNow;  // none: the fixed date
    int playSessions = 0;
    std::chrono::milliseconds answerDelay{0};
    // `now` counts the matching requests currently waiting and `peak` is the highest `now`
    // reached: two that overlap leave a peak of 2 after both have gone.
    struct Tracker {
        std::function<bool(const FakeEmbyRequest&)> counts;
        std::size_t now = 0;
        std::size_t peak = 0;
    };
    // dispatch() keeps pointers to trackers while the mutex is released; map nodes stay in place
    // when other names are added. The transparent comparison allows lookup by string_view.
    std::map<std::string, Tracker, std::less<>> trackers;
    std::vector<std::pair<std::function<bool(const FakeEmbyRequest&)>, int>> conditionalFailures;
    HandlerCalls handlerCalls;  // endHandlers waits for none
    bool holding = false;
    // Set once, by the destructor. Each wait in dispatch() tests it, or a parked request would
    // sleep on while the server is being destroyed.
    bool stopping = false;
    std::size_t held = 0;
    std::condition_variable heldChanged;
    bool gateClosed = false;
    std::function<bool(const FakeEmbyRequest&)> gateStops;  // none: every request
    std::function<bool(const FakeEmbyRequest&)> answerGateStops;  // none: the answer gate is open
    std::size_t answersAtGate = 0;
    std::condition_variable answerGateChanged;
    std::size_t atGate = 0;
    std::condition_variable gateChanged;

    // Items are only ever appended, so the index catches up with the list (the first of an id wins).
    JSON* findItem(const std::string& id) {
        for (; indexed < items.size(); ++indexed) byID.emplace(textOf(items[indexed], "Id"), indexed);
        auto found = byID.find(id);
        // Points into the vector, so it holds only until the next append; callers use it or copy
        // from it while they hold the mutex.
        return found == byID.end() ? nullptr : &items[found->second];
    }
    std::unordered_map<std::string, std::size_t> byID;
    std::size_t indexed = 0;

    bool isDescendant(const JSON& item, const std::string& ancestor) {
        std::string parent = textOf(item, "ParentId");
        // The parent id is compared before it is looked up, so an ancestor that is only a view,
        // with no entry among the items, still matches. The limit of 64 levels ends the walk when
        // parents form a cycle.
        for (int depth = 0; depth < 64 && !parent.empty(); ++depth) {
            if (parent == ancestor) return true;
            JSON* up = findItem(parent);
            if (!up) return false;
            parent = textOf(*up, "ParentId");
        }
        return false;
    }

    bool isView(const std::string& id) const {
        for (const auto& view : views) {
            if (textOf(view, "Id") == id) return true;
        }
        return false;
    }

    const User* userForToken(const std::string& token) const {
        // A user added without a token has "" stored, so without this check a request carrying no
        // token would be taken for that user.
        if (token.empty()) return nullptr;
        for (const auto& user : users) {
            if (user.token == token) return &user;
        }
        return nullptr;
    }
};

// --- Construction ---------------------------------------------------------------------------------------

FakeEmbyServer::FakeEmbyServer() : FakeEmbyServer(Options{}) {}

FakeEmbyServer::Options FakeEmbyServer::routes(std::size_t count, std::optional<TestCertificate> tls) {
    Options options;
    options.routes = count;
    options.tls = std::move(tls);
    return options;
}

FakeEmbyServer::FakeEmbyServer(Options options) : options_(std::move(options)), state_(std::make_unique<State>()) {
    // There is at least one route, so the default route 0 of origin() and url() exists.
    if (options_.routes == 0) options_.routes = 1;
    state_->routes.resize(options_.routes);
    for (std::size_t route = 0; route < options_.routes; ++route) {
        // Ports are matched by position and may be fewer than the routes: with one port and two
        // routes, the second gets 0.
        const std::uint16_t port = route < options_.ports.size() ? options_.ports[route] : 0;
        auto listener = std::make_unique<LoopbackHTTPServer>(options_.tls, false, port);
        // The callback captures this object's address and its route number, so the server must
        // stay where it was built. The route slots were sized above because dispatch() indexes
        // them with that number.
        listener->setFallback([this, route](const LoopbackRequest& request) { return dispatch(route, request); });
        listeners_.push_back(std::move(listener));
    }
}

FakeEmbyServer::~FakeEmbyServer() {
    {
        // The flag changes under the mutex so that a request between testing its wait condition
        // and going to sleep cannot miss the wake-up. All three conditions are notified before the
        // listeners stop, so parked requests can return.
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->heldChanged.notify_all();
    state_->gateChanged.notify_all();
    state_->answerGateChanged.notify_all();
    for (auto& listener : listeners_) listener->stop();
}

std::size_t FakeEmbyServer::routeCount() const { return listeners_.size(); }
// at() throws for a route that does not exist, and so do serverURL() and url(), which build on
// this.
std::string FakeEmbyServer::origin(std::size_t route) const { return listeners_.at(route)->origin(); }
std::string FakeEmbyServer::serverURL(std::size_t route) const { return origin(route) + options_.basePath; }
std::string FakeEmbyServer::url(std::string_view pathAndQuery, std::size_t route) const { return serverURL(route) + std::string(pathAndQuery); }

// --- Content --------------------------------------------------------------------------------------------

std::filesystem::path FakeEmbyServer::fixturePath(const std::string& name) {
    return std::filesystem::path(VARNU_EMBY_FIXTURE_DIR) / (name + ".json");
}

// Adds to what is already there and clears nothing, so several fixtures can be combined. Sections
// that are absent or of the wrong type are skipped; an unreadable file or malformed JSON throws
// before anything is added. Each entry takes the lock separately, so a request served meanwhile
// can see a half-loaded library.
void FakeEmbyServer::loadFixture(const std::string& name) {
    const JSON fixture = JSON::parse(readFile(fixturePath(name)));
    auto member = [&](const char* key) -> const JSON& {
        // The lambda returns a reference, so the value for an absent section must outlive the
        // call. It is null and fails the is_array() and is_object() tests below.
        static const JSON none;
        auto it = fixture.find(key);
        return it == fixture.end() ? none : *it;
    };
    if (const JSON& users = member("users"); users.is_array()) {
        for (const auto& user : users) {
            addUser(textOf(user, "Name"), textOf(user, "Password"), textOf(user, "Id"), textOf(user, "AccessToken"));
            // Follows addUser() because the policy is attached by looking up the id; a user
            // without one in the fixture keeps the default.
            if (auto policy = user.find("Policy"); policy != user.end()) setUserPolicy(textOf(user, "Id"), *policy);
        }
    }
    if (const JSON& views = member("views"); views.is_array()) {
        for (const auto& view : views) addView(view);
    }
    if (const JSON& items = member("items"); items.is_array()) {
        for (const auto& item : items) addItem(item);
    }
    if (const JSON& answers = member("playbackInfo"); answers.is_object()) {
        for (auto it = answers.begin(); it != answers.end(); ++it) setPlaybackInfo(it.key(), it.value());
    }
    if (const JSON& lists = member("chapters"); lists.is_object()) {
        for (auto it = lists.begin(); it != lists.end(); ++it) setChapters(it.key(), it.value());
    }
}

void FakeEmbyServer::addUser(std::string name, std::string password, std::string userID, std::string token) {
    std::lock_guard lock(state_->mutex);
    // The four strings follow the member order of User, and the policy keeps its default.
    // Duplicates are not refused: login and token lookup take the first match.
    state_->users.push_back({std::move(name), std::move(password), std::move(userID), std::move(token)});
}

void FakeEmbyServer::setUserPolicy(const std::string& userID, const JSON& policy) {
    std::lock_guard lock(state_->mutex);
    for (auto& user : state_->users) {
        if (user.id == userID) user.policy = policy;
    }
}

void FakeEmbyServer::addView(const JSON& view) {
    std::lock_guard lock(state_->mutex);
    state_->views.push_back(view);
}

void FakeEmbyServer::addItem(const JSON& item) {
    std::lock_guard lock(state_->mutex);
    // Appending is what keeps findItem()'s index valid, since it stores positions. A second item
    // with an id already present appears in listings but is not reached by id.
    state_->items.push_back(item);
}

void FakeEmbyServer::addItems(std::string_view jsonArrayText) {
    // The whole text is parsed before the first item goes in, so malformed JSON throws and adds
    // nothing.
    for (const auto& item : JSON::parse(jsonArrayText)) addItem(item);
}

void FakeEmbyServer::keepStoppedPositions(bool keep) {
    std::lock_guard lock(state_->mutex);
    state_->keepsStoppedPositions = keep;
}

void FakeEmbyServer::datePlayedBy(std::function<std::chrono::system_clock::time_point()> now) {
    std::lock_guard lock(state_->mutex);
    state_->playedNow = std::move(now);
}

void FakeEmbyServer::setPlaybackInfo(const std::string& itemID, const JSON& answer) {
    std::lock_guard lock(state_->mutex);
    state_->playbackInfo[itemID] = answer;
}

void FakeEmbyServer::setChapters(const std::string& itemID, const JSON& chapters) {
    std::lock_guard lock(state_->mutex);
    state_->chapters[itemID] = chapters;
}

void FakeEmbyServer::serveFile(const std::string& itemID, const std::filesystem::path& file, std::string contentType) {
    std::lock_guard lock(state_->mutex);
    // The file is not looked at here. It is checked at each request, so it may be created later,
    // and a missing one gives 404.
    state_->files[itemID] = State::File{file, std::move(contentType)};
}

JSON FakeEmbyServer::item(const std::string& itemID) const {
    std::lock_guard lock(state_->mutex);
    JSON* found = state_->findItem(itemID);
    // A copy, so the test can read it after the lock is gone; null when the id is unknown.
    return found ? *found : JSON();
}

// --- Behaviour --------------------------------------------------------------------------------------------

void FakeEmbyServer::on(std::string method, std::string pattern, Handler handler) {
    std::lock_guard lock(state_->mutex);
    state_->rules.push_back({std::move(method), std::move(pattern), std::move(handler)});
}

// Returns once no handler is running and none can start, so a test can then drop what its handlers
// refer to. Scripts, fixed failures and delays stay in place. An answer from a handler that is
// stopped at the answer gate still counts as running, so that gate must open first.
void FakeEmbyServer::endHandlers() {
    {
        std::lock_guard lock(state_->mutex);
        state_->rules.clear();
        state_->conditionalFailures.clear();
    }
    // Waits without the mutex: a finishing handler needs it again in dispatch() before its call
    // ends, so holding it here would deadlock.
    state_->handlerCalls.waitForNone();
}

void FakeEmbyServer::script(std::string method, std::string pattern, std::vector<LoopbackResponse> replies) {
    std::lock_guard lock(state_->mutex);
    State::Script script{std::move(method), std::move(pattern), {}};
    for (auto& reply : replies) script.replies.push_back(std::move(reply));
    state_->scripts.push_back(std::move(script));
}

void FakeEmbyServer::fail(std::string pattern, int status, std::string body) {
    std::lock_guard lock(state_->mutex);
    // Setting the same pattern again replaces its status and body. clearFailure() needs the
    // identical pattern text, not one that matches the same paths.
    state_->failures[std::move(pattern)] = {status, std::move(body)};
}

void FakeEmbyServer::clearFailure(const std::string& pattern) {
    std::lock_guard lock(state_->mutex);
    state_->failures.erase(pattern);
}

void FakeEmbyServer::setDelay(std::string pattern, std::chrono::milliseconds delay) {
    std::lock_guard lock(state_->mutex);
    state_->delays[std::move(pattern)] = delay;
}

void FakeEmbyServer::setRouteDown(std::size_t route, bool down) {
    std::lock_guard lock(state_->mutex);
    // The listener keeps accepting and the request is still logged; it is then hung up on.
    // stopRoute() instead stops the listener itself.
    state_->routes.at(route).down = down;
}

void FakeEmbyServer::setRouteStatus(std::size_t route, std::optional<int> status) {
    std::lock_guard lock(state_->mutex);
    state_->routes.at(route).status = status;
}

void FakeEmbyServer::setRouteDelay(std::size_t route, std::chrono::milliseconds delay) {
    std::lock_guard lock(state_->mutex);
    state_->routes.at(route).delay = delay;
}

void FakeEmbyServer::stopRoute(std::size_t route) { listeners_.at(route)->stop(); }

void FakeEmbyServer::setOmitsTotalRecordCount(bool omits) {
    std::lock_guard lock(state_->mutex);
    // Affects only the Users/<id>/Items listing; the Views and Resume answers keep their totals.
    state_->omitsTotal = omits;
}

void FakeEmbyServer::setAnswerDelay(std::chrono::milliseconds delay) {
    std::lock_guard lock(state_->mutex);
    // Spent asleep inside dispatch() before the answer is chosen, unlike route and pattern delays,
    // which are added to the finished response.
    state_->answerDelay = delay;
}

// Requests are counted only while they wait out the answer delay or stand at the closed gate. With
// neither set, the peak stays 0 however many requests overlap.
void FakeEmbyServer::trackInFlight(std::string name, std::function<bool(const FakeEmbyRequest&)> counts) {
    std::lock_guard lock(state_->mutex);
    state_->trackers[std::move(name)] = State::Tracker{std::move(counts), 0, 0};
}

std::size_t FakeEmbyServer::peakInFlight(std::string_view name) const {
    std::lock_guard lock(state_->mutex);
    auto found = state_->trackers.find(name);
    return found == state_->trackers.end() ? 0 : found->second.peak;
}

void FakeEmbyServer::failIf(std::function<bool(const FakeEmbyRequest&)> matches, int status) {
    std::lock_guard lock(state_->mutex);
    // Conditions add up and are tried in the order added, after scripts and rules. endHandlers()
    // removes them.
    state_->conditionalFailures.emplace_back(std::move(matches), status);
}

void FakeEmbyServer::holdRequests() {
    std::lock_guard lock(state_->mutex);
    // Requests that arrive from now on are parked and never answered: on release they are hung up
    // on, so the client sees a lost connection. Use the gate for requests that should go on
    // afterwards.
    state_->holding = true;
}

void FakeEmbyServer::releaseHeld() {
    {
        std::lock_guard lock(state_->mutex);
        state_->holding = false;
    }
    state_->heldChanged.notify_all();
}

std::size_t FakeEmbyServer::heldCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->held;
}

void FakeEmbyServer::closeGate(std::function<bool(const FakeEmbyRequest&)> stops) {
    std::lock_guard lock(state_->mutex);
    // An empty predicate stops every request, so a separate flag has to say whether the gate is
    // closed.
    state_->gateClosed = true;
    state_->gateStops = std::move(stops);
}

void FakeEmbyServer::openGate() {
    {
        std::lock_guard lock(state_->mutex);
        state_->gateClosed = false;
    }
    state_->gateChanged.notify_all();
}

std::size_t FakeEmbyServer::waitingAtGate() const {
    std::lock_guard lock(state_->mutex);
    return state_->atGate;
}

void FakeEmbyServer::closeAnswerGate(std::function<bool(const FakeEmbyRequest&)> stops) {
    std::lock_guard lock(state_->mutex);
    // Here the predicate itself marks the gate as closed, so an empty one leaves it open.
    // Replacing it with another predicate does not free answers already waiting; only
    // openAnswerGate() or destruction does.
    state_->answerGateStops = std::move(stops);
}

void FakeEmbyServer::openAnswerGate() {
    {
        std::lock_guard lock(state_->mutex);
        state_->answerGateStops = nullptr;
    }
    state_->answerGateChanged.notify_all();
}

std::size_t FakeEmbyServer::answersAtGate() const {
    std::lock_guard lock(state_->mutex);
    return state_->answersAtGate;
}

// --- Record ------------------------------------------------------------------------------------------------

std::vector<FakeEmbyRequest> FakeEmbyServer::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->log;
}

std::vector<FakeEmbyRequest> FakeEmbyServer::requestsFor(std::string_view method, std::string_view pattern) const {
    std::lock_guard lock(state_->mutex);
    std::vector<FakeEmbyRequest> out;
    for (const auto& request : state_->log) {
        if ((method == "*" || request.method == method) && fakeEmbyPathMatches(pattern, request.path)) out.push_back(request);
    }
    return out;
}

std::size_t FakeEmbyServer::requestCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->log.size();
}

void FakeEmbyServer::clearLog() {
    std::lock_guard lock(state_->mutex);
    state_->log.clear();
}

LoopbackResponse FakeEmbyServer::json(int status, const JSON& body) { return jsonText(status, body.dump()); }

LoopbackResponse FakeEmbyServer::jsonText(int status, std::string body) {
    LoopbackResponse response;
    response.status = status;
    response.body = std::move(body);
    response.header("Content-Type", "application/json; charset=utf-8");
    return response;
}

LoopbackResponse FakeEmbyServer::hangUp() {
    LoopbackResponse response;
    // Tells the listener to drop the connection without a reply, which a client sees as a network
    // failure, not an HTTP status.
    response.hangUpWithoutResponse = true;
    return response;
}

// --- Answers -----------------------------------------------------------------------------------------------

namespace {

LoopbackResponse empty(int status) {
    LoopbackResponse response;
    response.status = status;
    return response;
}

// Tries the token header, then the api_key parameter, then the Token="..." part of the
// authorization header. An empty value in one of the first two falls through to the next. From
// Client="x", Token="abc" it takes abc: 7 is the length of Token=" with its quote. A missing
// closing quote gives no token.
std::string tokenOf(const FakeEmbyRequest& request) {
    if (auto token = request.header("X-Emby-Token"); token && !token->empty()) return *token;
    if (auto key = request.queryItem("api_key"); key && !key->empty()) return *key;
    if (auto authorization = request.header("X-Emby-Authorization")) {
        auto at = authorization->find("Token=\"");
        if (at != std::string::npos) {
            auto start = at + 7;
            auto end = authorization->find('"', start);
            if (end != std::string::npos) return authorization->substr(start, end - start);
        }
    }
    return {};
}

std::string sortKey(const JSON& item) {
    std::string key = textOf(item, "SortName");
    return key.empty() ? textOf(item, "Name") : key;
}

JSON page(std::vector<JSON> matches, const FakeEmbyRequest& request, bool omitsTotal) {
    std::size_t start = 0, limit = matches.size();
    if (auto text = request.queryItem("StartIndex")) start = std::stoul(*text);
    if (auto text = request.queryItem("Limit")) limit = std::stoul(*text);
    JSON items = JSON::array();
    // With 5 matches, StartIndex 3 and Limit 10, this gives entries 3 and 4 and a total of 5. A
    // start past the end gives an empty list. Moving entries out does not change matches.size(),
    // so the total below is still right.
    for (std::size_t i = start; i < matches.size() && i < start + limit; ++i) items.push_back(std::move(matches[i]));
    JSON answer{{"Items", std::move(items)}};
    if (!omitsTotal) answer["TotalRecordCount"] = matches.size();
    return answer;
}

}  // namespace

// The order decides what wins: holding, then the gate and the answer delay, a route that is down,
// a route's fixed status, scripts, rules from the newest, conditional failures, fixed failures,
// and last the built-in endpoints. Programmed answers come before the base path and token checks,
// so they also apply to requests outside the base path or without a login.
LoopbackResponse FakeEmbyServer::dispatch(std::size_t route, const LoopbackRequest& raw) {
    FakeEmbyRequest request;
    request.route = route;
    request.method = raw.method;
    request.target = raw.target;
    // The base path is a whole segment: "/emby," (an address typed with a trailing comma) is another
    // path, which an Emby server does not serve.
    const std::string& base = options_.basePath;
    const bool underBase = base.empty() || raw.path == base || raw.path.starts_with(base + "/");
    // With base "/emby", "/emby/Users" becomes "/Users", and "/emby" itself becomes empty and then
    // "/". A path outside the base is kept whole, so it shows in the log as it was sent.
    request.path = underBase ? raw.path.substr(base.size()) : raw.path;
    if (request.path.empty()) request.path = "/";
    for (const auto& item : platform::URLComponents::decodeQueryItems(raw.query)) {
        // When a name is repeated, the map keeps the last value, while queryNames records each
        // occurrence in order.
        request.query[item.name] = item.value.value_or("");
        request.queryNames.push_back(item.name);
    }
    request.headers = raw.headers;
    request.body = raw.body;

    std::unique_lock lock(state_->mutex);
    // Logged before any behaviour applies, so requests that are held, hung up on or refused can be
    // found in the log too.
    state_->log.push_back(request);
    if (state_->holding) {
        ++state_->held;
        state_->heldChanged.wait(lock, [&] { return !state_->holding || state_->stopping; });
        --state_->held;
        return hangUp();
    }
    // Decided once, on arrival: a gate closed later does not stop a request that has passed this
    // point.
    const bool stopsAtGate = state_->gateClosed && (!state_->gateStops || state_->gateStops(request));
    if (state_->answerDelay.count() > 0 || stopsAtGate) {
        // A request waiting at the gate is as much in flight as one waiting out the delay.
        const auto wait = state_->answerDelay;
        // Remembers which trackers counted this request, so the same ones are lowered afterwards
        // without asking the predicates again.
        std::vector<State::Tracker*> counted;
        for (auto& [name, tracker] : state_->trackers) {
            if (!tracker.counts(request)) continue;
            tracker.peak = std::max(tracker.peak, ++tracker.now);
            counted.push_back(&tracker);
        }
        if (stopsAtGate) {
            ++state_->atGate;
            state_->gateChanged.wait(lock, [&] { return !state_->gateClosed || state_->stopping; });
            --state_->atGate;
            // Woken by the destructor, not by the gate. The counts are taken back first, because
            // this return skips the loop below.
            if (state_->stopping) {
                for (auto* tracker : counted) --tracker->now;
                return hangUp();
            }
        }
        if (wait.count() > 0) {
            // Sleeps without the mutex, or requests would wait one after another and could never
            // overlap in the trackers.
            lock.unlock();
            std::this_thread::sleep_for(wait);
            lock.lock();
        }
        for (auto* tracker : counted) --tracker->now;
    }
    // Read after the waits, so a route taken down while a request stood at the gate applies to
    // that request. The reference stays good because the route list is not resized after
    // construction.
    const auto& behaviour = state_->routes.at(route);
    if (behaviour.down) return hangUp();
    std::chrono::milliseconds delay = behaviour.delay;
    // All matching patterns add up: a route delay of 100 ms and a matching 50 ms pattern give 150
    // ms, on top of a delay the response already carries.
    for (const auto& [pattern, extra] : state_->delays) {
        if (fakeEmbyPathMatches(pattern, request.path)) delay += extra;
    }
    auto finish = [&](LoopbackResponse response) {
        response.delayBeforeHead += delay;
        // Some paths release the mutex before they come here, and the answer gate's predicate and
        // count need it. By now the answer is made and its changes to the items are done, so a
        // test that sees it waiting can already read them.
        if (!lock.owns_lock()) lock.lock();
        if (state_->answerGateStops && state_->answerGateStops(request)) {
            ++state_->answersAtGate;
            state_->answerGateChanged.wait(lock, [&] { return !state_->answerGateStops || state_->stopping; });
            --state_->answersAtGate;
            if (state_->stopping) return hangUp();
        }
        return response;
    };
    if (behaviour.status) return finish(empty(*behaviour.status));

    for (auto& script : state_->scripts) {
        if ((script.method == "*" || script.method == request.method) && fakeEmbyPathMatches(script.pattern, request.path) &&
            !script.replies.empty()) {
            // Taken off the queue before finish(), which may wait at the answer gate with the
            // mutex released; another request must not get the same reply meanwhile.
            LoopbackResponse reply = std::move(script.replies.front());
            script.replies.pop_front();
            return finish(std::move(reply));
        }
    }
    for (auto rule = state_->rules.rbegin(); rule != state_->rules.rend(); ++rule) {
        if ((rule->method == "*" || rule->method == request.method) && fakeEmbyPathMatches(rule->pattern, request.path)) {
            // Copied because the rules can change or be cleared once the mutex is released.
            Handler handler = rule->handler;
            // Registered while the mutex is still held, so endHandlers() cannot clear the rules
            // and find no call between this point and the handler's start.
            const HandlerCalls::Call call(state_->handlerCalls);
            // The handler runs unlocked, so it can call this server's own members and may block
            // without stopping other requests. finish() locks again.
            lock.unlock();
            return finish(handler(request));
        }
    }
    for (const auto& [matches, status] : state_->conditionalFailures) {
        if (matches(request)) return finish(empty(status));
    }
    for (const auto& [pattern, failure] : state_->failures) {
        if (fakeEmbyPathMatches(pattern, request.path)) {
            LoopbackResponse response = empty(failure.first);
            response.body = failure.second;
            if (!response.body.empty()) response.header("Content-Type", "application/json");
            return finish(std::move(response));
        }
    }

    auto& s = *state_;
    const auto parts = segments(request.path);
    const std::string& method = request.method;

    // Comes after the programmed answers, so a rule or script can still serve a path outside the
    // base.
    if (!underBase) return finish(empty(404));

    // Answered before the token check, like the login below, so a client can identify the server
    // before it has signed in.
    if (method == "GET" && request.path == "/System/Info/Public")
        return finish(json(200, JSON{{"Id", options_.serverID}, {"ServerName", "Fake Emby"}, {"Version", "4.8.0.0"}}));

    if (method == "POST" && request.path == "/Users/AuthenticateByName") {
        JSON body = request.jsonBody();
        if (body.is_object()) {
            for (const auto& user : s.users) {
                // Both values must match exactly. A missing "Pw" reads as "", so a user with an
                // empty password can sign in without sending one.
                if (textOf(body, "Username") == user.name && textOf(body, "Pw") == user.password) {
                    return finish(json(200, JSON{{"AccessToken", user.token},
                                                 {"ServerId", options_.serverID},
                                                 {"User", JSON{{"Id", user.id}, {"Name", user.name}, {"ServerId", options_.serverID}}}}));
                }
            }
        }
        return finish(LoopbackResponse::text(401, "Invalid username or password entered."));
    }

    // Everything from here on needs a known token. It stays the user's fixed token: signing in
    // again returns the same one.
    const State::User* user = s.userForToken(tokenOf(request));
    if (!user) return finish(empty(401));
    // A user reaches only their own paths, so the Users branches below can use `user` without
    // comparing the id again.
    if (parts.size() >= 2 && parts[0] == "Users" && parts[1] != user->id) return finish(empty(403));

    if (method == "GET" && request.path == "/System/Info") {
        JSON addresses = JSON::array();
        if (options_.declaredAddresses) {
            for (const auto& address : *options_.declaredAddresses) addresses.push_back(address);
        } else {
            for (std::size_t i = 0; i < listeners_.size(); ++i) addresses.push_back(serverURL(i));
        }
        JSON info{{"Id", options_.serverID},
                  {"ServerName", "Fake Emby"},
                  {"Version", "4.8.0.0"},
                  {"LocalAddresses", addresses},
                  {"RemoteAddresses", JSON::array()}};
        // Declared addresses may be an empty list, which has no front(); the key is then left out.
        if (!addresses.empty()) info["LocalAddress"] = addresses.front();
        return finish(json(200, info));
    }
    if (method == "POST" && request.path == "/LiveStreams/Close") return finish(empty(204));

    if (method == "GET" && parts.size() == 2 && parts[0] == "Users")
        return finish(json(200, JSON{{"Id", user->id}, {"Name", user->name}, {"ServerId", options_.serverID}, {"Policy", user->policy}}));

    // Users/<id>/...
    if (parts.size() >= 3 && parts[0] == "Users") {
        if (method == "GET" && parts.size() == 3 && parts[2] == "Views") {
            return finish(json(200, JSON{{"Items", s.views}, {"TotalRecordCount", s.views.size()}}));
        }
        if (method == "GET" && parts.size() == 3 && parts[2] == "Items") {
            const std::string parent = request.queryItem("ParentId").value_or("");
            // Flags count only as the exact text "true". IsPlayed=false therefore does not ask for
            // unplayed items; it just leaves the filter off.
            const bool recursive = request.queryItem("Recursive").value_or("false") == "true";
            const auto types = commaList(request.queryItem("IncludeItemTypes").value_or(""));
            const std::string search = lower(request.queryItem("SearchTerm").value_or(""));
            const bool favorites = request.queryItem("IsFavorite").value_or("") == "true";
            const bool played = request.queryItem("IsPlayed").value_or("") == "true";
            const std::string sortBy = request.queryItem("SortBy").value_or("SortName");
            const bool descending = request.queryItem("SortOrder").value_or("") == "Descending";
            const auto wantedIDs = split(request.queryItem("Ids").value_or(""), ',');
            // Pointers avoid copying items that are filtered out or off the page. They stay valid
            // because the mutex is held until the page has been copied.
            std::vector<std::pair<std::string, const JSON*>> keyed;
            for (const auto& item : s.items) {
                if (!wantedIDs.empty() && std::find(wantedIDs.begin(), wantedIDs.end(), textOf(item, "Id")) == wantedIDs.end()) continue;
                const std::string itemParent = textOf(item, "ParentId");
                // With a parent, Recursive accepts any depth below it and otherwise only direct
                // children. Without one, Recursive lists the whole library and otherwise only
                // items that have no parent or sit directly under a view.
                if (!parent.empty()) {
                    if (recursive ? !s.isDescendant(item, parent) : itemParent != parent) continue;
                } else if (!recursive && !itemParent.empty() && !s.isView(itemParent)) {
                    continue;
                }
                if (!types.empty() && std::find(types.begin(), types.end(), lower(textOf(item, "Type"))) == types.end()) continue;
                if (!search.empty() && lower(textOf(item, "Name")).find(search) == std::string::npos) continue;
                const JSON userData = item.value("UserData", JSON::object());
                if (favorites && !userData.value("IsFavorite", false)) continue;
                if (played && !userData.value("Played", false)) continue;
                // Other SortBy values, combined ones such as "DateCreated,SortName" included, sort
                // by name. An item never played has an empty date, so it comes first in ascending
                // order and last in descending.
                std::string key = sortBy == "DateCreated"  ? textOf(item, "DateCreated")
                                  : sortBy == "DatePlayed" ? textOf(userData, "LastPlayedDate")
                                                           : sortKey(item);
                keyed.emplace_back(std::move(key), &item);
            }
            // Sorted by key, then only the asked page copied: a library of many thousand items
            // answers each page quickly.
            std::stable_sort(keyed.begin(), keyed.end(), [descending](const auto& a, const auto& b) {
                // The operands are swapped, not the result negated: a negated test would be true
                // for equal keys, which the sort does not allow. Ties keep the order the items
                // were added in, in both directions.
                return descending ? b.first < a.first : a.first < b.first;
            });
            std::size_t start = 0, limit = keyed.size();
            if (auto text = request.queryItem("StartIndex")) start = std::stoul(*text);
            if (auto text = request.queryItem("Limit")) limit = std::stoul(*text);
            JSON items = JSON::array();
            for (std::size_t i = start; i < keyed.size() && i < start + limit; ++i) items.push_back(*keyed[i].second);
            JSON answer{{"Items", std::move(items)}};
            // Counts the matches before paging, so a client can tell how many pages remain.
            if (!s.omitsTotal) answer["TotalRecordCount"] = keyed.size();
            return finish(json(200, answer));
        }
        // Must stand before the single-item branch, which would look up "Resume" as an item id.
        if (method == "GET" && parts.size() == 4 && parts[2] == "Items" && parts[3] == "Resume") {
            const auto types = commaList(request.queryItem("IncludeItemTypes").value_or(""));
            std::vector<JSON> matches;
            for (const auto& item : s.items) {
                auto userData = item.value("UserData", JSON::object());
                auto ticks = userData.find("PlaybackPositionTicks");
                // Only positions above zero can be resumed; a title played to its end is stored as
                // 0 and so drops off this list.
                if (ticks == userData.end() || !ticks->is_number() || ticks->get<double>() <= 0) continue;
                if (!types.empty() && std::find(types.begin(), types.end(), lower(textOf(item, "Type"))) == types.end()) continue;
                matches.push_back(item);
            }
            std::stable_sort(matches.begin(), matches.end(), [](const JSON& a, const JSON& b) {
                // Most recently played first. The dates are compared as text, which needs them all
                // in the same format.
                return textOf(a.value("UserData", JSON::object()), "LastPlayedDate") > textOf(b.value("UserData", JSON::object()), "LastPlayedDate");
            });
            return finish(json(200, page(std::move(matches), request, false)));
        }
        if (method == "GET" && parts.size() == 4 && parts[2] == "Items") {
            JSON* item = s.findItem(parts[3]);
            if (!item) return finish(empty(404));
            // Only the exact value "Chapters" gives this short answer. An item without stored
            // chapters gets an empty list, while an unknown item has already got 404.
            if (request.queryItem("Fields").value_or("") == "Chapters") {
                auto found = s.chapters.find(parts[3]);
                return finish(json(200, JSON{{"Id", parts[3]}, {"Chapters", found == s.chapters.end() ? JSON::array() : found->second}}));
            }
            return finish(json(200, *item));
        }
        if ((method == "POST" || method == "DELETE") && parts.size() == 4 && (parts[2] == "FavoriteItems" || parts[2] == "PlayedItems")) {
            JSON* item = s.findItem(parts[3]);
            if (!item) return finish(empty(404));
            // Changes the stored item, so later listings and item() see it. User data belongs to
            // the item and not to a user, so all users share it. Missing or null data becomes an
            // object first.
            JSON& userData = (*item)["UserData"];
            if (!userData.is_object()) userData = JSON::object();
            userData[parts[2] == "FavoriteItems" ? "IsFavorite" : "Played"] = method == "POST";
            return finish(json(200, userData));
        }
        return finish(empty(404));
    }

    // Start, progress and stop reports all get 204. Only a Stopped report changes an item, and
    // only when keepStoppedPositions() is on.
    if (method == "POST" && parts.size() >= 2 && parts[0] == "Sessions" && parts[1] == "Playing") {
        // As a server does, a Stopped report keeps the user's position of the item (its resume
        // entry), cleared when the item was played to its end (95 % of a known run time).
        if (s.keepsStoppedPositions && parts.size() == 3 && parts[2] == "Stopped") {
            const JSON body = request.jsonBody();
            // A body without a usable ItemId, or one naming an unknown item, stores nothing and
            // still gets 204.
            if (body.is_object() && body.contains("ItemId") && body["ItemId"].is_string()) {
                if (JSON* item = s.findItem(body["ItemId"].get<std::string>())) {
                    const std::int64_t ticks = body.value("PositionTicks", std::int64_t{0});
                    const std::int64_t runtime = item->value("RunTimeTicks", std::int64_t{0});
                    JSON& userData = (*item)["UserData"];
                    if (!userData.is_object()) userData = JSON::object();
                    // Integer arithmetic keeps the limit exact: with a run time of 1000, position
                    // 950 is finished (95000 against 95000) and 949 is kept. With no run time the
                    // item never counts as finished.
                    const bool finished = runtime > 0 && ticks * 100 >= runtime * 95;
                    userData["PlaybackPositionTicks"] = finished ? 0 : ticks;
                    // This date sets the order of the Resume list and of listings sorted by
                    // DatePlayed. With the fixed date, items stopped in turn tie, so tests of that
                    // order need datePlayedBy().
                    userData["LastPlayedDate"] = s.playedNow ? embyDate(s.playedNow()) : "2026-12-18T10:00:00.0000000Z";
                }
            }
        }
        return finish(empty(204));
    }
    if (method == "DELETE" && request.path == "/Videos/ActiveEncodings") return finish(empty(204));

    if (method == "POST" && parts.size() == 3 && parts[0] == "Items" && parts[2] == "PlaybackInfo") {
        // A prepared answer is looked up first, so it also works for an id with no item, and it
        // does not use up a session number.
        if (auto found = s.playbackInfo.find(parts[1]); found != s.playbackInfo.end()) return finish(json(200, found->second));
        JSON* item = s.findItem(parts[1]);
        if (!item) return finish(empty(404));
        // Numbered across all items and users: "play-session-1", then "play-session-2". The count
        // rises under the mutex, so parallel requests get different ids.
        return finish(json(200, JSON{{"MediaSources", item->value("MediaSources", JSON::array())},
                                     {"PlaySessionId", "play-session-" + std::to_string(++s.playSessions)}}));
    }

    if ((method == "GET" || method == "HEAD") && parts.size() == 3 && parts[0] == "Videos") {
        // A playlist header with no segments, given for any id, whether or not an item or file
        // exists for it.
        if (parts[2] == "master.m3u8") {
            LoopbackResponse playlist = LoopbackResponse::text(200, "#EXTM3U\n#EXT-X-VERSION:3\n", "application/vnd.apple.mpegurl");
            return finish(std::move(playlist));
        }
        // Accepts "stream" and names with an extension such as "stream.mkv", but not "streams".
        if (parts[2] == "stream" || parts[2].starts_with("stream.")) {
            auto found = s.files.find(parts[1]);
            if (found == s.files.end()) return finish(empty(404));
            // Each answer reads its range from the file as it is sent, as a media server does: a
            // copy of the whole film for every range would stand on the way of every open.
            const std::string path = found->second.path.string();
            std::string type = found->second.contentType;
            // The path and type were copied first, since serveFile() may replace the entry once
            // the mutex is free. Unlocking keeps file access from delaying other requests.
            lock.unlock();
            std::error_code missing;
            // The error_code form does not throw, so a file that has gone or cannot be examined
            // gives 404.
            if (!std::filesystem::is_regular_file(path, missing)) return finish(empty(404));
            LoopbackResponse answer = LoopbackResponse::rangedContent(raw, LoopbackContent::file(path));
            // Replaces the type set by the ranged answer with the one given to serveFile(), if
            // that answer has such a header.
            for (auto& [name, value] : answer.headers)
                if (name == "Content-Type") value = type;
            return finish(std::move(answer));
        }
    }

    if (method == "GET" && parts.size() == 4 && parts[0] == "Items" && parts[2] == "Images") {
        LoopbackResponse image;
        // Only the eight-byte PNG signature, not a picture that can be decoded; the item id is not
        // checked.
        image.body = std::string("\x89PNG\r\n\x1a\n", 8);
        image.header("Content-Type", "image/png");
        return finish(std::move(image));
    }

    // Reached only with a valid token, so a 404 here means an endpoint this server does not
    // imitate, while a missing login gives 401.
    return finish(empty(404));
}

}  // namespace varnu::testing
