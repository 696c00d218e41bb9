/*
 * Builds the CSV save dialog, which does not block, and turns its outcome into an optional path
 * for a callback.
 */
#include "window/save_panel.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>

namespace oq::host {

QString downloadFolder() {
  const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  // A download location that does not exist as a folder is passed over for the home folder.
  if (!downloads.isEmpty() && QFileInfo(downloads).isDir()) return downloads;
  return QDir::homePath();
}

QFileDialog* openSavePanel(QWidget* window, const QString& name, std::function<void(std::optional<QString>)> done) {
  auto* dialog = new QFileDialog(window);
  dialog->setObjectName(QStringLiteral("savePanel"));
  // The dialog deletes itself once closed, so the pointer returned to the caller is good only
  // until then.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setFileMode(QFileDialog::AnyFile);
  dialog->setDirectory(downloadFolder());
  dialog->setNameFilter(QStringLiteral("CSV files (*.csv)"));
  // A typed name without an extension gets ".csv" added.
  dialog->setDefaultSuffix(QStringLiteral("csv"));
  dialog->selectFile(name);
  QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done = std::move(done)](int result) {
    const QStringList chosen = dialog->selectedFiles();
    if (!done) return;
    // Accepting with no selection or an empty one counts as cancelling, so each finish gives done
    // exactly one call, with a path or with nothing.
    if (result == QDialog::Accepted && !chosen.isEmpty() && !chosen.first().isEmpty()) {
      done(chosen.first());
    } else {
      done(std::nullopt);
    }
  });
  dialog->open();  // window-modal over the main window, without blocking
  return dialog;
}

}  // namespace oq::host
