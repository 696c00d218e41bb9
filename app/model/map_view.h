#pragma once
// Which country a destination counts for: its server's (location) or its operator's headquarters
// (jurisdiction). The map, the country rows, the history strip and the CSV export share it.

namespace oq {

enum class MapView { location = 0, jurisdiction = 1 };

}  // namespace oq
