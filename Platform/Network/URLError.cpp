#include "Platform/Network/URLError.h"

namespace platform {

URLError::URLError(Code code, std::string failingURL, std::shared_ptr<const ErrorDetail> underlying)
    : Error(descriptionFor(code)),
      code_(code),
      failingURL_(std::move(failingURL)),
      underlying_(std::move(underlying)) {}

ErrorDetail URLError::asDetail() const { return ErrorDetail{errorDomain, code_, localizedDescription(), underlying_}; }

std::string URLError::descriptionFor(Code code) {
    switch (code) {
        case cancelled: return "cancelled";
        case badURL: return "unsupported URL";
        case timedOut: return "The request timed out.";
        case unsupportedURL: return "unsupported URL";
        case cannotFindHost: return "A server with the specified hostname could not be found.";
        case cannotConnectToHost: return "Could not connect to the server.";
        case networkConnectionLost: return "The network connection was lost.";
        case httpTooManyRedirects: return "too many HTTP redirects";
        case notConnectedToInternet: return "The Internet connection appears to be offline.";
        case badServerResponse: return "The server returned a bad response.";
        case cannotDecodeContentData: return "cannot decode content data";
        case cannotParseResponse: return "cannot parse response";
        case dataLengthExceedsMaximum: return "resource exceeds maximum size";
        case secureConnectionFailed: return "An SSL error has occurred and a secure connection to the server cannot be made.";
        case serverCertificateHasBadDate: return "The certificate for this server has expired.";
        case serverCertificateUntrusted: return "The certificate for this server is invalid.";
        case serverCertificateHasUnknownRoot: return "The certificate for this server was signed by an unknown certifying authority.";
        case serverCertificateNotYetValid: return "The certificate for this server is not yet valid.";
        case clientCertificateRejected: return "The server did not accept the certificate.";
        case clientCertificateRequired: return "The server requires a client certificate.";
        case cannotWriteToFile: return "The file could not be written.";
        case unknown: break;
    }
    return "An unknown error occurred.";
}

}  // namespace platform
