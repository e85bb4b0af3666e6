#pragma once
// The server-trust challenge of a TLS connection: the host, the port, and the certificate chain
// the server presented with what the system's own evaluation (OpenSSL, system roots, host name)
// concluded. Value records.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Foundation/Data.h"

namespace platform {

inline constexpr std::string_view NSURLAuthenticationMethodServerTrust = "NSURLAuthenticationMethodServerTrust";

struct ServerTrust {
    std::string host;
    int port = 0;
    std::vector<Data> certificateChain;  // DER, the leaf first, as the server sent them
    int verifyResult = 0;                // OpenSSL X509_V_* code of the system evaluation; 0: trusted
    std::string verifyResultDescription;
    bool isTrustedBySystem() const { return verifyResult == 0; }
};

struct URLProtectionSpace {
    std::string host;
    int port = 0;
    std::string protocolName = "https";
    std::string authenticationMethod{NSURLAuthenticationMethodServerTrust};
    std::shared_ptr<const ServerTrust> serverTrust;
};

struct URLAuthenticationChallenge {
    URLProtectionSpace protectionSpace;
};

enum class AuthChallengeDisposition {
    useCredential,                  // trust this server (the credential made from its trust)
    performDefaultHandling,         // the system's evaluation decides
    cancelAuthenticationChallenge,  // fail the task as cancelled
    rejectProtectionSpace,          // as default handling here
};

}  // namespace platform
