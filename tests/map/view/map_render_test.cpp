// Pixel probes of the painted map, in both themes and at device pixel ratios 1 and 2.

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QPainter>

#include "geometry/projected_outlines.h"
#include "layers/countries_raster.h"
#include "layers/nodes_layer.h"
#include "layers/pulses_layer.h"
#include "map_widget_fixture.h"

namespace oq::map::test {
namespace {

using namespace std::chrono_literals;

struct Look {
  const char* name;
  const MapTheme& (*theme)();
  double dpr;
};

class MapRender : public MapWidgetTest, public testing::WithParamInterface<Look> {};

::testing::AssertionResult near(const QColor& actual, const QColor& expected, int tolerance = 0) {
  const int difference = std::max({std::abs(actual.red() - expected.red()), std::abs(actual.green() - expected.green()),
                                   std::abs(actual.blue() - expected.blue())});
  if (difference <= tolerance) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << actual.name().toStdString() << " is not " << expected.name().toStdString();
}

TEST_P(MapRender, LandSeaArcsNodesDotsAndPulsesWhereTheyBelong) {
  const Look& look = GetParam();
  const MapTheme& theme = look.theme();
  map->setTheme(theme);
  MapData data = traffic(200000.0);
  data.selectedApp = "a";  // the selected arcs are wide: their middle is the arc colour itself
  map->setData(data);
  map->setReduceMotion(true);  // dots stand where the test can find them
  const QImage image = render(look.dpr);
  oq::test::saveScreenshot(image, QStringLiteral("map-%1").arg(QString::fromLatin1(look.name)));

  EXPECT_TRUE(near(pixel(image, anchorOf("FR")), theme.eeaLand)) << "France";
  EXPECT_TRUE(near(pixel(image, anchorOf("BR")), theme.land)) << "Brazil";
  EXPECT_TRUE(near(pixel(image, at(-40, 30)), theme.background)) << "North Atlantic";
  EXPECT_TRUE(near(pixel(image, at(-20, -25)), theme.background)) << "South Atlantic";
  EXPECT_TRUE(near(pixel(image, arcMiddle("US")), theme.arc)) << "arc to the US";
  EXPECT_TRUE(near(pixel(image, anchorOf("IT")), theme.node)) << "node in Italy";
  // Small countries are dots: Luxembourg among its neighbours, Malta alone in the sea.
  EXPECT_TRUE(near(pixel(image, anchorOf("LU")), theme.eeaLand)) << "Luxembourg";
  EXPECT_TRUE(near(pixel(image, anchorOf("MT") + QPointF(2.0, 0.0)), theme.eeaLand)) << "Malta's dot";
  EXPECT_TRUE(near(pixel(image, anchorOf("MT") + QPointF(5.0, 0.0)), theme.background)) << "beside Malta";

  // The first dot of data sent: the core of its image, in the colour of sent data.
  const PulseBuffer& out = map->scene().pulses().outBuffer();
  ASSERT_GT(out.count(), 0u);
  EXPECT_EQ(map->scene().pulses().inBuffer().count(), 0u);
  const auto t = out.transforms();
  const double half = t[0] * out.rects()[2] / 2.0;  // the sprite's scale times its source, halved
  EXPECT_TRUE(near(pixel(image, layoutToView({t[2] + half, t[3] + half})), theme.pulseOut, 2)) << "sent-data dot";
}

// A pulse frame paints again only where the dots were and are: over the last frame's pixels it
// makes the very pixels a whole paint at its clock makes, nodes and labels over the dots included.
TEST_P(MapRender, PulseFrameMakesTheWholeFramesPixels) {
  const Look& look = GetParam();
  map->setTheme(look.theme());
  MapData data = traffic(30000.0, 300000.0);
  for (const char* code : {"BR", "CA", "NO", "RU", "IN", "ZA", "AR", "MX", "IS", "FI", "FR", "CH", "AT", "PL"}) {
    place(data, {destination(code, code, 1000, 1000, {"a"}, 30000.0, 300000.0)});
  }
  map->setData(data);
  settle();
  render(look.dpr);
  mouse(QEvent::MouseMove, anchorOf("FR"));  // a hovered node is drawn larger, the others dimmed
  QImage frame = render(look.dpr);
  for (int step = 0; step < 8; ++step) {
    vsync.advance(16ms);
    const QRegion region = map->scene().pulses().changed();
    ASSERT_FALSE(region.isEmpty());
    map->render(&frame, region.boundingRect().topLeft(), region);  // the region where it lies
    const QImage whole = render(look.dpr);
    ASSERT_EQ(frame.size(), whole.size());
    int64_t differing = 0;
    for (int y = 0; y < whole.height(); ++y) {
      const auto* a = reinterpret_cast<const QRgb*>(frame.constScanLine(y));
      const auto* b = reinterpret_cast<const QRgb*>(whole.constScanLine(y));
      for (int x = 0; x < whole.width(); ++x) differing += a[x] != b[x] ? 1 : 0;
    }
    EXPECT_EQ(differing, 0) << "frame " << step;
  }
}

// However many dots a frame has, they are two batched draws, one from each direction's atlas: the
// sent dots in the region, then the received ones, each in the order they were placed; and the
// batches paint what copying each dot on its own paints.
TEST(PulsesLayer, AFrameIsTwoBatchedDraws) {
  oq::test::ensureWidgetApp();
  std::vector<ResolvedArc> arcs;
  for (int i = 0; i < 40; ++i) {
    ResolvedArc arc;
    arc.key = "arc" + std::to_string(i);
    arc.from = {100.0, 900.0};
    arc.to = {300.0 + 30.0 * i, 100.0 + 15.0 * i};
    arc.control = (arc.from + arc.to) / 2.0 + Offset{0.0, -200.0};
    arc.rateOut = 1e9;  // as busy as it gets: the most dots an arc has
    arc.rateIn = i % 2 == 0 ? 1e9 : 0.0;
    arcs.push_back(arc);
  }
  for (const double dpr : {1.0, 2.0}) {
    PulseSprites sprites = PulseSprites::build(MapTheme::dark(), dpr);
    PulsesLayer layer;
    const QSize view(1600, 1000);
    layer.place(arcs, 1, sprites, 0.5, false, 1.0, {0.0, 0.0}, view);
    const size_t out = layer.outBuffer().count(), in = layer.inBuffer().count();
    ASSERT_GT(out, PulseBuffer::kInitialCapacity);
    ASSERT_GT(in, PulseBuffer::kInitialCapacity / 2);

    std::vector<PulsesLayer::AtlasDraw> draws = layer.draws(QRegion(QRect(QPoint(), view)));
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_TRUE(draws[0].outgoing);
    EXPECT_EQ(draws[0].fragments.size(), out);
    EXPECT_FALSE(draws[1].outgoing);
    EXPECT_EQ(draws[1].fragments.size(), in);

    // Two small pieces of the view: only the dots that reach into them.
    const QRegion pieces = QRegion(180, 700, 64, 64) + QRegion(900, 300, 96, 64);
    draws = layer.draws(pieces);
    ASSERT_FALSE(draws.empty());
    ASSERT_LE(draws.size(), 2u);
    size_t inPieces = 0;
    for (const PulsesLayer::AtlasDraw& draw : draws) {
      inPieces += draw.fragments.size();
      for (const QPainter::PixmapFragment& f : draw.fragments) {
        const QRectF dot(f.x - f.scaleX * f.width / 2, f.y - f.scaleY * f.height / 2, f.scaleX * f.width, f.scaleY * f.height);
        EXPECT_TRUE(pieces.intersects(dot.toAlignedRect().adjusted(-1, -1, 1, 1)));
      }
    }
    EXPECT_LT(inPieces, (out + in) / 4);
    EXPECT_TRUE(layer.draws(QRegion(1500, 900, 32, 32)).empty()) << "no dot there: no draw";

    const auto painted = [&](const std::function<void(QPainter&)>& paint) {
      QImage image(view * dpr, QImage::Format_ARGB32_Premultiplied);
      image.setDevicePixelRatio(dpr);
      image.fill(Qt::black);
      QPainter painter(&image);
      paint(painter);
      return image;
    };
    const QImage batched = painted([&](QPainter& p) {
      p.setClipRegion(pieces);
      layer.paint(p, sprites, pieces);
    });
    const QImage separate = painted([&](QPainter& p) {
      p.setClipRegion(pieces);
      for (const PulsesLayer::AtlasDraw& draw : layer.draws(pieces)) {
        for (const QPainter::PixmapFragment& f : draw.fragments) {
          const double w = f.scaleX * f.width, h = f.scaleY * f.height;
          p.drawPixmap(QRectF(f.x - w / 2, f.y - h / 2, w, h), sprites.atlas(draw.outgoing),
                       QRectF(f.sourceLeft, f.sourceTop, f.width, f.height));
        }
      }
    });
    EXPECT_TRUE(batched == separate) << "at ratio " << dpr;
  }
}

INSTANTIATE_TEST_SUITE_P(Looks, MapRender,
                         testing::Values(Look{"dark-1", &MapTheme::dark, 1.0}, Look{"dark-2", &MapTheme::dark, 2.0},
                                         Look{"light-1", &MapTheme::light, 1.0},
                                         Look{"light-2", &MapTheme::light, 2.0}),
                         [](const testing::TestParamInfo<Look>& look) {
                           std::string name = look.param.name;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

TEST_F(MapWidgetTest, UntilTheOutlinesArriveTheMapIsPlainBackground) {
  OstrelMap fresh(&controller, nullptr, &vsync);
  fresh.resize(300, 200);
  fresh.setTheme(MapTheme::light());
  const QImage image = oq::test::renderWidget(fresh, 1.0);
  EXPECT_EQ(image.pixelColor(150, 100), MapTheme::light().background);
  EXPECT_EQ(image.pixelColor(290, 10), MapTheme::light().background);  // no zoom buttons yet
}

TEST_F(MapWidgetTest, SteadyViewKeepsItsRasterAndAZoomRendersOnceWhenItEnds) {
  render(2.0);
  render(2.0);
  mouse(QEvent::MouseMove, anchorOf("IT"));
  render(2.0);
  EXPECT_EQ(map->scene().rasterRenders(), 1u);

  controller.zoomIn();
  for (int frame = 0; frame < 20; ++frame) {
    vsync.advance(16ms);
    render(2.0);
  }
  EXPECT_EQ(controller.level(), -1);
  EXPECT_EQ(map->scene().rasterRenders(), 2u);  // stretched during the zoom, rendered after it
}

TEST_F(MapWidgetTest, LabelsFadingThroughAFlipAreLaidOutOncePerText) {
  MapData data = traffic();
  // Server and operator countries differ, so the flip moves and fades nodes.
  place(data, {destination("NL", "US", 100, 100, {"a"}), destination("FR", std::string("FR"), 100, 100, {"a"})});
  map->setData(data);
  render(1.0);
  controller.flip(MapView::jurisdiction);
  for (int frame = 0; frame < 40; ++frame) {
    vsync.advance(16ms);
    render(1.0);
  }
  EXPECT_EQ(controller.view(), MapView::jurisdiction);
  EXPECT_LE(map->scene().labels().size(), 5);  // US, IT, JP, NL, FR, whatever their alpha
  EXPECT_EQ(map->scene().rasterRenders(), 1u);
}

TEST_F(MapWidgetTest, ZoomingOutFromTheDeepestLevelKeepsTheRasterWithinWhatTheScreenShows) {
  map->resize(1600, 1000);
  for (int level = 0; level > MapController::kMinLevel; --level) {
    controller.zoomIn();
    settle();
  }
  ASSERT_EQ(controller.level(), MapController::kMinLevel);
  render(2.0);
  const uint64_t before = map->scene().rasterRenders();
  controller.zoomOut();
  int64_t largest = 0;
  for (int frame = 0; frame < 12; ++frame) {
    vsync.advance(30ms);
    render(2.0);
    const QImage& image = map->scene().raster()->image();
    EXPECT_LE(std::max(image.width(), image.height()), kMaxRasterSide);
    largest = std::max(largest, int64_t{image.width()} * image.height());
  }
  EXPECT_EQ(controller.level(), MapController::kMinLevel + 1);
  // The view left the raster during the zoom (the old scale grows the region to several screens)
  // and once more at its end.
  EXPECT_GE(map->scene().rasterRenders() - before, 2u);
  // Shown shrunk, the region needs no more pixels than a steady view's raster: the view and its
  // margin of 0.45 of the longest side, at ratio 2.
  EXPECT_LE(largest, int64_t{(1600 + 2 * 720) * 2 + 2} * ((1000 + 2 * 720) * 2 + 2));
}

// The raster draws the view at once and its margin in pieces as the view reaches them; drawn in
// pieces it is the raster drawn whole (up to a level of antialiasing where a piece's edge cuts an
// outline).
TEST_F(MapWidgetTest, RasterDrawnInPiecesIsTheRasterDrawnWhole) {
  const Mercator projection(10.0);
  const ProjectedOutlines outlines(countries(), projection);
  const double scale = 3000.0;
  const Country& germany = *countries().byCode("DE");
  const Offset centre = projection.toWorld(germany.lon, germany.lat) * scale;
  const Rect view{centre.x - 400.0, centre.y - 250.0, centre.x + 400.0, centre.y + 250.0};
  const Rect region = view.grown(360.0);
  for (const MapTheme* theme : {&MapTheme::dark(), &MapTheme::light()}) {
    CountriesRaster whole =
        CountriesRaster::render(countries(), outlines, region, region, projection, *theme, 2.0, scale);
    EXPECT_EQ(whole.piecesDrawn(), 1);
    CountriesRaster pieces =
        CountriesRaster::render(countries(), outlines, region, view, projection, *theme, 2.0, scale);
    EXPECT_EQ(pieces.piecesDrawn(), 1);
    pieces.prepare(view.grown(0.5));  // a smooth stretch's neighbour pixels are the view's own
    EXPECT_EQ(pieces.piecesDrawn(), 1);
    pieces.prepare({view.right + 10.0, view.top + 10.0, view.right + 20.0, view.top + 20.0});
    EXPECT_EQ(pieces.piecesDrawn(), 2) << "the right side only";
    pieces.prepareAll();
    EXPECT_EQ(pieces.piecesDrawn(), 9);

    const QImage& a = whole.image();
    const QImage& b = pieces.image();
    ASSERT_EQ(a.size(), b.size());
    int64_t differing = 0;
    int worst = 0;
    for (int y = 0; y < a.height(); ++y) {
      const auto* rowA = reinterpret_cast<const QRgb*>(a.constScanLine(y));
      const auto* rowB = reinterpret_cast<const QRgb*>(b.constScanLine(y));
      for (int x = 0; x < a.width(); ++x) {
        if (rowA[x] == rowB[x]) continue;
        ++differing;
        worst = std::max({worst, std::abs(qRed(rowA[x]) - qRed(rowB[x])), std::abs(qGreen(rowA[x]) - qGreen(rowB[x])),
                          std::abs(qBlue(rowA[x]) - qBlue(rowB[x]))});
      }
    }
    EXPECT_LE(worst, 2);
    EXPECT_LT(differing, int64_t{a.width()} * a.height() / 10000);
  }
}


// A marker drawn from the kept pictures stands where, and weighs what, its shape drawn directly
// does: the same ink, its centre within a fraction of a pixel, at either pixel ratio, filled or
// ringed, under the map's translation or (drawn directly then) its zoom.
TEST(DiscCache, MarkersMatchTheirShapes) {
  struct Ink {
    double mass = 0, x = 0, y = 0;
  };
  const auto inkOf = [](const QImage& image) {
    Ink ink;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const double alpha = qAlpha(image.pixel(x, y)) / 255.0;
        ink.mass += alpha;
        ink.x += alpha * (x + 0.5);
        ink.y += alpha * (y + 0.5);
      }
    }
    return Ink{ink.mass, ink.x / ink.mass, ink.y / ink.mass};
  };
  const QColor colour(200, 40, 60, 160);
  DiscCache discs;
  for (const double dpr : {1.0, 2.0}) {
    for (const double ring : {0.0, 1.5}) {
      for (const QPointF centre : {QPointF(20, 20), QPointF(20.3, 19.8), QPointF(-5.55, 7.125)}) {
        for (const double zoom : {1.0, 1.3}) {
          const auto paint = [&](bool kept) {
            QImage image(QSize(64, 64) * dpr, QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(dpr);
            image.fill(Qt::transparent);
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.translate(12.25, 8.5);
            painter.scale(zoom, zoom);
            if (kept) {
              discs.draw(painter, centre, 5.5, colour, ring);
            } else {
              painter.setPen(ring > 0 ? QPen(colour, ring) : QPen(Qt::NoPen));
              painter.setBrush(ring > 0 ? QBrush() : QBrush(colour));
              painter.drawEllipse(centre, 5.5, 5.5);
            }
            return image;
          };
          const Ink kept = inkOf(paint(true));
          const Ink shape = inkOf(paint(false));
          SCOPED_TRACE(testing::Message() << "ratio " << dpr << ", ring " << ring << ", centre " << centre.x() << ","
                                          << centre.y() << ", zoom " << zoom);
          EXPECT_NEAR(kept.mass, shape.mass, shape.mass * 0.03);
          EXPECT_NEAR(kept.x, shape.x, 0.15);
          EXPECT_NEAR(kept.y, shape.y, 0.15);
        }
      }
    }
  }
  // Each centre falls on a quarter of its own: three pictures for each look, none for the zoomed ones.
  EXPECT_EQ(discs.size(), 12);
}

}  // namespace
}  // namespace oq::map::test
