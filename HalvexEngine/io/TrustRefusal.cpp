/*
 * Finds a TLS trust code in a failure by testing the outer error and then walking down its chain
 * of underlying errors, and maps such a code to a sentence. The outermost match wins. The overload
 * for captured exceptions unwraps the URL error and hands it to the same walk.
 */
#include "HalvexEngine/io/TrustRefusal.h"

#include "Platform/Network/URLError.h"

namespace halvex {
namespace {

bool isTrustCode(long code) { return code <= -1200 && code >= -1206; }

}  // namespace

std::optional<int> trustRefusalCode(const platform::URLError& error) {
    if (isTrustCode(error.code())) return static_cast<int>(error.code());
    // The error itself was the first of eight; seven nested ones may follow.
    const platform::ErrorDetail* below = error.underlyingError().get();
    // Depth runs from 1 to 7, which bounds the walk however long the chain is.
    for (int depth = 1; below && depth < 8; ++depth, below = below->underlying.get()) {
        // Codes are unique only within a domain, so a nested error must match on both.
        if (below->domain == platform::URLError::errorDomain && isTrustCode(below->code)) {
            return static_cast<int>(below->code);
        }
    }
    return std::nullopt;
}

std::optional<int> trustRefusalCode(const std::exception_ptr& error) {
    if (!error) return std::nullopt;
    try {
        // Rethrowing is how the stored exception's type becomes visible to the handlers.
        std::rethrow_exception(error);
    } catch (const platform::URLError& e) {
        return trustRefusalCode(e);
    } catch (...) {
        return std::nullopt;
    }
}

std::string trustRefusalMessage(int code) {
    switch (code) {
        case -1201: return "The origin's certificate has expired or is dated in the future";
        case -1202: return "The system does not trust the origin's certificate (self-signed, or a private CA)";
        case -1203: return "The origin's certificate is signed by a root the system does not trust";
        case -1204: return "The origin's certificate is not valid yet";
        case -1205: return "The origin rejected the client certificate offered for this connection";
        case -1206: return "The origin requires a client certificate this process cannot present";
        // Code -1200 also ends up here.
        default: return "The secure connection to the origin could not be established";
    }
}

}  // namespace halvex
