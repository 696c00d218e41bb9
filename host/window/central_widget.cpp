/*
 * Starts App and hands its root widget's ownership to the caller.
 */
#include "window/central_widget.h"

#include "main/app_main.h"
#include "main/ostrel_quillan_app.h"

namespace oq::host {

QWidget* makeCentralWidget() { return startApp().release(); }

}  // namespace oq::host
