#pragma once
// The interface font of the host's own windows (the dropdown, the ask panels).

#include <QFont>

namespace oq::host {

// The application's font at a pixel size and weight.
QFont interfaceFont(qreal pixelSize, int weight = QFont::Normal);

}  // namespace oq::host
