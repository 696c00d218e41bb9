#include "window/host_window.h"

#include <algorithm>

#include <QCloseEvent>
#include <QMenu>
#include <QScreen>
#include <QShortcut>
#include <QVBoxLayout>

namespace oq::host {

HostWindow::HostWindow(QWidget* content, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), content_(content) {
  setObjectName(QStringLiteral("mainWindow"));
  setWindowTitle(QStringLiteral("Ostrel Quillan"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  if (content_) layout->addWidget(content_);
  placeOnScreen();

  // The quit shortcut only closes the window: the process ends from the tray.
  for (const char* keys : {"Ctrl+Q", "Ctrl+W"}) {
    auto* shortcut = new QShortcut(QKeySequence(QString::fromLatin1(keys)), this);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, &QWidget::close);
  }
  addCheckForUpdates();
}

HostWindow::~HostWindow() { delete helpMenu_; }

void HostWindow::placeOnScreen() {
  QSize size = kInitialSize;
  setMinimumSize(kMinimumSize);
  if (const QScreen* screen = this->screen()) {
    // Smaller screens get a window that fits them, down to the minimum size.
    const QRect free = screen->availableGeometry();
    size = size.boundedTo(free.size()).expandedTo(kMinimumSize);
    resize(size);
    move(centredIn(free, size));
  } else {
    resize(size);
  }
}

QPoint HostWindow::centredIn(const QRect& free, const QSize& size) {
  // QRect::center() rounds down on an even width, which would leave the window a pixel up and left
  // of the middle. A window larger than the free area keeps its top-left corner (and so its title
  // bar) on the screen.
  return free.topLeft() + QPoint(std::max(0, (free.width() - size.width()) / 2),
                                 std::max(0, (free.height() - size.height()) / 2));
}

void HostWindow::addCheckForUpdates() {
  helpMenu_ = new QMenu(QStringLiteral("Help"));
  helpMenu_->setObjectName(QStringLiteral("helpMenu"));
  QAction* check = new QAction(QStringLiteral("Check for Updates\u2026"), helpMenu_);
  connect(check, &QAction::triggered, this, &HostWindow::checkForUpdatesChosen);
  helpMenu_->insertAction(helpMenu_->actions().value(0), check);
}

void HostWindow::toggleMaximize() {
  if (isMaximized()) {
    showNormal();
  } else {
    showMaximized();
  }
}

void HostWindow::showHelpMenu(const QPoint& at) { helpMenu_->popup(mapToGlobal(at)); }

void HostWindow::closeEvent(QCloseEvent* event) {
  event->accept();  // hides the window; nothing is destroyed
  if (onClosed) onClosed();
}

void HostWindow::changeEvent(QEvent* event) {
  if (event->type() == QEvent::WindowStateChange) {
    const bool fullScreen = isFullScreen();
    if (fullScreen != fullScreen_) {
      fullScreen_ = fullScreen;
      Q_EMIT fullScreenChanged(fullScreen);
    }
  }
  QWidget::changeEvent(event);
}

}  // namespace oq::host
