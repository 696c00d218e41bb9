#pragma once
// Plain text in a theme colour, wrapped at word boundaries over as many lines as it needs, or over
// at most a given number with an ellipsis where it is cut. Lines are `lineHeight` times the font's
// size apart, or the font's own line spacing apart for a `lineHeight` of 0. Text from outside is
// never read as markup here.

#include <QFont>
#include <QWidget>

#include "ui/themed_text.h"

namespace oq {

class ParagraphText : public QWidget {
  Q_OBJECT

 public:
  ParagraphText(const QString& text, const QFont& font, ThemeColour colour, qreal lineHeight,
                QWidget* parent = nullptr);

  const QString& text() const { return text_; }
  void setText(const QString& text);
  // 0 shows every line.
  void setMaxLines(int lines);
  int maxLines() const { return maxLines_; }
  // The distance between two lines, in pixels.
  qreal lineSpacing() const;
  // The lines drawn at the widget's width (after any cut), and whether the text was cut.
  int shownLines() const;
  bool isCut() const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // The lines' texts at this width, the last one elided when the text is cut.
  QStringList linesAt(qreal width, bool* cut = nullptr) const;

  QString text_;
  ThemeColour colour_;
  qreal lineHeight_;
  int maxLines_ = 0;
};

}  // namespace oq
