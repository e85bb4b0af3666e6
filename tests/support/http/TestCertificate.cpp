/*
 * Generates EC P-256 keys and X.509 certificates in memory with OpenSSL and returns them as PEM
 * text. Self-signed leaves, authority roots and issued leaves all pass through makeCertificate,
 * steered by its authority flag and the optional issuer pair. An authority holds its root as PEM
 * alone, so issue() parses certificate and key back on each call, signs a leaf that has a fresh
 * key, and lets the OpenSSL objects go. Steps wrapped in check() throw std::runtime_error.
 */
#include "tests/support/http/TestCertificate.h"

#include <memory>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace varnu::testing {
namespace {

// One deleter serves all three handle types: overload resolution on the pointer picks the matching
// OpenSSL free function.
struct Freer {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(X509* p) const { X509_free(p); }
    void operator()(BIO* p) const { BIO_free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Freer>;
using CertPtr = std::unique_ptr<X509, Freer>;
using BioPtr = std::unique_ptr<BIO, Freer>;

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

KeyPtr newKey() {
    KeyPtr key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key generation");
    return key;
}

// The pointer refers to the BIO's own buffer, which has no terminating zero, so the text is copied
// by length and before the caller frees the BIO.
std::string bioText(BIO* bio) {
    char* data = nullptr;
    long len = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(len));
}

// The null cipher and passphrase arguments leave the key unencrypted in the PEM, so parseKey can
// read it back without a password.
std::string keyPEM(EVP_PKEY* key) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "key PEM");
    return bioText(bio.get());
}

std::string certPEM(X509* cert) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    check(PEM_write_bio_X509(bio.get(), cert) == 1, "certificate PEM");
    return bioText(bio.get());
}

// `value` is in OpenSSL's configuration syntax. The context names issuer and subject because
// "hash" and "keyid:always" are computed from those certificates, so their keys must be set before
// the call. X509_add_ext stores a copy (-1 appends it), hence the free afterwards.
void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    check(ext != nullptr, "extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// Builds and signs one certificate. `issuer`/`issuerKey` null: self-signed.
CertPtr makeCertificate(EVP_PKEY* key, const std::string& commonName, const TestCertificateOptions& options,
                        bool isAuthority, X509* issuer, EVP_PKEY* issuerKey) {
    CertPtr cert(X509_new());
    check(cert != nullptr, "X509_new");
    // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    // Clearing the top bit keeps the serial within 16 bytes when encoded, with no sign padding: a
    // first byte of 0x9c becomes 0x1c.
    serial[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    // Both bounds are second offsets from the current time; the defaults give a window from one
    // hour ago to one day ahead, and a negative validUntil gives a certificate that has already
    // expired.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), static_cast<long>(options.validFrom.count()));
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), static_cast<long>(options.validUntil.count()));
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
    // When self-signed, the certificate is its own signer, so its subject must be filled in before
    // the issuer name is copied from it.
    X509* signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    if (isAuthority) {
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        std::string san;
        for (const auto& dns : options.dnsNames) san += (san.empty() ? "" : ",") + std::string("DNS:") + dns;
        for (const auto& ip : options.ipAddresses) san += (san.empty() ? "" : ",") + std::string("IP:") + ip;
        if (!san.empty()) addExtension(cert.get(), signer, NID_subject_alt_name, san);
        addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    }
    addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    if (issuer) addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    // Signing comes last because the signature covers every field and extension set above.
    // X509_sign returns the signature's length, hence the test for more than zero.
    check(X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256()) > 0, "sign");
    return cert;
}

// The BIO reads straight from the string's memory without copying it, so `pem` has to outlive the
// BIO.
CertPtr parseCert(const std::string& pem) {
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    CertPtr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    check(cert != nullptr, "parse certificate");
    return cert;
}

KeyPtr parseKey(const std::string& pem) {
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    KeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    check(key != nullptr, "parse key");
    return key;
}

}  // namespace

TestCertificate TestCertificate::selfSigned(const TestCertificateOptions& options) {
    auto key = newKey();
    auto cert = makeCertificate(key.get(), options.commonName, options, false, nullptr, nullptr);
    return TestCertificate{certPEM(cert.get()), keyPEM(key.get())};
}

// The root's 30 days outlast a default leaf's single day. Only the validity window matters in
// these options, since an authority gets no alternative names.
TestCertificateAuthority::TestCertificateAuthority(const std::string& name) {
    auto key = newKey();
    TestCertificateOptions options;
    options.validUntil = std::chrono::hours(24 * 30);
    auto cert = makeCertificate(key.get(), name, options, true, nullptr, nullptr);
    root_ = TestCertificate{certPEM(cert.get()), keyPEM(key.get())};
}

TestCertificate TestCertificateAuthority::issue(const TestCertificateOptions& options) const {
    auto issuer = parseCert(root_.certificatePEM);
    auto issuerKey = parseKey(root_.privateKeyPEM);
    auto key = newKey();
    auto cert = makeCertificate(key.get(), options.commonName, options, false, issuer.get(), issuerKey.get());
    return TestCertificate{certPEM(cert.get()), keyPEM(key.get())};
}

}  // namespace varnu::testing
