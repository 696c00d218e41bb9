#pragma once
// A small HTTPS server on 127.0.0.1 for tests, on the test's own event loop: it answers GETs by
// path with canned responses, and can be slow to answer or stall before the head or in the middle
// of the body.

#include <map>
#include <memory>
#include <vector>

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSslServer>
#include <QUrl>

#include "test_certificates.h"

class QSslSocket;

namespace oq::test {

struct CannedResponse {
  enum class Stall { none, beforeHead, inBody };
  int status = 200;
  QByteArray body;
  QList<QPair<QByteArray, QByteArray>> headers = {};  // beside Content-Length and Connection
  bool sendLength = true;  // without it the body ends when the connection closes
  Stall stall = Stall::none;
  int delayMs = 0;  // before the head
};

class HttpsTestServer : public QObject {
 public:
  explicit HttpsTestServer(const TestCertificates& certificates);
  ~HttpsTestServer() override;

  bool listening() const { return server_.isListening(); }
  QUrl url(const QString& path) const;
  // Answers GETs of the path; any other path gets 404.
  void route(const QByteArray& path, CannedResponse response) { routes_[path] = std::move(response); }
  int requestsFor(const QByteArray& path) const;
  // Connections that the client has not closed yet.
  int openConnections() const { return open_; }

 private:
  void serve(QSslSocket* socket);
  void answer(QSslSocket* socket, const QByteArray& path);
  void send(QSslSocket* socket, const CannedResponse& response);

  QSslServer server_;
  std::map<QByteArray, CannedResponse> routes_;
  std::map<QByteArray, int> requests_;
  int open_ = 0;
};

}  // namespace oq::test
