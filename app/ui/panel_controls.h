#pragma once
// The controls of the window's dialogs: a text button in the controls' fill and outline (in the
// accent of data sent for an action that deletes or stops something), and a segmented control
// that picks one of a few options, drawn like the toolbar's view switch.

#include <functional>
#include <vector>

#include <QWidget>

#include "ui/painting.h"

namespace oq {

class PanelButton : public QWidget {
  Q_OBJECT

 public:
  struct Look {
    int height = 28;
    int inset = 14;  // left and right of the label
    qreal radius = 7;
    qreal fontSize = 12.5;
    int weight = 500;
  };

  PanelButton(const QString& label, Look look, bool danger = false, QWidget* parent = nullptr);

  const QString& label() const { return label_; }
  bool danger() const { return danger_; }
  QSize sizeHint() const override;

 Q_SIGNALS:
  void clicked();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QString label_;
  Look look_;
  bool danger_;
  ClickGesture click_;
};

class SegmentedControl : public QWidget {
  Q_OBJECT

 public:
  struct Look {
    int segmentHeight = 24;
    int inset = 12;  // left and right of each label
    qreal fontSize = 12;
  };
  struct Option {
    QString id;  // the segment's object name is the control's, a dash and this
    QString label;
  };

  SegmentedControl(const QString& objectName, std::vector<Option> options, Look look, QWidget* parent = nullptr);

  int current() const { return current_; }
  void setCurrent(int index);
  QWidget* segment(int index) const { return segments_.at(static_cast<size_t>(index)); }
  QSize sizeHint() const override;

 Q_SIGNALS:
  // A click on a segment, the current one included.
  void picked(int index);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  friend class Segment;
  std::vector<QWidget*> segments_;
  Look look_;
  int current_ = -1;
};

}  // namespace oq
