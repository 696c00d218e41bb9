#pragma once
// The window's right-hand column: how fast data moves right now, where the period's data went by
// operator jurisdiction, and which operators received the most, for all applications or the
// selected one. Its figures are one Summary; its only state is whether the jurisdiction legend
// shows shares or bytes.

#include <array>
#include <optional>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QScrollArea>

#include "history/traffic_history.h"
#include "model/tables/summary.h"
#include "ui/paragraph_text.h"
#include "ui/summary_parts.h"
#include "ui/themed_text.h"

namespace oq {

class SummaryPane : public QScrollArea {
  Q_OBJECT

 public:
  static constexpr int kWidth = 320;

  explicit SummaryPane(QWidget* parent = nullptr);

  // `rows` are the period's rows (only the selected application's when one is selected), `sample`
  // the live rows, `selectedName` the selected application's name.
  void setInputs(const std::vector<AppTraffic>& rows, const std::vector<AppTraffic>& sample, Period period,
                 const std::optional<std::string>& selectedName);
  const Summary& summary() const { return summary_; }

  bool showBytes() const { return showBytes_; }
  void setShowBytes(bool showBytes);

 private:
  void refresh();
  void placeLegend();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:

  Summary summary_;
  Period period_ = Period::all;
  std::optional<std::string> selectedName_;
  bool showBytes_ = false;

  ThemedText* nowHeading_;
  RateTile* liveOut_;
  RateTile* liveIn_;
  ParagraphText* whereHeading_;
  ThemedText* whereLine_;
  ThemedText* total_;
  SplitBar* splitBar_;
  QAbstractButton* percentHalf_;
  QAbstractButton* bytesHalf_;
  std::array<LegendRow*, 5> legend_{};
  ThemedText* topHeading_;
  ThemedText* nothing_;
  std::array<OperatorLine*, Summary::kTopOperators> operators_{};
};

}  // namespace oq
