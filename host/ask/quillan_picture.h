#pragma once
// The mascot in the ask panel's header: Quillan's picture from the shipped data
// (share/ostrelquillan/quillan/), the densest one there is.

#include <QImage>
#include <QString>

namespace oq::host {

// The folder the pictures lie in: share/ostrelquillan/quillan beside the program's bin/ folder.
QString quillanFolder();

// Tries "3.0x/quillan.png", "2.0x/quillan.png" and "quillan.png" in the folder, in this order; the
// first that loads as an image wins. Its device pixel ratio is the scale its name says (3, 2 or 1),
// so its device-independent size is the picture's size at 1x. A null image when none loads.
QImage findQuillanPicture(const QString& folder);

}  // namespace oq::host
