#pragma once
// Plain text in a theme colour that wraps at word boundaries to the width it is given, as tall as
// its lines need. Text from outside is never read as markup here.

#include <QFont>
#include <QWidget>

#include "ui/themed_text.h"

namespace oq {

class ThemedParagraph : public QWidget {
  Q_OBJECT

 public:
  // `lineHeight` is the height of each line as a multiple of the font's pixel size; 0 keeps the
  // font's own line spacing.
  ThemedParagraph(const QString& text, const QFont& font, ThemeColour colour, qreal lineHeight = 0,
                  QWidget* parent = nullptr);

  const QString& text() const { return text_; }
  void setText(const QString& text);

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  qreal linePitch() const;

  QString text_;
  ThemeColour colour_;
  qreal lineHeight_;
};

}  // namespace oq
