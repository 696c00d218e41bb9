#pragma once
// The ask panels: questions about new applications wait in arrival order and are shown one panel
// at a time; each is answered exactly once, by a button of its own panel, and its answer goes to
// that question's callback before the next panel shows. Nothing times out and nothing cancels.
// A choice that comes from a panel no longer on screen (a click already queued when the panel
// went, a key held down) is ignored.

#include <deque>
#include <functional>
#include <optional>

#include <QImage>
#include <QObject>
#include <QPointer>

#include "ask/ask_panel.h"

namespace oq {
class DesktopAppearance;
}

namespace oq::host {

struct AskItem {
  AskContent content;
  std::function<void(bool allow)> done;
};

class AskPanels : public QObject {
  Q_OBJECT

 public:
  // The panels follow the desktop's light or dark appearance (may be absent: the application's
  // palette decides). The header's picture is looked up in `quillanFolder` on first use.
  explicit AskPanels(DesktopAppearance* appearance = nullptr, QString quillanFolder = {}, QObject* parent = nullptr);
  ~AskPanels() override;

  // Queues a question; shows it at once when no panel is on screen.
  void ask(AskItem item);

  // The panel on screen, if any.
  AskPanel* panel() const { return panel_; }
  size_t waiting() const { return queue_.size(); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void showNext();
  void finish(AskPanel* from, bool allow);
  bool dark() const;
  void followAppearance();
  const QImage& quillan();

  DesktopAppearance* appearance_;
  QString quillanFolder_;
  std::optional<QImage> quillan_;  // looked up once
  std::deque<AskItem> queue_;
  QPointer<AskPanel> panel_;
  std::function<void(bool)> done_;
};

}  // namespace oq::host
