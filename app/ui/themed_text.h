#pragma once
// One line of plain text in a theme colour, cut with an ellipsis when it does not fit. Text from
// outside is never read as markup here.

#include <QFont>
#include <QWidget>

#include "ui/ostrel_theme.h"
#include "ui/painting.h"

namespace oq {

using ThemeColour = QColor OstrelTheme::*;

class ThemedText : public QWidget {
  Q_OBJECT

 public:
  ThemedText(const QString& text, const QFont& font, ThemeColour colour, QWidget* parent = nullptr);

  const QString& text() const { return text_; }
  void setText(const QString& text);
  void setColour(ThemeColour colour);
  void setTextFont(const QFont& font);
  void setAlignment(Qt::Alignment alignment);
  // Whether the whole text fits in the width the widget has now.
  bool isElided() const;
  // A clickable text has the pointing-hand cursor and emits clicked().
  void setClickable(bool clickable);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 Q_SIGNALS:
  void clicked();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QString text_;
  ThemeColour colour_;
  Qt::Alignment alignment_ = Qt::AlignLeft | Qt::AlignVCenter;
  bool clickable_ = false;
  ClickGesture click_;
};

}  // namespace oq
