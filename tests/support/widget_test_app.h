#pragma once
// The one QApplication of a widget test program: offscreen unless the environment names another
// platform, with the product's fonts loaded. Call it before anything else touches Qt (in
// SetUpTestSuite), since a plain QCoreApplication made first cannot show widgets.

#include <QString>

class QImage;
class QWidget;

namespace oq::test {

void ensureWidgetApp();

// Renders the widget as it stands into an image at this device pixel ratio.
QImage renderWidget(QWidget& widget, qreal devicePixelRatio = 1.0);

// Saves a picture under build/screenshots/ for a person to look at; returns its path.
QString saveScreenshot(const QImage& image, const QString& name);

}  // namespace oq::test
