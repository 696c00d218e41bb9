#pragma once
// Small drawing helpers shared by the window's widgets.

#include <string>

#include <QColor>
#include <QFont>
#include <QRectF>
#include <QString>
#include <QStringView>

class QMouseEvent;
class QPainter;
class QWidget;

namespace oq {

// The window's text face at a pixel size and weight (the application's default family).
QFont uiFont(qreal pixelSize, int weight = 400);

// The named icon of the icon font, centred in the box.
void drawIcon(QPainter& painter, const QRectF& box, QStringView name, qreal pixelSize, const QColor& colour);

// A rounded box with an outline drawn inside its edge, antialiased.
void paintOutlinedBox(QPainter& painter, const QRectF& rect, qreal radius, const QColor& fill, const QColor& outline,
                      qreal outlineWidth = 1);

// A colour at another opacity (0 to 1), as a fraction of full opacity.
QColor withAlpha(const QColor& colour, double alpha);

// A tooltip that shows the text as it is: markup in it (a process named "<b>") is not read.
QString plainToolTip(const QString& text);

// Text from outside as Qt text: UTF-8, malformed bytes replaced.
QString plainText(const std::string& utf8);

// A left click on a widget: pressed and released over it.
class ClickGesture {
 public:
  void press(QMouseEvent* event);
  // True when this release ends a click.
  bool release(QMouseEvent* event, const QWidget* widget);

 private:
  bool pressed_ = false;
};

}  // namespace oq
