#pragma once
// One ask panel: a window of its own with the product's header, the application's icon, the
// question's title, the mark and the body, and the buttons "Block" and "Allow" ("Allow" is the
// default: Return chooses it). It has no other way to close: a close request from the window
// manager is refused, so that no question is left without an answer.

#include <optional>

#include <QAbstractButton>
#include <QIcon>
#include <QImage>
#include <QWidget>

#include "ask/mark_pill.h"
#include "ask/panel_look.h"

class QLabel;

namespace oq::host {

// What a panel shows.
struct AskContent {
  QString title;
  QString body;
  QIcon icon;                // null: the placeholder tile
  std::optional<Mark> mark;  // absent: no pill
};

// A rounded push button of the panel; the prominent one is filled with the panel's green.
class PanelButton : public QAbstractButton {
  Q_OBJECT
 public:
  static constexpr int kMinimumWidth = 120;
  static constexpr int kHeight = 32;
  PanelButton(const QString& text, bool prominent, QWidget* parent = nullptr);
  void setLook(const PanelLook& look);
  bool prominent() const { return prominent_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool prominent_;
  PanelLook look_;
};

// The application's icon at 72 x 72, or in its place a rounded tile with a network symbol.
class IconTile : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kSide = 72;
  explicit IconTile(QIcon icon, QWidget* parent = nullptr);
  void setLook(const PanelLook& look);
  bool placeholder() const { return icon_.isNull(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QIcon icon_;
  PanelLook look_;
};

class AskPanel : public QWidget {
  Q_OBJECT

 public:
  // Widths of the content: 32 + 496 + 32.
  static constexpr int kWidth = 560;
  static constexpr int kRowWidth = 496;
  static constexpr int kTextWidth = 404;

  // `quillan` is the header's picture; a null image leaves the product name alone.
  AskPanel(const AskContent& content, const QImage& quillan, bool dark, QWidget* parent = nullptr);

  // Draws the panel, its pill included, in the light or the dark colours.
  void setDark(bool dark);
  bool dark() const { return look_.dark; }

  PanelButton* allowButton() const { return allow_; }
  PanelButton* blockButton() const { return block_; }

 Q_SIGNALS:
  // The user's choice: true for "Allow". A panel may send it more than once; the queue takes the
  // first of the panel on screen.
  void chose(bool allow);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  QWidget* makeHeader(const QImage& quillan);

  PanelLook look_;
  QLabel* name_ = nullptr;
  IconTile* icon_ = nullptr;
  QLabel* title_ = nullptr;
  MarkPill* pill_ = nullptr;
  QLabel* body_ = nullptr;
  PanelButton* block_ = nullptr;
  PanelButton* allow_ = nullptr;
};

}  // namespace oq::host
