/*
 * Creates the widget test program's single QApplication, refusing to run if a plain
 * QCoreApplication came first, and offers helpers that paint a widget into an image and write it
 * as a PNG under the build folder.
 */
#include "widget_test_app.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QWidget>

#include "child_processes.h"
#include "view/fonts.h"

namespace oq::test {

void ensureWidgetApp() {
  if (QCoreApplication::instance()) {
    // A QCoreApplication cannot be swapped for a QApplication once made, so stopping here beats
    // failing later when widgets are created.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
      qFatal("ensureWidgetApp: a plain QCoreApplication was made first");
    }
    return;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "ostrelquillan-test";
  static char* argv[] = {name, nullptr};
  ensureRuntimeFolder();
  new QApplication(argc, argv);  // lives as long as the test program
  oq::loadAppFonts();
}

QImage renderWidget(QWidget& widget, qreal devicePixelRatio) {
  // The image is sized in device pixels, e.g. a 200×100 widget at ratio 2 gives 400×200, while
  // setDevicePixelRatio lets the widget paint in its own 200×100 coordinates.
  QImage image(widget.size() * devicePixelRatio, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(devicePixelRatio);
  image.fill(Qt::transparent);
  widget.render(&image);
  return image;
}

QString saveScreenshot(const QImage& image, const QString& name) {
  const QString dir = QStringLiteral(OQ_BUILD_DIR "/screenshots");
  QDir().mkpath(dir);
  const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".png");
  image.save(path);
  return path;
}

}  // namespace oq::test
