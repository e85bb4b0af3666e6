/*
 * Serves the portal's routes on a loopback server, choosing a reply for each request by its path.
 * The server hands requests to answer(), which gets the reply from reply() and then adds what
 * applies to any response. reply() tries a scripted response first, then a registered handler,
 * then the built-in documents and the session, and ends in a 404. One mutex guards the scripts,
 * the handlers and the documents; handlers and the 404 observer run without it, so they may call
 * the portal themselves.
 */
#include "tests/support/portal/FakePortal.h"

#include <nlohmann/json.hpp>

namespace varnu::testing {

struct FakePortalDocuments {
    // Until this is set, the vault's path has no built-in answer and ends in a 404.
    std::optional<nlohmann::json> vaultReply;
    bool servesOrder = false;
    nlohmann::json orderEntries = nlohmann::json::array();
    std::int64_t orderRevision = 0;
    // Holds each write that reaches the built-in route, the refused ones too.
    std::vector<nlohmann::json> orderWrites;
};

FakePortal::FakePortal(std::optional<TestCertificate> tls)
    : documents_(std::make_shared<FakePortalDocuments>()),
      server_(std::make_unique<LoopbackHTTPServer>(std::move(tls))) {
    server_->setFallback([this](const LoopbackRequest& request) { return answer(request); });
}

// The fallback captures this object, so the server stops before the members it uses are destroyed.
FakePortal::~FakePortal() { server_->stop(); }

platform::URL FakePortal::baseURL() const {
    std::string origin = server_->origin();
    return *platform::URL::parse(origin);
}

std::string FakePortal::url(std::string_view pathAndQuery) const { return server_->url(pathAndQuery); }

// Adds to the path's queue rather than replacing it. Each reply is used once: after two scripted
// replies, the third request reaches the handler or the built-in answer.
void FakePortal::script(const std::string& path, std::vector<LoopbackResponse> replies) {
    std::lock_guard lock(mutex_);
    auto& queue = scripts_[path];
    for (auto& reply : replies) queue.push_back(std::move(reply));
}

void FakePortal::on(const std::string& path, Handler handler) {
    std::lock_guard lock(mutex_);
    handlers_[path] = std::move(handler);
}

// Clears the handlers of every object that registered one, not just the caller's; scripted replies
// stay.
void FakePortal::endHandlers() {
    {
        std::lock_guard lock(mutex_);
        handlers_.clear();
        catalogPhases_.clear();
    }
    // Waits without the mutex, because a running handler may need it to finish. reply() looks a
    // handler up and registers the call under one lock, so each call is either waited for here or
    // no longer finds its handler.
    handlerCalls_.waitForNone();
}

void FakePortal::answerNoAvatar() {
    on("/api/portal/avatar/state", [](const LoopbackRequest&) {
        return json(200, R"({"ok":true,"avatar":{"accountId":9,"source":"none","avatarId":"","revision":0}})");
    });
}

void FakePortal::onCatalogSync(const std::string& phase, Handler handler) {
    std::lock_guard lock(mutex_);
    catalogPhases_[phase] = std::move(handler);
    // All phases share one path, so a single dispatcher is installed that looks the phase up at
    // each request. A phase registered later is found as well, and a body without a string "phase"
    // gets the 404.
    handlers_[catalogSyncPath] = [this](const LoopbackRequest& request) {
        auto body = nlohmann::json::parse(request.body, nullptr, false);
        std::string phase = body.is_object() && body.contains("phase") && body["phase"].is_string() ? body["phase"].get<std::string>() : "";
        Handler handler;
        {
            std::lock_guard lock(mutex_);
            if (auto found = catalogPhases_.find(phase); found != catalogPhases_.end()) handler = found->second;
        }
        return handler ? handler(request) : failure(404, "not found", "not_found");
    };
}

std::vector<LoopbackRequest> FakePortal::requests() const { return server_->requests(); }
std::vector<LoopbackRequest> FakePortal::requestsFor(std::string_view path) const { return server_->requestsFor(path); }

// A POST whose body does not parse still takes its place in the list, as a discarded value, so
// positions match the order of the requests.
std::vector<platform::JSON> FakePortal::postedBodies(std::string_view path) const {
    std::vector<platform::JSON> bodies;
    for (const auto& request : server_->requestsFor(path))
        if (request.method == "POST") bodies.push_back(nlohmann::json::parse(request.body, nullptr, false));
    return bodies;
}

std::vector<std::string> FakePortal::paths() const {
    std::vector<std::string> result;
    for (const auto& request : server_->requests()) result.push_back(request.path);
    return result;
}

void FakePortal::clearLog() { server_->clearLog(); }

LoopbackResponse FakePortal::json(int status, std::string body) {
    LoopbackResponse response;
    response.status = status;
    response.body = std::move(body);
    response.header("Content-Type", "application/json");
    return response;
}

LoopbackResponse FakePortal::failure(int status, std::string message, std::string code) {
    nlohmann::json envelope = {{"ok", false}, {"error", message}};
    if (!code.empty()) envelope["code"] = code;
    return json(status, envelope.dump());
}

LoopbackResponse FakePortal::hangUp() {
    LoopbackResponse response;
    response.hangUpWithoutResponse = true;
    return response;
}

void FakePortal::setExternalEmbyVault(std::int64_t varnuUid, std::optional<platform::JSON> vault,
                                      std::int64_t revision) {
    std::lock_guard lock(mutex_);
    // Without a vault the reply is still a 200, with "vault" null, which differs from the 404
    // given when this was never called.
    documents_->vaultReply = nlohmann::json{{"ok", true},
                                            {"varnuUid", varnuUid},
                                            {"vault", vault ? *vault : nlohmann::json()},
                                            {"revision", revision}};
}

void FakePortal::setMediaLibraryOrder(platform::JSON entries, std::int64_t revision) {
    std::lock_guard lock(mutex_);
    documents_->servesOrder = true;
    documents_->orderEntries = std::move(entries);
    documents_->orderRevision = revision;
}

platform::JSON FakePortal::mediaLibraryOrder() const {
    std::lock_guard lock(mutex_);
    return documents_->orderEntries;
}

std::int64_t FakePortal::mediaLibraryOrderRevision() const {
    std::lock_guard lock(mutex_);
    return documents_->orderRevision;
}

std::vector<platform::JSON> FakePortal::mediaLibraryOrderWrites() const {
    std::lock_guard lock(mutex_);
    return documents_->orderWrites;
}

void FakePortal::setClosesConnections(bool closes) {
    std::lock_guard lock(mutex_);
    closesConnections_ = closes;
}

void FakePortal::onNotFound(std::function<void(const LoopbackRequest&)> observer) {
    std::lock_guard lock(mutex_);
    notFound_ = std::move(observer);
}

LoopbackResponse FakePortal::answer(const LoopbackRequest& request) {
    // Has to come before the lock below, since reply() takes the same mutex.
    LoopbackResponse response = reply(request);
    bool closes;
    std::function<void(const LoopbackRequest&)> notFound;
    {
        std::lock_guard lock(mutex_);
        closes = closesConnections_;
        // Goes by the status alone, so a 404 from a script or a handler is observed too.
        if (response.status == 404) notFound = notFound_;
    }
    if (notFound) notFound(request);
    if (closes) response.header("Connection", "close");
    return response;
}

LoopbackResponse FakePortal::reply(const LoopbackRequest& request) {
    Handler handler;
    // Declared outside the block so that it lives until the handler has returned, which is what
    // endHandlers() waits for.
    std::optional<HandlerCalls::Call> call;
    {
        std::lock_guard lock(mutex_);
        auto script = scripts_.find(request.path);
        // A scripted reply is used even when a handler exists, and that handler does not run. An
        // emptied queue falls through to it.
        if (script != scripts_.end() && !script->second.empty()) {
            LoopbackResponse reply = std::move(script->second.front());
            script->second.pop_front();
            return reply;
        }
        auto found = handlers_.find(request.path);
        if (found != handlers_.end()) {
            handler = found->second;
            call.emplace(handlerCalls_);
        }
        if (!handler && request.path == externalEmbyVaultPath && documents_->vaultReply)
            return json(200, documents_->vaultReply->dump());
        if (!handler && request.path == mediaLibraryOrderPath && documents_->servesOrder) {
            auto& order = *documents_;
            if (request.method == "POST") {
                auto body = nlohmann::json::parse(request.body, nullptr, false);
                // Logged before any check, so a test also sees the writes that are refused below.
                order.orderWrites.push_back(body);
                if (!body.is_object() || !body.contains("revision") || !body["revision"].is_number_integer() ||
                    !body.contains("entries") || !body["entries"].is_array())
                    return failure(400, "布局格式无效", "invalid_layout");
                // A write must name the current revision. At revision 4 a write naming 4 is stored
                // and makes it 5; a second one still naming 4 gets the 409 and changes nothing.
                if (body["revision"].get<std::int64_t>() != order.orderRevision)
                    return failure(409, "布局已在其他设备更新", "revision_conflict");
                order.orderEntries = body["entries"];
                ++order.orderRevision;
                return json(200, nlohmann::json{{"ok", true}, {"revision", order.orderRevision}}.dump());
            }
            return json(200,
                        nlohmann::json{{"ok", true}, {"revision", order.orderRevision}, {"entries", order.orderEntries}}
                            .dump());
        }
        if (!handler && request.path == "/api/portal/session") {
            // Raised at each session request answered here, so each gets a token different from
            // the one before.
            ++sessionCount_;
            return json(200, nlohmann::json{{"ok", true}, {"csrfToken", "csrf-" + std::to_string(sessionCount_)}}.dump());
        }
    }
    // Runs after the mutex is free: a handler waiting at a gate does not block other requests.
    if (handler) return handler(request);
    return failure(404, "not found", "not_found");
}

}  // namespace varnu::testing
