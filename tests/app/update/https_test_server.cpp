/*
 * Serves HTTPS on the loopback address for tests. The constructor sets the certificate and key and
 * hands each new connection to serve. serve buffers reads until a blank line ends the request
 * head, then passes the path from the request line to answer. answer counts the request, picks the
 * routed response or a 404, and may stall or delay it. send writes the head and body and closes.
 */
#include "https_test_server.h"

#include <QHostAddress>
#include <QSslSocket>
#include <QTimer>

namespace oq::test {
namespace {

// Unlisted statuses get the generic reason "Status".
QByteArray reasonOf(int status) {
  switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 404: return "Not Found";
    default: return "Status";
  }
}

}  // namespace

HttpsTestServer::HttpsTestServer(const TestCertificates& certificates) {
  QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
  configuration.setLocalCertificate(certificates.server);
  configuration.setPrivateKey(certificates.serverKey);
  // Client certificates are not asked for.
  configuration.setPeerVerifyMode(QSslSocket::VerifyNone);  // clients show no certificate
  server_.setSslConfiguration(configuration);
  connect(&server_, &QTcpServer::pendingConnectionAvailable, this, [this] {
    while (server_.hasPendingConnections()) serve(qobject_cast<QSslSocket*>(server_.nextPendingConnection()));
  });
  // Port 0 lets the system choose a free port; url() reads the chosen port back from serverPort().
  server_.listen(QHostAddress::LocalHost, 0);
}

HttpsTestServer::~HttpsTestServer() {
  server_.close();
  // Open connections go first, while their handlers may still count them.
  for (QSslSocket* socket : findChildren<QSslSocket*>(Qt::FindDirectChildrenOnly)) {
    // Dropping every signal connection first keeps the disconnected handler from running,
    // decrementing open_ and scheduling deleteLater, on a socket deleted here.
    socket->disconnect();
    delete socket;
  }
}

QUrl HttpsTestServer::url(const QString& path) const {
  return QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path));
}

int HttpsTestServer::requestsFor(const QByteArray& path) const {
  auto found = requests_.find(path);
  return found == requests_.end() ? 0 : found->second;
}

void HttpsTestServer::serve(QSslSocket* socket) {
  if (!socket) return;
  socket->setParent(this);  // stalled connections stay open until the server goes
  auto request = std::make_shared<QByteArray>();
  connect(socket, &QSslSocket::readyRead, socket, [this, socket, request] {
    request->append(socket->readAll());
    // Only the head is awaited; a request body is never read.
    if (!request->contains("\r\n\r\n")) return;
    // "GET /path HTTP/1.1" splits on spaces into method, path and version. A line with no space
    // yields an empty path, which is still counted and gets the 404.
    const QList<QByteArray> line = request->left(request->indexOf("\r\n")).split(' ');
    // Clearing lets a later request on the same connection start from an empty buffer.
    request->clear();
    answer(socket, line.size() >= 2 ? line[1] : QByteArray());
  });
  ++open_;
  connect(socket, &QSslSocket::disconnected, socket, [this, socket] {
    --open_;
    socket->deleteLater();
  });
}

void HttpsTestServer::answer(QSslSocket* socket, const QByteArray& path) {
  ++requests_[path];
  auto found = routes_.find(path);
  const CannedResponse response = found != routes_.end() ? found->second : CannedResponse{404, "not here", {}};
  // Nothing is written and the socket stays open until the client closes it or the server is
  // destroyed.
  if (response.stall == CannedResponse::Stall::beforeHead) return;
  if (response.delayMs > 0) {
    // The timer is tied to the socket, so it is dropped if the socket goes before it fires.
    QTimer::singleShot(response.delayMs, socket, [this, socket, response] { send(socket, response); });
    return;
  }
  send(socket, response);
}

void HttpsTestServer::send(QSslSocket* socket, const CannedResponse& response) {

  QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + " " + reasonOf(response.status) + "\r\n";
  head += "Connection: close\r\n";
  // A stall in the body always declares the full length, so the client waits for bytes that never
  // arrive.
  if (response.sendLength || response.stall == CannedResponse::Stall::inBody) {
    head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
  }
  for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
  head += "\r\n";
  socket->write(head);
  if (response.stall == CannedResponse::Stall::inBody) {
    // A 10-byte body sends 5 bytes; the connection is left open.
    socket->write(response.body.left(response.body.size() / 2));  // and the rest never comes
    return;
  }
  socket->write(response.body);
  socket->disconnectFromHost();  // after what is written has gone out
}

}  // namespace oq::test
