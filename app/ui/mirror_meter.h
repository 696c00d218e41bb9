#pragma once
// The mirrored bar meter of an application's last seconds: bytes sent as bars growing up from the
// middle, bytes received as bars growing down. The app list paints it straight into its rows with
// paintMirrorMeter; MirrorMeter is the same drawing as a widget.

#include <cstdint>
#include <vector>

#include <QColor>
#include <QRectF>
#include <QWidget>

class QPainter;

namespace oq {

// Draws the bars into the box (46 × 28 in the list): at most two rounded rectangles per interval.
void paintMirrorMeter(QPainter& painter, const QRectF& box, const std::vector<int64_t>& sent,
                      const std::vector<int64_t>& received, const QColor& sentColour, const QColor& receivedColour);

class MirrorMeter : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 46;
  static constexpr int kHeight = 28;

  explicit MirrorMeter(QWidget* parent = nullptr);
  // Bytes per interval, oldest first. Repaints only when they changed.
  void setBars(std::vector<int64_t> sent, std::vector<int64_t> received);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::vector<int64_t> sent_;
  std::vector<int64_t> received_;
};

}  // namespace oq
