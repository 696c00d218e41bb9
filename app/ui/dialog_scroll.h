#pragma once
// The scrolling middle of a dialog: as tall as its content wants, so that the dialog takes only
// the height it needs, and scrolling inside whatever height the dialog is given. The window's thin
// thumb lies over its right edge.

#include <QScrollArea>

namespace oq {

class DialogScroll : public QScrollArea {
  Q_OBJECT

 public:
  // Takes over `content`, which fills the width.
  DialogScroll(QWidget* content, QWidget* parent = nullptr);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
};

}  // namespace oq
