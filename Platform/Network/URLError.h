#pragma once
// URLError: the URL-loading failure with the platform's codes (domain "NSURLErrorDomain"), the
// URL that failed and the chain of underlying errors (libcurl's and OpenSSL's) below it.
// A value type; any thread.
#include <exception>
#include <memory>
#include <string>

namespace platform {

// One link of an error chain below a URLError: where it came from and what it said.
struct ErrorDetail {
    std::string domain;        // "NSURLErrorDomain", "libcurl", "OpenSSL.X509", "POSIX"
    long code = 0;
    std::string description;
    std::shared_ptr<const ErrorDetail> underlying;
};

class URLError : public std::exception {
public:
    enum Code : int {
        unknown = -1,
        cancelled = -999,
        badURL = -1000,
        timedOut = -1001,
        unsupportedURL = -1002,
        cannotFindHost = -1003,
        cannotConnectToHost = -1004,
        networkConnectionLost = -1005,
        httpTooManyRedirects = -1007,
        notConnectedToInternet = -1009,
        badServerResponse = -1011,
        cannotParseResponse = -1017,
        dataLengthExceedsMaximum = -1103,
        secureConnectionFailed = -1200,
        serverCertificateHasBadDate = -1201,
        serverCertificateUntrusted = -1202,
        serverCertificateHasUnknownRoot = -1203,
        serverCertificateNotYetValid = -1204,
        clientCertificateRejected = -1205,
        clientCertificateRequired = -1206,
    };

    static constexpr const char* errorDomain = "NSURLErrorDomain";

    explicit URLError(Code code, std::string failingURL = {}, std::shared_ptr<const ErrorDetail> underlying = nullptr);

    Code code() const { return code_; }
    const std::string& failingURLString() const { return failingURL_; }
    // The platform's sentence for the code ("The request timed out.").
    const std::string& localizedDescription() const { return description_; }
    // The error below this one (libcurl's result, OpenSSL's verify result, ...), or null.
    const std::shared_ptr<const ErrorDetail>& underlyingError() const { return underlying_; }
    // This error as the head of its chain (domain NSURLErrorDomain).
    ErrorDetail asDetail() const;
    const char* what() const noexcept override { return description_.c_str(); }

    bool operator==(const URLError& other) const { return code_ == other.code_ && failingURL_ == other.failingURL_; }

    static std::string descriptionFor(Code code);

private:
    Code code_;
    std::string failingURL_;
    std::string description_;
    std::shared_ptr<const ErrorDetail> underlying_;
};

}  // namespace platform
