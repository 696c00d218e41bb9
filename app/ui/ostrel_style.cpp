/*
 * Wraps the platform style in a proxy that answers only the tooltip wake-up delay itself. A
 * per-widget property set by setToolTipDelay wins, else kToolTipDelayMs applies, and every other
 * hint goes to the wrapped style.
 */
#include "ui/ostrel_style.h"

#include <QApplication>
#include <QStyleFactory>
#include <QWidget>

namespace oq {

namespace {

const char* const kDelayProperty = "oqToolTipDelayMs";

}  // namespace

// The platform's style underneath, as QApplication would have chosen it.
OstrelStyle::OstrelStyle() : QProxyStyle(QStyleFactory::create(QApplication::style()->name())) {}

int OstrelStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                           QStyleHintReturn* returnData) const {
  if (hint == SH_ToolTip_WakeUpDelay) {
    if (widget) {
      bool ok = false;
      const int delay = widget->property(kDelayProperty).toInt(&ok);
      // Only a property that converts to an int counts; a widget without one falls through to the
      // default.
      if (ok) return delay;
    }
    return kToolTipDelayMs;
  }
  return QProxyStyle::styleHint(hint, option, widget, returnData);
}

void installOstrelStyle() {
  if (dynamic_cast<OstrelStyle*>(QApplication::style())) return;
  QApplication::setStyle(new OstrelStyle);
}

void setToolTipDelay(QWidget* widget, int delayMs) { widget->setProperty(kDelayProperty, delayMs); }

}  // namespace oq
