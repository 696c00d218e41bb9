/*
 * Stacks the map and the country table in the same rectangle, showing one at a time, and raises
 * the selection banner, the hover label and the corner buttons above them. setInputs stores what
 * the window sends, switches which of map and table is visible, passes the data down, then calls
 * place to lay everything out again; resizes call place too. The map's, table's, banner's and
 * buttons' signals are turned into the pane's own signals.
 */
#include "main/map_pane.h"

#include <QPainter>

#include "ui/country_table.h"
#include "ui/focus_ring.h"
#include "ui/map_pane_buttons.h"
#include "ui/ostrel_theme.h"
#include "ui/painting.h"
#include "ui/selection_banner.h"
#include "view/map_controller.h"
#include "view/ostrel_map.h"

namespace oq {

namespace {

// The hover label's fixed offset from the pane's top-left corner.
constexpr int kHoverLeft = 14;
constexpr int kHoverTop = 34;

// "Destination" and a country's name over the map, in the map's dim text colour.
class HoverLabel : public QWidget {
 public:
  explicit HoverLabel(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("map-hover-label"));
    // Pointer events pass through to the map beneath, so hovering and tapping keep working under
    // the label.
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  void setText(const QString& text) {
    text_ = text;
    // Sized to the text's width plus two pixels and one line of height, at the same font
    // paintEvent draws with.
    resize(QFontMetrics(uiFont(12)).horizontalAdvance(text_) + 2, QFontMetrics(uiFont(12)).height());
    update();
  }
  const QString& text() const { return text_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setFont(uiFont(12));
    painter.setPen(OstrelTheme::of(this).map.textDim);
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, text_);
  }

 private:
  QString text_;
};

}  // namespace

MapPane::MapPane(map::MapController& controller, const QString& countriesPath, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("map-pane"));
  map_ = new map::OstrelMap(&controller, this, nullptr, countriesPath);
  map_->setObjectName(QStringLiteral("map"));
  table_ = new CountryTable(this);
  table_->setObjectName(QStringLiteral("country-table"));
  table_->hide();
  banner_ = new SelectionBanner(QString(), this);
  banner_->hide();
  hover_ = new HoverLabel(this);
  hover_->hide();
  buttons_ = new MapPaneButtons(this);
  buttons_->setObjectName(QStringLiteral("map-pane-buttons"));

  for (const char* zoom : {"map-zoom-in", "map-zoom-out"}) {
    if (auto* button = map_->findChild<QWidget*>(QString::fromLatin1(zoom))) {
      // Half the width gives a round focus ring; a button not found by that name is left alone.
      button->setProperty(FocusRing::kRadius, button->width() / 2.0);
    }
  }

  connect(map_, &map::OstrelMap::hoverChanged, this, [this](const QString& key) {
    // An empty key from the map means the pointer is over no country.
    Q_EMIT hovered(key.isEmpty() ? std::nullopt : std::optional(key.toStdString()));
  });
  connect(map_, &map::OstrelMap::tapped, this, [this](const QString& key) { Q_EMIT tapped(key.toStdString()); });
  connect(table_, &CountryTable::sortRequested, this, &MapPane::sortTapped);
  connect(banner_, &SelectionBanner::cleared, this, &MapPane::selectionCleared);
  connect(buttons_, &MapPaneButtons::toggleRequested, this, &MapPane::toggleTable);
  connect(buttons_, &MapPaneButtons::exportRequested, this, &MapPane::exportTable);
}

void MapPane::setMapTheme(const map::MapTheme& theme) { map_->setTheme(theme); }

void MapPane::setInputs(MapPaneInputs inputs) {
  inputs_ = std::move(inputs);
  const bool table = inputs_.showTable;
  table_->setVisible(table);
  map_->setVisible(!table);
  if (table) {
    // The table's top is inset by kTableTopInset only while a banner is shown, so its first rows
    // stay clear of it.
    table_->setInputs(CountryTableInputs{inputs_.tableRows, inputs_.view, inputs_.tableSort,
                                         inputs_.selectionLabel ? double(kTableTopInset) : 0.0});
  } else {
    // The same data again (a rebuild for a hover, or for a change elsewhere in the window) needs
    // neither a new layout of the map nor a repaint of it.
    if (!(map_->data() == inputs_.mapData)) map_->setData(inputs_.mapData);
    map_->setReduceMotion(inputs_.reduceMotion);
  }
  buttons_->setTableShown(table);

  if (inputs_.selectionLabel) banner_->setName(plainText(*inputs_.selectionLabel));
  banner_->setVisible(inputs_.selectionLabel.has_value());
  // The hover label shows only over the map, never over the table.
  const bool hover = !table && inputs_.hoverLabel;
  hover_->setVisible(hover);
  // hover_ is always made as a HoverLabel in the constructor.
  if (hover) static_cast<HoverLabel*>(hover_)->setText(QStringLiteral("Destination ") + plainText(*inputs_.hoverLabel));
  place();
}

void MapPane::place() {
  const QRect all = rect();
  map_->setGeometry(all);
  table_->setGeometry(all);
  if (banner_->isVisibleTo(this)) {
    // The width never exceeds the pane: the lower bound is also capped by the pane's width, so a
    // pane narrower than kMinWidth gets a banner exactly as wide as itself.
    const int width = std::clamp(banner_->sizeHint().width(), std::min(SelectionBanner::kMinWidth, all.width()),
                                 std::min(SelectionBanner::kMaxWidth, all.width()));
    int left = (all.width() - width) / 2;
    int top = kBannerTop;
    // Over the map the banner keeps clear of the caption and the zoom buttons: between them while
    // it fits there, else under both.
    if (!inputs_.showTable) {
      const QRect caption = map_->captionGeometry();
      const QRect zoom = map_->zoomButtonsGeometry();
      const int from = caption.right() + 1 + kBannerClearance;
      const int to = zoom.left() - kBannerClearance;
      // Example: a caption ending at x 199 gives from = 208, and zoom buttons at x 500 give to =
      // 492, leaving 284. A 200-wide banner is clamped to start between 208 and 292; a 300-wide
      // one moves below both controls instead.
      if (width <= to - from) {
        left = std::clamp(left, from, to - width);
      } else {
        top = std::max(caption.bottom(), zoom.bottom()) + 1 + kBannerClearance;
      }
    }
    banner_->setGeometry(left, top, width, banner_->sizeHint().height());
    banner_->raise();
  }
  hover_->move(kHoverLeft, kHoverTop);
  hover_->raise();
  const QSize buttons = buttons_->sizeHint();
  // Bottom-left corner, kButtonsInset in from the left and from the bottom.
  buttons_->setGeometry(kButtonsInset, all.height() - kButtonsInset - buttons.height(), buttons.width(), buttons.height());
  buttons_->raise();
  // The buttons keep their corner in both the map and the table; the map's legend makes way.
  map_->keepLegendClearOf(buttons_->geometry());
}

// Layout depends only on the pane's size and the last inputs, so a resize simply lays out again.
void MapPane::resizeEvent(QResizeEvent*) { place(); }

void MapPane::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), OstrelTheme::of(this).map.background); }

}  // namespace oq
