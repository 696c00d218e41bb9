#pragma once
// Quillan, the small bird in front of the window title. It sits still; every five minutes, and
// whenever it is clicked five times within five seconds, it dives for five seconds and then sits
// again, cross-fading between its two pictures. It changes nothing else in the window.

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include "ui/painting.h"
#include "ui/timer_source.h"

namespace oq {

class QuillanPicture;

class TitleQuillan : public QWidget {
  Q_OBJECT

 public:
  static constexpr qreal kPictureSize = 34.0;
  static constexpr qreal kBoxWidth = 1.1 * kPictureSize;
  static constexpr std::chrono::seconds kIdlePeriod{300};
  static constexpr std::chrono::seconds kDiveLength{5};
  static constexpr std::chrono::seconds kPokeWindow{5};
  static constexpr int kPokesNeeded = 5;
  static constexpr int kFadeMs = 240;

  // The picture keys, which are also the object names of the picture shown.
  static const QString kIdleKey;
  static const QString kDiveKey;

  explicit TitleQuillan(QWidget* parent = nullptr, TimerSource& timers = TimerSource::events());
  ~TitleQuillan() override;

  bool diving() const { return diving_; }
  // Clicks of the last five seconds that count towards a dive.
  int pokes() const { return static_cast<int>(pokes_.size()); }
  // The picture coming in (or shown): kDiveKey while diving, else kIdleKey.
  QString pictureKey() const;

  QSize sizeHint() const override;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void plunge();
  void poke();
  void forgetPokes();
  void surface();
  void showPicture();

  TimerSource& timers_;
  std::unique_ptr<TimerSource::Handle> idle_;
  std::unique_ptr<TimerSource::Handle> dive_;
  struct Poke {
    uint64_t id;
    std::unique_ptr<TimerSource::Handle> timer;
  };
  std::vector<Poke> pokes_;
  uint64_t pokeSerial_ = 0;
  bool diving_ = false;

  QPointer<QuillanPicture> incoming_;
  QPointer<QuillanPicture> outgoing_;
  double outgoingFrom_ = 1.0;
  QVariantAnimation fade_;
  ClickGesture click_;
};

}  // namespace oq
