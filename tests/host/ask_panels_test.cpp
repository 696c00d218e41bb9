// The ask panels: one at a time in arrival order, each answered once by its own panel; their
// layout, mark, picture and colours in both appearances.
#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

#include "ask/ask_panels.h"
#include "ask/mark_pill.h"
#include "host_fixture.h"
#include "platform/services.h"

namespace oq::host {
namespace {

// The desktop's choice, set by the test.
class FakeAppearance : public DesktopAppearance {
 public:
  bool animationsEnabled() const override { return true; }
  void watchAnimations(std::function<void(bool)>, QObject*) override {}
  Scheme scheme() const override { return scheme_; }
  // Each callback is kept and called by set(), which stores the new scheme first, so a callback
  // that reads scheme() already sees the new value.
  void watch(std::function<void(Scheme)> onChange, QObject*) override { watchers_.push_back(std::move(onChange)); }
  void set(Scheme scheme) {
    scheme_ = scheme;
    for (auto& each : watchers_) each(scheme);
  }

 private:
  Scheme scheme_ = Scheme::light;
  std::vector<std::function<void(Scheme)>> watchers_;
};

// The light and dark arrays each get `colours` entries, cycling through three colours. For
// example, 4 gives the three colours and then the first again. Only the default 3 makes a mark
// that Mark::fromChannel accepts.
ChannelValue markOf(const std::string& label, size_t colours = 3) {
  ChannelValue light = ChannelValue::array();
  ChannelValue dark = ChannelValue::array();
  const uint32_t lightSet[] = {0xFFCDEBD8u, 0xFF226B3Cu, 0xFF0E3560u};
  const uint32_t darkSet[] = {0xFF21422Fu, 0xFF7FCF84u, 0xFFDDEBF7u};
  for (size_t i = 0; i < colours; ++i) {
    light.push_back(lightSet[i % 3]);
    dark.push_back(darkSet[i % 3]);
  }
  return ChannelValue{{"label", label}, {"light", light}, {"dark", dark}};
}

class AskPanelsTest : public test::HostTest {
 protected:
  void SetUp() override { ASSERT_TRUE(pictures.isValid()); }

  // Queues a question whose answer lands in `answers` under its number.
  void ask(int number, AskContent content = {}) {
    if (content.title.isEmpty()) content.title = QStringLiteral("question %1").arg(number);
    // The callback captures the question's number, so `answers` records which question each answer
    // belongs to, in the order the answers arrive.
    panels.ask({std::move(content), [this, number](bool allow) { answers.emplace_back(number, allow); }});
  }
  AskPanel* shown() { return panels.panel(); }
  // The key event goes straight to the target widget with the given auto-repeat flag, standing in
  // for a held-down Return.
  static void press(QWidget* target, bool autoRepeat) {
    QKeyEvent event(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"), autoRepeat);
    QApplication::sendEvent(target, &event);
  }

  QTemporaryDir pictures;  // no mascot in it unless a test puts one there
  FakeAppearance appearance;
  // `panels` is declared after `pictures` and `appearance`, so both exist before the panels take
  // their pointer and path.
  AskPanels panels{&appearance, pictures.path()};
  std::vector<std::pair<int, bool>> answers;
};

TEST_F(AskPanelsTest, QuestionsAreShownOneAtATimeAndAnsweredInArrivalOrder) {
  for (int i = 1; i <= 3; ++i) ask(i);
  AskPanel* first = shown();
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->isVisible());
  EXPECT_EQ(first->findChild<QLabel*>("askPanelTitle")->text(), "question 1");
  // Two questions wait behind the one on screen.
  EXPECT_EQ(panels.waiting(), 2u);

  QTest::mouseClick(first->allowButton(), Qt::LeftButton);
  EXPECT_FALSE(first->isVisible());
  ASSERT_NE(shown(), nullptr);
  EXPECT_EQ(shown()->findChild<QLabel*>("askPanelTitle")->text(), "question 2");
  QTest::mouseClick(shown()->blockButton(), Qt::LeftButton);
  // Return chooses "Allow", wherever the focus is in the panel.
  shown()->blockButton()->setFocus();
  // Return goes to Block while it has focus, yet the third answer is recorded as allow.
  press(shown()->blockButton(), false);
  EXPECT_EQ(answers, (std::vector<std::pair<int, bool>>{{1, true}, {2, false}, {3, true}}));
  EXPECT_EQ(shown(), nullptr);
  EXPECT_EQ(panels.waiting(), 0u);
}

// Ways a panel may be acted on that must not answer the question on screen.
TEST_F(AskPanelsTest, OnlyTheFirstChoiceOfThePanelOnScreenCounts) {
  struct Case {
    const char* what;
    std::function<void(AskPanel* first, AskPanel* second)> act;
  };
  const std::vector<Case> cases = {
      {"a click queued on the panel that was just answered",
       [](AskPanel* first, AskPanel*) { QTest::mouseClick(first->blockButton(), Qt::LeftButton); }},
      {"the first panel choosing again", [](AskPanel* first, AskPanel*) { Q_EMIT first->chose(false); }},
      {"Return held down: its repeats reach the next panel", [](AskPanel*, AskPanel* second) {
         // Five repeats of a Return that began on the first panel reach the second panel, and none
         // may answer it.
         for (int i = 0; i < 5; ++i) press(second->allowButton(), true);
       }},
      {"the window manager closing the panel", [](AskPanel*, AskPanel* second) { EXPECT_FALSE(second->close()); }},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.what);
    answers.clear();
    ask(1);
    ask(2);
    // QPointer goes null if the answered panel is deleted; the `if (first)` below then skips the
    // action instead of touching a deleted widget.
    QPointer<AskPanel> first = shown();
    press(first->allowButton(), false);
    ASSERT_EQ(answers.size(), 1u);
    QPointer<AskPanel> second = shown();
    ASSERT_NE(second, nullptr);
    ASSERT_NE(second, first);
    if (first) each.act(first, second);
    EXPECT_EQ(answers.size(), 1u);
    EXPECT_EQ(shown(), second);
    EXPECT_TRUE(second->isVisible());
    // The panel on screen still takes its own answer.
    QTest::mouseClick(second->blockButton(), Qt::LeftButton);
    EXPECT_EQ(answers, (std::vector<std::pair<int, bool>>{{1, true}, {2, false}}));
    EXPECT_EQ(shown(), nullptr);
    // Pending events, such as queued clicks or deletions, are run here so they cannot reach the
    // next case's panels.
    oq::test::drainEvents();
  }
}

TEST_F(AskPanelsTest, TheLayoutKeepsItsWidthAndFitsTheTexts) {
  AskContent content;
  content.title = QStringLiteral("Atlas Viewer wants to send data off this computer");
  content.body = QStringLiteral("To Example Cloud (US), 203.0.113.7, port 443.");
  ask(1, content);
  AskPanel* panel = shown();
  EXPECT_EQ(panel->width(), AskPanel::kWidth);
  auto* title = panel->findChild<QLabel*>("askPanelTitle");
  auto* body = panel->findChild<QLabel*>("askPanelBody");
  EXPECT_EQ(title->textFormat(), Qt::PlainText);
  EXPECT_EQ(body->textFormat(), Qt::PlainText);
  // Without a mark the body follows the title 8 below it.
  EXPECT_EQ(panel->findChild<MarkPill*>(), nullptr);
  // QRect::bottom() is top + height − 1, so the gap is top − bottom − 1. For example, a title
  // ending at 40 and a body starting at 49 leave a gap of 8.
  EXPECT_EQ(body->geometry().top() - title->geometry().bottom() - 1, 8);
  // Without an icon the placeholder tile takes its place.
  auto* icon = panel->findChild<IconTile*>("askPanelIcon");
  EXPECT_TRUE(icon->placeholder());
  EXPECT_EQ(icon->size(), QSize(72, 72));
  // Without the mascot's picture the header shows the name alone.
  EXPECT_EQ(panel->findChild<QLabel*>("askPanelQuillan"), nullptr);
  EXPECT_EQ(panel->findChild<QLabel*>("askPanelName")->text(), "Ostrel Quillan");
  // "Allow" sits rightmost.
  EXPECT_GT(panel->allowButton()->x(), panel->blockButton()->x());
  EXPECT_GE(panel->allowButton()->width(), PanelButton::kMinimumWidth);
  const int shortHeight = panel->height();
  QTest::mouseClick(panel->allowButton(), Qt::LeftButton);

  // A long body wraps in its column: the panel grows in height only.
  content.body = QString(QStringLiteral("a long way to go ")).repeated(30);
  ask(2, content);
  EXPECT_EQ(shown()->width(), AskPanel::kWidth);
  // The body repeats its phrase 30 times, enough to wrap over several lines, so the height must
  // grow by more than 60 while the width stays fixed.
  EXPECT_GT(shown()->height(), shortHeight + 60);
  EXPECT_EQ(shown()->findChild<QLabel*>("askPanelBody")->width(), AskPanel::kTextWidth);
  QTest::mouseClick(shown()->allowButton(), Qt::LeftButton);

  // A name too long for a line is shortened in its middle with "…", not cut at the panel's edge;
  // the words around it stay whole.
  const QString name = QStringLiteral("\u201C") + QString(QStringLiteral("Abcdefgh")).repeated(12) + "\u201D";
  content.title = name + QStringLiteral(" wants to send data off this computer");
  ask(3, content);
  auto* longTitle = shown()->findChild<QLabel*>("askPanelTitle");
  // Because the name has no spaces, the first space-separated word of the title is the whole
  // shortened name.
  const QString shortened = longTitle->text().section(' ', 0, 0);
  EXPECT_TRUE(shortened.contains(QChar(0x2026))) << shortened.toStdString();
  // The first four characters are the opening quote and "Abc"; the last four are "fgh" and the
  // closing quote. So the shortening keeps both ends and elides the middle.
  EXPECT_TRUE(shortened.startsWith(name.left(4)) && shortened.endsWith(name.right(4))) << shortened.toStdString();
  EXPECT_LE(QFontMetrics(longTitle->font()).horizontalAdvance(shortened), AskPanel::kTextWidth);
  EXPECT_TRUE(longTitle->text().endsWith(" wants to send data off this computer"));
}

TEST_F(AskPanelsTest, TheMarkIsAPillOnlyWhenItsShapeIsRight) {
  EXPECT_TRUE(Mark::fromChannel(markOf("EEA")));
  ChannelValue noLabel = markOf("EEA");
  noLabel.erase("label");
  ChannelValue numberLabel = markOf("EEA");
  numberLabel["label"] = 7;
  ChannelValue floats = markOf("EEA");
  floats["dark"][1] = 1.5;
  ChannelValue noDark = markOf("EEA");
  noDark.erase("dark");
  // Rejected shapes include wrong colour counts, a missing or non-string label, a non-integer
  // colour, a missing dark set, a bare string and an empty value.
  for (const ChannelValue& bad : {markOf("EEA", 2), markOf("EEA", 4), noLabel, numberLabel, floats, noDark,
                                  ChannelValue("EEA"), ChannelValue()}) {
    EXPECT_FALSE(Mark::fromChannel(bad)) << bad.dump();
  }

  AskContent content;
  content.body = QStringLiteral("To somewhere.");
  content.mark = Mark::fromChannel(markOf("EEA"));
  ask(1, content);
  auto* pill = shown()->findChild<MarkPill*>("askPanelMark");
  ASSERT_NE(pill, nullptr);
  // A short label still makes a pill 100 wide; 12 after the title, 8 before the body.
  EXPECT_EQ(pill->size(), QSize(MarkPill::kMinimumWidth, MarkPill::kHeight));
  EXPECT_EQ(pill->geometry().top() - shown()->findChild<QLabel*>("askPanelTitle")->geometry().bottom() - 1, 12);
  EXPECT_EQ(shown()->findChild<QLabel*>("askPanelBody")->geometry().top() - pill->geometry().bottom() - 1, 8);
  QTest::mouseClick(shown()->allowButton(), Qt::LeftButton);

  const QString label = QStringLiteral("A LONG LABEL FOR A PILL");
  content.mark = Mark::fromChannel(markOf(label.toStdString()));
  ask(2, content);
  pill = shown()->findChild<MarkPill*>("askPanelMark");
  // The width is the label's advance rounded up, plus 32. For example, an advance of 150.3 gives
  // 151 + 32 = 183.
  EXPECT_EQ(pill->width(), int(std::ceil(QFontMetricsF(pill->font()).horizontalAdvance(label))) + 32);
  EXPECT_GT(pill->width(), MarkPill::kMinimumWidth);
}

TEST_F(AskPanelsTest, ColoursFollowTheDesktopAppearanceWhileOnScreen) {
  AskContent content;
  content.body = QStringLiteral("To somewhere.");
  content.mark = Mark::fromChannel(markOf("EEA"));
  ask(1, content);
  AskPanel* panel = shown();
  auto* pill = panel->findChild<MarkPill*>("askPanelMark");
  auto probe = [&](QWidget* widget, QPoint at) {
    return oq::test::renderWidget(*panel).pixelColor(widget->mapTo(panel, at)).rgb();
  };
  // The point is half the pill's width across and 5 down, inside the pill's fill.
  const QPoint pillInside(pill->width() / 2, 5);
  // The expected pixel is the first colour of markOf's light set.
  EXPECT_EQ(probe(pill, pillInside), 0xFFCDEBD8u);
  EXPECT_EQ(probe(panel, QPoint(4, 4)), PanelLook::of(false).background.rgb());
  // The Allow button's pixel is checked against the same value in both appearances.
  EXPECT_EQ(probe(panel->allowButton(), QPoint(8, PanelButton::kHeight / 2)), 0xFF507727u);

  appearance.set(DesktopAppearance::Scheme::dark);
  EXPECT_TRUE(panel->dark());
  // After the switch to dark, the same point shows the first colour of markOf's dark set.
  EXPECT_EQ(probe(pill, pillInside), 0xFF21422Fu);
  EXPECT_EQ(probe(panel, QPoint(4, 4)), PanelLook::of(true).background.rgb());
  EXPECT_EQ(probe(panel->allowButton(), QPoint(8, PanelButton::kHeight / 2)), 0xFF507727u);
}

// The red picture is saved under 3.0x and a blue one at the top level; the red pixel checked below
// shows the 3.0x picture is used.
TEST_F(AskPanelsTest, TheHeaderTakesTheDensestMascotPicture) {
  QImage picture(60, 102, QImage::Format_ARGB32);
  picture.fill(Qt::red);
  ASSERT_TRUE(QDir(pictures.path()).mkpath("3.0x"));
  ASSERT_TRUE(picture.save(pictures.filePath("3.0x/quillan.png")));
  QImage small(20, 34, QImage::Format_ARGB32);
  small.fill(Qt::blue);
  ASSERT_TRUE(small.save(pictures.filePath("quillan.png")));

  ask(1);
  auto* mascot = shown()->findChild<QLabel*>("askPanelQuillan");
  ASSERT_NE(mascot, nullptr);
  // 26 high, as wide as its proportions say.
  EXPECT_EQ(mascot->size(), QSize(15, 26));
  EXPECT_EQ(mascot->pixmap().toImage().pixelColor(10, 10), QColor(Qt::red));
}

TEST_F(AskPanelsTest, ScreenshotsInBothAppearances) {
  QImage picture(QStringLiteral(OQ_BUILD_DIR "/share/ostrelquillan/quillan/3.0x/quillan.png"));
  // The build's picture may be absent; the screenshots are then taken with the header showing only
  // the name.
  if (!picture.isNull()) {
    ASSERT_TRUE(QDir(pictures.path()).mkpath("3.0x"));
    ASSERT_TRUE(picture.save(pictures.filePath("3.0x/quillan.png")));
  }
  for (const bool dark : {false, true}) {
    appearance.set(dark ? DesktopAppearance::Scheme::dark : DesktopAppearance::Scheme::light);
    AskContent content;
    content.title = QStringLiteral("Atlas Viewer wants to send data off this computer");
    content.body = QStringLiteral("To Example Cloud (US), 203.0.113.7, port 443.");
    content.mark = Mark::fromChannel(ChannelValue{{"label", "US"},
                                                  {"light", {0xFFF5D5DCu, 0xFF9E2540u, 0xFF0E3560u}},
                                                  {"dark", {0xFF42232Cu, 0xFFD96F86u, 0xFFDDEBF7u}}});
    ask(1, content);
    const QString saved =
        oq::test::saveScreenshot(oq::test::renderWidget(*shown(), 2.0), dark ? "ask-panel-dark" : "ask-panel-light");
    EXPECT_FALSE(saved.isEmpty());
    // Answering clears the screen, so the next pass's question is shown at once rather than
    // queued.
    QTest::mouseClick(shown()->allowButton(), Qt::LeftButton);
  }
}

}  // namespace
}  // namespace oq::host
