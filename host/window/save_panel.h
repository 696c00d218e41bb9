#pragma once
// The save dialog behind "savePanel": opened over the window without blocking, in the user's
// download folder, for CSV files.

#include <functional>
#include <optional>

#include <QString>

class QFileDialog;
class QWidget;

namespace oq::host {

// The user's download folder when it exists, else the home folder.
QString downloadFolder();

// Opens the dialog with the name filled in; done gets the chosen path, or nothing when the user
// cancelled. Returns the dialog, which deletes itself when it closes.
QFileDialog* openSavePanel(QWidget* window, const QString& name, std::function<void(std::optional<QString>)> done);

}  // namespace oq::host
