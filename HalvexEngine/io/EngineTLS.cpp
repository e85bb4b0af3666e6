#include "HalvexEngine/io/EngineTLS.h"

#include <mutex>

namespace halvex {
namespace {

struct EvaluatorSlot {
    std::mutex lock;
    EngineTLS::ServerTrustEvaluator evaluator;
};

EvaluatorSlot& slot() {
    static EvaluatorSlot* s = new EvaluatorSlot();  // never destroyed: handshakes may run at exit
    return *s;
}

}  // namespace

EngineTLS::ServerTrustEvaluator EngineTLS::serverTrustEvaluator() {
    std::lock_guard guard(slot().lock);
    return slot().evaluator;
}

void EngineTLS::setServerTrustEvaluator(ServerTrustEvaluator evaluator) {
    std::lock_guard guard(slot().lock);
    slot().evaluator = std::move(evaluator);
}

bool EngineTLS::hasServerTrustEvaluator() { return static_cast<bool>(serverTrustEvaluator()); }

platform::AuthChallengeDisposition EngineTLS::evaluate(const platform::URLAuthenticationChallenge& challenge) {
    const auto& space = challenge.protectionSpace;
    if (space.authenticationMethod != platform::NSURLAuthenticationMethodServerTrust) {
        return platform::AuthChallengeDisposition::performDefaultHandling;
    }
    // Without a chain there is nothing the evaluator could decide on.
    if (!space.serverTrust || space.serverTrust->certificateChain.empty()) {
        return platform::AuthChallengeDisposition::performDefaultHandling;
    }
    auto evaluator = serverTrustEvaluator();
    if (!evaluator) return platform::AuthChallengeDisposition::performDefaultHandling;
    return evaluator(space) ? platform::AuthChallengeDisposition::useCredential
                            : platform::AuthChallengeDisposition::performDefaultHandling;
}

std::optional<platform::AuthChallengeDisposition> EngineTLS::SessionTrustDelegate::didReceiveChallenge(
    platform::URLSessionTask&, const platform::URLAuthenticationChallenge& challenge) {
    return EngineTLS::evaluate(challenge);
}

const std::shared_ptr<EngineTLS::SessionTrustDelegate>& EngineTLS::SessionTrustDelegate::shared() {
    static auto* instance = new std::shared_ptr<SessionTrustDelegate>(std::make_shared<SessionTrustDelegate>());
    return *instance;
}

}  // namespace halvex
