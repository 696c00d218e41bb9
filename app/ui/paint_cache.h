#pragma once
// What the app list keeps between paints: its rows repaint every second with mostly the same
// texts and shapes, so laid-out texts and small rendered shapes are made once and stamped.

#include <functional>
#include <utility>

#include <QFont>
#include <QHash>
#include <QMarginsF>
#include <QPixmap>
#include <QRectF>
#include <QStaticText>
#include <QString>

class QPainter;

namespace oq {

// Texts of one font, laid out once. Outside text is laid out as plain text.
class TextStamps {
 public:
  explicit TextStamps(const QFont& font) : font_(font) {}

  const QFont& font() const { return font_; }
  // One line of `text` in the box with the alignment (vertically centred unless asked otherwise),
  // cut with an ellipsis to the box's width when `elide` is true. Takes the painter's pen.
  void draw(QPainter& painter, const QRectF& box, Qt::Alignment alignment, const QString& text, bool elide = false);
  // Whether `draw` of the same text in the same box may paint a pixel, smoothed edges included, in
  // `exposed` (any when it is empty): a paint that reaches none of them need not draw the text.
  bool reaches(const QRectF& exposed, const QRectF& box, Qt::Alignment alignment, const QString& text,
               bool elide = false);

 private:
  const QStaticText& stamp(const QString& text, qreal elideWidth);
  // The stamp of `text` and where its top left goes in the box.
  std::pair<const QStaticText*, QPointF> place(const QRectF& box, Qt::Alignment alignment, const QString& text,
                                               bool elide);

  QFont font_;
  // How far a glyph's pixels may reach past the text's laid-out box, smoothed edges included.
  QMarginsF inkMargins_{-1, -1, -1, -1};
  // By text and the width it is cut to, in tenths of a pixel (-1: not cut).
  QHash<std::pair<QString, qint64>, QStaticText> stamps_;
};

// A small picture made by `draw` (in logical pixels, size `size`) at the painter's pixel ratio,
// kept under `key` in Qt's pixmap cache.
QPixmap cachedPicture(const QString& key, QSizeF size, qreal pixelRatio, const std::function<void(QPainter&)>& draw);

}  // namespace oq
