// The Emby model's routes: pasted addresses, activation, switching and deletion, a configuration
// restored from the portal, the stored list, and the automatic failover to a working route.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <unordered_set>

#include "Platform/Concurrency/Clock.h"
#include "Platform/Concurrency/TaskGroup.h"
#include "Platform/Foundation/Regex.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/URL.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Foundation/WallElapsed.h"
#include "Platform/Network/URLError.h"
#include "VarnuIOS/emby/EmbyClient.h"
#include "VarnuIOS/emby/library/EmbyModel.h"
#include "VarnuIOS/emby/library/EmbyModelExtensions.h"
#include "VarnuIOS/model/emby/ZeroRerid.h"

namespace varnu {

using platform::JSON;
using platform::Task;

namespace {

constexpr int dnsLookupFailed = -1006;

// Each line-break character ends a line, so a CR LF pair yields an extra empty piece, which the
// trimming in flush discards along with blank lines.
std::vector<std::string> pastedLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string current;
    auto flush = [&] {
        std::string line = platform::trimmingWhitespaceAndNewlines(current);
        if (!line.empty()) lines.push_back(std::move(line));
        current.clear();
    };
    for (char c : text) {
        if (c == '\n' || c == '\r' || c == '\v' || c == '\f') flush();
        else current += c;
    }
    // The last line usually has no line break after it and would be lost without this call.
    flush();
    return lines;
}

// Routes with one id once (the first kept), so that deleting an id never removes more than one
// route and the list can never be emptied by a deletion.
std::vector<EmbyRoute> uniqueByID(std::vector<EmbyRoute> list) {
    std::unordered_set<std::string> seen;
    std::erase_if(list, [&](const EmbyRoute& route) { return !seen.insert(route.id).second; });
    return list;
}

}  // namespace

// Decides whether an error speaks against the route itself, which is what allows a failover. Other
// errors, such as a refused login, would follow the member to every address and give false, as
// does a null pointer.
bool isRouteConnectionFailure(const std::exception_ptr& error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const platform::URLError& e) {
        switch (static_cast<int>(e.code())) {
            case platform::URLError::timedOut:
            case platform::URLError::cannotFindHost:
            case platform::URLError::cannotConnectToHost:
            case platform::URLError::networkConnectionLost:
            case dnsLookupFailed:
            case platform::URLError::notConnectedToInternet: return true;
            default: return false;
        }
    } catch (const ZeroRerid& e) {
        // Server errors arrive as message text, so the status is read from it: "HTTP 502" and
        // "HTTP503" match, "HTTP 404" does not.
        static const platform::Regex serverError(R"(HTTP\s*5\d\d)");
        return e.kind() == ZeroRerid::Kind::message && serverError.hasMatch(e.text());
    } catch (...) {
        return false;
    }
}

// Takes the first non-empty label of the host, so a host of "media.home" is named "media". An
// address that does not parse or has no host gets the generic name.
std::string defaultRouteName(const std::string& url) {
    auto parsed = platform::URL::parse(url);
    if (!parsed || !parsed->host()) return "线路";
    std::string host = *parsed->host();
    std::size_t start = 0;
    // After a trailing dot, start equals the size; substr is still valid there and gives an empty
    // label, and the missing next dot ends the loop.
    while (start <= host.size()) {
        std::size_t dot = host.find('.', start);
        std::string label = host.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (!label.empty()) return label;
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return "线路";
}

// Writes the list and the active id together, so callers set both before calling. Nothing is
// written when the model does not persist its routes.
void EmbyModel::persistRoutes() {
    if (!persistsRoutes_) return;
    JSON list = JSON::array();
    for (const auto& route : *routes) list.push_back(route.toJSON());
    defaults_->setData(routesKey, platform::dataFromString(list.dump()));
    defaults_->setString(activeRouteKey, *activeRouteID);
}

void EmbyModel::loadStoredRoutes() {
    auto data = defaults_->dataForKey(routesKey);
    if (!data) return;
    // Parsing with exceptions off turns damaged text into a discarded value, which fails the array
    // check below and leaves the current routes in place.
    JSON list = JSON::parse(data->begin(), data->end(), nullptr, false);
    if (!list.is_array()) return;
    std::vector<EmbyRoute> stored;
    for (const auto& element : list) {
        auto route = EmbyRoute::fromJSON(element);
        // A single unreadable element abandons the load before routes is touched, rather than
        // keeping part of the list.
        if (!route) return;
        stored.push_back(std::move(*route));
    }
    const std::size_t storedCount = stored.size();
    std::vector<EmbyRoute> kept;
    for (auto& route : stored) {
        try {
            // Addresses are checked again on each load, so a stored route the client now refuses
            // disappears. The route is moved only after the check has passed.
            route.url = client_->normalizeEmbyServerURL(route.url);
            kept.push_back(std::move(route));
        } catch (...) {
        }
    }
    kept = uniqueByID(std::move(kept));
    // The count reveals both refused and duplicate routes: 3 stored and 2 kept means the shorter
    // list is written back. An address that was merely rewritten by normalising does not trigger a
    // write.
    const bool dropped = kept.size() != storedCount;
    routes = std::move(kept);
    const std::string storedActive = defaults_->stringForKey(activeRouteKey).value_or("");
    const bool known = std::any_of(routes->begin(), routes->end(),
                                   [&](const EmbyRoute& r) { return r.id == storedActive; });
    // The active id must name a route in the list, so an unknown one falls back to the first
    // route, or to an empty id when no route is left.
    activeRouteID = known ? storedActive : (routes->empty() ? std::string() : routes->front().id);
    if (dropped) persistRoutes();
}

// Every address is normalised before anything is stored, so one refused line in a paste of five
// adds none of them. The addresses then go to the route adder if there is one; otherwise they are
// put into the list here.
void EmbyModel::addRoutes(const std::string& name, const std::string& text, std::function<void()> saved) {
    errorMessage = std::nullopt;
    const auto lines = pastedLines(text);
    if (lines.empty()) {
        errorMessage = std::string("请输入线路域名地址");
        return;
    }
    std::vector<std::string> urls;
    for (const auto& line : lines) {
        const std::string lowered = platform::lowercased(line);
        // An address typed without a scheme is tried over https; http only when typed.
        const bool hasScheme = lowered.rfind("http://", 0) == 0 || lowered.rfind("https://", 0) == 0;
        try {
            urls.push_back(client_->normalizeEmbyServerURL(hasScheme ? line : "https://" + line));
        } catch (const ZeroRerid& refused) {
            errorMessage = client_->restrictRedirectsToOrigin() ? refused.text() : partnerDomains().rejectionMessage();
            return;
        } catch (...) {
            errorMessage = partnerDomains().rejectionMessage();
            return;
        }
    }
    // A typed name applies to a single address only; several pasted at once would all end up with
    // the same name.
    const std::string customName = urls.size() == 1 ? platform::trimmingWhitespaceAndNewlines(name) : std::string();
    // With an adder the work goes on in a spawned task, and saved runs when that task has
    // finished, not before this method returns.
    if (routeAdder_) {
        addVouchedRoutes(weak_from_this(), routeAdder_, urls, customName, std::move(saved));
        return;
    }
    if (client_->restrictRedirectsToOrigin()) {
        errorMessage = std::string(unverifiedRouteMessage);
        return;
    }
    bool added = false;
    routes.modify([&](std::vector<EmbyRoute>& list) {
        for (const auto& url : urls) {
            // An address already in the list is not added twice; a typed name renames the existing
            // route.
            auto found = std::find_if(list.begin(), list.end(), [&](const EmbyRoute& r) { return r.url == url; });
            if (found != list.end()) {
                if (!customName.empty()) found->name = customName;
                continue;
            }
            // The address serves as the id too, which keeps ids distinct here because duplicates
            // by address were skipped above.
            list.push_back(EmbyRoute{url, customName.empty() ? defaultRouteName(url) : customName, url});
            added = true;
        }
    });
    if (activeRouteID->empty()) activeRouteID = routes->empty() ? std::string() : routes->front().id;
    persistRoutes();
    noticeMessage = urls.size() == 1 ? std::string("线路已保存") : "已添加 " + std::to_string(urls.size()) + " 条线路";
    if (saved) saved();
    // Renaming alone does not start a backup upload.
    if (!added) return;
    // The task holds the model weakly, so a pending upload does not keep a closed model alive
    // until it starts.
    std::weak_ptr<EmbyModel> weak = weak_from_this();
    platform::spawn(*executor_, [weak]() -> Task<void> {
        auto model = weak.lock();
        if (!model) co_return;
        co_await model->uploadCloudBackup(model->portalUID, std::string());
    });
}

void EmbyModel::addVouchedRoutes(std::weak_ptr<EmbyModel> weak, RouteAdder adder, std::vector<std::string> urls,
                                 std::string name, std::function<void()> saved) {
    auto model = weak.lock();
    if (!model) return;
    // The adder's checks wait for the network: a refusal arrives through the error alert like the
    // model's other failures, and the dialog's fields keep the paste until every address is saved.
    platform::spawn(*model->executor_, [weak, adder, urls, name, saved]() -> Task<void> {
        // Addresses go to the adder one after another, and the first failure ends the run without
        // undoing the ones before it. If the second of three fails, the third is never tried and
        // saved is not called.
        for (const auto& url : urls) {
            std::exception_ptr failure;
            try {
                co_await adder(url, name);
            } catch (...) {
                failure = std::current_exception();
            }
            // The model is locked only after the wait, so a slow check does not keep it alive; if
            // it has gone, the outcome is dropped.
            auto model = weak.lock();
            if (!model) co_return;
            if (failure) {
                if (!platform::isCancellation(failure)) model->errorMessage = platform::localizedDescription(failure);
                co_return;
            }
        }
        auto model = weak.lock();
        if (!model) co_return;
        model->noticeMessage = urls.size() == 1 ? std::string("线路已保存")
                                                : "已添加 " + std::to_string(urls.size()) + " 条线路";
        if (saved) saved();
    });
}

void EmbyModel::activateRoute(const std::string& id) {
    if (std::none_of(routes->begin(), routes->end(), [&](const EmbyRoute& r) { return r.id == id; })) return;
    // Has to be read before activeRouteID changes, since the old and new server addresses are
    // compared below to decide whether stored data must follow.
    const std::optional<EmbySession> before = activeSession();
    activeRouteID = id;
    persistRoutes();
    auto after = activeSession();
    if (!after) return;
    // The account's history, removal times and known seasons move with it to the new address, so
    // a route switch never empties the continue-watching list or the season badges. Stopped
    // reports still waiting for the server go along, so the retry on the new address sends them.
    if (before && before->serverURL != after->serverURL) {
        movePendingStops(*before, *after);
        const std::pair<std::string, std::string> moves[] = {
            {historyKey(*before), historyKey(*after)},
            {resumeHistoryKey(*before, "removals"), resumeHistoryKey(*after, "removals")},
            {knownSeasonsKey(*before), knownSeasonsKey(*after)},
        };
        for (const auto& [from, to] : moves) {
            // Data already stored for the new address wins. The source is copied and not removed,
            // so a switch back to the old address finds its own entries and copies nothing over
            // them.
            if (from == to || defaults_->contains(to)) continue;
            // An entry may be stored as raw data or as a dictionary, and each kind is written back
            // in the form it was read.
            if (auto data = defaults_->dataForKey(from)) {
                defaults_->setData(to, *data);
            } else if (auto dictionary = defaults_->dictionaryForKey(from)) {
                defaults_->setDictionary(to, *dictionary);
            }
        }
    }
    // Runs after the copies, so that what was moved is already under the new address's keys when
    // the state is restored.
    restoreSessionState(*after);
}

Task<void> EmbyModel::switchRoute(std::string id) {
    auto self = shared_from_this();
    // Choosing the route already in use does nothing, not even a reload.
    if (*activeRouteID == id) co_return;
    // Activation comes first because the reload takes its session from activeSession().
    activateRoute(id);
    co_await reloadLibrariesWithFailover();
}

// Removes the route at once, then moves to the first remaining one in a spawned task if the
// deleted route was active.
void EmbyModel::deleteRoute(const std::string& id) {
    if (routes->size() < 2) {
        errorMessage = std::string("至少保留一条线路");
        return;
    }
    // The remover is given addresses, while the caller names an id, so the address is noted before
    // the route is gone.
    std::vector<std::string> removedURLs;
    routes.modify([&](std::vector<EmbyRoute>& list) {
        std::erase_if(list, [&](const EmbyRoute& r) {
            if (r.id != id) return false;
            removedURLs.push_back(r.url);
            return true;
        });
    });
    persistRoutes();
    if (routeRemover_) {
        for (const auto& url : removedURLs) routeRemover_(url);
    }
    // activeRouteID still holds the deleted id at this point, so switchRoute sees a different id
    // and goes through. If the app ends before the task runs, loadStoredRoutes finds the id
    // unknown and takes the first route.
    if (*activeRouteID != id || routes->empty()) return;
    std::weak_ptr<EmbyModel> weak = weak_from_this();
    const std::string first = routes->front().id;
    platform::spawn(*executor_, [weak, first]() -> Task<void> {
        auto model = weak.lock();
        if (!model) co_return;
        co_await model->switchRoute(first);
    });
}

// Replaces the session and the whole route list with the restored ones. The list is built aside
// and assigned once complete, and it always holds a route for the restored server address, even if
// the configuration brought none.
void EmbyModel::applyRestoredConfiguration(const EmbySession& restored, const std::vector<EmbyRoute>& restoredRoutes) {
    sessionStore_.save(restored);
    applySession(restored);
    serverURLInput = restored.serverURL;
    usernameInput = restored.userName;
    passwordInput = std::string();
    std::vector<EmbyRoute> list;
    for (const auto& route : restoredRoutes) {
        std::string url;
        try {
            // A refused address costs only its own route; the rest of the configuration is still
            // applied.
            url = client_->normalizeEmbyServerURL(route.url);
        } catch (...) {
            continue;
        }
        // A route restored without an id uses its address as the id, like a route added by hand.
        list.push_back(
            EmbyRoute{route.id.empty() ? url : route.id, route.name.empty() ? std::string("线路") : route.name, url});
    }
    list = uniqueByID(std::move(list));
    // The comparison is by address, so a route that leads to the session's server under another id
    // or name is enough and no main route is inserted.
    if (std::none_of(list.begin(), list.end(), [&](const EmbyRoute& r) { return r.url == restored.serverURL; })) {
        // Another restored route may already carry the server address as its id.
        std::erase_if(list, [&](const EmbyRoute& r) { return r.id == restored.serverURL; });
        list.insert(list.begin(), EmbyRoute{restored.serverURL, "主线路", restored.serverURL});
    }
    routes = std::move(list);
    // The step above guarantees a match, so the active route always agrees with the restored
    // session's address.
    for (const auto& route : *routes) {
        if (route.url == restored.serverURL) {
            activeRouteID = route.id;
            break;
        }
    }
    persistRoutes();
    restoreSessionState(activeSession().value_or(restored));
}

// --- Failover --------------------------------------------------------------------------------------

std::optional<MobileHybridScope> EmbyModel::heldCatalogScope(const std::optional<EmbySession>& forSession) const {
    // A scope that belongs to another account's catalog must not serve as the measure for this
    // one, so the identity is compared first.
    if (!forSession || hybridCatalog.identity != catalogIdentity(*forSession)) return std::nullopt;
    return hybridCatalog.scope;
}

// Looks for a replacement without switching to it: the active route is probed, and if that fails
// with a connection error the other routes are verified and the fastest is returned. Activation is
// left to the caller, which must check again that its session still stands.
Task<std::optional<EmbyRoute>> EmbyModel::automaticFailoverRoute(std::function<bool()> takes,
                                                                 std::optional<MobileHybridScope> heldScope) {
    auto self = shared_from_this();
    // One search at a time: a second caller gets no route instead of waiting for the first.
    if (automaticRouteBusy || !*session) co_return std::nullopt;
    const auto active = activeSession();
    if (!active) co_return std::nullopt;
    // After a search, further ones are held off until more than the interval has passed, so
    // repeated failures do not probe every route again.
    if (platform::wallSecondsElapsed(automaticRouteCheckedAt, now()) <=
        static_cast<double>(automaticRouteInterval.count()))
        co_return std::nullopt;
    // A copy, because the session may be replaced while the probes are awaited and is compared
    // with this one afterwards.
    const EmbySession startSession = **session;
    automaticRouteBusy = true;
    // Clears the flag on every way out, exceptions included. self is declared earlier and so
    // released later, which keeps the model alive for this destructor.
    struct Busy {
        EmbyModel* model;
        ~Busy() { model->automaticRouteBusy = false; }
    } busyGuard{this};

    std::exception_ptr probeFailure;
    try {
        co_await client_->probe(*active);
    } catch (...) {
        probeFailure = std::current_exception();
    }
    // A route that answers, or fails for a reason other than the connection, is not abandoned.
    if (!probeFailure || !isRouteConnectionFailure(probeFailure)) co_return std::nullopt;
    // The pause starts only once the active route has proved dead. The former time is kept so that
    // it can be put back if the caller declines the route.
    const platform::Date checkedBefore = automaticRouteCheckedAt;
    automaticRouteCheckedAt = now();
    // A load that tried the catalog again (its rejection over, or ended by a wall clock set back)
    // began by dropping the scope, and on the dead route it could not prove it again: the stored
    // proof serves only while its date can be trusted, and one dated ahead of a clock set back
    // cannot. The scope held before that load still tells which server the candidates must prove
    // (each is verified afresh); without it the member stayed on the dead route until the clock
    // came round past the proof.
    const auto scope = hybridCatalog.scope ? hybridCatalog.scope : heldScope;
    // Without an unrestricted scope there is nothing to hold the candidates against, so none is
    // tried.
    if (!scope || !scope->unrestricted) co_return std::nullopt;

    std::vector<EmbyRoute> candidates;
    for (const auto& route : *routes) {
        if (route.url == active->serverURL) continue;
        try {
            (void)client_->normalizeEmbyServerURL(route.url);
            candidates.push_back(route);
        } catch (...) {
        }
    }
    std::vector<RouteProbeResult> results;
    auto client = client_;
    platform::Clock* clock = clock_;
    const EmbySession base = *active;
    co_await platform::withTaskGroup<std::optional<RouteProbeResult>>(
        3, [&](platform::TaskGroup<std::optional<RouteProbeResult>>& group) -> Task<void> {
            for (const auto& candidate : candidates) {
                // Each task works on its own copies of the session, route and scope, so changes to
                // the model during the wait cannot alter a running check.
                group.addTask([client, clock, base, candidate, scope]() -> Task<std::optional<RouteProbeResult>> {
                    EmbySession trial = base;
                    trial.serverURL = candidate.url;
                    const auto started = clock->continuous();
                    try {
                        MobileHybridScope found = co_await client->verifyCatalogScope(trial);
                        // Answering is not enough: the candidate must show the same server key and
                        // cover the known root ids, otherwise the member could land on a different
                        // library.
                        if (!found.covers(scope->serverKey, scope->rootIDs) || platform::isCancelled())
                            co_return std::nullopt;
                    } catch (...) {
                        co_return std::nullopt;
                    }
                    const auto elapsed =
                        std::chrono::duration_cast<std::chrono::milliseconds>(clock->continuous() - started).count();
                    // The duration is cut to whole milliseconds, so 0.4 ms would become 0; the
                    // lower bound reports it as 1.
                    co_return RouteProbeResult{candidate, std::max<std::int64_t>(1, elapsed)};
                });
            }
            // There are two optionals here: an empty outer one ends the loop, an empty inner one
            // is a candidate that failed its check.
            while (auto outcome = co_await group.next()) {
                if (*outcome) results.push_back(**outcome);
            }
        });
    // If the member signed out, changed account or switched route during the checks, the results
    // no longer apply.
    if (platform::isCancelled() || *session != std::optional<EmbySession>(startSession) || activeSession() != active)
        co_return std::nullopt;
    std::vector<RouteProbeResult> standing;
    for (const auto& result : results) {
        // Both id and address must match, because a route may have been deleted or given another
        // address while it was being checked.
        const bool exists = std::any_of(routes->begin(), routes->end(), [&](const EmbyRoute& r) {
            return r.id == result.route.id && r.url == result.route.url;
        });
        if (!exists) continue;
        routeHealth.modify([&](auto& health) {
            health[result.route.id] = EmbyRouteHealth{false, true, result.latencyMilliseconds, "已验证可用"};
        });
        standing.push_back(result);
    }
    if (standing.empty()) co_return std::nullopt;
    // The lowest latency wins and equal ones are settled by id: with "a" and "b" both at 80 ms,
    // "a" is chosen whichever check finished first.
    auto best = std::min_element(standing.begin(), standing.end(),
                                 [](const RouteProbeResult& a, const RouteProbeResult& b) {
                                     if (a.latencyMilliseconds != b.latencyMilliseconds)
                                         return a.latencyMilliseconds < b.latencyMilliseconds;
                                     return a.route.id < b.route.id;
                                 });
    // A caller that no longer moves leaves the pause to the one that will: the player opening a
    // film on the dead route searches at once and moves, rather than failing for 30 s because the
    // watch tab's search found the route as the member pressed play.
    if (takes && !takes()) {
        automaticRouteCheckedAt = checkedBefore;
        co_return std::nullopt;
    }
    co_return best->route;
}

// Searches and switches in one step, and returns true only after a switch. The caller then has to
// load the libraries again through the new session.
Task<bool> EmbyModel::runAutomaticRouteCheck(std::optional<MobileHybridScope> heldScope) {
    auto self = shared_from_this();
    const auto noted = activeSession();
    const auto takes = [&] { return activeSession() == noted; };
    std::optional<EmbyRoute> route = co_await automaticFailoverRoute(takes, std::move(heldScope));
    // Checked again after the wait, so that a route the member chose in the meantime is not
    // overridden.
    if (!route || !takes()) co_return false;
    activateRoute(route->id);
    noticeMessage = "连接失败，已自动切换到 " + route->name;
    co_return true;
}

// Turns a thrown error into a value, because co_await is not allowed inside a catch block and the
// callers need to await a failover after a failure. The referenced variable must outlive the call.
Task<void> EmbyModel::runLibraryLoad(EmbySession forSession, std::exception_ptr& failure) {
    // Callers pass the same variable for a second load, which must not inherit the first one's
    // error.
    failure = nullptr;
    try {
        co_await loadLibraries(forSession);
    } catch (...) {
        failure = std::current_exception();
    }
}

// Loads the libraries for the active session and recovers from a dead route. It moves to a
// verified one and loads once more there, and shows the error only if that does not help.
Task<void> EmbyModel::reloadLibrariesWithFailover() {
    auto self = shared_from_this();
    cancelWatchRefresh();
    pauseDirectoryInstall();
    const auto start = activeSession();
    if (!start) co_return;
    busy = true;
    errorMessage = std::nullopt;
    // Taken before the load, which may drop the scope that the failover needs to judge candidates.
    const std::optional<MobileHybridScope> heldScope = heldCatalogScope(start);
    std::exception_ptr failure;
    co_await runLibraryLoad(*start, failure);
    if (!failure) {
        if (activeSession() == start) {
            const auto takes = [&] { return activeSession() == start; };
            // A load without an error does not prove that the route works, so the search, which
            // begins by probing the active route, runs here too.
            std::optional<EmbyRoute> route = co_await automaticFailoverRoute(takes, heldScope);
            bool handled = false;
            if (route && takes()) {
                activateRoute(route->id);
                // The session is read anew, as it now carries the new route's address; loading
                // with start would go back to the dead one.
                if (auto current = activeSession()) {
                    const EmbySession through = *current;
                    co_await runLibraryLoad(through, failure);
                }
                if (!failure) noticeMessage = "连接失败，已自动切换到 " + route->name;
                // A failed load on the new route skips the catalog refresh and is dealt with by
                // the failure block below.
                handled = failure != nullptr;
            }
            if (!handled) {
                const auto& scope = hybridCatalog.scope;
                if (scope && scope->unrestricted && activeSession()) {
                    (void)co_await refreshCatalogSummary(activeSession(), true, false);
                    // A catalog the refresh withdrew leaves the tab empty: the libraries are read
                    // from the server at once (the refused catalog does not bootstrap again).
                    if (!hybridCatalog.snapshot && activeSession() == start && !platform::isCancelled()) {
                        co_await runLibraryLoad(*start, failure);
                    }
                }
            }
        }
    }
    if (failure) {
        // Cancelled loads end silently, since an alert would report something that was stopped on
        // purpose.
        if (platform::isCancelled() || platform::isCancellation(failure)) {
            // silent
        } else if (isRouteConnectionFailure(failure)) {
            // Built here, not as a conditional in the awaited call's argument: GCC 12 freed such
            // a temporary twice as the coroutine ended.
            std::optional<MobileHybridScope> held;
            // The scope is passed on only while the session it was read for is still active.
            if (activeSession() == start) held = heldScope;
            const bool switched = co_await runAutomaticRouteCheck(std::move(held));
            std::exception_ptr second;
            if (auto current = activeSession(); switched && current) {
                const EmbySession through = *current;
                // One retry only: a second failure goes to the error alert and starts no further
                // search.
                co_await runLibraryLoad(through, second);
                if (second && !platform::isCancellation(second)) errorMessage = platform::localizedDescription(second);
            } else {
                errorMessage = platform::localizedDescription(failure);
            }
        } else {
            errorMessage = platform::localizedDescription(failure);
        }
    }
    // Reached after success, failure and cancellation alike; a co_return added after busy was set
    // would have to clear it too.
    busy = false;
    scheduleDirectoryInstall(true);
    scheduleLibraryOrderSync();
}

}  // namespace varnu
