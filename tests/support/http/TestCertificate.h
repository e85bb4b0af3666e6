#pragma once
// Certificates made at test time with OpenSSL for the loopback TLS origins: self-signed leaves,
// a private authority that issues leaves, and leaves with chosen validity windows. Plain PEM text,
// so test code needs no OpenSSL header.
#include <chrono>
#include <string>
#include <vector>

namespace varnu::testing {

struct TestCertificateOptions {
    std::string commonName = "localhost";
    std::vector<std::string> dnsNames{"localhost"};
    std::vector<std::string> ipAddresses{"127.0.0.1"};
    std::chrono::seconds validFrom{-3600};     // relative to now
    std::chrono::seconds validUntil{86400};    // relative to now
};

// A certificate with its private key; `chainPEM` is what a server presents (the leaf alone).
struct TestCertificate {
    std::string certificatePEM;
    std::string privateKeyPEM;

    // A leaf that signs itself (clients refuse it unless told to trust it).
    static TestCertificate selfSigned(const TestCertificateOptions& options = {});
};

// A private root that issues leaves; clients that do not list the root refuse its leaves as
// signed by an unknown root.
class TestCertificateAuthority {
public:
    explicit TestCertificateAuthority(const std::string& name = "Varnu Test Root");
    const TestCertificate& root() const { return root_; }
    TestCertificate issue(const TestCertificateOptions& options = {}) const;

private:
    TestCertificate root_;
};

}  // namespace varnu::testing
