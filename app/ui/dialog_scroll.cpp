/*
 * Wraps a dialog's content in a frameless scroll area. It reports the content's preferred height
 * for the current width as its own size hint. Its minimum size hint is zero, so a dialog may
 * shrink it and let it scroll.
 */
#include "ui/dialog_scroll.h"

#include <QScrollBar>

#include "ui/overlay_scroll_bar.h"

namespace oq {

DialogScroll::DialogScroll(QWidget* content, QWidget* parent) : QScrollArea(parent) {
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The content is resized to the viewport's width, so heightForWidth below is asked at the width
  // it will really have.
  setWidgetResizable(true);
  content->setAutoFillBackground(false);
  setWidget(content);
  viewport()->setAutoFillBackground(false);
  setAutoFillBackground(false);
  new OverlayScrollBar(verticalScrollBar(), viewport(), this);
}

QSize DialogScroll::sizeHint() const {
  const QWidget* content = widget();
  if (!content) return QScrollArea::sizeHint();
  const QSize natural = content->sizeHint();
  // Before the first layout the viewport has no width, so the content's natural width stands in.
  const int width = viewport()->width() > 0 ? viewport()->width() : natural.width();
  return QSize(natural.width(), content->hasHeightForWidth() ? content->heightForWidth(width) : natural.height());
}

// A zero minimum lets the dialog give it less than the content's height; the rest scrolls.
QSize DialogScroll::minimumSizeHint() const { return QSize(0, 0); }

}  // namespace oq
