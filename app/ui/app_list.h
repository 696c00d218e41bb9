#pragma once
// The window's left sidebar: one row per application that moved bytes in the period on screen,
// with its live bars, bytes out and in, where its latest bytes went and a "Sent to" chip. A row
// expands into one sub-row per network operator; a click selects, a right click or the "…" button
// opens the row's actions. The window owns all data and sets it with setInputs() on every change;
// the list keeps only its order, hover, open menu and which rows are expanded.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "geometry/grouping.h"
#include "history/traffic_history.h"
#include "model/traffic.h"
#include "ui/app_row_delegate.h"
#include "ui/list_animations.h"
#include "ui/list_columns.h"
#include "ui/list_sort.h"
#include "ui/list_texts.h"
#include "view/ticker.h"

namespace oq {

class AppListModel;
class AppListView;
class EmptyList;
class ListHeader;
class PeriodBar;
class PopupMenu;

struct AppListInputs {
  // The rows of the period on screen after search and filter. Shared, since it is large and the
  // list keeps it until the next call.
  std::shared_ptr<const std::vector<AppTraffic>> apps = std::make_shared<const std::vector<AppTraffic>>();
  ListOrder order;
  std::optional<int64_t> now;  // the live feed's clock, absent before it runs
  bool numbersAllowed = true;
  bool barsAllowed = true;
  ResortKey resortKey;
  std::optional<std::string> selectedApp;
  std::optional<std::string> selectedOperator;
  map::MapView view = map::MapView::location;
  Period period = Period::all;
  std::optional<int64_t> heldMs;  // how much history is held
  std::set<std::string> blocked;  // rows shown as blocked
  int total = 0;                  // applications of the period before search and filter
  std::string search;
  bool filtered = false;          // the filter is not (any, any)
};

class AppList : public QWidget {
  Q_OBJECT

 public:
  // Milliseconds of a monotonic clock; the list's pauses and motions run on it.
  using Clock = std::function<int64_t()>;
  static int64_t steadyMs();

  // The rows' motions are drawn at the frame moments given (the event loop's by default).
  explicit AppList(QWidget* parent = nullptr, Clock clock = &AppList::steadyMs,
                   map::FrameMoments& moments = map::FrameMoments::events());
  ~AppList() override;

  void setInputs(AppListInputs inputs);
  const AppListInputs& inputs() const { return inputs_; }

  AppListView* rows() const { return view_; }
  AppListModel* model() const { return model_; }
  const ListSortState& sortState() const { return sort_; }
  ColumnFit fit() const { return context_.fit; }
  // The row menu while it is open.
  PopupMenu* rowMenu() const;

 Q_SIGNALS:
  void orderChanged(const oq::ListOrder& order);
  void appSelected(const std::optional<std::string>& key);
  void operatorSelected(const std::string& appKey, const std::string& label);
  void periodChosen(oq::Period period);
  void exportRequested();
  void processAction(const oq::AppTraffic& app, oq::ProcessAction action);
  void clearSearchRequested();
  void showEverythingRequested();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void rebuild();
  void refit();
  void onLineClicked(int row);
  void onExpandClicked(int row);
  void onMoreClicked(int row);
  void openRowMenu(int row, const QPoint& globalPos);

  Clock clock_;
  AppListInputs inputs_;
  ListSortState sort_;
  std::set<std::string> showAll_;
  RowContext context_;
  ListAnimations animations_;

  PeriodBar* periodBar_;
  ListHeader* header_;
  AppListModel* model_;
  AppRowDelegate* delegate_;
  AppListView* view_;
  EmptyList* empty_;
  QPointer<PopupMenu> rowMenu_;
};

}  // namespace oq
