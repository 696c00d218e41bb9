/*
 * A 6-pixel grip that turns a left-button drag into start, move and end signals, each carrying the
 * pointer's screen x. The dragging_ flag pairs each press with exactly one release.
 */
#include "ui/sidebar_handle.h"

#include <QMouseEvent>

namespace oq {

SidebarHandle::SidebarHandle(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("sidebar-handle"));
  setCursor(Qt::SizeHorCursor);
  setFixedWidth(kWidth);
  setAccessibleName(QStringLiteral("Resize the app list"));
}

// Mouse events are accepted even when ignored, so they do not pass on to the parent; a second
// press during a drag is dropped.
void SidebarHandle::mousePressEvent(QMouseEvent* event) {
  event->accept();
  if (event->button() != Qt::LeftButton || dragging_) return;
  dragging_ = true;
  Q_EMIT dragStarted(event->globalPosition().x());
}

void SidebarHandle::mouseMoveEvent(QMouseEvent* event) {
  event->accept();
  if (dragging_) Q_EMIT dragged(event->globalPosition().x());
}

void SidebarHandle::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  // Releasing any other button leaves the drag running.
  if (event->button() != Qt::LeftButton || !dragging_) return;
  dragging_ = false;
  Q_EMIT dragEnded();
}

}  // namespace oq
