#include "geometry/pulses.h"

#include <cmath>

#include <gtest/gtest.h>

namespace oq::map {
namespace {

constexpr double kCell = 28.0;
constexpr double kFast = 8388608.0;  // full intensity: a pulse every 80 pixels
constexpr double kSlow = 1.0;        // a pulse every 900 pixels

ResolvedArc line(const std::string& key, double length, double rateOut, double rateIn = 0.0) {
  ResolvedArc arc;
  arc.key = key;
  arc.from = {0, 0};
  arc.to = {length, 0};
  arc.control = {length / 2, 0};
  arc.rateOut = rateOut;
  arc.rateIn = rateIn;
  return arc;
}

struct Frame {
  PulseBuffer buffer;
  uint64_t generation = 1;

  void fill(const std::vector<ResolvedArc>& arcs, double clock, bool outgoing = true, bool reduceMotion = false,
            double zoom = 1.0, double dpr = 1.0) {
    buffer.fill(arcs, generation, clock, outgoing, kCell, dpr, reduceMotion, zoom);
  }
  // The centre of dot i along x (the test arcs are horizontal).
  double x(size_t i, double dpr = 1.0) const {
    const auto t = buffer.transforms();
    return t[i * 4 + 2] + t[i * 4] * dpr * kCell / 2.0;
  }
};

TEST(PulseBuffer, DotCountFollowsRateAndLength) {
  struct Case {
    double length;
    double rate;
    double zoom;
    size_t dots;
  };
  const Case cases[] = {
      {1000, 0.0, 1, 0},      // idle in this direction
      {1000, 1e-9, 1, 1},     // any traffic shows at least one dot
      {1000, kSlow, 1, 1},    // 1000 / 900
      {1000, kFast, 1, 13},   // 1000 / 80 = 12.5, rounded half away from zero
      {1000, kFast, 2, 25},   // lengths are in screen pixels: zoom 2 doubles them
      {40, kFast, 1, 0},      // spaced as if 170 long: its two dots, at 71 and 156, lie beyond it
      {100000, kFast, 1, 64}, // at most 64 per arc
  };
  for (const Case& c : cases) {
    Frame frame;
    // Phase 0.42 for every arc, so the count does not hang on where the dots stand.
    frame.fill({line("a", c.length, c.rate)}, 0.0, true, true, c.zoom);
    EXPECT_EQ(frame.buffer.count(), c.dots) << c.length << " " << c.rate << " " << c.zoom;
  }
}

TEST(PulseBuffer, DotsTravelAtOneHundredSeventyPixelsASecond) {
  const std::vector<ResolvedArc> arcs = {line("US", 1000, kSlow, kSlow)};
  Frame out, in;
  out.fill(arcs, 1.0);
  in.fill(arcs, 1.0, false);
  const double outStart = out.x(0), inStart = in.x(0);
  out.fill(arcs, 1.1);
  in.fill(arcs, 1.1, false);
  // One dot on a 1000-pixel arc: its phase moves by 0.1 s x 170 / 1000 of the arc (unless it wraps).
  const auto moved = [](double from, double to) { return std::fmod(to - from + 1000.0, 1000.0); };
  EXPECT_NEAR(moved(outStart, out.x(0)), 17.0, 1e-3);
  EXPECT_NEAR(moved(in.x(0), inStart), 17.0, 1e-3);  // received data runs from the node back

  const double before = out.x(0);
  out.fill(arcs, 11.1);  // a long pause moves the dots by a quarter second only
  EXPECT_NEAR(moved(before, out.x(0)), 42.5, 1e-3);
  const double restarted = out.x(0);
  out.fill(arcs, 0.0);  // the clock started again: no step this frame
  EXPECT_NEAR(out.x(0), restarted, 1e-9);
  out.fill(arcs, 0.1);
  EXPECT_NEAR(moved(restarted, out.x(0)), 17.0, 1e-3);
}

TEST(PulseBuffer, ReducedMotionStandsStillAtTheSamePlace) {
  const std::vector<ResolvedArc> arcs = {line("US", 1000, kSlow)};
  Frame frame;
  frame.fill(arcs, 1.0, true, true);
  EXPECT_NEAR(frame.x(0), 420.0, 1e-3);
  frame.fill(arcs, 3.0, true, true);
  EXPECT_NEAR(frame.x(0), 420.0, 1e-3);
  EXPECT_TRUE(frame.buffer.phases().empty());
}

TEST(PulseBuffer, ShortArcShowsItsDotForItsShareOfTheCycle) {
  // A 100-pixel arc is spaced as if it were 170 long: its one dot is drawn for 100/170 of a cycle.
  const std::vector<ResolvedArc> arcs = {line("FR", 100, kSlow)};
  Frame frame;
  int shown = 0;
  for (int i = 0; i < 1000; ++i) {
    frame.fill(arcs, i * 0.001);
    shown += static_cast<int>(frame.buffer.count());
  }
  EXPECT_NEAR(shown, 1000 * 100 / 170, 3);
}

TEST(PulseBuffer, SpriteScaleAndSourceFollowIntensityAndRatio) {
  Frame frame;
  frame.fill({line("a", 1000, kSlow), line("b", 1000, kFast)}, 0.0, true, true, 1.0, 2.0);
  ASSERT_EQ(frame.buffer.count(), 14u);
  const auto t = frame.buffer.transforms();
  const auto r = frame.buffer.rects();
  EXPECT_FLOAT_EQ(t[0], 0.65f / 2.0f);  // quiet: 0.65, divided by the sprite's ratio
  EXPECT_FLOAT_EQ(t[4], 1.8f / 2.0f);   // from intensity 0.55 on: 1.8
  EXPECT_FLOAT_EQ(t[1], 0.0f);
  EXPECT_FLOAT_EQ(r[0], 0.0f);
  EXPECT_FLOAT_EQ(r[2], 56.0f);  // the cell in device pixels
  EXPECT_FLOAT_EQ(r[3], 56.0f);
  EXPECT_NEAR(frame.x(0, 2.0), 420.0, 1e-3);
}

TEST(PulseBuffer, GrowsByDoublingAndRewritesEveryFrame) {
  std::vector<ResolvedArc> arcs;
  for (int i = 0; i < 5; ++i) arcs.push_back(line("a" + std::to_string(i), 100000, kFast));
  Frame frame;
  frame.fill(arcs, 0.0);
  EXPECT_EQ(frame.buffer.count(), 320u);
  EXPECT_EQ(frame.buffer.capacity(), 512u);
  for (int i = 5; i < 20; ++i) arcs.push_back(line("a" + std::to_string(i), 100000, kFast));
  ++frame.generation;
  frame.fill(arcs, 0.0);
  EXPECT_EQ(frame.buffer.count(), 1280u);
  EXPECT_EQ(frame.buffer.capacity(), 2048u);
  arcs.resize(1);
  ++frame.generation;
  frame.fill(arcs, 0.0);
  EXPECT_EQ(frame.buffer.count(), 64u);
}

TEST(PulseBuffer, MeasuresOnlyWhenTheArcsOrTheZoomChange) {
  std::vector<ResolvedArc> arcs = {line("a", 1000, kFast)};
  Frame frame;
  frame.fill(arcs, 0.0);
  frame.fill(arcs, 0.1);
  EXPECT_EQ(frame.buffer.measurements(), 1u);
  frame.fill(arcs, 0.2, true, false, 2.0);
  EXPECT_EQ(frame.buffer.measurements(), 2u);
  EXPECT_EQ(frame.buffer.count(), 25u);
  // A new list, even one that might sit where the old one did, is named by a new generation.
  arcs[0] = line("a", 2000, kFast);
  ++frame.generation;
  frame.fill(arcs, 0.3, true, false, 2.0);
  EXPECT_EQ(frame.buffer.measurements(), 3u);
  EXPECT_EQ(frame.buffer.count(), 50u);
}

TEST(PulseBuffer, PhasesOfVanishedArcsArePrunedOnceTheyPileUp) {
  std::vector<ResolvedArc> arcs;
  for (int i = 0; i < 20; ++i) arcs.push_back(line("k" + std::to_string(i), 1000, kSlow));
  Frame frame;
  frame.fill(arcs, 0.0);
  EXPECT_EQ(frame.buffer.phases().size(), 20u);
  const double kept = frame.buffer.phases().at("k3");
  arcs = {arcs[3], arcs[7]};
  ++frame.generation;
  frame.fill(arcs, 0.0);  // 20 phases for 2 arcs: more than 2 x 2 + 8
  EXPECT_EQ(frame.buffer.phases().size(), 2u);
  EXPECT_DOUBLE_EQ(frame.buffer.phases().at("k3"), kept);
}

TEST(PulseBuffer, FirstPhaseIsStablePerKey) {
  EXPECT_EQ(initialPulsePhase("DE|US"), initialPulsePhase("DE|US"));
  EXPECT_NE(initialPulsePhase("DE|US"), initialPulsePhase("US"));
  for (const char* key : {"", "a", "US", "Operator with a long name"}) {
    EXPECT_GE(initialPulsePhase(key), 0.0);
    EXPECT_LT(initialPulsePhase(key), 1.0);
  }
}

}  // namespace
}  // namespace oq::map
