#pragma once
// A small click target that shows one icon: the clear buttons of the search field, the selection
// banner and the sort chip. It is a clickable text in the icon font, which Tab reaches and Return
// or Space presses.

#include "ui/themed_text.h"

namespace oq {

// `icon` is the icon font's name of the glyph; the target is `size` large with the icon centred.
// Its tooltip is `toolTip` (none when empty); screen readers announce it as `accessibleName`.
ThemedText* makeIconTarget(const QString& icon, qreal iconSize, ThemeColour colour, QSize size, const QString& toolTip,
                           const QString& accessibleName, QWidget* parent);

}  // namespace oq
