/*
 * Runs the queue of questions. ask appends an item, and showNext takes the front one, keeps its
 * callback in done_, builds a panel and centres it. finish, reached from the panel's chose signal,
 * acts only for the panel in panel_. It clears that state before calling the callback, then shows
 * the next question. Appearance changes, from the watcher or the application palette, restyle the
 * panel on screen.
 */
#include "ask/ask_panels.h"

#include <QCoreApplication>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>

#include "ask/quillan_picture.h"
#include "platform/services.h"

namespace oq::host {

// An empty folder means the default folder from quillanFolder().
AskPanels::AskPanels(DesktopAppearance* appearance, QString quillanFolder, QObject* parent)
    : QObject(parent),
      appearance_(appearance),
      quillanFolder_(quillanFolder.isEmpty() ? oq::host::quillanFolder() : std::move(quillanFolder)) {
  if (appearance_) appearance_->watch([this](DesktopAppearance::Scheme) { followAppearance(); }, this);
  // Without a stated choice the palette decides, and it may change.
  if (QCoreApplication::instance()) QCoreApplication::instance()->installEventFilter(this);
}

// Panels have no parent, so a panel still on screen is deleted here; panel_ is a QPointer, so it
// is already null once the panel's deleteLater has run.
AskPanels::~AskPanels() {
  if (panel_) delete panel_.data();
}

void AskPanels::ask(AskItem item) {
  queue_.push_back(std::move(item));
  if (!panel_) showNext();
}

const QImage& AskPanels::quillan() {
  // The result is cached even when it is a null image, so a folder without pictures is read only
  // once.
  if (!quillan_) quillan_ = findQuillanPicture(quillanFolder_);
  return *quillan_;
}

bool AskPanels::dark() const { return desktopPrefersDark(appearance_); }

void AskPanels::followAppearance() {
  if (panel_) panel_->setDark(dark());
}

bool AskPanels::eventFilter(QObject* watched, QEvent* event) {
  if (watched == QCoreApplication::instance() && event->type() == QEvent::ApplicationPaletteChange) followAppearance();
  return QObject::eventFilter(watched, event);
}

void AskPanels::showNext() {
  if (queue_.empty()) return;
  AskItem item = std::move(queue_.front());
  queue_.pop_front();
  done_ = std::move(item.done);
  auto* panel = new AskPanel(item.content, quillan(), dark());
  connect(panel, &AskPanel::chose, this, [this, panel](bool allow) { finish(panel, allow); });
  // The size is settled before centring: a 560-wide panel on a 1920-wide area starting at x 0 goes
  // to x 960 − 280 = 680.
  panel->adjustSize();

  // Centred on the screen that has the pointer, else on the main screen.
  QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  if (screen != nullptr) {
    const QRect area = screen->availableGeometry();
    panel->move(area.center().x() - panel->width() / 2, area.center().y() - panel->height() / 2);
  }
  panel_ = panel;
  panel->show();
  panel->raise();
  panel->activateWindow();
}

void AskPanels::finish(AskPanel* from, bool allow) {
  if (from != panel_) return;  // a panel that is no longer on screen
  // State is cleared before the callback, so a callback that calls ask can bring the next panel
  // up, and a repeated chose from this panel fails the check above.
  std::function<void(bool)> done = std::move(done_);
  done_ = nullptr;
  panel_ = nullptr;
  from->hide();
  from->deleteLater();
  if (done) done(allow);
  // The answer may already have brought the next question on screen.
  if (!panel_) showNext();
}

}  // namespace oq::host
