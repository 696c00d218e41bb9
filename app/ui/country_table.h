#pragma once
// The map pane's table view: one row per country with its code and name, bytes sent and received
// in the period, the current rates and the applications involved. The window sorts the rows and
// hands them in; the table draws them, shows the sort on its header and reports header clicks.
// Narrower than 640 px, the table keeps 640 and scrolls sideways.

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QWidget>

#include "geometry/grouping.h"
#include "model/tables/country_rows.h"
#include "platform/services.h"

class QScrollArea;
class QScrollBar;

namespace oq {

struct CountryTableInputs {
  // Sorted by the window with sortCountryRows. Shared: the window keeps its own copy.
  std::shared_ptr<const std::vector<CountryRow>> rows = std::make_shared<const std::vector<CountryRow>>();
  map::MapView view = map::MapView::location;  // names the first column
  CountrySort sort;
  double topInset = 0;  // room above the header for the selection banner
};

// One header cell: a button that sorts by its column.
class CountryHeaderCell : public QAbstractButton {
  Q_OBJECT

 public:
  CountryHeaderCell(CountryColumn column, QWidget* parent);

  CountryColumn column() const { return column_; }
  // The active column draws its text strong, with an arrow after it.
  void setState(const QString& text, std::optional<bool> descending);
  std::optional<bool> arrow() const { return descending_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  CountryColumn column_;
  std::optional<bool> descending_;  // absent when another column is active
};

// The rows under the header, painted as they scroll into view.
class CountryTableRows : public QAbstractScrollArea {
  Q_OBJECT

 public:
  explicit CountryTableRows(QWidget* parent);

  void setRows(std::shared_ptr<const std::vector<CountryRow>> rows);
  const std::vector<CountryRow>& rows() const { return *rows_; }
  // The country's dot, in the viewport's coordinates; empty when the row is not on screen.
  QRectF dotRect(const QString& country) const;
  // The row's box in the viewport's coordinates (it may lie outside it).
  QRectF rowRect(int row) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  void updateRange();
  void paintRow(QPainter& painter, const CountryRow& row, const QRectF& box) const;

  std::shared_ptr<const std::vector<CountryRow>> rows_;
};

class CountryTable : public QWidget {
  Q_OBJECT

 public:
  explicit CountryTable(QWidget* parent = nullptr);

  void setInputs(CountryTableInputs inputs);
  const CountryTableInputs& inputs() const { return inputs_; }

  CountryTableRows* rowsView() const { return rows_; }
  CountryHeaderCell* headerCell(CountryColumn column) const { return cells_[static_cast<size_t>(column)]; }
  // The sideways scroll of a narrow pane.
  QScrollBar* sidewaysBar() const;
  // Where a painted part lies, in the table's coordinates, by its key: "country-dot-" and a country
  // code. Empty when it is not on screen.
  QRect keyRect(const QString& key) const;

 Q_SIGNALS:
  void sortRequested(oq::CountryColumn column);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void place();
  void refreshHeader();

  CountryTableInputs inputs_;
  QScrollArea* sideways_;
  QWidget* content_;
  std::array<CountryHeaderCell*, 6> cells_{};
  CountryTableRows* rows_;
};

// Saves the country table as shown (its rows and view) where the user picks, under
// "ostrel-quillan-countries-<local time>.csv". A failure is written to the console.
void exportCountryTable(FileSaver& saver, const std::vector<CountryRow>& rows, map::MapView view,
                        QObject* context = nullptr);

}  // namespace oq
