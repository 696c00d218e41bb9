#include "main/window_body.h"

#include <cmath>

#include <QPainter>
#include <QVBoxLayout>

#include "main/map_pane.h"
#include "ui/app_list.h"
#include "ui/ostrel_theme.h"
#include "ui/sidebar_handle.h"
#include "ui/summary_pane.h"

namespace oq {

namespace {

// The sidebar's box: the surface with a line along its right edge, drawn inside. It paints every
// pixel of itself in opaque colours, so the window's background is not painted under it first each
// time the list in it repaints.
class SidebarFrame : public QWidget {
 public:
  explicit SidebarFrame(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("sidebar"));
    setAttribute(Qt::WA_OpaquePaintEvent);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const OstrelTheme& theme = OstrelTheme::of(this);
    QPainter painter(this);
    painter.fillRect(rect(), theme.surface);
    painter.fillRect(QRect(width() - 1, 0, 1, height()), theme.border);
  }
};

}  // namespace

WindowBody::WindowBody(map::MapController& controller, const QString& countriesPath, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("body"));
  sidebar_ = new SidebarFrame(this);
  list_ = new AppList(sidebar_);
  list_->setObjectName(QStringLiteral("app-list"));
  auto* column = new QVBoxLayout(sidebar_);
  column->setContentsMargins(0, 0, 1, 0);
  column->setSpacing(0);
  column->addWidget(list_);
  mapPane_ = new MapPane(controller, countriesPath, this);
  summary_ = new SummaryPane(this);
  summary_->setObjectName(QStringLiteral("summary-pane"));
  handle_ = new SidebarHandle(this);
}

void WindowBody::setSidebarWidth(double width) {
  if (width == sidebarWidth_) return;
  sidebarWidth_ = width;
  place();
}

void WindowBody::place() {
  const int h = height();
  const int sidebar = int(std::lround(sidebarWidth_));
  const int summaryWidth = SummaryPane::kWidth;
  sidebar_->setGeometry(0, 0, sidebar, h);
  summary_->setGeometry(width() - summaryWidth, 0, summaryWidth, h);
  mapPane_->setGeometry(sidebar, 0, std::max(0, width() - summaryWidth - sidebar), h);
  handle_->setGeometry(sidebar - SidebarHandle::kWidth / 2, 0, SidebarHandle::kWidth, h);
  handle_->raise();
}

void WindowBody::resizeEvent(QResizeEvent*) { place(); }

}  // namespace oq
