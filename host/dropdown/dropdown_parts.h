#pragma once
// The pieces the dropdown is made of. Each paints itself from plain values; text is always drawn
// as plain text.

#include <vector>

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QWidget>

#include "interface_font.h"
#include "tray/status_payload.h"

namespace oq::host {

// One line of text, cut at its end with an ellipsis when it does not fit. Clicks pass through.
class TextLine : public QWidget {
  Q_OBJECT
 public:
  TextLine(const QFont& font, QWidget* parent = nullptr);
  void setText(const QString& text);
  void setColor(const QColor& color);
  const QString& text() const { return text_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
  QColor color_;
};

// A glyph of the icon font in a square that is clickable as a whole.
class GlyphButton : public QAbstractButton {
  Q_OBJECT
 public:
  GlyphButton(const QString& glyphName, qreal glyphSize, int side, QWidget* parent = nullptr);
  void setColor(const QColor& color);
  QSize sizeHint() const override { return {side_, side_}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString glyph_;
  qreal glyphSize_;
  int side_;
  QColor color_;
};

// The bar that splits the sent bytes by operator region, with rounded ends.
class SplitBar : public QWidget {
  Q_OBJECT
 public:
  explicit SplitBar(QWidget* parent = nullptr);
  void setParts(const std::vector<SplitPart>& parts, const QColor& empty);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::vector<SplitPart> parts_;
  QColor empty_;
};

// The sent and the received rate on one line, each after an arrow in its accent colour. It has a
// line of its own under the last place, which keeps the whole width of its column.
class RateLines : public QWidget {
  Q_OBJECT
 public:
  explicit RateLines(QWidget* parent = nullptr);
  void setRates(const QString& out, const QString& in, const MenuPalette& palette);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString out_;
  QString in_;
  MenuPalette palette_;
};

// One of the most active applications: icon tile, name, row meter and sent-to chip.
class AppRow : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kHeight = 34;
  explicit AppRow(QWidget* parent = nullptr);
  void setApp(const MenuApp& app, const MenuPalette& palette);
  const MenuApp& app() const { return app_; }
  QSize sizeHint() const override { return {320, kHeight}; }

  // Where the parts sit in a row of this width.
  static QRectF tileRect() { return {14, 5, 24, 24}; }
  static QRectF chipRect(int width) { return {width - 14.0 - 72.0, (kHeight - 20) / 2.0, 72, 20}; }
  static QRectF meterRect(int width) { return {chipRect(width).left() - 10.0 - 38.0, (kHeight - 18) / 2.0, 38, 18}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  MenuApp app_;
  MenuPalette palette_;
};

// The row that opens the main window; its background lights up under the pointer.
class MenuRow : public QAbstractButton {
  Q_OBJECT
 public:
  MenuRow(const QString& title, QWidget* parent = nullptr);
  void setPalette(const MenuPalette& palette);
  bool hovering() const { return hovering_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  MenuPalette palette_;
  bool hovering_ = false;
};

// A one-pixel line across the dropdown.
class Divider : public QWidget {
  Q_OBJECT
 public:
  explicit Divider(QWidget* parent = nullptr);
  void setColor(const QColor& color);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor color_;
};

}  // namespace oq::host
