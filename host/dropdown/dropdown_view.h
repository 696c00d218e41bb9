#pragma once
// The dropdown that opens from the tray icon: where data last went, a sentence on where today's
// sent data went, the split of sent bytes by operator region, the live rates, the most active
// applications and a row that opens the main window. It is a popup: a click anywhere else, or
// Escape, closes it. It draws only what the model holds and follows it while open.

#include <vector>

#include <QPointer>
#include <QWidget>

#include "tray/meter_model.h"

class QLabel;
class QVBoxLayout;

namespace oq::host {

class AppRow;
class Divider;
class GlyphButton;
class MenuRow;
class RateLines;
class SplitBar;
class TextLine;

class DropdownView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 320;

  explicit DropdownView(MeterModel& model, QWidget* parent = nullptr);

 Q_SIGNALS:
  void openWindow();
  void openSettings();
  // The height changed while open (the content grew or shrank).
  void resized();
  void closed();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* makeTopBlock();
  QWidget* makeMostActive();
  void sync();

  QPointer<MeterModel> model_;
  QWidget* topBlock_ = nullptr;
  TextLine* lastSentToCaption_ = nullptr;
  TextLine* country_ = nullptr;
  TextLine* operator_ = nullptr;
  RateLines* rates_ = nullptr;
  GlyphButton* gear_ = nullptr;
  QLabel* sentence_ = nullptr;
  SplitBar* split_ = nullptr;
  Divider* dividers_[2] = {nullptr, nullptr};
  TextLine* mostActiveTitle_ = nullptr;
  QWidget* rowsBox_ = nullptr;
  QVBoxLayout* rows_ = nullptr;
  std::vector<AppRow*> appRows_;
  QWidget* nothingMovingBox_ = nullptr;
  TextLine* nothingMoving_ = nullptr;
  MenuRow* openRow_ = nullptr;
};

}  // namespace oq::host
