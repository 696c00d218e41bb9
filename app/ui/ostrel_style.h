#pragma once
// The application-wide style: the platform's own, with the window's tooltip timing.

#include <QProxyStyle>

namespace oq {

// How long the pointer rests on a control before its tooltip shows.
inline constexpr int kToolTipDelayMs = 400;

class OstrelStyle : public QProxyStyle {
 public:
  OstrelStyle();
  int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                QStyleHintReturn* returnData = nullptr) const override;
};

// Makes OstrelStyle the application's style; later calls do nothing. Needs a QApplication.
void installOstrelStyle();

// A control whose tooltip waits another time than the window's.
void setToolTipDelay(QWidget* widget, int delayMs);

}  // namespace oq
