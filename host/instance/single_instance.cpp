#include "instance/single_instance.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

#include "console.h"
#include "platform/linux/linux_services.h"

namespace oq::host {
namespace {

const QByteArray kShow = "show\n";
const QByteArray kShown = "shown\n";

}  // namespace

QString SingleInstance::defaultFolder() {
  // Qt checks that the folder is the user's own and private (it answers nothing otherwise). Its
  // own stand-in when the variable is not set, a folder in the shared temporary folder, is not
  // used: another user can make that folder first, and Qt then refuses it.
  if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty()) return runtime;
  }
  return QString::fromStdString(LinuxPaths().supportDir());
}

SingleInstance::SingleInstance(QString folder, QObject* parent) : QObject(parent), folder_(std::move(folder)) {
  connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::answer);
}

SingleInstance::~SingleInstance() {
  server_.close();
  if (lockFd_ >= 0) ::close(lockFd_);
}

bool SingleInstance::claim() {
  if (lockFd_ >= 0) return true;
  if (folder_.isEmpty() || !QDir().mkpath(folder_)) {
    consoleLine(QStringLiteral("no runtime folder, so nothing stops a second copy from running"));
    return true;
  }
  const QByteArray lock = QFile::encodeName(lockPath());
  const int fd = ::open(lock.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    consoleLine(QStringLiteral("cannot open %1: %2").arg(lockPath(), QString::fromLocal8Bit(std::strerror(errno))));
    return true;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  lockFd_ = fd;
  // The lock is ours, so a socket file left there belongs to a program that has ended.
  QLocalServer::removeServer(socketPath());
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_.listen(socketPath())) {
    consoleLine(QStringLiteral("cannot listen on %1: %2").arg(socketPath(), server_.errorString()));
  }
  return true;
}

bool SingleInstance::askFirstToShow(int timeoutMs) {
  const QDeadlineTimer deadline(timeoutMs);
  // The first program may hold the lock a moment before it listens.
  while (!deadline.hasExpired()) {
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (socket.waitForConnected(int(deadline.remainingTime()))) {
      socket.write(kShow);
      socket.waitForBytesWritten(int(deadline.remainingTime()));
      QByteArray reply;
      while (!reply.contains('\n') && socket.waitForReadyRead(int(deadline.remainingTime()))) reply += socket.readAll();
      if (reply == kShown) {
        consoleLine(QStringLiteral("already running: asked it to show its window"));
        return true;
      }
      break;
    }
    QThread::msleep(50);
  }
  consoleLine(QStringLiteral("another copy holds %1 but did not answer").arg(lockPath()));
  return false;
}

void SingleInstance::answer() {
  while (QLocalSocket* socket = server_.nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
      if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > 64) socket->abort();  // not one of ours
        return;
      }
      if (socket->readLine() == kShow) {
        Q_EMIT showRequested();
        socket->write(kShown);
        socket->flush();
      }
      socket->disconnectFromServer();
    });
  }
}

}  // namespace oq::host
