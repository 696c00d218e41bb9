#pragma once
// One running program per user: a second one would run a second sampler and write the history
// twice. The first launch holds a lock file in the user's runtime folder (else in the user's data
// folder) and listens on a local socket beside it; a later launch finds the lock taken, asks the first over the socket to show
// its window, and ends.

#include <QLocalServer>
#include <QObject>
#include <QString>

namespace oq::host {

class SingleInstance : public QObject {
  Q_OBJECT

 public:
  // The user's runtime folder ($XDG_RUNTIME_DIR, which is private to the user); without a usable
  // one, the user's own data folder, which every copy of this user finds the same.
  static QString defaultFolder();

  explicit SingleInstance(QString folder = defaultFolder(), QObject* parent = nullptr);
  ~SingleInstance() override;

  // True for the first launch, which then listens for later ones; false when another program of
  // this user holds the lock.
  bool claim();
  // A later launch: asks the running program to show its window; true once it confirmed.
  bool askFirstToShow(int timeoutMs = 5000);

  QString socketPath() const { return folder_ + QStringLiteral("/ostrelquillan.sock"); }
  QString lockPath() const { return folder_ + QStringLiteral("/ostrelquillan.lock"); }

 Q_SIGNALS:
  void showRequested();

 private:
  void answer();

  QString folder_;
  int lockFd_ = -1;
  QLocalServer server_;
};

}  // namespace oq::host
