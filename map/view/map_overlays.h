#pragma once
// What lies over the map: the view's caption (top left), the legend (bottom right) and the zoom
// buttons (top right).

#include <QAbstractButton>
#include <QLabel>
#include <QWidget>

#include "geometry/grouping.h"
#include "view/map_theme.h"

namespace oq::map {

class Swatch;
class HomeBand;

// "Server location" or "Operator jurisdiction".
class MapCaption : public QLabel {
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

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void restyle();

  MapTheme theme_ = MapTheme::dark();
  MapView view_ = MapView::location;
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

 protected:
  void paintEvent(QPaintEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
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
