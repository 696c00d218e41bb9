/*
 * Title bar widgets for a window without a desktop frame. WindowDragArea turns a left-button drag
 * into AppWindow::drag and, optionally, a double click into AppWindow::doubleClick. WindowButtons
 * lines up three round WindowButtons that call close, minimize and toggleMaximize. WindowTitle
 * places those buttons, the mascot, the name and Help in a row after its inset, and places them
 * again on each resize and full-screen change. place, sizeHint and paintEvent all derive the
 * name's position from nameRect, so they stay in agreement.
 */
#include "ui/title_bar.h"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>

#include "platform/services.h"
#include "ui/ostrel_theme.h"
#include "ui/painting.h"
#include "ui/toolbar_icon_button.h"

namespace oq {

namespace {

const QString kName = QStringLiteral("Ostrel Quillan");

QFont nameFont() { return uiFont(13, 600); }

// One round window button: its glyph in the dim text colour, and a round fill under the pointer
// (the close button's in the blocked red, with a white glyph).
class WindowButton : public QWidget {
 public:
  // `danger` picks the blocked-red hover fill with a white glyph instead of the raised surface
  // with the normal text colour.
  WindowButton(const QString& icon, const QString& label, bool danger, std::function<void()> onPressed,
               QWidget* parent)
      : QWidget(parent), icon_(icon), danger_(danger), onPressed_(std::move(onPressed)) {
    setFixedSize(WindowButtons::kButton, WindowButtons::kButton);
    setToolTip(label);
    setAccessibleName(label);
    makeClickable(this);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const OstrelTheme& theme = OstrelTheme::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor ink = theme.textDim;
    if (hovered_) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(danger_ ? theme.blocked : theme.surfaceRaised);
      painter.drawEllipse(QRectF(rect()));
      ink = danger_ ? QColor(Qt::white) : theme.text;
    }
    drawIcon(painter, QRectF(rect()), icon_, 14, ink);
  }
  void enterEvent(QEnterEvent*) override {
    hovered_ = true;
    update();
  }
  void leaveEvent(QEvent*) override {
    hovered_ = false;
    update();
  }
  void mousePressEvent(QMouseEvent* event) override { click_.press(event); }
  void mouseReleaseEvent(QMouseEvent* event) override {
    // The command runs only when ClickGesture accepts this release as the end of the recorded
    // press.
    if (click_.release(event, this)) onPressed_();
  }
  // A double click on a button is two clicks, not the title bar's double click.
  void mouseDoubleClickEvent(QMouseEvent* event) override { click_.press(event); }

 private:
  QString icon_;
  bool danger_;
  std::function<void()> onPressed_;
  bool hovered_ = false;
  ClickGesture click_;
};

}  // namespace

WindowDragArea::WindowDragArea(AppWindow& window, bool doubleClick, QWidget* parent)
    : QWidget(parent), window_(window), doubleClick_(doubleClick) {}

void WindowDragArea::setChild(QWidget* child) {
  // The old child is deleted before the new one is taken. A null child leaves the area empty, with
  // a zero size hint.
  delete child_;
  child_ = child;
  if (child_) {
    child_->setParent(this);
    child_->setGeometry(rect());
    child_->show();
  }
  // The size hint follows the child, so layouts must be told that it changed.
  updateGeometry();
}

QSize WindowDragArea::sizeHint() const { return child_ ? child_->sizeHint() : QSize(0, 0); }

void WindowDragArea::mousePressEvent(QMouseEvent* event) {
  // Only a left press arms a drag; the press is accepted either way, so it never reaches the
  // parent.
  if (event->button() == Qt::LeftButton) pressAt_ = event->globalPosition().toPoint();
  event->accept();
}

void WindowDragArea::mouseMoveEvent(QMouseEvent* event) {
  if (!pressAt_ || !(event->buttons() & Qt::LeftButton)) return;
  // Small jitter is not a drag. For example, with a press at (100,50) and a move to (104,53), the
  // Manhattan length is 7, which stays below a start distance of 10.
  if ((event->globalPosition().toPoint() - *pressAt_).manhattanLength() < QApplication::startDragDistance()) return;
  // The host moves the window from here on; the button is still held, as the move needs.
  pressAt_.reset();
  // Handed over once per press, because pressAt_ was cleared just above.
  window_.drag();
}

void WindowDragArea::mouseReleaseEvent(QMouseEvent* event) {
  pressAt_.reset();
  event->accept();
}

void WindowDragArea::mouseDoubleClickEvent(QMouseEvent* event) {
  // Clearing the pending press keeps the double click's second press from starting a drag.
  pressAt_.reset();
  event->accept();
  if (doubleClick_ && event->button() == Qt::LeftButton) window_.doubleClick();
}

void WindowDragArea::resizeEvent(QResizeEvent*) {
  // Keeps the child covering the whole area as it resizes.
  if (child_) child_->setGeometry(rect());
}

WindowButtons::WindowButtons(AppWindow& window, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("window-buttons"));
  close_ = new WindowButton(QStringLiteral("close"), QStringLiteral("Close"), true, [&window] { window.close(); },
                            this);
  close_->setObjectName(QStringLiteral("window-close"));
  minimize_ = new WindowButton(QStringLiteral("remove"), QStringLiteral("Minimise"), false,
                               [&window] { window.minimize(); }, this);
  minimize_->setObjectName(QStringLiteral("window-minimize"));
  maximize_ = new WindowButton(QStringLiteral("crop_square"), QStringLiteral("Maximise"), false,
                               [&window] { window.toggleMaximize(); }, this);
  maximize_->setObjectName(QStringLiteral("window-maximize"));
  // Close, minimise, then maximise, from left to right. For example, 10 + 3 × (20 + 4) = 82, less
  // the last gap, gives a width of 78 at a height of 20, which fits inside the 84-pixel inset.
  int x = kLeft;
  for (QWidget* button : {close_, minimize_, maximize_}) {
    button->move(x, 0);
    x += kButton + kGap;
  }
  setFixedSize(x - kGap, kButton);
}

WindowTitle::WindowTitle(AppWindow& window, QWidget* mascot, QWidget* parent)
    : QWidget(parent), buttons_(new WindowButtons(window, this)), mascot_(mascot) {
  setObjectName(QStringLiteral("window-title"));
  setAccessibleName(kName);
  // Reparenting gives the title ownership of the mascot through Qt's parent-child deletion.
  if (mascot_) mascot_->setParent(this);
  help_ = new ToolbarIconButton(QStringLiteral("help_outline"), QStringLiteral("Help"), this);
  help_->setObjectName(QStringLiteral("help-button"));
  help_->setOnPressed([this, &window] {
    // The Help menu opens at the button's bottom-left corner, mapped into the window's
    // coordinates.
    const QPoint at = help_->mapTo(help_->window(), QPoint(0, help_->height()));
    window.showHelpMenu(at.x(), at.y());
  });
  // Runs once with the initial size; resizeEvent repeats the placement once the real height is
  // known.
  place();
}

void WindowTitle::setFullScreen(bool fullScreen) {
  if (fullScreen == fullScreen_) return;
  fullScreen_ = fullScreen;
  // In full screen the buttons are hidden and inset() drops from 84 to 14, so everything after
  // them moves left.
  buttons_->setVisible(!fullScreen_);
  place();
  updateGeometry();
  update();
}

QRectF WindowTitle::nameRect() const {
  qreal x = inset();
  // For example, an inset of 84 and a mascot 24 wide put the name at x = 84 + 24 + 8 = 116; the
  // extra pixel of width guards against rounding cutting off the last glyph.
  if (mascot_) x += mascot_->sizeHint().width() + kMascotGap;
  return QRectF(x, 0, QFontMetricsF(nameFont()).horizontalAdvance(kName) + 1, height());
}

QSize WindowTitle::sizeHint() const {
  const int mascotHeight = mascot_ ? mascot_->sizeHint().height() : 0;
  // The width reaches the Help button's right edge; the height is the tallest of the mascot, the
  // Help button and the name font.
  return QSize(int(std::ceil(nameRect().right())) + kHelpGap + help_->width(),
               std::max({mascotHeight, help_->height(), int(std::ceil(QFontMetricsF(nameFont()).height()))}));
}

void WindowTitle::place() {
  // The buttons sit at x 0, inside the inset, and WindowButtons supplies its own 10-pixel left
  // margin.
  buttons_->move(0, (height() - buttons_->height()) / 2);
  if (mascot_) {
    const QSize size = mascot_->sizeHint();
    mascot_->setGeometry(inset(), (height() - size.height()) / 2, size.width(), size.height());
  }
  const QRectF name = nameRect();
  help_->move(int(std::ceil(name.right())) + kHelpGap, (height() - help_->height()) / 2);
  // A title squeezed below its name hides the Help button rather than drawing it over the name.
  help_->setVisible(help_->geometry().right() < width());
}

void WindowTitle::resizeEvent(QResizeEvent*) { place(); }

void WindowTitle::paintEvent(QPaintEvent*) {
  const OstrelTheme& theme = OstrelTheme::of(this);
  QPainter painter(this);
  painter.setPen(theme.text);
  painter.setFont(nameFont());
  QRectF name = nameRect();
  // The name is clipped to the widget's width first and then elided, so a narrow title shows an
  // ellipsis instead of overflowing.
  name.setRight(std::min(name.right(), qreal(width())));
  const QString shown = QFontMetricsF(nameFont()).elidedText(kName, Qt::ElideRight, name.width());
  painter.drawText(name, Qt::AlignLeft | Qt::AlignVCenter, shown);
}

}  // namespace oq
