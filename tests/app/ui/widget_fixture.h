#pragma once
// Helpers of the window's widget tests: a themed scope to hold the widget under test, pixel
// probes and clicks on what the app list paints.

#include <memory>
#include <string>

#include <QColor>
#include <QImage>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include "ui/theme_scope.h"
#include "widget_test_app.h"

namespace oq::test {

// A shown top-level scope in the light or the dark set.
inline std::unique_ptr<ThemeScope> themedScope(bool dark, QSize size) {
  auto scope = std::make_unique<ThemeScope>(nullptr, OstrelTheme::forDark(dark));
  scope->resize(size);
  return scope;
}

// Whether two colours differ by at most `tolerance` in every channel (alpha ignored).
inline ::testing::AssertionResult sameColour(const QColor& actual, const QColor& expected, int tolerance = 3) {
  const bool same = std::abs(actual.red() - expected.red()) <= tolerance &&
                    std::abs(actual.green() - expected.green()) <= tolerance &&
                    std::abs(actual.blue() - expected.blue()) <= tolerance;
  if (same) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got " << actual.name().toStdString() << ", want "
                                       << expected.name().toStdString();
}

// A colour drawn over another, as the screen shows it.
inline QColor over(const QColor& top, const QColor& below) {
  const double a = top.alphaF();
  return QColor::fromRgbF(static_cast<float>(top.redF() * a + below.redF() * (1 - a)),
                          static_cast<float>(top.greenF() * a + below.greenF() * (1 - a)),
                          static_cast<float>(top.blueF() * a + below.blueF() * (1 - a)));
}

// Names the light and the dark run of a test parameterised by darkness.
inline std::string themeName(const ::testing::TestParamInfo<bool>& param) { return param.param ? "dark" : "light"; }

inline QColor pixelAt(const QImage& image, QPoint point) { return image.pixelColor(point); }

template <class T>
T* child(QWidget& root, const char* name) {
  T* found = root.findChild<T*>(QString::fromLatin1(name));
  EXPECT_NE(found, nullptr) << name;
  return found;
}

inline void click(QWidget* widget, QPoint at = QPoint(-1, -1)) {
  ASSERT_NE(widget, nullptr);
  QTest::mouseClick(widget, Qt::LeftButton, {}, at == QPoint(-1, -1) ? widget->rect().center() : at);
}

}  // namespace oq::test
