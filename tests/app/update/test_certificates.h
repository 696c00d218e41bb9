#pragma once
// A certificate authority made afresh for one test run, and a server certificate it signed for
// 127.0.0.1, so that tests talk TLS with verification on and trust nothing but this authority.

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>

namespace oq::test {

struct TestCertificates {
  QSslCertificate authority;
  QSslCertificate server;  // for the address 127.0.0.1
  QSslKey serverKey;

  // A client configuration that trusts the test authority and no other.
  QSslConfiguration clientTrustingOnlyTheAuthority() const;
};

// Throws std::runtime_error when OpenSSL cannot make them.
TestCertificates makeTestCertificates();

}  // namespace oq::test
