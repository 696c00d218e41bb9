#pragma once
// The product's own fonts: the face of the map's node labels, the icon font whose glyphs the
// window, the map and the tray draw their symbols with, and figures that line up in columns.
// Both font files lie in share/ostrelquillan/fonts beside the other data.

#include <QFont>
#include <QString>
#include <QStringView>

namespace oq {

// Registers the shipped fonts with Qt once; later calls do nothing. Needs a QGuiApplication.
// Returns false when a file is missing or unreadable; what it could not load falls back below.
bool loadAppFonts();

// The family to ask for the map's node labels: the shipped condensed face as Qt registered it,
// else "DejaVu Sans Condensed".
QString labelFontFamily();

// The icon font at a pixel size, and the text that draws the icon of that name in it (the icon
// font's own names: "add", "remove", "search", "content_copy", …). An unknown name, or a missing
// font, gives an empty text: nothing is drawn rather than a wrong symbol.
QFont iconFont(qreal pixelSize);
QString iconGlyph(QStringView name);

// The icons that stand for one thing wherever they are drawn, by their names in the icon font.
namespace icons {
inline constexpr char16_t kApp[] = u"wifi";        // an application's tile
inline constexpr char16_t kBlocked[] = u"lock";    // the tile of an application that is blocked
inline constexpr char16_t kBlock[] = u"block";     // the Block command
inline constexpr char16_t kUnblock[] = u"lock_open";
inline constexpr char16_t kQuit[] = u"logout";
}  // namespace icons

// A font at this size and weight whose ten digits all have one width, for figures in columns:
// the application's font when its digits already line up, else "DejaVu Sans".
QFont tabularFont(qreal pixelSize, int weight = 400);

// The folder of the shipped data: share/ostrelquillan beside the program's bin/ folder.
QString appDataDir();

}  // namespace oq
