// The dropdown as it draws: its empty state, blocked applications, long texts, and screenshots of
// both themes and of the tray icon.
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QPainter>

#include "dropdown/dropdown_parts.h"
#include "dropdown/dropdown_view.h"
#include "host_fixture.h"
#include "tray/meter_icon.h"

namespace oq::host {
namespace {

// A busy moment in the window's dark or light theme, as App would send it.
ChannelValue cannedPayload(bool dark) {
  // The pair is chosen per colour, so one table describes both themes.
  auto c = [dark](uint32_t light, uint32_t darkValue) { return ChannelValue(dark ? darkValue : light); };
  ChannelValue p = ChannelValue::object();
  p["latestCountry"] = "United States";
  p["latestOperator"] = "Amazon";
  p["latestArgb"] = c(0xFF9E2540, 0xFFD96F86);
  p["sentence"] = "Today, 61.50% of what you sent went to US-based operators.";
  // Six days of bars. The third has no traffic at all, and two of them are marked dominated.
  p["bars"] = ChannelValue::parse(R"([{"home":0.2,"external":0.1,"dominated":false},
    {"home":0.5,"external":0.5,"dominated":true},{"home":0.0,"external":0.0,"dominated":false},
    {"home":0.3,"external":0.7,"dominated":true},{"home":0.6,"external":0.2,"dominated":false},
    {"home":0.1,"external":0.9,"dominated":false}])");
  p["rateOut"] = "14.2 KB/s";
  p["rateIn"] = "1.3 MB/s";
  // The three fractions add up to 0.3 + 0.615 + 0.085 = 1.0, which fills the whole bar.
  p["split"] = ChannelValue::array({{{"fraction", 0.3}, {"argb", c(0xFF226B3C, 0xFF7FCF84)}},
                                    {{"fraction", 0.615}, {"argb", c(0xFF9E2540, 0xFFD96F86)}},
                                    {{"fraction", 0.085}, {"argb", c(0xFFBFC9D5, 0xFF2F3D4E)}}});
  auto app = [&](const char* name, const char* chip, ChannelValue chipArgb, bool blocked) {
    ChannelValue bars = ChannelValue::array();
    // For i = 0..5, out is 0, 0.5, 1, 0, 0.5, 1 and in falls from 1 to 0 in steps of 0.2.
    for (int i = 0; i < 6; ++i) bars.push_back({{"out", (i % 3) / 2.0}, {"in", (5 - i) / 5.0}});
    return ChannelValue{{"name", name}, {"chip", chip}, {"chipArgb", chipArgb}, {"blocked", blocked}, {"bars", bars}};
  };
  // The third application has no chip and is blocked, so the picture shows the blocked row next to
  // normal ones.
  p["apps"] = ChannelValue::array({app("firefox-esr", "US", c(0xFF9E2540, 0xFFD96F86), false),
                                   app("Thunderbird", "EEA", c(0xFF226B3C, 0xFF7FCF84), false),
                                   app("telemetry-agent", "", c(0xFF4C607A, 0xFF9FB0C2), true)});
  p["accentOut"] = c(0xFF9E5C0A, 0xFFF4A93B);
  p["accentIn"] = c(0xFF0A6F69, 0xFF3CC6BC);
  p["homeArgb"] = c(0xFF226B3C, 0xFF7FCF84);
  p["externalArgb"] = c(0xFF9E2540, 0xFFD96F86);
  p["mixedArgb"] = c(0xFFB04A10, 0xFFF0843C);
  p["blockedArgb"] = c(0xFFC0271F, 0xFFFF5A5A);
  p["surface"] = c(0xFFF4F7FB, 0xFF111D2A);
  p["surfaceRaised"] = c(0xFFE2EAF2, 0xFF1B2836);
  p["border"] = c(0xFFDAE2EA, 0xFF1F2D3C);
  p["textStrong"] = c(0xFF0B1727, 0xFFF2F6FA);
  p["textDim"] = c(0xFF4C607A, 0xFF9FB0C2);
  p["textFaint"] = c(0xFF5A6D82, 0xFF7F92A7);
  p["controlBorder"] = c(0xFFC7D2DE, 0xFF2A3B4E);
  return p;
}

class DropdownTest : public test::HostTest {
 protected:
  // Shown, as it always is when it draws; the test owns it, so closing must not delete it.
  void SetUp() override {
    view.setAttribute(Qt::WA_DeleteOnClose, false);
    view.show();
  }
  // Rendering without draining first would capture rows whose layouts have not run yet.
  QImage render() {
    oq::test::drainEvents();  // the layouts of the rows settle on the event loop
    return oq::test::renderWidget(view);
  }
  // The alpha is forced to 0xFF because QColor::rgb() always reports full alpha, so comparisons
  // look only at the colour.
  QRgb pixel(const QImage& image, QPoint at) { return image.pixel(at) | 0xFF000000u; }
  // If the child is missing, the expectation fails and the view's origin is returned, so the test
  // goes on rather than crashing.
  QPoint at(const char* child, QPoint inside) {
    auto* widget = view.findChild<QWidget*>(child);
    EXPECT_NE(widget, nullptr) << child;
    return widget ? widget->mapTo(&view, inside) : QPoint();
  }
  // This returns null when no TextLine has that name, and the tests dereference it directly.
  const TextLine* line(const char* name) { return view.findChild<TextLine*>(name); }

  MeterModel model;
  DropdownView view{model};
};

TEST_F(DropdownTest, BeforeAnyPayloadItShowsADashAndNothingMoving) {
  // The colours expected here are those of a default MenuPalette, because no content has set one
  // yet.
  const MenuPalette palette;
  EXPECT_EQ(line("latestCountry")->text(), QStringLiteral("\u2014"));
  EXPECT_FALSE(line("latestOperator")->isVisibleTo(&view));
  EXPECT_FALSE(view.findChild<QLabel*>("sentence")->isVisibleTo(&view));
  EXPECT_FALSE(view.findChild<QWidget*>("rates")->isVisibleTo(&view));
  EXPECT_TRUE(line("nothingMoving")->isVisibleTo(&view));
  EXPECT_TRUE(view.findChildren<AppRow*>().isEmpty());
  EXPECT_EQ(view.width(), DropdownView::kWidth);
  const QImage image = render();
  auto* split = view.findChild<QWidget*>("splitBar");
  // With no content the split bar is still laid out, 28 px narrower than the view.
  EXPECT_EQ(split->width(), DropdownView::kWidth - 28);
  // Points 6 px in from each end and one in the middle must all show the raised surface, because
  // there are no split parts to paint.
  for (const int x : {6, split->width() / 2, split->width() - 6}) {
    EXPECT_EQ(pixel(image, at("splitBar", QPoint(x, 5))), palette.surfaceRaised.rgb()) << x;
  }
  EXPECT_EQ(pixel(image, QPoint(160, view.height() - 3)), palette.surface.rgb());
}

TEST_F(DropdownTest, ABlockedApplicationShowsTheLockAndARedNameAndKeepsItsMeter) {
  DropdownContent content;
  // The two applications differ in the blocked flag. Each has a single bar with full sent and
  // received values.
  MenuApp blocked{"telemetry-agent", "", QColor(Qt::gray), true, {{1.0, 1.0}}};
  MenuApp allowed{"firefox-esr", "US", QColor(Qt::yellow), false, {{1.0, 1.0}}};
  content.apps = {blocked, allowed};
  model.setContent(content);
  const QList<AppRow*> rows = view.findChildren<AppRow*>();
  // The test expects the rows in the same order as content.apps, so rows[0] is the blocked one.
  ASSERT_EQ(rows.size(), 2);
  const QImage image = render();
  // The palette the content carries is what the view draws with, so the expected colours come from
  // it.
  const MenuPalette& palette = content.palette;
  // This counts strongly red pixels in the name area: from x 48 to 26 px before the meter, and 8
  // px in from the top and bottom. A yellow chip fails the green < 90 test, so the allowed row
  // should count 0.
  auto redPixelsIn = [&](AppRow* row) {
    int red = 0;
    for (int x = 48; x < int(AppRow::meterRect(row->width()).left()) - 26; ++x) {
      for (int y = 8; y < AppRow::kHeight - 8; ++y) {
        const QColor pixel = image.pixelColor(row->mapTo(&view, QPoint(x, y)));
        if (pixel.red() > 150 && pixel.green() < 90 && pixel.blue() < 90) ++red;
      }
    }
    return red;
  };
  EXPECT_GT(redPixelsIn(rows[0]), 10);
  EXPECT_EQ(redPixelsIn(rows[1]), 0);
  // The tile's corner region is the raised surface; the meter's first sent bar is drawn in both.
  for (AppRow* row : rows) {
    EXPECT_EQ(pixel(image, row->mapTo(&view, QPoint(16, 16))), palette.surfaceRaised.rgb());
    const QRectF meter = AppRow::meterRect(row->width());
    EXPECT_EQ(pixel(image, row->mapTo(&view, (meter.topLeft() + QPointF(19, 4)).toPoint())), palette.accentOut.rgb());
  }
}

TEST_F(DropdownTest, LongTextsAreCutOrWrappedWithinTheFixedWidth) {
  DropdownContent content;
  content.latestCountry = "South Georgia and the South Sandwich Islands and then some more";
  content.sentence = "Today, 99.99% of what you sent went to operators based elsewhere, "
                     "a sentence long enough to need several lines.";
  content.rateOut = "1023.9 KB/s";
  content.rateIn = "1.0 MB/s";
  model.setContent(content);
  EXPECT_EQ(view.width(), DropdownView::kWidth);
  EXPECT_LE(view.findChild<QWidget*>("lastSentTo")->width(), 240);
  const QWidget* gear = view.findChild<QWidget*>("gear");
  // The gear's right edge must stay at least 14 px inside the view's right edge, even with long
  // texts beside it.
  EXPECT_LE(gear->mapTo(&view, QPoint(gear->width(), 0)).x(), DropdownView::kWidth - 14);
  auto* sentence = view.findChild<QLabel*>("sentence");
  // A height of more than two font lines means the sentence wrapped to at least three lines rather
  // than being cut.
  EXPECT_GT(sentence->height(), 2 * sentence->fontMetrics().height());
  // The view grows to hold the wrapped sentence, so its last line is not clipped.
  EXPECT_GE(view.height(), sentence->mapTo(&view, QPoint(0, sentence->height())).y());
}

// The rates have a line of their own, so the last place keeps its whole 240 px column.
TEST_F(DropdownTest, TheLastPlaceKeepsItsColumnBesideTheRates) {
  DropdownContent content;
  content.latestCountry = "Operator unknown";
  content.latestOperator = "Operator unknown";
  content.rateOut = "1023.9 KB/s";
  content.rateIn = "1023.9 KB/s";
  model.setContent(content);
  // The text lines elide on the event loop, so they are measured only after it has run.
  oq::test::drainEvents();
  for (const char* name : {"latestCountry", "latestOperator"}) {
    const TextLine* text = line(name);
    // If the full text fits in the widget's width in its own font, the line was not elided.
    EXPECT_LE(QFontMetrics(text->font()).horizontalAdvance(text->text()), text->width()) << name << " is whole";
  }
  const QWidget* rates = view.findChild<QWidget*>("rates");
  EXPECT_TRUE(rates->isVisibleTo(&view));
  EXPECT_GE(rates->width(), rates->sizeHint().width()) << "both rates whole";
  // The rates sit at or below the bottom of the last-place column, on their own line.
  EXPECT_GE(rates->y(), view.findChild<QWidget*>("lastSentTo")->geometry().bottom()) << "under the last place";
  // A name longer than the column takes all of its 240 px before it is cut.
  content.latestCountry = "South Georgia and the South Sandwich Islands";
  model.setContent(content);
  oq::test::drainEvents();
  // A width of exactly 240 shows that the column reached its limit rather than stopping short.
  EXPECT_EQ(view.findChild<QWidget*>("lastSentTo")->width(), 240);
}

TEST_F(DropdownTest, NegativeSplitPartsTakeNoWidth) {
  DropdownContent content;
  // The red part has a negative fraction and the blue part covers the whole bar. Since red gets no
  // width, a point 8 px into the bar must be blue.
  content.split = {{-0.5, QColor(Qt::red)}, {1.0, QColor(Qt::blue)}};
  model.setContent(content);
  const QImage image = render();
  EXPECT_EQ(pixel(image, at("splitBar", QPoint(8, 5))), QColor(Qt::blue).rgb());
}

TEST_F(DropdownTest, ScreenshotsOfBothThemesAndTheTrayIcon) {
  oq::test::drainEvents();
  // Only a non-empty return value from saveScreenshot is checked. The pictures are meant for a
  // person to look at.
  EXPECT_FALSE(oq::test::saveScreenshot(oq::test::renderWidget(view, 2.0), "dropdown-empty").isEmpty());
  for (const bool dark : {true, false}) {
    // The payload goes through readStatusPayload, the same path App's payloads take. Its dropdown
    // part feeds the model and its meter part feeds the icon.
    const StatusPayload payload = readStatusPayload(cannedPayload(dark));
    model.setContent(payload.dropdown);
    const QString name = dark ? "dropdown-dark" : "dropdown-light";
    oq::test::drainEvents();
    EXPECT_FALSE(oq::test::saveScreenshot(oq::test::renderWidget(view, 2.0), name).isEmpty());
    // The longest last place the window sends.
    DropdownContent unknown = payload.dropdown;
    unknown.latestCountry = "Operator unknown";
    model.setContent(unknown);
    oq::test::drainEvents();
    EXPECT_FALSE(oq::test::saveScreenshot(oq::test::renderWidget(view, 2.0), name + "-unknown").isEmpty());

    // The icon on a tray of each brightness, at the common size and enlarged.
    QImage tray(220, 48, QImage::Format_ARGB32_Premultiplied);
    tray.fill(dark ? QColor(0x20, 0x22, 0x26) : QColor(0xEE, 0xEE, 0xEE));
    QPainter painter(&tray);
    const QIcon icon = meterIcon(payload.meter);
    // The 22 px icon is centred in the 48 px strip: (48 - 22) / 2 = 13.
    painter.drawPixmap(12, 13, icon.pixmap(22, 22));
    painter.drawPixmap(60, 0, icon.pixmap(48, 48).scaled(48, 48));
    // An empty TrayMeter is drawn beside the live icon so the two can be compared.
    painter.drawPixmap(130, 13, meterIcon(TrayMeter{}).pixmap(22, 22));
    painter.end();
    // The common size's pixels, enlarged eight times without smoothing.
    const QImage pixels = icon.pixmap(22, 22).toImage().scaled(176, 176, Qt::KeepAspectRatio, Qt::FastTransformation);
    // The sheet is 48 + 176 + 8 = 232 px tall: the tray strip, a 4 px gap where the enlargement
    // starts at y 52, the 176 px enlargement, and 4 px below it.
    QImage enlarged(tray.width(), 48 + 176 + 8, QImage::Format_ARGB32_Premultiplied);
    enlarged.fill(dark ? QColor(0x20, 0x22, 0x26) : QColor(0xEE, 0xEE, 0xEE));
    QPainter sheet(&enlarged);
    sheet.drawImage(0, 0, tray);
    sheet.drawImage(22, 52, pixels);
    sheet.end();
    // The saved picture is the whole sheet, not the tray strip alone.
    tray = enlarged;
    EXPECT_FALSE(oq::test::saveScreenshot(tray, dark ? "tray-icon-dark" : "tray-icon-light").isEmpty());
  }
}

}  // namespace
}  // namespace oq::host
