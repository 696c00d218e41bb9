/*
 * Registers the shipped label and icon font files with Qt and reads the icon name-to-codepoint
 * table, all on the first call of any public function here, then answers every later call from
 * that one cached record. loaded() runs the loading under std::call_once, so it happens a single
 * time even when several threads ask at once. A file that fails leaves its field empty: the label
 * family then falls back to a named system face, and icon lookups give empty text. tabularFont
 * works apart from this record and only checks the application font's digit widths.
 */
#include "view/fonts.h"

#include <array>
#include <mutex>

#include <QCoreApplication>
#include <QFile>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QHash>

namespace oq {

namespace {

const QString kLabelFile = QStringLiteral("barlow-semi-condensed-600.woff");
const QString kIconFile = QStringLiteral("MaterialIcons-Regular.ttf");
const QString kCodepointsFile = QStringLiteral("material-icons.codepoints");
const QString kLabelFallback = QStringLiteral("DejaVu Sans Condensed");
const QString kTabularFallback = QStringLiteral("DejaVu Sans");

// What the one-time loading found; an empty family means that file did not register, and complete
// is true only when both families and a non-empty glyph table were obtained.
struct Loaded {
  QString labelFamily;
  QString iconFamily;
  QHash<QString, char32_t> glyphs;
  bool complete = false;
};

// Returns the first family Qt reports for the registered file, or an empty string when
// registration fails (negative id) or yields no family.
QString firstFamily(const QString& path) {
  const int id = QFontDatabase::addApplicationFont(path);
  if (id < 0) return {};
  const QStringList families = QFontDatabase::applicationFontFamilies(id);
  return families.isEmpty() ? QString() : families.first();
}

// "name hex" per line, as the build writes it from the icon font's own style sheet.
QHash<QString, char32_t> readCodepoints(const QString& path) {
  QHash<QString, char32_t> glyphs;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return glyphs;
  while (!file.atEnd()) {
    const QList<QByteArray> fields = file.readLine().trimmed().split(' ');
    // Blank lines and lines that do not split into exactly two space-separated fields are skipped.
    if (fields.size() != 2) continue;
    bool ok = false;
    const uint value = fields[1].toUInt(&ok, 16);
    // Only a hex value from 1 up to 0x10FFFF (the Unicode range) is kept, so a line "x 1F" maps x
    // to 0x1F, while zero, out-of-range and non-hex values are dropped; a repeated name keeps its
    // last value, since insert replaces.
    if (ok && value > 0 && value <= 0x10FFFF) glyphs.insert(QString::fromLatin1(fields[0]), char32_t(value));
  }
  return glyphs;
}

// Function-local statics plus call_once give one shared record that is filled exactly once, on
// first use.
Loaded& loaded() {
  static Loaded fonts;
  static std::once_flag once;
  std::call_once(once, [] {
    const QString dir = appDataDir() + QStringLiteral("/fonts/");
    fonts.labelFamily = firstFamily(dir + kLabelFile);
    fonts.iconFamily = firstFamily(dir + kIconFile);
    fonts.glyphs = readCodepoints(dir + kCodepointsFile);
    fonts.complete = !fonts.labelFamily.isEmpty() && !fonts.iconFamily.isEmpty() && !fonts.glyphs.isEmpty();
  });
  return fonts;
}

// True when '1' through '9' each have the same horizontal advance as '0'.
bool digitsLineUp(const QFont& font) {
  const QFontMetricsF metrics(font);
  const qreal zero = metrics.horizontalAdvance(QLatin1Char('0'));
  for (char digit = '1'; digit <= '9'; ++digit) {
    if (metrics.horizontalAdvance(QLatin1Char(digit)) != zero) return false;
  }
  return true;
}

}  // namespace

QString appDataDir() {
  return QCoreApplication::applicationDirPath() + QStringLiteral("/../share/ostrelquillan");
}

bool loadAppFonts() { return loaded().complete; }

QString labelFontFamily() {
  const QString& family = loaded().labelFamily;
  return family.isEmpty() ? kLabelFallback : family;
}

QFont iconFont(qreal pixelSize) {
  QFont font(loaded().iconFamily);
  // Rounds to whole pixels and never goes below 1: 0.4 rounds to 0 and becomes 1.
  font.setPixelSize(qMax(1, qRound(pixelSize)));
  // Without merging, Qt does not borrow a missing glyph from another face, so an icon never shows
  // up drawn in some other font.
  font.setStyleStrategy(QFont::NoFontMerging);
  return font;
}

QString iconGlyph(QStringView name) {
  const Loaded& fonts = loaded();
  // Without a registered icon family the glyph would draw in the wrong face, so empty text is
  // returned even when the table was read.
  if (fonts.iconFamily.isEmpty()) return {};
  const auto found = fonts.glyphs.constFind(name.toString());
  if (found == fonts.glyphs.cend()) return {};
  const char32_t code = *found;
  // One codepoint becomes one or two UTF-16 units, two for values above 0xFFFF.
  return QString::fromUcs4(&code, 1);
}

QFont tabularFont(qreal pixelSize, int weight) {
  QFont font;
  font.setPixelSize(qMax(1, qRound(pixelSize)));
  font.setWeight(static_cast<QFont::Weight>(weight));
  // The default font is tested at this size and weight; when its digits differ in width the family
  // is swapped, and the fallback itself is not tested again.
  if (!digitsLineUp(font)) font.setFamily(kTabularFallback);
  return font;
}

}  // namespace oq
