#pragma once
// The dialog that lists every blocked application and unblocks them one by one. It keeps its own
// copy of the rows it opened with, sorted by their lower-cased names, so that a row goes the
// moment it is unblocked; a row blocked elsewhere meanwhile shows at the next opening.

#include <functional>
#include <set>
#include <string>
#include <vector>

#include <QWidget>

namespace oq {

class ModalOverlay;
class ThemedText;

class BlockedList : public QWidget {
  Q_OBJECT

 public:
  static constexpr QSize kMaxSize{440, 520};
  using Unblock = std::function<void(const std::string& row)>;

  BlockedList(const std::set<std::string>& apps, Unblock onUnblock, QWidget* parent = nullptr);

  // Opens the dialog over the window `from` belongs to; the overlay emits closed() when it closes.
  static ModalOverlay* show(QWidget* from, const std::set<std::string>& apps, Unblock onUnblock);

  // The rows listed now, in their order.
  const std::vector<std::string>& apps() const { return apps_; }

  // The rows in the order the dialog lists them: by their lower-cased names.
  static std::vector<std::string> sorted(const std::set<std::string>& apps);

  QSize sizeHint() const override;

 Q_SIGNALS:
  void doneClicked();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void unblock(const std::string& row, QWidget* line);

  std::vector<std::string> apps_;
  Unblock onUnblock_;
  QWidget* rows_;
  ThemedText* empty_;
  QWidget* scroll_;
};

}  // namespace oq
