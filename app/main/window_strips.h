#pragma once
// The messages under the toolbar, in their order: the quit or kill question, a newer release, a
// notice and the live-data error. Each shows while the window's state holds it; several may show
// at once. A strip is made anew only when what it says changes.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QWidget>

#include "ui/message_strip.h"

class QVBoxLayout;

namespace oq {

struct StripSpec {
  QString key;  // the strip's object name
  bool warning = false;
  QString message;
  std::optional<StripAction> action;
  QString icon;
  std::function<void()> onDismiss;  // none for the live-data error, which cannot be dismissed
};

class WindowStrips : public QWidget {
  Q_OBJECT

 public:
  explicit WindowStrips(QWidget* parent = nullptr);

  void setStrips(std::vector<StripSpec> strips);
  // The strip shown under this key, if any.
  QWidget* strip(const QString& key) const;

 private:
  QVBoxLayout* column_;
  std::vector<StripSpec> specs_;
  std::vector<QWidget*> shown_;
};

}  // namespace oq
