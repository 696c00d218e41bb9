/*
 * Shows one of two bird pictures and cross-fades between them whenever `diving_` changes. Each
 * change makes a new `QuillanPicture` child that fades in while the previous one fades out, both
 * driven by the one `fade_` animation. The `idle_` timer and a run of counted clicks ("pokes")
 * call `plunge`, which starts a dive that `dive_` ends by calling `surface`. Each poke holds its
 * own expiry timer in `pokes_`, so only clicks still inside their window are counted.
 */
#include "ui/title_quillan.h"

#include <algorithm>

#include <QPainter>
#include <QPixmap>

#include "view/fonts.h"

namespace oq {

// These keys become the object names of the picture widgets, so the current picture can be found
// by name.
const QString TitleQuillan::kIdleKey = QStringLiteral("quillan-idle");
const QString TitleQuillan::kDiveKey = QStringLiteral("quillan-dive");

// One of the two pictures, drawn whole and centred in the box at some opacity.
class QuillanPicture : public QWidget {
 public:
  QuillanPicture(const QString& key, const QString& file, QWidget* parent) : QWidget(parent), file_(file) {
    setObjectName(key);
    // Clicks pass through the picture to `TitleQuillan`, whose press and release handlers count
    // pokes.
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

  void setOpacity(double opacity) {
    opacity_ = opacity;
    update();
  }
  double opacity() const { return opacity_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    const QPixmap& picture = pictureFor(devicePixelRatioF());
    // A missing file gives a null pixmap, and nothing is drawn.
    if (picture.isNull() || opacity_ <= 0) return;
    QPainter painter(this);
    painter.setOpacity(opacity_);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QSizeF natural = picture.deviceIndependentSize();
    const QRectF box(0, 0, TitleQuillan::kBoxWidth, TitleQuillan::kPictureSize);
    // The picture is scaled to fit the 37.4 by 34 box. For example, a 64 by 64 picture becomes 34
    // by 34 and lands 1.7 pixels from the left.
    const QSizeF shown = natural.scaled(box.size(), Qt::KeepAspectRatio);
    const QRectF target(box.center() - QPointF(shown.width() / 2, shown.height() / 2), shown);
    painter.drawPixmap(target, picture, QRectF(QPointF(), picture.size()));
  }

 private:
  // The file made for the screen's pixel ratio (3x, 2x or 1x), loaded once per ratio.
  const QPixmap& pictureFor(qreal ratio) {
    // Ratio 1.5 or 2.0 picks 2, ratio 2.5 picks 3, and ratio 1.0 picks 1. `loadedScale_` starts at
    // 0, so the first call always loads.
    const int scale = ratio > 2 ? 3 : ratio > 1 ? 2 : 1;
    if (scale != loadedScale_) {
      loadedScale_ = scale;
      const QString folder = appDataDir() + QStringLiteral("/quillan/");
      // At scale 2 the path is the folder, then "2.0x/", then the file name.
      const QString prefix = scale == 1 ? QString() : QStringLiteral("%1.0x/").arg(scale);
      picture_ = QPixmap(folder + prefix + file_);
      // With the ratio set, `deviceIndependentSize` in `paintEvent` reports the logical size
      // rather than the pixel count.
      picture_.setDevicePixelRatio(scale);
    }
    return picture_;
  }

  QString file_;
  QPixmap picture_;
  int loadedScale_ = 0;
  double opacity_ = 1.0;
};

TitleQuillan::TitleQuillan(QWidget* parent, TimerSource& timers) : QWidget(parent), timers_(timers) {
  setObjectName(QStringLiteral("title-quillan"));
  setFixedSize(sizeHint());
  setAccessibleName(QStringLiteral("Quillan"));
  fade_.setDuration(kFadeMs);
  fade_.setEasingCurve(QEasingCurve::Linear);
  fade_.setStartValue(0.0);
  fade_.setEndValue(1.0);
  connect(&fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    const double t = value.toDouble();
    if (incoming_) incoming_->setOpacity(t);
    // The outgoing picture falls from the opacity it had when it was replaced. For example, with
    // `outgoingFrom_` 0.6, it is at 0.3 when t is 0.5.
    if (outgoing_) outgoing_->setOpacity(outgoingFrom_ * (1 - t));
  });
  connect(&fade_, &QVariantAnimation::finished, this, [this] {
    // After this deletion the `QPointer` reads null, so later fade steps skip it.
    if (outgoing_) outgoing_->deleteLater();
  });
  // There is no outgoing picture yet, so the first picture appears at full opacity without a fade.
  showPicture();
  idle_ = timers_.start(kIdlePeriod, true, [this] { plunge(); });
}

TitleQuillan::~TitleQuillan() {
  fade_.stop();
  idle_.reset();
  dive_.reset();
  // Clearing `pokes_` drops each poke's timer handle along with it.
  forgetPokes();
}

QSize TitleQuillan::sizeHint() const { return QSize(qRound(kBoxWidth), qRound(kPictureSize)); }

// `diving_` is set before `showPicture` runs, so this names the picture coming in.
QString TitleQuillan::pictureKey() const { return diving_ ? kDiveKey : kIdleKey; }

void TitleQuillan::mousePressEvent(QMouseEvent* event) { click_.press(event); }

void TitleQuillan::mouseReleaseEvent(QMouseEvent* event) {
  if (click_.release(event, this)) poke();
}

void TitleQuillan::plunge() {
  if (!diving_) {
    diving_ = true;
    showPicture();
  }
  // A plunge during a dive starts its five seconds again.
  dive_ = timers_.start(kDiveLength, false, [this] { surface(); });
}

void TitleQuillan::surface() {
  dive_.reset();
  diving_ = false;
  showPicture();
}

void TitleQuillan::poke() {
  // Each click counts for five seconds, then drops out of the series by itself.
  const uint64_t id = ++pokeSerial_;
  // The serial id lets each expiry remove only its own entry, even after others have gone or the
  // list was cleared.
  pokes_.push_back(Poke{id, timers_.start(kPokeWindow, false, [this, id] {
                          std::erase_if(pokes_, [id](const Poke& poke) { return poke.id == id; });
                        })});
  // For example, the fifth click within five seconds reaches five entries. The list is emptied
  // first, so the next dive needs five new clicks.
  if (static_cast<int>(pokes_.size()) >= kPokesNeeded) {
    forgetPokes();
    plunge();
  }
}

void TitleQuillan::forgetPokes() { pokes_.clear(); }

void TitleQuillan::showPicture() {
  fade_.stop();
  // If a fade is still running, its outgoing picture goes at once. The former incoming picture
  // then fades out from where it stood, e.g. from 0.4.
  if (outgoing_) delete outgoing_.data();
  const QString key = pictureKey();
  outgoing_ = incoming_;
  outgoingFrom_ = outgoing_ ? outgoing_->opacity() : 0.0;
  incoming_ = new QuillanPicture(key, diving_ ? QStringLiteral("dive.png") : QStringLiteral("quillan.png"), this);
  incoming_->setGeometry(rect());
  incoming_->show();
  if (!outgoing_) return;  // the first picture shows at once
  incoming_->setOpacity(0);
  fade_.start();
}

}  // namespace oq
