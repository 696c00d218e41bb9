#pragma once
// The small parts of the summary pane: the "Right now" tiles, the split bar, the unit switch, the
// legend's rows and the top operators' lines.

#include <QAbstractButton>
#include <QWidget>

#include "model/tables/summary.h"
#include "ui/themed_text.h"

namespace oq {

// A "Right now" tile: its caption and a rate, shrunk to fit the tile's width.
class RateTile : public QWidget {
 public:
  RateTile(const QString& caption, ThemeColour colour, QWidget* parent);
  void setValue(const QString& value);
  const QString& value() const { return value_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString caption_;
  QString value_;
  ThemeColour colour_;
};

// One row of the jurisdiction legend: a colour square, its label and its value. The value sits at
// the row's right end, or, stacked, on a second line under the label where the two do not fit
// side by side; only a label longer than the whole row is cut.
class LegendRow : public QWidget {
 public:
  LegendRow(const QString& label, ThemeColour colour, QWidget* parent);
  void setValue(const QString& value);
  const QString& value() const { return value_; }
  // Whether the label and the value fit side by side in a row this wide.
  bool fitsOnOneLine(qreal width) const;
  void setStacked(bool stacked);
  bool isStacked() const { return stacked_; }
  // Whether the label is drawn whole at the row's width now.
  bool labelFits() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  qreal lineHeight() const;
  qreal labelRoom(qreal valueWidth) const;

  QString label_;
  QString value_;
  ThemeColour colour_;
  bool stacked_ = false;
};

// One operator of the top list: its label, its headquarters badge and the bytes sent to it.
class OperatorLine : public QWidget {
 public:
  explicit OperatorLine(QWidget* parent);
  void setOperator(const OperatorTotal& total);
  const OperatorTotal& total() const { return total_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  OperatorTotal total_;
};

// The sent bytes split by jurisdiction, as a rounded bar of coloured parts in a fixed order.
class SplitBar : public QWidget {
 public:
  explicit SplitBar(QWidget* parent);
  void setSummary(const Summary& summary);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Summary summary_;
};

// The switch between shares and bytes: two halves, the chosen one lit.
class UnitToggle : public QWidget {
 public:
  explicit UnitToggle(QWidget* parent);
  QAbstractButton* percent() const { return percent_; }
  QAbstractButton* bytes() const { return bytes_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QAbstractButton* percent_;
  QAbstractButton* bytes_;
};

}  // namespace oq
