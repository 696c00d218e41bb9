#pragma once
// The app list's column header: "Name", "Now", "Out", "In", "Sent to", lined up with the rows'
// columns. A click on a column sorts by it (again: the other way); "Now" goes back to the default
// order, most active first.

#include <array>

#include <QWidget>

#include "ui/list_columns.h"

namespace oq {

class ThemedText;

class ListHeader : public QWidget {
  Q_OBJECT

 public:
  explicit ListHeader(QWidget* parent = nullptr);

  void setOrder(const ListOrder& order);
  void setFit(ColumnFit fit);

 Q_SIGNALS:
  void orderChanged(const oq::ListOrder& order);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void place();
  void refreshTexts();

  ListOrder order_;
  ColumnFit fit_{true, true};
  std::array<ThemedText*, 4> columns_{};  // by SortColumn
  ThemedText* now_;
};

}  // namespace oq
