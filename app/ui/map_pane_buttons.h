#pragma once
// The two buttons in the map pane's lower corner: export the country table, and switch between the
// map and the table.

#include <QAbstractButton>
#include <QWidget>

namespace oq {

// A button of the map pane, in the map's panel colours: a word, or an icon with its label as
// tooltip.
class MapPaneButton : public QAbstractButton {
  Q_OBJECT

 public:
  static constexpr int kHeight = 32;

  explicit MapPaneButton(QWidget* parent);

  // Shows `text` in 12 px; with an icon name, shows the icon instead and uses the text as tooltip.
  void setContent(const QString& text, const QString& icon = QString());
  const QString& icon() const { return icon_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString icon_;
};

class MapPaneButtons : public QWidget {
  Q_OBJECT

 public:
  explicit MapPaneButtons(QWidget* parent = nullptr);

  void setTableShown(bool shown);
  bool tableShown() const { return tableShown_; }

 Q_SIGNALS:
  void exportRequested();
  void toggleRequested();

 private:
  bool tableShown_ = false;
  MapPaneButton* export_;
  MapPaneButton* toggle_;
};

}  // namespace oq
