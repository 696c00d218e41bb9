#pragma once
// What lies over the map: the view's caption (top left), the legend (bottom right) and the zoom
// buttons (top right).

#include <functional>

#include <QAbstractButton>
#include <QLabel>
#include <QPixmap>
#include <QWidget>

#include "geometry/grouping.h"
#include "view/map_theme.h"

namespace oq::map {

class Swatch;
class HomeBand;

// A widget's look kept in a pixmap, painted once for each change and then copied: what lies over
// the map is painted again whenever a pulse frame's dots pass under it.
class LookCache {
 public:
  // Copies the look onto the widget's painter, painting it with `paint` first when the kept one
  // was painted for another key (a hash of all the look shows), size or pixel ratio.
  void draw(QPainter& painter, const QWidget& widget, size_t key, const std::function<void(QPainter&)>& paint);
  // How often the look was painted.
  int paints() const { return paints_; }

 private:
  QPixmap pixmap_;
  size_t key_ = 0;
  int paints_ = 0;
};

// A label of plain text painted from its kept look.
class LookLabel : public QLabel {
 public:
  explicit LookLabel(const QString& text = QString(), QWidget* parent = nullptr);
  const LookCache& look() const { return look_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  // What lies under the text, and the hash of what it shows.
  virtual void paintUnder(QPainter&) {}
  virtual size_t underKey() const { return 0; }

 private:
  LookCache look_;
};

// "Server location" or "Operator jurisdiction".
class MapCaption : public LookLabel {
  Q_OBJECT

 public:
  explicit MapCaption(QWidget* parent = nullptr);
  void setView(MapView view);
  void setTheme(const MapTheme& theme);
};

// What the dots and the home band mean; in the jurisdiction view also what a jurisdiction is.
class MapLegend : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMaxWidth = 260;

  explicit MapLegend(QWidget* parent = nullptr);
  void setView(MapView view);
  void setTheme(const MapTheme& theme);
  QSize sizeHint() const override;
  // The panel under the rows; each row keeps its own look.
  const LookCache& look() const { return look_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void restyle();

  MapTheme theme_ = MapTheme::dark();
  MapView view_ = MapView::location;
  LookCache look_;
  Swatch* out_;
  Swatch* in_;
  HomeBand* band_;
  QLabel* note_;
  QWidget* noteGap_;
};

// A round icon button of the map: a glyph of the icon font, a faint disc under the pointer.
class MapIconButton : public QAbstractButton {
  Q_OBJECT

 public:
  MapIconButton(const QString& iconName, const QString& toolTip, QWidget* parent = nullptr);
  void setColour(const QColor& colour);
  QSize sizeHint() const override;
  const LookCache& look() const { return look_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  LookCache look_;
  QString glyph_;
  QColor colour_;
  bool keyboardFocus_ = false;  // focus shows only when it came from the keyboard
};

// Zoom in above zoom out.
class ZoomButtons : public QWidget {
  Q_OBJECT

 public:
  explicit ZoomButtons(QWidget* parent = nullptr);
  void setTheme(const MapTheme& theme);
  MapIconButton* zoomInButton() const { return zoomIn_; }
  MapIconButton* zoomOutButton() const { return zoomOut_; }

 Q_SIGNALS:
  void zoomInClicked();
  void zoomOutClicked();

 private:
  MapIconButton* zoomIn_;
  MapIconButton* zoomOut_;
};

}  // namespace oq::map
