#pragma once
// App's entry point, run by the host once its QApplication exists: fixes the platform object,
// loads the settings and makes the root widget with the main window in it, started, which the
// host puts in its window.

#include <memory>

namespace oq {

class OstrelQuillanApp;

// In this order: the platform (the Linux one unless a platform was set before), the settings
// from "settings.json" in the support folder (the store then lives as long as the process), and
// the root widget holding the started main window. Also sets what the whole application shares: US English, and tooltips that
// show after the pointer rests 400 ms.
std::unique_ptr<OstrelQuillanApp> startApp();

}  // namespace oq
