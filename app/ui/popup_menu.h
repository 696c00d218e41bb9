#pragma once
// The window's menus: a popup of items, captions and dividers that opens under its button or at
// the pointer, and is worked with the mouse or the keyboard (Up, Down, Home, End, Return, Space,
// Escape). It never blocks: a choice arrives as chosen() after the menu has closed, and closed()
// comes in every case, chosen or not. The menu deletes itself once closed.

#include <vector>

#include <QPointer>
#include <QWidget>

#include "ui/themed_text.h"

namespace oq {

struct MenuEntry {
  enum class Kind { item, caption, divider };
  Kind kind = Kind::item;
  QString id;      // the item's object name, and what chosen() reports
  QString label;
  QString icon;    // icon-font name, drawn before the label
  qreal iconSize = 15;
  bool checkSlot = false;  // an 18 px slot before the label, holding a check mark when checked
  bool checked = false;
  bool enabled = true;
  bool bold = false;
  ThemeColour colour = &OstrelTheme::text;

  static MenuEntry item(const QString& id, const QString& label);
  // An item of a choice: a check slot, checked and bold when it is the current value.
  static MenuEntry value(const QString& id, const QString& label, bool current);
  static MenuEntry caption(const QString& label);
  static MenuEntry divider();
};

class MenuItemWidget;
class MenuShadow;

class PopupMenu : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kItemHeight = 32;
  static constexpr int kCaptionHeight = 26;
  static constexpr int kDividerHeight = 9;

  // The menu belongs to `owner` (its theme and palette come from there).
  PopupMenu(const QString& objectName, const std::vector<MenuEntry>& entries, QWidget* owner);
  ~PopupMenu() override;

  // Opens with its top-left corner at the bottom-left corner of `anchor`, kept on the screen.
  void openUnder(QWidget* anchor);
  // Opens with its top-left corner at this point of the screen.
  void openAt(const QPoint& globalPos);

  // The item that Return would choose now, or none.
  QString currentId() const;
  // The shadow the menu casts on its owner's window while open, or none.
  QWidget* shadow() const;

 Q_SIGNALS:
  void chosen(const QString& id);
  void closed();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  friend class MenuItemWidget;
  void setCurrent(int index);
  void moveCurrent(int step);
  void choose(int index);

  std::vector<MenuItemWidget*> items_;  // in order, captions and dividers included
  int current_ = -1;
  QString choice_;
  bool hasChoice_ = false;
  QPointer<MenuShadow> shadow_;
};

}  // namespace oq
