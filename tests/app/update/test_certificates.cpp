/*
 * Builds a throwaway certificate authority and a server certificate it signs, both on P-256 keys,
 * and hands them to Qt as PEM text. makeTestCertificates first makes the authority, which names
 * and signs itself. It then makes the server certificate with the authority as issuer and signer,
 * and links the two through key identifiers. Every OpenSSL call goes through check, which throws
 * std::runtime_error naming the step that failed. The unique_ptr aliases free each OpenSSL object
 * on every path, including a throw, and a certificate or key that Qt reads back as null also
 * throws.
 */
#include "test_certificates.h"

#include <memory>
#include <stdexcept>
#include <string>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace oq::test {
namespace {

// One deleter for the three OpenSSL types, picked by overload, so each unique_ptr alias below
// frees its object with the matching OpenSSL function.
struct Free {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
  void operator()(X509* cert) const { X509_free(cert); }
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using Key = std::unique_ptr<EVP_PKEY, Free>;
using Cert = std::unique_ptr<X509, Free>;
using Bio = std::unique_ptr<BIO, Free>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("making the test certificates: ") + what);
}

// EVP_EC_gen returns null on failure, and check turns that into an exception instead of a null key
// reaching the certificate code.
Key newKey() {
  Key key(EVP_EC_gen("P-256"));
  check(key != nullptr, "EC key");
  return key;
}

// A certificate for the key, named cn, signed by the issuer (itself when there is none).
Cert newCertificate(EVP_PKEY* key, const char* cn, long serial, X509* issuer, EVP_PKEY* issuerKey,
                    std::initializer_list<std::pair<int, const char*>> extensions) {
  Cert cert(X509_new());
  // The value 2 means X.509 version 3, which the extensions added below need.
  check(cert && X509_set_version(cert.get(), 2) == 1, "version");
  check(ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial) == 1, "serial");
  // Valid from an hour before now to a day after, so a small clock difference cannot make it not
  // yet valid and it outlasts a test run.
  check(X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) != nullptr, "start");
  check(X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600) != nullptr, "end");
  check(X509_set_pubkey(cert.get(), key) == 1, "public key");
  X509_NAME* name = X509_get_subject_name(cert.get());
  check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1,
                                   0) == 1,
        "name");
  // With no issuer the certificate names itself as issuer and is signed by its own key below;
  // otherwise the issuer's subject becomes the issuer name and issuerKey signs.
  X509* signer = issuer ? issuer : cert.get();
  check(X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)) == 1, "issuer");
  X509V3_CTX context;
  // The context gives the extension code both the signer and the new certificate, which the "hash"
  // subject key identifier and the "keyid" authority key identifier values are read from.
  X509V3_set_ctx(&context, signer, cert.get(), nullptr, nullptr, 0);
  for (const auto& [nid, value] : extensions) {
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    check(extension != nullptr, value);
    // The extension is freed right after adding, whether or not adding worked, and only then
    // checked, so a failed add does not leak it.
    const int added = X509_add_ext(cert.get(), extension, -1);
    X509_EXTENSION_free(extension);
    check(added == 1, value);
  }
  check(X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256()) > 0, "signature");
  return cert;
}

// Runs one PEM writer into a memory BIO and copies the written bytes into a QByteArray before the
// BIO is freed; the writer must return 1 on success, as the OpenSSL PEM writers do.
template <class Write>
QByteArray pem(Write write) {
  Bio bio(BIO_new(BIO_s_mem()));
  check(bio && write(bio.get()) == 1, "PEM");
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return QByteArray(data, static_cast<qsizetype>(size));
}

}  // namespace

// Starts from Qt's default configuration and replaces only its CA list, so the test authority is
// the sole trusted root while the other settings stay at their defaults.
QSslConfiguration TestCertificates::clientTrustingOnlyTheAuthority() const {
  QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
  configuration.setCaCertificates({authority});
  return configuration;
}

TestCertificates makeTestCertificates() {
  Key authorityKey = newKey();
  // Serial 1 and self-signed: CA:TRUE together with keyCertSign lets it sign the server
  // certificate, and its hash key identifier is what the server certificate's authority key
  // identifier points back to.
  Cert authority = newCertificate(authorityKey.get(), "Ostrel Quillan test authority", 1, nullptr, nullptr,
                                  {{NID_basic_constraints, "critical,CA:TRUE"},
                                   {NID_key_usage, "critical,keyCertSign,cRLSign"},
                                   {NID_subject_key_identifier, "hash"}});
  Key serverKey = newKey();
  // Serial 2, signed with the authority's key, marked as no CA and for server authentication; the
  // IP subject alternative name is what a client checks when it connects to the loopback address.
  Cert server = newCertificate(serverKey.get(), "127.0.0.1", 2, authority.get(), authorityKey.get(),
                               {{NID_basic_constraints, "critical,CA:FALSE"},
                                {NID_key_usage, "critical,digitalSignature"},
                                {NID_ext_key_usage, "serverAuth"},
                                {NID_subject_alt_name, "IP:127.0.0.1"},
                                {NID_authority_key_identifier, "keyid"}});
  TestCertificates made;
  made.authority = QSslCertificate(pem([&](BIO* bio) { return PEM_write_bio_X509(bio, authority.get()); }));
  made.server = QSslCertificate(pem([&](BIO* bio) { return PEM_write_bio_X509(bio, server.get()); }));
  // The private key is written without encryption and read by Qt as an EC key, to match the P-256
  // key made by newKey.
  made.serverKey = QSslKey(pem([&](BIO* bio) {
                             return PEM_write_bio_PrivateKey(bio, serverKey.get(), nullptr, nullptr, 0, nullptr,
                                                             nullptr);
                           }),
                           QSsl::Ec);
  // Qt gives a null object for PEM it cannot read, so this catches a format mismatch before a test
  // tries to use the result.
  check(!made.authority.isNull() && !made.server.isNull() && !made.serverKey.isNull(), "Qt's reading of them");
  return made;
}

}  // namespace oq::test
