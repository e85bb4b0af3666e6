#pragma once
// URLError: the URL-loading failure with the platform's codes (domain "NSURLErrorDomain"), the
// URL that failed and the chain of underlying errors (libcurl's and OpenSSL's) below it.
// A value type; any thread.
#include <memory>
#include <string>

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/URL.h"

namespace platform {

// One link of an error chain below a URLError: where it came from and what it said.
struct ErrorDetail {
    std::string domain;        // "NSURLErrorDomain", "libcurl", "OpenSSL.X509", "POSIX"
    long code = 0;
    std::string description;
    std::shared_ptr<const ErrorDetail> underlying;
};

class URLError : public Error {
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
        cannotDecodeContentData = -1016,
        cannotParseResponse = -1017,
        dataLengthExceedsMaximum = -1103,
        secureConnectionFailed = -1200,
        serverCertificateHasBadDate = -1201,
        serverCertificateUntrusted = -1202,
        serverCertificateHasUnknownRoot = -1203,
        serverCertificateNotYetValid = -1204,
        clientCertificateRejected = -1205,
        clientCertificateRequired = -1206,
        cannotWriteToFile = -3003,
    };

    static constexpr const char* errorDomain = "NSURLErrorDomain";

    explicit URLError(Code code, std::string failingURL = {}, std::shared_ptr<const ErrorDetail> underlying = nullptr);
    URLError(Code code, const URL& failingURL, std::shared_ptr<const ErrorDetail> underlying = nullptr)
        : URLError(code, failingURL.absoluteString(), std::move(underlying)) {}

    Code code() const { return code_; }
    const std::string& failingURLString() const { return failingURL_; }
    // localizedDescription(): the platform's sentence for the code, in the app's language
    // (Simplified Chinese: "请求超时。").
    // A cancelled load (-999) is no failure to show.
    bool isCancellation() const noexcept override { return code_ == cancelled; }
    // The error below this one (libcurl's result, OpenSSL's verify result, ...), or null.
    const std::shared_ptr<const ErrorDetail>& underlyingError() const { return underlying_; }
    // This error as the head of its chain (domain NSURLErrorDomain).
    ErrorDetail asDetail() const;
    bool operator==(const URLError& other) const { return code_ == other.code_ && failingURL_ == other.failingURL_; }

    static std::string descriptionFor(Code code);

private:
    Code code_ = unknown;
    std::string failingURL_;
    std::shared_ptr<const ErrorDetail> underlying_;
};

}  // namespace platform
