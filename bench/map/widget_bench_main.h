#pragma once
// The entry of a benchmark program that paints widgets: offscreen unless QT_QPA_PLATFORM says
// otherwise, with the window's fonts, and each case printed against its reference at the end.

#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

#include <QApplication>

#include "ratio_reporter.h"
#include "view/fonts.h"

namespace oq::bench {

// `ratios` are pairs of benchmark names: a case and its reference.
inline int runWidgetBenchmarks(int argc, char** argv,
                               const std::vector<std::pair<std::string, std::string>>& ratios = {}) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  loadAppFonts();
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const auto& [what, reference] : ratios) reporter.printRatio(what, reference);
  benchmark::Shutdown();
  return 0;
}

}  // namespace oq::bench
