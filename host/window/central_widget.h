#pragma once
// The main window's content: App's root widget.

class QWidget;

namespace oq::host {

// Starts App and returns its root widget, which the window takes over.
QWidget* makeCentralWidget();

}  // namespace oq::host
