#pragma once
// The bar above the app list: "Showing" with the period menu, then either the row count (most
// active first) or, for a chosen column, a chip naming the sort, which clears it, and the count.

#include <QWidget>

#include "ui/list_columns.h"
#include "ui/list_texts.h"

namespace oq {

class PeriodMenu;
class ThemedText;

class PeriodBar : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kHeight = 32;

  explicit PeriodBar(QWidget* parent = nullptr);

  PeriodMenu* periodMenu() const { return periodMenu_; }
  void setState(const ListOrder& order, const ListCount& count);

 Q_SIGNALS:
  void sortCleared();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void place();

  ListOrder order_;
  ThemedText* showing_;
  PeriodMenu* periodMenu_;
  ThemedText* count_;
  QWidget* chip_;
  ThemedText* chipText_;
  ThemedText* chipClear_;
};

}  // namespace oq
