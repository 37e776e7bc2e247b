/*
 * Builds a throw-away two-level PKI in memory: a self-signed EC P-256 CA and a server certificate
 * that the CA signs, both returned as PEM text. makeTestPki makes the CA first, because the server
 * certificate takes its issuer name, authority key identifier and signature from the CA
 * certificate and key. Every OpenSSL object is held by a unique_ptr with its matching free
 * function, so when check throws std::runtime_error partway through, whatever was already built is
 * released.
 */
#include "TestCertificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace wexa::testing {

namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertificatePtr = std::unique_ptr<X509, decltype(&X509_free)>;
using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;

// Turns an OpenSSL status into an exception whose message names the failing step, so callers test
// one boolean per call.
void check(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(std::string("certificate generation failed: ") + what);
}

KeyPtr makeKey()
{
    KeyPtr key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    check(key != nullptr, "EVP_EC_gen");
    return key;
}

void addExtension(X509* certificate, X509V3_CTX* context, int nid, const char* value)
{
    // Parses the text form of the extension against the issuer and subject set in `context`; the
    // value text doubles as the error message.
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, context, nid, value);
    check(extension != nullptr, value);
    // X509_add_ext stores its own copy of the extension, which is why ours is freed before the
    // result is checked.
    const int added = X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
    check(added == 1, "X509_add_ext");
}

// A CA certificate when `issuer` is null (self-signed), else a server
// certificate for `subjectAltName` signed by `issuer`.
CertificatePtr makeCertificate(EVP_PKEY* key, const char* commonName, long serial, X509* issuer,
                               EVP_PKEY* issuerKey, const std::string& subjectAltName)
{
    CertificatePtr certificate(X509_new(), X509_free);
    X509* cert = certificate.get();
    check(cert != nullptr, "X509_new");
    // Version numbers are zero-based, so 2 marks an X.509 v3 certificate, which the extensions
    // below require.
    check(X509_set_version(cert, 2) == 1, "X509_set_version");
    check(ASN1_INTEGER_set(X509_get_serialNumber(cert), serial) == 1, "serial");
    // Validity runs from one hour before now to 24 hours after now.
    check(X509_gmtime_adj(X509_getm_notBefore(cert), -3600) != nullptr, "notBefore");
    check(X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600) != nullptr, "notAfter");
    check(X509_set_pubkey(cert, key) == 1, "X509_set_pubkey");
    X509_NAME* subject = X509_get_subject_name(cert);
    check(X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName),
                                     -1, -1, 0)
              == 1,
          "subject");
    // With no issuer the certificate names itself as issuer, which makes it self-signed.
    check(X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : subject) == 1, "issuer");

    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The issuer certificate set here is where keyid:always reads the authority key identifier
    // from; for the CA the certificate is its own issuer.
    X509V3_set_ctx(&context, issuer ? issuer : cert, cert, nullptr, nullptr, 0);
    // Added first and on both kinds, so the CA carries the subject key identifier that the server
    // certificate's authority key identifier copies.
    addExtension(cert, &context, NID_subject_key_identifier, "hash");
    if (!issuer) {
        addExtension(cert, &context, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(cert, &context, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExtension(cert, &context, NID_basic_constraints, "CA:FALSE");
        addExtension(cert, &context, NID_key_usage, "critical,digitalSignature");
        addExtension(cert, &context, NID_ext_key_usage, "serverAuth");
        addExtension(cert, &context, NID_authority_key_identifier, "keyid:always");
        addExtension(cert, &context, NID_subject_alt_name, subjectAltName.c_str());
    }
    // A self-signed CA signs with its own key; a server certificate signs with the CA key.
    check(X509_sign(cert, issuerKey ? issuerKey : key, EVP_sha256()) > 0, "X509_sign");
    return certificate;
}

std::string readBio(BIO* bio)
{
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    // The pointer refers to the BIO's own buffer, so the bytes are copied into a string before the
    // BIO is freed.
    return std::string(data, static_cast<std::size_t>(size));
}

std::string certificatePem(X509* certificate)
{
    BioPtr bio(BIO_new(BIO_s_mem()), BIO_free);
    check(bio && PEM_write_bio_X509(bio.get(), certificate) == 1, "PEM_write_bio_X509");
    return readBio(bio.get());
}

std::string privateKeyPem(EVP_PKEY* key)
{
    BioPtr bio(BIO_new(BIO_s_mem()), BIO_free);
    // The null cipher and password arguments write the key unencrypted, so the server can load it
    // without a passphrase.
    check(bio && PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "PEM_write_bio_PrivateKey");
    return readBio(bio.get());
}

} // namespace

TestPki makeTestPki(const std::string& subjectAltName)
{
    KeyPtr caKey = makeKey();
    CertificatePtr ca = makeCertificate(caKey.get(), "wexa test CA", 1, nullptr, nullptr, {});
    KeyPtr serverKey = makeKey();
    CertificatePtr server = makeCertificate(serverKey.get(), "wexa test server", 2, ca.get(), caKey.get(),
                                            subjectAltName);
    return TestPki{certificatePem(ca.get()), PemIdentity{certificatePem(server.get()), privateKeyPem(serverKey.get())}};
}

} // namespace wexa::testing
