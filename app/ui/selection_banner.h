#pragma once
// The floating strip shown while the window is narrowed to one application: "Showing only" and its
// name, and a button that shows every application again.

#include <QWidget>

namespace oq {

class ThemedText;

class SelectionBanner : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMinWidth = 260;
  static constexpr int kMaxWidth = 520;

  explicit SelectionBanner(const QString& name, QWidget* parent = nullptr);

  const QString& name() const { return name_; }
  void setName(const QString& name);
  // Whether the whole name fits in the banner as it is laid out now.
  bool nameElided() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 Q_SIGNALS:
  void cleared();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QRectF nameRect() const;
  void placeClear();

  QString name_;
  ThemedText* clear_;
};

}  // namespace oq
