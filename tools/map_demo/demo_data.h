#pragma once
// Canned traffic for the map demo: a German home with destinations around the world.

#include "geometry/grouping.h"

namespace oq::map::demo {

// Every destination moving data unless `still`; `selectedApp` highlights one application's.
MapData demoData(bool still = false);
// The application keys the demo's destinations use, for cycling the selection.
std::vector<std::string> demoApps();

}  // namespace oq::map::demo
