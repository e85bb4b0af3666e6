#include "Platform/Network/private/TrustEvaluation.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <map>
#include <mutex>

#include "Platform/Network/private/URLParts.h"

namespace platform::detail {
namespace {

Data derOf(X509* cert) {
    int len = i2d_X509(cert, nullptr);
    if (len <= 0) return {};
    Data out(static_cast<std::size_t>(len));
    unsigned char* p = out.data();
    i2d_X509(cert, &p);
    return out;
}

int verifyCallback(X509_STORE_CTX* store, void* arg) {
    auto* query = static_cast<TrustQuery*>(arg);
    int ok = X509_verify_cert(store);
    int result = ok == 1 ? X509_V_OK : X509_STORE_CTX_get_error(store);
    if (result == X509_V_OK && ok != 1) result = X509_V_ERR_UNSPECIFIED;
    X509* leaf = X509_STORE_CTX_get0_cert(store);
    // libcurl's host check is off (CURLOPT_SSL_VERIFYHOST 0): the name is checked here so that the
    // trust hook sees a mismatch as part of the system's verdict and may overrule it.
    if (result == X509_V_OK && leaf) {
        bool nameOK = isIPAddress(query->host) ? X509_check_ip_asc(leaf, query->host.c_str(), 0) == 1
                                               : X509_check_host(leaf, query->host.c_str(), query->host.size(), 0, nullptr) == 1;
        if (!nameOK) result = isIPAddress(query->host) ? X509_V_ERR_IP_ADDRESS_MISMATCH : X509_V_ERR_HOSTNAME_MISMATCH;
    }
    auto trust = std::make_shared<ServerTrust>();
    trust->host = query->host;
    trust->port = query->port;
    trust->verifyResult = result;
    trust->verifyResultDescription = X509_verify_cert_error_string(result);
    if (leaf) trust->certificateChain.push_back(derOf(leaf));
    if (STACK_OF(X509)* sent = X509_STORE_CTX_get0_untrusted(store)) {
        for (int i = 0; i < sk_X509_num(sent); ++i) {
            X509* c = sk_X509_value(sent, i);
            if (leaf && X509_cmp(c, leaf) == 0) continue;
            trust->certificateChain.push_back(derOf(c));
        }
    }
    query->evaluated = true;
    query->verifyResult = result;
    query->verifyDescription = trust->verifyResultDescription;
    URLAuthenticationChallenge challenge;
    challenge.protectionSpace.host = query->host;
    challenge.protectionSpace.port = query->port;
    challenge.protectionSpace.serverTrust = trust;
    std::optional<AuthChallengeDisposition> answer;
    if (query->ask) answer = query->ask(challenge);
    switch (answer.value_or(AuthChallengeDisposition::performDefaultHandling)) {
        case AuthChallengeDisposition::useCredential:
            query->acceptedByDelegate = true;
            X509_STORE_CTX_set_error(store, X509_V_OK);
            return 1;
        case AuthChallengeDisposition::cancelAuthenticationChallenge:
            query->cancelledByDelegate = true;
            X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
            return 0;
        case AuthChallengeDisposition::performDefaultHandling:
        case AuthChallengeDisposition::rejectProtectionSpace:
            break;
    }
    if (result == X509_V_OK) {
        X509_STORE_CTX_set_error(store, X509_V_OK);
        return 1;
    }
    X509_STORE_CTX_set_error(store, result);
    return 0;
}

// The roots a handshake trusts: the system's (OpenSSL's default file and directory, which the
// SSL_CERT_FILE and SSL_CERT_DIR variables move) and the extra ones, as one store made once per
// set of extra roots and shared by every handshake of the process (stores are reference counted
// and safe to use from several threads). Reading the system's bundle costs OpenSSL 3 tens of
// milliseconds, which every new connection paid before, one after the other on the engine's
// thread: thirty servers asked at once waited seconds for their first bytes. The few stores live
// as long as the process, and so does the table that holds them: destroyed with the other statics
// at exit, it would be gone under an engine thread still connecting, and the stores it held would
// be left unreachable (leaked).
X509_STORE* sharedTrustStore(const std::vector<std::string>& extraRootsPEM) {
    static auto* mutex = new std::mutex();
    static auto* stores = new std::map<std::vector<std::string>, X509_STORE*>();
    std::lock_guard lock(*mutex);
    if (auto found = stores->find(extraRootsPEM); found != stores->end()) return found->second;
    X509_STORE* store = X509_STORE_new();
    if (!store) return nullptr;
    X509_STORE_set_default_paths(store);
    for (const auto& pem : extraRootsPEM) {
        BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
        while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
            X509_STORE_add_cert(store, cert);
            X509_free(cert);
        }
        BIO_free(bio);
    }
    ERR_clear_error();
    stores->emplace(extraRootsPEM, store);
    return store;
}

}  // namespace

void installTrustEvaluation(void* sslContext, TrustQuery* query) {
    auto* ctx = static_cast<SSL_CTX*>(sslContext);
    if (X509_STORE* store = sharedTrustStore(query->extraRootsPEM)) SSL_CTX_set1_cert_store(ctx, store);
    query->evaluated = false;
    query->cancelledByDelegate = false;
    query->acceptedByDelegate = false;
    query->verifyResult = 0;
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_cert_verify_callback(ctx, verifyCallback, query);
}

URLError::Code urlErrorCodeForVerifyResult(int verifyResult) {
    switch (verifyResult) {
        case X509_V_ERR_CERT_HAS_EXPIRED:
        case X509_V_ERR_CRL_HAS_EXPIRED:
            return URLError::serverCertificateHasBadDate;
        case X509_V_ERR_CERT_NOT_YET_VALID:
        case X509_V_ERR_CRL_NOT_YET_VALID:
            return URLError::serverCertificateNotYetValid;
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
            return URLError::serverCertificateHasUnknownRoot;
        default:
            return URLError::serverCertificateUntrusted;
    }
}

std::optional<URLError::Code> clientCertificateFailure(std::string_view text) {
    if (text.find("certificate required") != std::string_view::npos) return URLError::clientCertificateRequired;
    for (std::string_view alert : {"alert bad certificate", "alert certificate unknown", "alert unknown ca"}) {
        if (text.find(alert) != std::string_view::npos) return URLError::clientCertificateRejected;
    }
    return std::nullopt;
}

std::optional<URLError> trustFailure(const TrustQuery& query, const std::string& url, std::shared_ptr<const ErrorDetail> below) {
    if (!query.evaluated || query.acceptedByDelegate) return std::nullopt;
    if (query.cancelledByDelegate) return URLError(URLError::cancelled, url, std::move(below));
    if (query.verifyResult == X509_V_OK) return std::nullopt;
    auto detail = std::make_shared<ErrorDetail>(
        ErrorDetail{"OpenSSL.X509", query.verifyResult, query.verifyDescription, std::move(below)});
    return URLError(urlErrorCodeForVerifyResult(query.verifyResult), url, std::move(detail));
}

}  // namespace platform::detail
