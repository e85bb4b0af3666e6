#pragma once
// The one place where the host app takes part in the server-trust decision of every HTTPS
// connection the engine makes (the HTTP byte source and its held connections, prewarming, disc
// images, remote HLS, the origin relay). The app installs an evaluator; when a TLS handshake
// meets a server-trust challenge and the evaluator accepts it, the engine trusts that server; in
// every other case the system's own evaluation decides. The hook can add trust the system would
// not give and never removes trust the system gives.
//
// The evaluator is handed the whole protection space: host, port and the server's trust, which
// carries the certificate chain the server presented (DER, leaf first) and the system's verdict
// on it. An evaluator that answers "yes" is expected to decide on that chain (pin a certificate or
// a key), never on the host name alone; it is not called when a challenge carries no chain.
// Process-wide; callable from any thread. The evaluator runs on the handshaking thread, outside
// every lock of this hook, must answer at once and be safe to call concurrently.
#include <functional>
#include <memory>

#include "Platform/Network/URLAuthenticationChallenge.h"
#include "Platform/Network/URLSessionDelegate.h"

namespace halvex {

class EngineTLS {
public:
    using ServerTrustEvaluator = std::function<bool(const platform::URLProtectionSpace&)>;

    // Reading takes a copy under the hook's lock; writing replaces it under the lock.
    static ServerTrustEvaluator serverTrustEvaluator();
    static void setServerTrustEvaluator(ServerTrustEvaluator evaluator);
    static bool hasServerTrustEvaluator();

    // The answer to one authentication challenge: a method other than server trust, no evaluator,
    // no server trust or an empty chain in the space, or an evaluator answering false: default
    // handling; an evaluator answering true: use the credential made from the server's trust.
    static platform::AuthChallengeDisposition evaluate(const platform::URLAuthenticationChallenge& challenge);

    // The session delegate of the engine's URL sessions: answers the session-level challenge with
    // evaluate() and leaves every other event at the session's default. One shared instance.
    class SessionTrustDelegate : public platform::URLSessionDelegate {
    public:
        std::optional<platform::AuthChallengeDisposition> didReceiveChallenge(
            platform::URLSessionTask& task, const platform::URLAuthenticationChallenge& challenge) override;
        static const std::shared_ptr<SessionTrustDelegate>& shared();
    };

    EngineTLS() = delete;
};

}  // namespace halvex
