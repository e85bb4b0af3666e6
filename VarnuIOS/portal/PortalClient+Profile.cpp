// The portal calls of the profile screens: the TV login.
#include <nlohmann/json.hpp>

#include "Platform/Concurrency/CancellationError.h"
#include "VarnuIOS/model/portal/PortalProfile.h"
#include "VarnuIOS/portal/PortalClient.h"
#include "VarnuIOS/portal/PortalError.h"

namespace varnu {

using namespace platform;

Task<JSON> PortalClient::tvLogin(std::string challenge, std::optional<std::string> code, std::int64_t accountID) {
    JSON body = {{"challenge", challenge}};
    if (code) body["code"] = *code;
    const std::string_view path = code ? "/api/portal/auth/tv/confirm" : "/api/portal/auth/tv/inspect";
    const URL url = endpoint(path);
    // The routine's own CSRF repeat is off: a 403 of any kind is answered here, once, with a
    // fresh session (which also proves the account again).
    constexpr RequestFlags flags{true, false, false, true};
    bool retried403 = false;
    for (;;) {
        PortalProfile session = co_await fetchSession();
        if (isCancelled()) throw CancellationError();
        // Only the member the screen was opened for may sign a TV in.
        if (accountID < 1 || session.account.id != accountID) throw CancellationError();
        try {
            JSON reply = co_await request(url, "POST", body, flags);
            co_return reply;
        } catch (const PortalError& error) {
            if (!error.isServer() || error.statusCode() != 403 || retried403) throw;
            retried403 = true;
        }
    }
}

}  // namespace varnu
