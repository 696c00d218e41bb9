#pragma once
// The band along the bottom of the window: a pair of bars per day of the kept history (sent up,
// received down), picking a day or a run of days by clicking or dragging across them, what the
// window's figures cover in words, the totals on screen, and a "Live" pill back to the live
// period. The window owns all data; the strip keeps only the days under a press or drag.

#include <optional>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QWidget>

#include "history/traffic_history.h"
#include "model/tables/traffic_filter.h"
#include "ui/history_days.h"

namespace oq {

class ParagraphText;
class ThemedText;

struct HistoryStripInputs {
  std::vector<HistoryDay> days;  // one per local day, oldest first, today last
  Period period = Period::all;
  std::string search;  // untrimmed
  TrafficFilter filter;
  std::optional<HistoryRange> range;  // the days picked, absent while live
  double height = 164;
  std::optional<std::string> selectionLabel;
  std::optional<int64_t> periodFromMs;  // absent for the period all
  int64_t sentTotal = 0;
  int64_t receivedTotal = 0;
  double sidebarWidth = 480;
};

// The days' bars; presses and drags on it pick days.
class HistoryBars : public QWidget {
  Q_OBJECT

 public:
  explicit HistoryBars(QWidget* parent);

  void setDays(const std::vector<HistoryDay>& days, std::optional<DaySpan> shaded, std::optional<DaySpan> span);
  const std::vector<HistoryDay>& days() const { return days_; }
  std::optional<int> dragStart() const { return dragStart_; }
  std::optional<int> dragEnd() const { return dragEnd_; }
  // Paints the bars into any painter, over an area of this size.
  void paintBars(QPainter& painter, QSizeF size) const;

 Q_SIGNALS:
  void dragChanged();
  void picked(const oq::HistoryRange& range);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  std::optional<int> dayUnder(const QPointF& position) const;

  std::vector<HistoryDay> days_;
  std::optional<DaySpan> shaded_;
  std::optional<DaySpan> span_;
  std::optional<int> dragStart_;
  std::optional<int> dragEnd_;
};

// The round "Live" button: lit while the window is live, a way back to live otherwise.
class LivePill : public QAbstractButton {
  Q_OBJECT

 public:
  explicit LivePill(QWidget* parent);

  void setLive(bool live);
  bool live() const { return isChecked(); }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void nextCheckState() override {}
};

class HistoryStrip : public QWidget {
  Q_OBJECT

 public:
  static constexpr double kLiveWidth = 176;

  explicit HistoryStrip(QWidget* parent = nullptr);

  void setInputs(HistoryStripInputs inputs);
  const HistoryStripInputs& inputs() const { return inputs_; }
  bool compact() const { return inputs_.height < 130; }

  HistoryBars* bars() const { return bars_; }
  // The days drawn shaded now.
  std::optional<DaySpan> shaded() const;

 Q_SIGNALS:
  // A pick of days, or absent to go back to the live period.
  void rangeChosen(const std::optional<oq::HistoryRange>& range);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void refresh();
  void place();

  HistoryStripInputs inputs_;
  ThemedText* title_;
  ParagraphText* paragraph_;
  ThemedText* sentCaption_;
  ThemedText* sent_;
  ThemedText* receivedCaption_;
  ThemedText* received_;
  HistoryBars* bars_;
  LivePill* pill_;
  ThemedText* status_;
};

}  // namespace oq
