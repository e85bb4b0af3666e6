#pragma once
// Private: the server-trust step of every TLS handshake (libcurl's and the stream task's). It
// runs OpenSSL's chain verification against the system roots (plus configured extra roots),
// checks the host name itself, then asks the delegate's trust hook with the host and the chain.
// Runs on the thread doing the handshake. OpenSSL types stay in .cpp files.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Network/URLAuthenticationChallenge.h"
#include "Platform/Network/URLError.h"

namespace platform::detail {

struct TrustQuery {
    std::string host;
    int port = 0;
    std::vector<std::string> extraRootsPEM;
    // The delegate chain's answer (nullopt: default handling).
    std::function<std::optional<AuthChallengeDisposition>(const URLAuthenticationChallenge&)> ask;

    // Results of the last handshake.
    bool evaluated = false;
    int verifyResult = 0;            // X509_V_* of the system evaluation (0: trusted)
    std::string verifyDescription;
    bool cancelledByDelegate = false;
    bool acceptedByDelegate = false;
};

// Installs the evaluation on an SSL_CTX (passed as void*): extra roots and the verify callback.
void installTrustEvaluation(void* sslContext, TrustQuery* query);

// The URLError code for an OpenSSL verify result (-1201 expired, -1202 untrusted/self-signed,
// -1203 unknown root, -1204 not yet valid).
URLError::Code urlErrorCodeForVerifyResult(int verifyResult);

// The URLError of a failed handshake that `query` watched (nullopt when the trust step did not
// refuse): -999 when the delegate cancelled, else the code of the verify result, with the
// OpenSSL verify result as the underlying error.
std::optional<URLError> trustFailure(const TrustQuery& query, const std::string& url,
                                     std::shared_ptr<const ErrorDetail> below = nullptr);

}  // namespace platform::detail
