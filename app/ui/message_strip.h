#pragma once
// A message across the window under the toolbar: a warning (the quit or kill question) or an
// information (a newer release, a notice), with an optional action button and a dismiss button;
// and the box of the live-data error, which has neither and goes with the next sample.

#include <functional>
#include <optional>

#include <QWidget>

#include "ui/themed_text.h"

namespace oq {

struct StripAction {
  QString label;
  std::function<void()> run;
};

class MessageStrip : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kLeft = 18;
  static constexpr int kInset = 8;
  static constexpr int kIcon = 15;
  static constexpr int kButtonHeight = 24;

  // `icon` is the icon font's name; without one a warning shows a warning sign and information an
  // "i". The dismiss button emits dismissed().
  MessageStrip(bool warning, const QString& message, std::optional<StripAction> action = std::nullopt,
               const QString& icon = QString(), QWidget* parent = nullptr);

  void setMessage(const QString& message);
  QString message() const;
  bool warning() const { return warning_; }
  QWidget* actionButton() const { return action_; }
  QWidget* dismissButton() const { return dismiss_; }

 Q_SIGNALS:
  void dismissed();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool warning_;
  ThemedText* text_;
  QWidget* action_ = nullptr;
  ThemedText* dismiss_;
};

// The live-data error: its text on the warning fill, nothing to click.
class ErrorStrip : public QWidget {
  Q_OBJECT

 public:
  explicit ErrorStrip(QWidget* parent = nullptr);

  void setMessage(const QString& message);
  QString message() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ThemedText* text_;
};

}  // namespace oq
