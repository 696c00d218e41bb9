#pragma once
// Termination signals on the event loop. The handler does nothing but write the signal's number
// into a socket pair; a notifier reads it there and emits received() on the loop, where the work
// is safe to do. One watcher per process; its destruction restores the default handlers.

#include <vector>

#include <QObject>

class QSocketNotifier;

namespace oq::host {

class SignalWatcher : public QObject {
  Q_OBJECT

 public:
  explicit SignalWatcher(std::vector<int> signalNumbers, QObject* parent = nullptr);
  ~SignalWatcher() override;

  bool watching() const { return notifier_ != nullptr; }

 Q_SIGNALS:
  void received(int signalNumber);

 private:
  void drain();

  std::vector<int> signals_;
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace oq::host
