#pragma once
// A source of live samples: once a second, the byte deltas of every connection that moved.

#include <functional>

#include <QObject>
#include <QString>

#include "model/traffic.h"

namespace oq {

class FlowSource : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  ~FlowSource() override = default;

  // Begins sampling and returns at once; `started` follows when the first snapshot has been read
  // and the regular cycle runs. Sampling never fails to start: failures arrive on `error`.
  virtual void start() = 0;

  // Ends sampling for good: tool runs under way are killed, `closed` is emitted once and nothing
  // is emitted after it.
  virtual void stop() = 0;

  virtual bool isClosed() const = 0;

  // Reads once more what moved since the last sample, so that a program ending right after a
  // burst keeps all of it, then calls `then` (at once where there is nothing to read). The sample
  // comes on `flows` before `then` is called, unless reading fails or takes too long.
  virtual void lastSample(std::function<void()> then) { then(); }

 Q_SIGNALS:
  // One sample a second once sampling runs: what moved since the previous one, empty for a second
  // in which nothing moved or nothing could be read.
  void flows(const oq::Sample& sample);
  // A sampling failure worth reporting; sampling goes on after it.
  void error(const QString& message);
  // Sampling works again after a reported failure.
  void resumed();
  void started();
  void closed();
};

}  // namespace oq
