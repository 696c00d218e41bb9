#pragma once
// A shown map widget on real country outlines, with time stepped by hand, and helpers that find
// places on it and poke it with the pointer.

#include <cmath>
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPointingDevice>

#include "../geometry/map_fixtures.h"
#include "fake_ticker.h"
#include "qt_test_app.h"
#include "view/map_controller.h"
#include "view/ostrel_map.h"
#include "widget_test_app.h"

namespace oq::map::test {

class MapWidgetTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { oq::test::ensureWidgetApp(); }

  void SetUp() override {
    if (!std::filesystem::exists(OQ_BUILD_DIR "/share/ostrelquillan/countries.bin")) {
      GTEST_SKIP() << "countries.bin was not built";
    }
    map = std::make_unique<OstrelMap>(&controller, nullptr, &vsync);
    map->resize(800, 500);
    map->setData(traffic());
    map->show();
    ASSERT_TRUE(oq::test::processEventsUntil([&] { return map->countriesLoaded(); }));
  }

  // Home in Germany; a US operator in the US and an Italian one in Italy, both used by app "a";
  // idle unless rates are given.
  static MapData traffic(double usRateOut = 0.0, double usRateIn = 0.0) {
    MapData data;
    data.homeCountry = "DE";
    place(data, {destination("US", "US", int64_t{1} << 30, 0, {"a"}, usRateOut, usRateIn),
                 destination("IT", "IT", 5000, 5000, {"a"}), destination("JP", "JP", 100, 100, {"b"})});
    return data;
  }

  // Where a longitude and latitude lie on the widget, and a layout point.
  QPointF at(double lon, double lat) const {
    return viewPoint(controller.projection().toWorld(lon, lat) * controller.camera().scale());
  }
  QPointF viewPoint(Offset world) const {
    const Offset p = world + controller.camera().translate(controller.size());
    return {p.x, p.y};
  }
  QPointF anchorOf(const char* code) const {
    const ResolvedNode* node = nodeOf(code);
    if (node != nullptr) return layoutToView(node->position);
    const Country* country = countries().byCode(code);
    return at(country->lon, country->lat);
  }
  QPointF layoutToView(Offset p) const {
    const double zoom = map->scene().zoomFor(controller.camera());
    return viewPoint(p * zoom);
  }
  const ResolvedNode* nodeOf(const std::string& key) const {
    for (const ResolvedNode& node : map->layout().nodes) {
      if (node.key == key) return &node;
    }
    return nullptr;
  }
  // The midpoint of the arc to a node, on the widget.
  QPointF arcMiddle(const std::string& key) const {
    for (const ResolvedArc& arc : map->layout().arcs) {
      if (arc.key == key) return layoutToView((arc.from + arc.control * 2.0 + arc.to) / 4.0);
    }
    ADD_FAILURE() << "no arc to " << key;
    return {};
  }
  static const CountryData& countries() {
    static const CountryData data = CountryData::loadFile(OQ_BUILD_DIR "/share/ostrelquillan/countries.bin");
    return data;
  }

  QImage render(double dpr) { return oq::test::renderWidget(*map, dpr); }
  static QColor pixel(const QImage& image, QPointF point) {
    const double dpr = image.devicePixelRatio();
    return image.pixelColor(static_cast<int>(std::floor(point.x() * dpr)), static_cast<int>(std::floor(point.y() * dpr)));
  }

  void mouse(QEvent::Type type, QPointF point, Qt::MouseButton button = Qt::NoButton) {
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonPress || (type == QEvent::MouseMove && held_)
                                         ? Qt::MouseButtons(Qt::LeftButton)
                                         : Qt::MouseButtons(Qt::NoButton);
    if (type == QEvent::MouseButtonPress) held_ = true;
    if (type == QEvent::MouseButtonRelease) held_ = false;
    QMouseEvent event(type, point, map->mapToGlobal(point), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(map.get(), &event);
  }
  void click(QPointF point) {
    mouse(QEvent::MouseButtonPress, point, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, point, Qt::LeftButton);
  }
  // Runs the controller's animations to their end.
  void settle() { vsync.run(std::chrono::milliseconds(700)); }

  FakeTickerProvider vsync;
  MapController controller;
  std::unique_ptr<OstrelMap> map;

 private:
  bool held_ = false;
};

}  // namespace oq::map::test
