#pragma once
// Paints the app list's lines: an application's row (chevron, tile, name, meter, numbers with their
// latest-place dots, "Sent to" chip, menu button), an operator's sub-row and the "more" line; and
// answers tooltips for the chip and the menu button. Widgets are never made per row.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <QAbstractItemDelegate>
#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QRectF>

#include "geometry/grouping.h"
#include "ui/app_list_model.h"
#include "ui/list_columns.h"
#include "ui/paint_cache.h"

namespace oq {

class ListAnimations;
struct OstrelTheme;

// What every line's painting depends on besides the line itself.
struct RowContext {
  ColumnFit fit;
  std::optional<int64_t> now;  // the live feed's clock
  std::optional<std::string> selectedApp;
  std::optional<std::string> selectedOperator;
  std::set<std::string> blocked;
  std::set<std::string> expanded;
  map::MapView view = map::MapView::location;
  bool defaultOrder = true;
};

// The parts of a line, in the line's coordinates.
struct LineGeometry {
  QRectF chevron;
  QRectF tile;
  QRectF name;
  std::optional<QRectF> meter;
  std::optional<QRectF> out;
  std::optional<QRectF> in;
  QRectF chip;
  QRectF menu;
  QRectF selectionBar;
};
LineGeometry lineGeometry(const QRectF& rect, ListLine::Kind kind, ColumnFit fit);

// The fill and the border of a chip of this kind.
std::pair<QColor, QColor> chipColours(ChipKind kind, const OstrelTheme& theme);

// Whether the line shows as the selection.
bool isSelectedLine(const ListLine& line, const RowContext& context);

class AppRowDelegate : public QAbstractItemDelegate {
  Q_OBJECT

 public:
  explicit AppRowDelegate(QObject* parent = nullptr);

  // Both live as long as the delegate's view.
  void setContext(const RowContext* context, const ListAnimations* animations);
  void setAnimationTime(int64_t nowMs) { animationMs_ = nowMs; }
  // The part of the next line painted that needs painting (empty: all of it). The parts of the
  // line outside it are left as they were, which spares a pulsing dot's frame the row's texts.
  void setExposed(const QRectF& exposed) { exposed_ = exposed; }
  // The glow of the next line's dots (out, in), when its view knows them; else they are asked for
  // by the line's key.
  void setPulses(const std::optional<std::pair<double, double>>& pulses) { pulses_ = pulses; }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  // A line painted in two layers, which together paint what paint() does: what lies under its
  // first dot (all but the dots, the "In" number and the chip, none of which the rest overlaps),
  // then the dots, the "In" number and the chip in their order. A view may keep the first layer's
  // pixels and stamp them for a frame in which only the dots change.
  void paintUnderDots(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const;
  void paintDots(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override;

  // The line's computed texts (filled on first use until the next sample).
  const LineTexts& textsOf(const AppListModel& model, int row) const;

 private:
  void paintApp(QPainter& painter, const QRectF& rect, const ListLine& line, const LineTexts& texts,
                const OstrelTheme& theme, bool hovered) const;
  void paintOperator(QPainter& painter, const QRectF& rect, const ListLine& line, const LineTexts& texts,
                     const OstrelTheme& theme) const;
  void paintMore(QPainter& painter, const QRectF& rect, const ListLine& line, const LineTexts& texts,
                 const OstrelTheme& theme) const;
  // The numbers and their dots, in the order out number, out dot, in number, in dot; the first
  // with the lower layer, the rest with the upper one.
  void paintOutNumber(QPainter& painter, const LineGeometry& geometry, const ListLine& line, const LineTexts& texts,
                      const OstrelTheme& theme) const;
  void paintDotsAndIn(QPainter& painter, const LineGeometry& geometry, const ListLine& line, const LineTexts& texts,
                      const OstrelTheme& theme) const;
  void paintNumber(QPainter& painter, const QRectF& box, int64_t bytes, const QString& text,
                   const OstrelTheme& theme) const;
  void paintChip(QPainter& painter, const QRectF& box, const LineTexts& texts, const OstrelTheme& theme) const;
  void paintSelection(QPainter& painter, const QRectF& rect, const ListLine& line, const OstrelTheme& theme) const;

  void paintTile(QPainter& painter, const QRectF& box, bool blocked, const OstrelTheme& theme) const;

  // The tiles' and the chips' pictures, by kind, colours and pixel ratio: every row stamps one of
  // a few, and naming each for the shared pixmap cache cost more than stamping it.
  enum class KeptKind { tile, blockedTile, chip };
  struct Kept {
    KeptKind kind;
    QRgb first;
    QRgb second;
    qreal ratio;
    QPixmap picture;
  };
  mutable std::vector<Kept> kept_;
  // The picture kept, or null; then keep() keeps it.
  const QPixmap* kept(KeptKind kind, QRgb first, QRgb second, qreal ratio) const;
  const QPixmap& keep(KeptKind kind, QRgb first, QRgb second, qreal ratio, const QPixmap& picture) const;

  const RowContext* context_ = nullptr;
  const ListAnimations* animations_ = nullptr;
  int64_t animationMs_ = 0;
  QRectF exposed_;
  std::optional<std::pair<double, double>> pulses_;
  bool shows(const QRectF& part) const { return exposed_.isEmpty() || exposed_.intersects(part); }
  // Laid-out texts by font, kept between paints.
  mutable TextStamps name_;
  mutable TextStamps nameStrong_;
  mutable TextStamps operator_;
  mutable TextStamps operatorStrong_;
  mutable TextStamps number_;
  mutable TextStamps chip_;
  mutable TextStamps more_;
  mutable TextStamps icon16_;
  // The icon font's glyphs the rows draw.
  QString chevronRight_;
  QString expandMore_;
  QString moreHoriz_;
};

}  // namespace oq
