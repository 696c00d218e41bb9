/*
 * Lays out the toolbar as a title area, two window-drag gaps, a centred view switch and a
 * fixed-width tools row. `toolbarGeometry` works out the rectangles from the size, the inset and
 * the size hints. `place` applies them on every resize and inset change.
 */
#include "ui/toolbar.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QPainter>

#include "ui/filter_menu.h"
#include "ui/ostrel_theme.h"
#include "ui/search_field.h"
#include "ui/title_bar.h"
#include "ui/toolbar_icon_button.h"
#include "ui/view_switch.h"

namespace oq {

// Example: width 1200, inset 480, switch hint 200. Then `toolsX` is 880 and the switch spans 580
// to 780. Each gap is 100 wide. A title hint of 300 is raised to 480, because the title covers at
// least the inset and ends at most 12 before the switch.
ToolbarGeometry toolbarGeometry(QSizeF size, double inset, QSizeF viewSwitchHint, double titleHint) {
  const double w = size.width();
  const double h = size.height();
  const double toolsX = w - Toolbar::kToolsWidth;
  ToolbarGeometry g;
  g.tools = QRectF(toolsX, 0, Toolbar::kToolsWidth, h);
  // The view switch is centred between the sidebar's edge and the tools, and gets no room when
  // there is none.
  const double room = std::max(0.0, toolsX - inset);
  const double switchWidth = std::min(viewSwitchHint.width(), room);
  g.viewSwitch = QRectF((inset + toolsX - switchWidth) / 2, 0, switchWidth, h);
  g.leftGap = QRectF(inset, 0, std::max(0.0, g.viewSwitch.left() - inset), h);
  g.rightGap = QRectF(g.viewSwitch.right(), 0, std::max(0.0, toolsX - g.viewSwitch.right()), h);
  const double most = std::max(0.0, g.viewSwitch.left() - Toolbar::kTitleGap);
  // Taking the smaller of inset and `most` as the lower bound keeps it at or below the upper
  // bound, as `std::clamp` requires.
  g.title = QRectF(0, 0, std::clamp(titleHint, std::min(inset, most), most), h);
  return g;
}

Toolbar::Toolbar(AppWindow& window, QWidget* mascot, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("toolbar"));
  setFixedHeight(kHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

  // The title is made without a parent and handed to `titleArea_` through `setChild`.
  title_ = new WindowTitle(window, mascot);
  titleArea_ = new WindowDragArea(window, false, this);
  titleArea_->setObjectName(QStringLiteral("toolbar-title"));
  titleArea_->setChild(title_);
  leftGap_ = new WindowDragArea(window, true, this);
  leftGap_->setObjectName(QStringLiteral("toolbar-left-gap"));
  rightGap_ = new WindowDragArea(window, true, this);
  rightGap_->setObjectName(QStringLiteral("toolbar-right-gap"));
  viewSwitch_ = new ViewSwitch(this);

  tools_ = new QWidget(this);
  tools_->setObjectName(QStringLiteral("toolbar-tools"));
  search_ = new SearchField(tools_);
  filterMenu_ = new FilterMenu(tools_);
  filterMenu_->setObjectName(QStringLiteral("filter-button"));
  settings_ = new ToolbarIconButton(QStringLiteral("settings"), QStringLiteral("Settings"), tools_);
  settings_->setObjectName(QStringLiteral("settings-button"));
  auto* row = new QHBoxLayout(tools_);
  // The search field alone has stretch 1, so it takes whatever the fixed 320 leaves after the
  // margins, spacings and the two buttons.
  row->setContentsMargins(12, 0, 16, 0);
  row->setSpacing(0);
  row->addWidget(search_, 1, Qt::AlignVCenter);
  row->addSpacing(10);
  row->addWidget(filterMenu_, 0, Qt::AlignVCenter);
  row->addSpacing(4);
  row->addWidget(settings_, 0, Qt::AlignVCenter);
}

void Toolbar::setInset(double inset) {
  // An unchanged inset skips the relayout.
  if (inset == inset_) return;
  inset_ = inset;
  place();
}

void Toolbar::place() {
  const ToolbarGeometry g =
      toolbarGeometry(QSizeF(size()), inset_, QSizeF(viewSwitch_->sizeHint()), title_->sizeHint().width());
  // `toAlignedRect` rounds outward to whole pixels, so neighbouring parts may overlap by one pixel
  // but never leave a gap.
  const auto put = [](QWidget* widget, const QRectF& box) { widget->setGeometry(box.toAlignedRect()); };
  put(tools_, g.tools);
  put(viewSwitch_, g.viewSwitch);
  put(leftGap_, g.leftGap);
  put(rightGap_, g.rightGap);
  put(titleArea_, g.title);
}

void Toolbar::resizeEvent(QResizeEvent*) { place(); }

void Toolbar::paintEvent(QPaintEvent*) {
  const OstrelTheme& theme = OstrelTheme::of(this);
  QPainter painter(this);
  painter.fillRect(rect(), theme.surfaceAlt);
  // The bottom pixel row is the border line.
  painter.fillRect(QRect(0, height() - 1, width(), 1), theme.border);
}

}  // namespace oq
