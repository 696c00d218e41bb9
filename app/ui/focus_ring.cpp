#include "ui/focus_ring.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QScrollBar>

#include "ui/ostrel_theme.h"

namespace oq {

namespace {

constexpr qreal kDefaultRadius = 7;

bool wantsRing(const QWidget* widget) {
  return widget && (widget->focusPolicy() & Qt::TabFocus) && !qobject_cast<const QLineEdit*>(widget) &&
         !widget->property(FocusRing::kNoRing).toBool();
}

}  // namespace

FocusRing::FocusRing(QWidget* scope) : QWidget(scope) {
  setObjectName(QStringLiteral("focus-ring"));
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::NoFocus);
  hide();
  // The reason of a focus change comes with the focus-in event of the widget that takes it.
  qApp->installEventFilter(this);
}

bool FocusRing::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::FocusIn: {
      auto* widget = qobject_cast<QWidget*>(watched);
      // Focus elsewhere in the same window (a dialog over it) takes the ring away; another
      // window (a popup menu) leaves it where the menu came from.
      if (widget && widget->window() == window()) {
        follow(parentWidget()->isAncestorOf(widget) ? widget : nullptr, static_cast<QFocusEvent*>(event)->reason());
      }
      break;
    }
    case QEvent::FocusOut:
      if (watched == target_ && !QApplication::focusWidget()) follow(nullptr, Qt::OtherFocusReason);
      break;
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
      // The control, or a widget it stands in, moved or changed.
      if (target_ && watched->isWidgetType() &&
          (watched == target_ || static_cast<QWidget*>(watched)->isAncestorOf(target_))) {
        place();
      }
      break;
    case QEvent::KeyPress: {
      const auto* key = static_cast<QKeyEvent*>(event);
      auto* button = qobject_cast<QAbstractButton*>(watched);
      if (button && button == target_ && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
          (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        button->click();
        return true;
      }
      break;
    }
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

void FocusRing::follow(QWidget* now, Qt::FocusReason reason) {
  QWidget* target = wantsRing(now) && reason != Qt::MouseFocusReason ? now : nullptr;
  if (target != target_) {
    for (const QMetaObject::Connection& c : watch_) disconnect(c);
    watch_.clear();
    if (target) watch_.push_back(connect(target, &QObject::destroyed, this, &QWidget::hide));
    if (auto* list = qobject_cast<QAbstractItemView*>(target)) {
      if (QItemSelectionModel* selection = list->selectionModel()) {
        watch_.push_back(connect(selection, &QItemSelectionModel::currentChanged, this, &FocusRing::place));
      }
      watch_.push_back(connect(list->verticalScrollBar(), &QScrollBar::valueChanged, this, &FocusRing::place));
    }
  }
  target_ = target;
  place();
}

void FocusRing::place() {
  if (!target_ || !target_->isVisible()) {
    hide();
    return;
  }
  QRect at(target_->mapTo(parentWidget(), QPoint(0, 0)), target_->size());
  if (const auto* list = qobject_cast<const QAbstractItemView*>(target_.data())) {
    // Round the current row, as much of it as the list shows.
    const QWidget* rows = list->viewport();
    const QRect row = list->visualRect(list->currentIndex()).intersected(rows->rect());
    // Inside the row, so that the ring does not reach over its neighbours or the list's edge.
    const int in = kOutset + 1;
    if (!row.isEmpty()) at = QRect(rows->mapTo(parentWidget(), row.topLeft()), row.size()).adjusted(in, in, -in, -in);
  }
  setGeometry(at.adjusted(-kOutset - 1, -kOutset - 1, kOutset + 1, kOutset + 1));
  raise();
  show();
  update();
}

void FocusRing::paintEvent(QPaintEvent*) {
  if (!target_) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(OstrelTheme::of(this).selectionAccent, kWidth));
  painter.setBrush(Qt::NoBrush);
  bool set = false;
  const qreal radius = target_->property(kRadius).toReal(&set);
  const qreal r = (set ? radius : kDefaultRadius) + kOutset;
  const qreal inset = 1 + kWidth / 2;
  painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), r, r);
}

}  // namespace oq
