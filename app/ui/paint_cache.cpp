/*
 * Keeps laid-out text per font in a hash keyed by text and cut width, and small rendered pictures
 * in Qt's pixmap cache. draw and reaches both go through place, which finds or makes the stamp and
 * aligns it, so the paint-skip test measures the same layout the painter draws.
 */
#include "ui/paint_cache.h"

#include <algorithm>

#include <QFontMetricsF>
#include <QPainter>
#include <QPaintDevice>
#include <QPixmapCache>

namespace oq {

namespace {

// Enough for the texts of a long list; beyond it the stamps start over.
constexpr qsizetype kMaxStamps = 4096;

}  // namespace

const QStaticText& TextStamps::stamp(const QString& text, qreal elideWidth) {
  // Widths are keyed in tenths of a pixel, so 120.04 and 120.0 share the key 1200; -1 marks uncut
  // text.
  const std::pair<QString, qint64> key(text, elideWidth >= 0 ? qRound64(elideWidth * 10) : -1);
  auto found = stamps_.constFind(key);
  if (found != stamps_.constEnd()) return *found;
  // At kMaxStamps the whole hash is cleared at once rather than evicting single entries.
  if (stamps_.size() >= kMaxStamps) stamps_.clear();
  const QString shown =
      elideWidth >= 0 ? QFontMetricsF(font_).elidedText(text, Qt::ElideRight, elideWidth) : text;
  QStaticText laidOut(shown);
  laidOut.setTextFormat(Qt::PlainText);
  laidOut.setPerformanceHint(QStaticText::AggressiveCaching);
  // Preparing with the font lays the text out now rather than at its first paint.
  laidOut.prepare(QTransform(), font_);
  return *stamps_.insert(key, laidOut);
}

std::pair<const QStaticText*, QPointF> TextStamps::place(const QRectF& box, Qt::Alignment alignment,
                                                        const QString& text, bool elide) {
  const QStaticText& laidOut = stamp(text, elide ? box.width() : -1);
  const QSizeF size = laidOut.size();
  qreal x = box.left();
  if (alignment & Qt::AlignRight) x = box.right() - size.width();
  // AlignHCenter is tested after AlignRight, so it wins when both are set.
  if (alignment & Qt::AlignHCenter) x = box.left() + (box.width() - size.width()) / 2;
  qreal y = box.top() + (box.height() - size.height()) / 2;
  if (alignment & Qt::AlignTop) y = box.top();
  return {&laidOut, QPointF(x, y)};
}

void TextStamps::draw(QPainter& painter, const QRectF& box, Qt::Alignment alignment, const QString& text, bool elide) {
  if (text.isEmpty()) return;
  const auto [laidOut, at] = place(box, alignment, text, elide);
  painter.setFont(font_);
  painter.drawStaticText(at, *laidOut);
}

bool TextStamps::reaches(const QRectF& exposed, const QRectF& box, Qt::Alignment alignment, const QString& text,
                         bool elide) {
  if (text.isEmpty()) return false;
  if (exposed.isEmpty()) return true;
  // The negative default marks the margins as not yet known; they are worked out once, on first
  // use.
  if (inkMargins_.left() < 0) {
    // Glyphs may overhang their advance sideways, and accents rise above the ascent.
    const QFontMetricsF metrics(font_);
    // A minimum left bearing of -1.5 gives 2 + 1.5 = 3.5 px on each side.
    const qreal side = 2 + std::max({qreal(0), -metrics.minLeftBearing(), -metrics.minRightBearing()});
    const qreal up = 2 + metrics.height() / 4;
    inkMargins_ = QMarginsF(side, up, side, up);
  }
  const auto [laidOut, at] = place(box, alignment, text, elide);
  return exposed.intersects(QRectF(at, laidOut->size()) + inkMargins_);
}

QPixmap cachedPicture(const QString& key, QSizeF size, qreal pixelRatio, const std::function<void(QPainter&)>& draw) {
  // The pixel ratio is part of the key, so each screen density gets its own rendering.
  const QString fullKey = key + QLatin1Char('@') + QString::number(pixelRatio);
  QPixmap picture;
  if (QPixmapCache::find(fullKey, &picture)) return picture;
  picture = QPixmap((size * pixelRatio).toSize());
  picture.setDevicePixelRatio(pixelRatio);
  picture.fill(Qt::transparent);
  {
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    draw(painter);
  }
  QPixmapCache::insert(fullKey, picture);
  return picture;
}

}  // namespace oq
