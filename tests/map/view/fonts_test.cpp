/*
 * Checks the application's fonts through Qt. The label face must load and resolve to itself, each
 * icon name must map to one glyph that the icon font has, and the map theme's labels must use the
 * label face. The tabular font must also give every digit the same advance.
 */
#include "view/fonts.h"

#include <gtest/gtest.h>

#include <QFontInfo>
#include <QFontMetricsF>
#include <QRawFont>

#include "view/map_theme.h"
#include "widget_test_app.h"

namespace oq {
namespace {

class Fonts : public ::testing::Test {
 protected:
  // Runs once before the suite, since Qt's font classes need an application object.
  static void SetUpTestSuite() { test::ensureWidgetApp(); }
};

TEST_F(Fonts, TheShippedFacesLoadUnderTheNamesQtGivesThem) {
  ASSERT_TRUE(loadAppFonts());
  EXPECT_TRUE(labelFontFamily().startsWith(QStringLiteral("Barlow Semi Condensed"))) << labelFontFamily().toStdString();
  // Asking for the registered family must give that face, not a silent fallback.
  QFont label(labelFontFamily());
  // QFontInfo reports the family that was actually matched, so equality rules out a fallback face.
  EXPECT_EQ(QFontInfo(label).family(), labelFontFamily());
}

TEST_F(Fonts, IconsArePickedByNameAndExistInTheIconFont) {
  const QRawFont raw = QRawFont::fromFont(iconFont(16));
  for (const char* name : {"add", "remove", "search", "content_copy", "close", "block"}) {
    const QString glyph = iconGlyph(QString::fromLatin1(name));
    // Each name must give exactly one UTF-16 character, and the raw font must contain that
    // character.
    ASSERT_EQ(glyph.size(), 1) << name;
    EXPECT_TRUE(raw.supportsCharacter(glyph.at(0))) << name;
  }
  EXPECT_NE(iconGlyph(u"add"), iconGlyph(u"remove"));
  // An unknown name yields an empty string rather than a placeholder glyph.
  EXPECT_TRUE(iconGlyph(u"no_such_icon").isEmpty());
}

// The named icons, each checked against the code point the icon font's own list gives its name.
TEST_F(Fonts, NamedIconsAreTheFontsGlyphsOfThoseNames) {
  const struct {
    const char16_t* name;
    char16_t codePoint;
  } named[] = {
      {icons::kApp, 0xe63e},      // wifi
      {icons::kBlocked, 0xe897},  // lock
      {icons::kBlock, 0xe14b},    // block
      {icons::kUnblock, 0xe898},  // lock_open
      {icons::kQuit, 0xe9ba},     // logout
  };
  for (const auto& icon : named) {
    EXPECT_EQ(iconGlyph(icon.name), QString(QChar(icon.codePoint))) << QString::fromUtf16(icon.name).toStdString();
  }
  // These two icons are shown side by side, so their glyphs must differ.
  EXPECT_NE(iconGlyph(icons::kBlocked), iconGlyph(icons::kBlock)) << "a blocked app must not look like the command";
}

TEST_F(Fonts, MapLabelsAskForTheShippedFace) {
  const QFont font = map::MapTheme::dark().labelStyle.font();
  EXPECT_EQ(font.family(), labelFontFamily());
  EXPECT_EQ(QFontInfo(font).family(), labelFontFamily());
  EXPECT_EQ(font.weight(), QFont::DemiBold);
  EXPECT_EQ(font.pixelSize(), 10);
}

TEST_F(Fonts, TabularFiguresHaveOneWidth) {
  const QFontMetricsF metrics(tabularFont(11, 600));
  // Digits 1 to 9 are each compared with the advance of 0.
  for (char digit = '1'; digit <= '9'; ++digit) {
    EXPECT_EQ(metrics.horizontalAdvance(QLatin1Char(digit)), metrics.horizontalAdvance(QLatin1Char('0'))) << digit;
  }
}

}  // namespace
}  // namespace oq
