#pragma once
// The coloured label on an ask panel that says where the data goes ("EEA", a country code, "??"),
// drawn as a capsule in the mark's colours for the panel's light or dark appearance.

#include <array>
#include <optional>

#include <QColor>
#include <QString>
#include <QWidget>

#include "channel/method_channel.h"

namespace oq::host {

// The mark as App sends it: {"label": text, "light": [fill, line, text], "dark": [fill, line, text]},
// each colour a 32-bit ARGB integer.
struct Mark {
  QString label;
  std::array<QColor, 3> light;
  std::array<QColor, 3> dark;

  // Absent unless the value has exactly that shape: a text "label", and "light" and "dark" lists of
  // exactly three integers each.
  static std::optional<Mark> fromChannel(const ChannelValue& value);
};

class MarkPill : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kHeight = 30;
  static constexpr int kMinimumWidth = 100;

  explicit MarkPill(Mark mark, QWidget* parent = nullptr);

  // Which of the mark's two colour sets is drawn.
  void setDark(bool dark);
  bool dark() const { return dark_; }
  const Mark& mark() const { return mark_; }

  QColor fill() const { return colour(0); }
  QColor line() const { return colour(1); }
  QColor textColour() const { return colour(2); }

  // The label's width rounded up and 32 more, at least 100 wide; 30 high.
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor colour(size_t index) const { return dark_ ? mark_.dark[index] : mark_.light[index]; }

  Mark mark_;
  bool dark_ = false;
};

}  // namespace oq::host
