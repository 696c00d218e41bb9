// Shows the world map with canned traffic.
//
//   oq-map-demo [--light] [--jurisdiction] [--select APP] [--still] [--reduce-motion] [--level N]
//               [--size WxH] [--screenshot FILE [--dpr R]]
//
// Keys in the window: T switches the theme, V flips the view, S steps the selected application,
// M switches reduced motion. With --screenshot the map is rendered once, saved and the program ends
// (run it with QT_QPA_PLATFORM=offscreen where there is no display).

#include <QApplication>
#include <QCommandLineParser>
#include <QImage>
#include <QKeyEvent>
#include <QTimer>

#include <cstdio>

#include "demo_data.h"
#include "view/fonts.h"
#include "view/map_controller.h"
#include "view/ostrel_map.h"

namespace {

using namespace oq::map;

// Steps the demo's state from the keyboard.
class KeyFilter : public QObject {
 public:
  KeyFilter(OstrelMap& map, MapController& controller) : map_(map), controller_(controller) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
    MapData data = map_.data();
    switch (static_cast<QKeyEvent*>(event)->key()) {
      case Qt::Key_T:
        map_.setTheme(map_.theme() == MapTheme::dark() ? MapTheme::light() : MapTheme::dark());
        return true;
      case Qt::Key_V:
        controller_.flip(controller_.view() == MapView::location ? MapView::jurisdiction : MapView::location);
        return true;
      case Qt::Key_S: {
        const std::vector<std::string> apps = demo::demoApps();
        auto next = data.selectedApp ? std::find(apps.begin(), apps.end(), *data.selectedApp) + 1 : apps.begin();
        data.selectedApp = next == apps.end() ? std::nullopt : std::optional<std::string>(*next);
        map_.setData(std::move(data));
        return true;
      }
      case Qt::Key_M:
        reduceMotion_ = !reduceMotion_;
        map_.setReduceMotion(reduceMotion_);
        return true;
      default:
        return QObject::eventFilter(watched, event);
    }
  }

 private:
  OstrelMap& map_;
  MapController& controller_;
  bool reduceMotion_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("oq-map-demo"));
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("Shows the world map with canned traffic."));
  parser.addHelpOption();
  const QCommandLineOption light(QStringLiteral("light"), QStringLiteral("The light theme."));
  const QCommandLineOption jurisdiction(QStringLiteral("jurisdiction"), QStringLiteral("The jurisdiction view."));
  const QCommandLineOption select(QStringLiteral("select"), QStringLiteral("Highlight an application."),
                                  QStringLiteral("APP"));
  const QCommandLineOption still(QStringLiteral("still"), QStringLiteral("No live rates: no pulses."));
  const QCommandLineOption reduceMotion(QStringLiteral("reduce-motion"), QStringLiteral("Pulses stand still."));
  const QCommandLineOption level(QStringLiteral("level"), QStringLiteral("Zoom level, 1 (world) to -6."),
                                 QStringLiteral("N"), QStringLiteral("0"));
  const QCommandLineOption size(QStringLiteral("size"), QStringLiteral("Window size."), QStringLiteral("WxH"),
                                QStringLiteral("1200x760"));
  const QCommandLineOption screenshot(QStringLiteral("screenshot"), QStringLiteral("Save one frame and quit."),
                                      QStringLiteral("FILE"));
  const QCommandLineOption dpr(QStringLiteral("dpr"), QStringLiteral("Device pixel ratio of the screenshot."),
                               QStringLiteral("R"), QStringLiteral("1"));
  parser.addOptions({light, jurisdiction, select, still, reduceMotion, level, size, screenshot, dpr});
  parser.process(app);
  oq::loadAppFonts();

  const QStringList sides = parser.value(size).split(QLatin1Char('x'));
  const int width = sides.value(0).toInt(), height = sides.value(1).toInt();
  if (width <= 0 || height <= 0) {
    std::fprintf(stderr, "oq-map-demo: --size wants WIDTHxHEIGHT, such as 1200x760\n");
    return 2;
  }

  MapController controller;
  OstrelMap map(&controller);
  MapData data = demo::demoData(parser.isSet(still));
  if (parser.isSet(select)) data.selectedApp = parser.value(select).toStdString();
  map.setData(std::move(data));
  map.setTheme(parser.isSet(light) ? MapTheme::light() : MapTheme::dark());
  map.setReduceMotion(parser.isSet(reduceMotion));
  map.resize(width, height);
  map.setWindowTitle(QStringLiteral("Ostrel Quillan map (T theme, V view, S selection, M motion)"));
  if (parser.isSet(jurisdiction)) controller.flip(MapView::jurisdiction);  // at once: not attached yet
  map.show();
  KeyFilter keys(map, controller);
  map.installEventFilter(&keys);

  // Zoom once the map knows its size and outlines; zooms run one level at a time.
  const int wantedLevel = std::clamp(parser.value(level).toInt(), MapController::kMinLevel, MapController::kMaxLevel);
  auto* stepper = new QTimer(&app);
  stepper->setInterval(20);
  QObject::connect(stepper, &QTimer::timeout, &app, [&, stepper] {
    if (!map.countriesLoaded() || controller.cameraAnimating()) return;
    if (controller.level() != wantedLevel) {
      controller.zoomAt(controller.size().center(), controller.level() + (wantedLevel < controller.level() ? -1 : 1));
      return;
    }
    stepper->stop();
    if (!parser.isSet(screenshot)) return;
    const qreal ratio = parser.value(dpr).toDouble();
    QImage image(map.size() * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    map.render(&image);
    const QString file = parser.value(screenshot);
    if (!image.save(file)) {
      std::fprintf(stderr, "oq-map-demo: cannot write %s\n", qPrintable(file));
      QApplication::exit(1);
      return;
    }
    QApplication::quit();
  });
  stepper->start();
  return QApplication::exec();
}
