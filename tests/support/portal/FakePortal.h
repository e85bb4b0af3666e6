#pragma once
// A fake community portal on 127.0.0.1 (http, or https with a test certificate) for the portal
// client's suites. Every request is logged before it is answered, so tests assert on exactly what
// reached the portal (headers, bodies, order). Answers come from scripted replies queued per path
// (served first, in order), then from a handler per path, then from the built-in routes:
// "/api/portal/session" answers ok with the next CSRF token ("csrf-1", "csrf-2", ...); the member's
// external-server vault ("/api/portal/external-emby-vault") and the library-order document
// ("/api/portal/media-library-order", a write accepted only on the revision it was read at) once a
// test sets them; every other path answers 404 with an envelope error.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Foundation/JSON.h"
#include "Platform/Foundation/URL.h"
#include "tests/support/http/HandlerCalls.h"
#include "tests/support/http/LoopbackHTTPServer.h"

namespace varnu::testing {

struct FakePortalDocuments;

class FakePortal {
public:
    using Handler = std::function<LoopbackResponse(const LoopbackRequest&)>;

    // `tls`: serve https with this certificate (its PEM is what clients must trust).
    explicit FakePortal(std::optional<TestCertificate> tls = std::nullopt);
    ~FakePortal();

    platform::URL baseURL() const;  // "http(s)://127.0.0.1:<port>"
    std::string url(std::string_view pathAndQuery) const;

    // Replies served one by one for `path` before its handler.
    void script(const std::string& path, std::vector<LoopbackResponse> replies);
    void on(const std::string& path, Handler handler);
    // Drops the handlers set with on() and onCatalogSync() and waits for their calls under way;
    // their paths answer as if none had been set.
    void endHandlers();
    // Ends the handlers as it goes out of scope: declared after the locals a test's handlers read,
    // it goes before them (tests/support/http/HandlerCalls.h).
    using HandlersEnd = varnu::testing::HandlersEnd<FakePortal>;
    // "/api/portal/avatar/state" answers that the signed-in member (account 9) has no avatar of
    // their own (source "none", revision 0).
    void answerNoAvatar();
    // The catalog-sync endpoint ("/api/portal/emby/catalog-sync") answers each request with the
    // handler of the "phase" in its JSON body; a phase without a handler answers 404. Scripted
    // replies of the path still come first.
    void onCatalogSync(const std::string& phase, Handler handler);
    static constexpr const char* catalogSyncPath = "/api/portal/emby/catalog-sync";
    // The member's vault as GET "/api/portal/external-emby-vault" answers it: {"ok": true,
    // "varnuUid", "vault" (the object, or null when none), "revision"}.
    static constexpr const char* externalEmbyVaultPath = "/api/portal/external-emby-vault";
    void setExternalEmbyVault(std::int64_t varnuUid, std::optional<platform::JSON> vault, std::int64_t revision);
    // The library-order document: GET answers {"ok", "revision", "entries"}; a POST of {"revision",
    // "entries"} on the current revision replaces the entries and counts the revision up, one on
    // another revision is refused (409, code "revision_conflict"). Every POST body is kept.
    static constexpr const char* mediaLibraryOrderPath = "/api/portal/media-library-order";
    void setMediaLibraryOrder(platform::JSON entries, std::int64_t revision);
    platform::JSON mediaLibraryOrder() const;  // the entries now
    std::int64_t mediaLibraryOrderRevision() const;
    std::vector<platform::JSON> mediaLibraryOrderWrites() const;
    // Every reply closes its connection ("Connection: close"), so each request opens a new one.
    // Suites of transport failures use it: a client library may silently resend a request whose
    // reused connection died before any answer, which would hide the client's own repeat rule.
    void setClosesConnections(bool closes);
    // Called with each request the portal answers 404 (no handler, or a handler's "not found"),
    // on the server's thread after the answer is made: the demo names what it does not serve.
    void onNotFound(std::function<void(const LoopbackRequest&)> observer);

    std::vector<LoopbackRequest> requests() const;
    std::vector<LoopbackRequest> requestsFor(std::string_view path) const;
    std::vector<std::string> paths() const;  // the path of every request, in arrival order
    // The JSON bodies of the POSTs to `path`, in arrival order; a body that is no JSON reads as a
    // discarded value, which equals nothing a test expects.
    std::vector<platform::JSON> postedBodies(std::string_view path) const;
    void clearLog();

    // A JSON reply: `body` is sent as it stands with "Content-Type: application/json".
    static LoopbackResponse json(int status, std::string body);
    // {"ok":false,"error":<message>,"code":<code>} (code left out when empty).
    static LoopbackResponse failure(int status, std::string message, std::string code = {});
    // The connection closes without an answer: a transport failure for the client.
    static LoopbackResponse hangUp();

private:
    LoopbackResponse answer(const LoopbackRequest& request);
    LoopbackResponse reply(const LoopbackRequest& request);

    mutable std::mutex mutex_;
    HandlerCalls handlerCalls_;  // endHandlers waits for none
    std::map<std::string, std::deque<LoopbackResponse>> scripts_;
    std::map<std::string, Handler> handlers_;
    std::map<std::string, Handler> catalogPhases_;
    int sessionCount_ = 0;
    std::shared_ptr<FakePortalDocuments> documents_;
    bool closesConnections_ = false;
    std::function<void(const LoopbackRequest&)> notFound_;
    std::unique_ptr<LoopbackHTTPServer> server_;
};

}  // namespace varnu::testing
