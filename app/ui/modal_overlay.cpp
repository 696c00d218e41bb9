#include "ui/modal_overlay.h"

#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "ui/focus_ring.h"
#include "ui/theme_scope.h"

namespace oq {

ModalOverlay::ModalOverlay(QWidget* host, QWidget* content, QSize maxSize)
    : QWidget(host), host_(host), content_(content), maxSize_(maxSize) {
  setObjectName(QStringLiteral("modal-overlay"));
  setFocusPolicy(Qt::StrongFocus);
  setProperty(FocusRing::kNoRing, true);  // it only hands the keyboard to the dialog
  content_->setParent(this);
  new FocusRing(this);  // for the dialog's controls that do not mark the focus themselves
  host->installEventFilter(this);
  content_->installEventFilter(this);
  place();
  show();
  raise();
  content_->show();
  // Keys go to the dialog, not to what lies under the barrier.
  content_->setFocus(Qt::OtherFocusReason);
  if (!content_->hasFocus()) setFocus(Qt::OtherFocusReason);
}

QWidget* ModalOverlay::hostFor(QWidget* widget) {
  QWidget* host = nullptr;
  for (QWidget* w = widget; w; w = w->parentWidget()) {
    if (qobject_cast<ThemeScope*>(w)) host = w;
  }
  return host ? host : widget->window();
}

void ModalOverlay::place() {
  if (!host_) return;
  setGeometry(QRect(QPoint(0, 0), host_->size()));
  const QSize wanted = content_->sizeHint().expandedTo(content_->minimumSizeHint());
  const QSize shown = wanted.boundedTo(maxSize_).boundedTo(size());
  content_->setGeometry(QRect(QPoint((width() - shown.width()) / 2, (height() - shown.height()) / 2), shown));
}

void ModalOverlay::dismiss() {
  if (dismissed_) return;
  dismissed_ = true;
  if (host_) host_->removeEventFilter(this);
  hide();
  Q_EMIT closed();
  deleteLater();
}

bool ModalOverlay::event(QEvent* event) {
  if (event->type() == QEvent::LayoutRequest) place();
  return QWidget::event(event);
}

void ModalOverlay::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor::fromRgba(kBarrier));
}

void ModalOverlay::mousePressEvent(QMouseEvent* event) {
  event->accept();
  if (!content_->geometry().contains(event->position().toPoint())) dismiss();
}

void ModalOverlay::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    dismiss();
    return;
  }
  event->accept();  // nothing under the barrier hears keys
}

bool ModalOverlay::eventFilter(QObject* watched, QEvent* event) {
  // The window's size, or what the dialog needs, changed.
  if ((watched == host_ && event->type() == QEvent::Resize) ||
      (watched == content_ && event->type() == QEvent::LayoutRequest)) {
    place();
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace oq
