/*
 * Keeps a column of message strips in step with a list of StripSpec. setStrips always stores the
 * new specs, so their callbacks stay current, but rebuilds the widgets only when what they show
 * differs. Specs with onDismiss become MessageStrips whose dismissal finds the current spec by
 * key; the others become ErrorStrips. The widget hides itself when no strip shows.
 */
#include "main/window_strips.h"

#include <algorithm>

#include <QVBoxLayout>

namespace oq {

namespace {

// Whether two specs show the same thing; their callbacks may differ and are taken anew anyway.
bool sameShown(const StripSpec& a, const StripSpec& b) {
  const auto actionLabel = [](const StripSpec& s) { return s.action ? s.action->label : QString(); };
  // has_value is compared as well, since a missing action and an action with an empty label both
  // give an empty label.
  return a.key == b.key && a.warning == b.warning && a.message == b.message && actionLabel(a) == actionLabel(b) &&
         a.action.has_value() == b.action.has_value() && a.icon == b.icon;
}

}  // namespace

WindowStrips::WindowStrips(QWidget* parent) : QWidget(parent), column_(new QVBoxLayout(this)) {
  setObjectName(QStringLiteral("strips"));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(0);
  hide();
}

void WindowStrips::setStrips(std::vector<StripSpec> strips) {
  const bool same = strips.size() == specs_.size() &&
                    std::equal(strips.begin(), strips.end(), specs_.begin(), sameShown);
  // Stored before the early return, so the dismiss handlers of the kept widgets reach the new
  // callbacks.
  specs_ = std::move(strips);
  if (same) return;
  for (QWidget* widget : shown_) {
    widget->hide();
    // Hidden at once and deleted later, so they vanish now while deletion waits for the event
    // loop.
    widget->deleteLater();
  }
  shown_.clear();
  for (const StripSpec& spec : specs_) {
    QWidget* widget = nullptr;
    if (spec.onDismiss) {
      auto* strip = new MessageStrip(spec.warning, spec.message, spec.action, spec.icon, this);
      // Through the strip held now under that key: the state behind the callback may have changed.
      connect(strip, &MessageStrip::dismissed, this, [this, key = spec.key] {
        for (const StripSpec& held : specs_) {
          if (held.key == key && held.onDismiss) {
            held.onDismiss();
            return;
          }
        }
      });
      widget = strip;
    } else {
      auto* error = new ErrorStrip(this);
      error->setMessage(spec.message);
      widget = error;
    }
    widget->setObjectName(spec.key);
    column_->addWidget(widget);
    shown_.push_back(widget);
  }
  setVisible(!shown_.empty());
}

QWidget* WindowStrips::strip(const QString& key) const {
  for (QWidget* widget : shown_) {
    if (widget->objectName() == key) return widget;
  }
  return nullptr;
}

}  // namespace oq
