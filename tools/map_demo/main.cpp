// Shows the world map with canned traffic.
//
//   oq-map-demo [--light] [--jurisdiction] [--select APP] [--still] [--reduce-motion] [--level N]
//               [--size WxH] [--screenshot FILE [--dpr R]]
//
// Keys in the window: T switches the theme, V flips the view, S steps the selected application,
// M switches reduced motion. With --screenshot the map is rendered once, saved and the program ends
// (run it with QT_QPA_PLATFORM=offscreen where there is no display).

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QTimer>

#include <cstdio>
#include <optional>
#include <string>

#include "cli/command_line.h"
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

// What the command line asks for.
struct Options {
  bool light = false;
  bool jurisdiction = false;
  bool still = false;
  bool reduceMotion = false;
  std::string select;
  int64_t level = 0;
  int width = 1200;
  int height = 760;
  std::string screenshot;
  double ratio = 1;
};

// Reads the command line that QApplication left (it takes Qt's own options). Absent when the
// demo goes on; else the exit status, the help or the fault printed.
std::optional<int> readCommandLine(int argc, char** argv, Options& o) {
  oq::cli::CommandLine commandLine(
      "oq-map-demo", {"[OPTION]..."},
      "Shows the world map with canned traffic. Keys in the window: T switches the theme, V flips the\n"
      "view, S steps the selected application, M switches reduced motion.");
  std::string size = "1200x760", ratio = "1";
  commandLine.addFlag(0, "light", "the light theme", &o.light);
  commandLine.addFlag(0, "jurisdiction", "the jurisdiction view", &o.jurisdiction);
  commandLine.addText(0, "select", "APP", "highlight an application", &o.select);
  commandLine.addFlag(0, "still", "no live rates: no pulses", &o.still);
  commandLine.addFlag(0, "reduce-motion", "pulses stand still", &o.reduceMotion);
  commandLine.addNumber(0, "level", "N", "zoom level, 1 (world) to -6 (0)", MapController::kMinLevel,
                        MapController::kMaxLevel, &o.level);
  commandLine.addText(0, "size", "WxH", "window size (1200x760)", &size);
  commandLine.addText(0, "screenshot", "FILE", "save one frame and quit", &o.screenshot);
  commandLine.addText(0, "dpr", "R", "device pixel ratio of the screenshot, 0.5 to 4 (1)", &ratio);
  if (const auto status = commandLine.parse(argc, argv)) return status;
  if (!commandLine.operands().empty()) return commandLine.usageError("unexpected '" + commandLine.operands()[0] + "'");
  bool number = false;
  o.ratio = QString::fromStdString(ratio).toDouble(&number);
  if (!number || o.ratio < 0.5 || o.ratio > 4) {
    return commandLine.usageError("option '--dpr' takes a number from 0.5 to 4, not '" + ratio + "'");
  }
  const QStringList sides = QString::fromStdString(size).split(QLatin1Char('x'));
  o.width = sides.value(0).toInt();
  o.height = sides.value(1).toInt();
  if (sides.size() != 2 || o.width <= 0 || o.height <= 0 || o.width > 16384 || o.height > 16384) {
    return commandLine.usageError("option '--size' takes WIDTHxHEIGHT of 1 to 16384 pixels each, such as 1200x760");
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("oq-map-demo"));
  Options options;
  if (const auto status = readCommandLine(argc, argv, options)) return *status;
  oq::loadAppFonts();

  MapController controller;
  OstrelMap map(&controller);
  MapData data = demo::demoData(options.still);
  if (!options.select.empty()) data.selectedApp = options.select;
  map.setData(std::move(data));
  map.setTheme(options.light ? MapTheme::light() : MapTheme::dark());
  map.setReduceMotion(options.reduceMotion);
  map.resize(options.width, options.height);
  map.setWindowTitle(QStringLiteral("Ostrel Quillan map (T theme, V view, S selection, M motion)"));
  if (options.jurisdiction) controller.flip(MapView::jurisdiction);  // at once: not attached yet
  map.show();
  KeyFilter keys(map, controller);
  map.installEventFilter(&keys);

  // Zoom once the map knows its size and outlines; zooms run one level at a time.
  const int wantedLevel = static_cast<int>(options.level);
  auto* stepper = new QTimer(&app);
  stepper->setInterval(20);
  QObject::connect(stepper, &QTimer::timeout, &app, [&, stepper] {
    if (!map.countriesLoaded() || controller.cameraAnimating()) return;
    if (controller.level() != wantedLevel) {
      controller.zoomAt(controller.size().center(), controller.level() + (wantedLevel < controller.level() ? -1 : 1));
      return;
    }
    stepper->stop();
    if (options.screenshot.empty()) return;
    QImage image(map.size() * options.ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(options.ratio);
    map.render(&image);
    const QString file = QString::fromStdString(options.screenshot);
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
