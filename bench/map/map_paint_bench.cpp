// Painting the map at 1600 x 1000 logical pixels and device pixel ratio 2, each against a reference:
//   pulse frame (200 arcs, 60 nodes, raster kept; only where the dots move, as the widget asks)
//                                                     vs  painting the raster image alone (the floor);
//   frame after the arcs changed (composed again)    vs  the same floor;
//   rendering the countries raster anew at zoom levels 1, 0, -1, -3 and -6 (aim: under 30 ms), the
//   part in view as the map does, and every piece of it;
//   a scripted 10-second pan and zoom at 60 frames a second: how often the raster is rendered anew,
//   the worst frame and the session's processor time.
// Run: build/bench/map_paint_bench   (offscreen; prints the ratios at the end)

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <cmath>
#include <memory>

#include <QElapsedTimer>
#include <QPaintEngine>
#include <QPainter>

#include "fake_ticker.h"
#include "geometry/country_data.h"
#include "geometry/layout.h"
#include "view/map_controller.h"
#include "view/map_scene.h"
#include "widget_bench_main.h"

namespace {

using namespace oq::map;
using namespace std::chrono_literals;

constexpr Size kView{1600, 1000};
constexpr double kRatio = 2.0;

const CountryData& countries() {
  static const CountryData data = [] {
    try {
      return CountryData::loadFile(OQ_BUILD_DIR "/share/ostrelquillan/countries.bin");
    } catch (const std::exception&) {
      return CountryData();
    }
  }();
  return data;
}

// 60 nodes spread over the asset's countries, and 200 arcs from Germany to them with rates from
// idle to busy in both directions.
MapLayout syntheticLayout(const Mercator& projection, double scale) {
  MapLayout layout;
  const auto at = [&](const Country& c) { return projection.toWorld(c.lon, c.lat) * scale; };
  layout.origin = at(*countries().byCode("DE"));
  const auto& all = countries().countries();
  for (size_t i = 0; layout.nodes.size() < 60 && i < all.size(); i += 3) {
    ResolvedNode node;
    node.key = node.country = all[i].code;
    node.position = at(all[i]);
    node.kind = i % 2 == 0 ? NodeKind::foreign : NodeKind::eea;
    layout.nodes.push_back(node);
  }
  for (int i = 0; i < 200; ++i) {
    const ResolvedNode& node = layout.nodes[static_cast<size_t>(i) % layout.nodes.size()];
    ResolvedArc arc;
    arc.key = "arc" + std::to_string(i);
    arc.from = layout.origin;
    arc.to = node.position;
    arc.control = (arc.from + arc.to) / 2.0 + Offset{0.0, -(0.25 + 0.01 * (i / 60)) * (arc.to - arc.from).distance()};
    arc.width = 1.0 + (i % 4);
    arc.rateOut = i % 3 == 0 ? 0.0 : static_cast<double>(512 << (i % 13));
    arc.rateIn = i % 5 == 0 ? 0.0 : static_cast<double>(1024 << (i % 11));
    layout.arcs.push_back(arc);
  }
  layout.pulseArcs = layout.arcs;
  return layout;
}

// The map as the widget holds it at the regional level, with its raster rendered.
struct Scene {
  Mercator projection{10.0};
  MapCamera camera = MapCamera::fit(Bounds::regional, kView, projection).clamped(kView);
  MapTheme theme = MapTheme::dark();
  MapScene scene;
  MapLayout layout;
  QImage target{QSize(3200, 2000), QImage::Format_ARGB32_Premultiplied};

  Scene() {
    target.setDevicePixelRatio(kRatio);
    scene.setCountries(&countries());
    scene.keepOrRender(projection, camera, kView, false, theme, kRatio);
    layout = syntheticLayout(projection, scene.layoutScale());
  }
  MapFrame frame(uint64_t generation, double clock) {
    MapFrame f;
    f.layout = &layout;
    f.layoutGeneration = generation;
    f.camera = camera;
    f.size = kView;
    f.theme = &theme;
    f.clock = clock;
    return f;
  }
  // A pulse frame paints only the region the scene names for it, as the widget's update does: the
  // region is the painter's system clip, as a widget's paint event region is.
  void paint(uint64_t generation, double clock, bool pulseFrame = false) {
    MapFrame f = frame(generation, clock);
    if (pulseFrame) f.exposed = scene.pulseRegion(f, kRatio);
    QPaintEngine* engine = target.paintEngine();
    engine->setSystemClip(pulseFrame ? QTransform::fromScale(kRatio, kRatio).map(f.exposed) : QRegion());
    QPainter painter(&target);
    scene.paint(painter, f, kRatio);
  }
};

void BM_PulseFrame(benchmark::State& state) {
  if (countries().countries().empty()) return state.SkipWithError("countries.bin was not built");
  Scene s;
  double clock = 0.0;
  s.paint(1, clock);  // the arcs composed once
  for (auto _ : state) {
    clock += 1.0 / 60.0;
    s.paint(1, clock, true);
  }
  const QRegion region = s.scene.pulseRegion(s.frame(1, clock), kRatio);
  double area = 0.0;
  for (const QRect& r : region) area += static_cast<double>(r.width()) * r.height();
  state.counters["area_share"] = area / (kView.width * kView.height);  // of the view painted again
  state.counters["rects"] = region.rectCount();
  state.counters["dots"] = static_cast<double>(s.scene.pulses().outBuffer().count() + s.scene.pulses().inBuffer().count());
}
BENCHMARK(BM_PulseFrame)->Unit(benchmark::kMillisecond);

// A frame whose arcs changed (a node came or went): raster and arcs composed again.
void BM_ArcsChangedFrame(benchmark::State& state) {
  if (countries().countries().empty()) return state.SkipWithError("countries.bin was not built");
  Scene s;
  uint64_t generation = 0;
  for (auto _ : state) {
    ++generation;
    s.layout.arcs.back().control.y += generation % 2 == 0 ? 1.0 : -1.0;
    s.paint(generation, static_cast<double>(generation) / 60.0);
  }
}
BENCHMARK(BM_ArcsChangedFrame)->Unit(benchmark::kMillisecond);

// The floor: the visible part of the raster copied pixel for pixel onto the same target.
void BM_RasterImageAlone(benchmark::State& state) {
  if (countries().countries().empty()) return state.SkipWithError("countries.bin was not built");
  Scene s;
  const CountriesRaster& raster = *s.scene.raster();
  const Offset translate = s.camera.translate(kView);
  for (auto _ : state) {
    QPainter painter(&s.target);
    painter.translate(translate.x, translate.y);
    raster.paint(painter);
  }
}
BENCHMARK(BM_RasterImageAlone)->Unit(benchmark::kMillisecond);

// Rendered anew at a zoom level (1 the world, 0 the North Atlantic, -6 the deepest), over the
// pixels of the previous render as the map does when the size stays.
void BM_RenderRaster(benchmark::State& state) {
  if (countries().countries().empty()) return state.SkipWithError("countries.bin was not built");
  const int level = static_cast<int>(state.range(0));
  const Mercator projection(10.0);
  const MapCamera fitted = MapCamera::fit(level > 0 ? Bounds::world : Bounds::regional, kView, projection);
  const MapCamera camera = MapCamera(fitted.center(), fitted.scale() * std::ldexp(1.0, -std::min(level, 0)));
  MapScene scene;
  scene.setCountries(&countries());
  // Alternate between two themes so that every pass renders anew.
  const MapTheme* themes[] = {&MapTheme::dark(), &MapTheme::light()};
  int i = 0;
  for (auto _ : state) {
    scene.keepOrRender(projection, camera.clamped(kView), kView, false, *themes[++i % 2], kRatio);
  }
  const QImage& image = scene.raster()->image();
  state.counters["width"] = image.width();
  state.counters["height"] = image.height();
  state.counters["pieces"] = scene.raster()->piecesDrawn();
}
BENCHMARK(BM_RenderRaster)->Arg(1)->Arg(0)->Arg(-1)->Arg(-3)->Arg(-6)->Unit(benchmark::kMillisecond);

// The same renders with every piece of the margin drawn as well: what a pan over all of it costs.
void BM_RenderRasterWhole(benchmark::State& state) {
  if (countries().countries().empty()) return state.SkipWithError("countries.bin was not built");
  const int level = static_cast<int>(state.range(0));
  const Mercator projection(10.0);
  const MapCamera fitted = MapCamera::fit(level > 0 ? Bounds::world : Bounds::regional, kView, projection);
  RasterRequest request;
  request.camera = MapCamera(fitted.center(), fitted.scale() * std::ldexp(1.0, -std::min(level, 0))).clamped(kView);
  request.viewport = kView;
  request.devicePixelRatio = kRatio;
  const RasterPlan plan = RasterKeeper().plan(request);
  const ProjectedOutlines outlines(countries(), projection);
  const MapTheme* themes[] = {&MapTheme::dark(), &MapTheme::light()};
  int i = 0;
  QImage pixels;
  for (auto _ : state) {
    CountriesRaster raster = CountriesRaster::render(countries(), outlines, plan.wanted, plan.view, projection,
                                                     *themes[++i % 2], kRatio, plan.scale, 1.0, std::move(pixels));
    raster.prepareAll();
    state.counters["pieces"] = raster.piecesDrawn();
    pixels = raster.takePixels();
  }
}
BENCHMARK(BM_RenderRasterWhole)->Arg(1)->Arg(0)->Arg(-1)->Arg(-3)->Arg(-6)->Unit(benchmark::kMillisecond);

double threadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Ten seconds at 60 frames a second: pans and zooms as a person might make them, every frame
// laid out and painted as the widget does.
void BM_ScriptedPanAndZoom(benchmark::State& state) {
  if (countries().countries().empty()) return state.SkipWithError("countries.bin was not built");
  for (auto _ : state) {
    oq::map::test::FakeTickerProvider vsync;
    MapController controller;
    controller.attach(&vsync, kView);
    MapScene scene;
    scene.setCountries(&countries());
    MapData data;  // the layers' cost is measured above; here the raster's
    data.homeCountry = "DE";
    QImage target(QSize(3200, 2000), QImage::Format_ARGB32_Premultiplied);
    target.setDevicePixelRatio(kRatio);
    uint64_t renders = 0;
    double renderSeconds = 0.0, worstRender = 0.0, renderCpuSeconds = 0.0, worstFrame = 0.0;
    const double sessionCpuBefore = threadCpuSeconds();
    QElapsedTimer timer;
    for (int frame = 0; frame < 600; ++frame) {
      const double second = frame / 60.0;
      // 0-2 s pan east, zoom in at 2, 2.5 and 3 s, pan south-west to 6 s, pan north-east fast
      // to 7.5 s, zoom out at 7.5, 8, 8.5 and 9 s (to the world), pan to the end.
      if (second < 2.0) controller.panBy({-7.0, 0.0});
      if (frame == 120 || frame == 150 || frame == 180) controller.zoomIn();
      if (second >= 3.5 && second < 6.0) controller.panBy({5.0, -4.0});
      if (second >= 6.0 && second < 7.5) controller.panBy({-14.0, 9.0});
      if (frame == 450 || frame == 480 || frame == 510 || frame == 540) controller.zoomOut();
      if (second >= 9.0) controller.panBy({6.0, 3.0});
      vsync.advance(16ms);
      timer.start();
      const double cpuBefore = threadCpuSeconds();
      const bool rendered = scene.keepOrRender(controller.projection(), controller.camera(), kView,
                                               controller.cameraAnimating(), MapTheme::dark(), kRatio);
      if (rendered) {
        ++renders;
        const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
        renderSeconds += seconds;
        renderCpuSeconds += threadCpuSeconds() - cpuBefore;
        worstRender = std::max(worstRender, seconds);
      }
      const MapLayout layout = MapLayout::resolve(countries(), data, controller.view(), controller.projection(),
                                                  controller.toView(), scene.layoutScale(), controller.flipT());
      MapFrame f;
      f.layout = &layout;
      f.layoutGeneration = static_cast<uint64_t>(frame);
      f.camera = controller.camera();
      f.size = kView;
      f.theme = &MapTheme::dark();
      QPainter painter(&target);
      scene.paint(painter, f, kRatio);  // draws the pieces of the raster's margin a pan reaches
      painter.end();
      worstFrame = std::max(worstFrame, static_cast<double>(timer.nsecsElapsed()) / 1e9);
    }
    // Every frame's layout pass, layout and painting: what the whole session costs.
    state.counters["session_cpu_ms"] = (threadCpuSeconds() - sessionCpuBefore) * 1e3;
    state.counters["frame_ms_worst"] = worstFrame * 1e3;
    state.counters["renders"] = static_cast<double>(renders);
    state.counters["level"] = controller.level();
    state.counters["render_ms_mean"] = renders > 0 ? renderSeconds / static_cast<double>(renders) * 1e3 : 0.0;
    state.counters["render_ms_worst"] = worstRender * 1e3;
    // Processor time of this thread alone: what a render costs on a machine that others do not load.
    state.counters["render_cpu_ms_mean"] = renders > 0 ? renderCpuSeconds / static_cast<double>(renders) * 1e3 : 0.0;
  }
}
BENCHMARK(BM_ScriptedPanAndZoom)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return oq::bench::runWidgetBenchmarks(
      argc, argv, {{"BM_PulseFrame", "BM_RasterImageAlone"}, {"BM_ArcsChangedFrame", "BM_RasterImageAlone"}});
}
