/*
 * Builds the sidebar from a period bar, a column header, a row view and an empty-state panel, and
 * turns each AppListInputs into the flat list of lines the model and view draw. rebuild() is the
 * single path from state to screen. It sorts the rows through sort_, expands those whose key is in
 * context_.expanded into operator sub-rows, groups each application's lines into a block with its
 * vertical offset, refreshes the row animations and pushes everything into the model. setInputs,
 * hover changes, expand and more clicks, and the row menu's opening and closing all end in
 * rebuild(). The delegate and view keep pointers to context_ and animations_, so those members
 * must outlive the view.
 */
#include "ui/app_list.h"

#include <QVBoxLayout>

#include "ui/app_list_model.h"
#include "ui/app_list_view.h"
#include "ui/empty_list.h"
#include "ui/focus_ring.h"
#include "ui/latest_dot.h"
#include "ui/list_header.h"
#include "ui/period_bar.h"
#include "ui/period_menu.h"
#include "ui/popup_menu.h"
#include "view/fonts.h"

namespace oq {

namespace {

struct ActionItem {
  ProcessAction action;
  const char* id;
  const char16_t* icon;
};

// itemOf indexes this array by the ProcessAction value, so the entries must follow the enum's
// numeric order. The chosen handler matches entries by id instead.
constexpr ActionItem kActions[] = {
    {ProcessAction::exportRows, "export", u"file_download"},
    {ProcessAction::copyDestinations, "copy-destinations", u"content_copy"},
    {ProcessAction::showOnly, "show-only", u"filter_center_focus"},
    {ProcessAction::showInFolder, "show-in-folder", u"folder_open"},
    {ProcessAction::quit, "quit", icons::kQuit},
    {ProcessAction::kill, "kill", u"dangerous"},
    {ProcessAction::block, "block", icons::kBlock},
    {ProcessAction::unblock, "unblock", icons::kUnblock},
};

const ActionItem& itemOf(ProcessAction action) { return kActions[static_cast<size_t>(action)]; }

// The entry carries the action's id from kActions, so a chosen entry can be mapped back to its
// action. The colour defaults to the theme's text colour.
MenuEntry actionEntry(ProcessAction action, ThemeColour colour = &OstrelTheme::text) {
  const ActionItem& item = itemOf(action);
  const std::string_view label = labelOf(action);
  MenuEntry entry = MenuEntry::item(QString::fromLatin1(item.id),
                                    QString::fromUtf8(label.data(), static_cast<qsizetype>(label.size())));
  entry.icon = QString::fromUtf16(item.icon);
  entry.colour = colour;
  return entry;
}

}  // namespace

int64_t AppList::steadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

AppList::AppList(QWidget* parent, Clock clock, map::FrameMoments& moments)
    : QWidget(parent), clock_(std::move(clock)) {
  setObjectName(QStringLiteral("app-list"));
  periodBar_ = new PeriodBar(this);
  header_ = new ListHeader(this);
  model_ = new AppListModel(this);
  delegate_ = new AppRowDelegate(this);
  // The delegate and the view keep pointers to context_ and animations_, which rebuild() updates
  // in place.
  delegate_->setContext(&context_, &animations_);
  view_ = new AppListView(model_, delegate_, &context_, &animations_, clock_, moments, this);
  view_->setProperty(FocusRing::kRadius, 4);
  empty_ = new EmptyList(this);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(periodBar_);
  layout->addWidget(header_);
  layout->addWidget(view_, 1);
  // The row view and the empty panel share the stretch, and rebuild() shows exactly one of them.
  layout->addWidget(empty_, 1);

  connect(periodBar_->periodMenu(), &PeriodMenu::periodChosen, this, &AppList::periodChosen);
  connect(periodBar_->periodMenu(), &PeriodMenu::exportRequested, this, &AppList::exportRequested);
  connect(periodBar_, &PeriodBar::sortCleared, this, [this] { Q_EMIT orderChanged(ListOrder{}); });
  connect(header_, &ListHeader::orderChanged, this, &AppList::orderChanged);
  connect(empty_, &EmptyList::clearSearchRequested, this, &AppList::clearSearchRequested);
  connect(empty_, &EmptyList::showEverythingRequested, this, &AppList::showEverythingRequested);
  connect(view_, &AppListView::hoverChanged, this, [this](bool inside) {
    // Only a real change of hover triggers a rebuild, so a repeated enter or leave signal costs
    // nothing.
    if (inside == sort_.hover()) return;
    sort_.setHover(inside);
    rebuild();
  });
  connect(view_, &AppListView::lineClicked, this, &AppList::onLineClicked);
  connect(view_, &AppListView::expandClicked, this, &AppList::onExpandClicked);
  connect(view_, &AppListView::moreClicked, this, &AppList::onMoreClicked);
  connect(view_, &AppListView::menuRequested, this, &AppList::openRowMenu);
  // Run once here so the list shows its empty state before the first setInputs.
  rebuild();
}

AppList::~AppList() {
  // The view paints from the model and the context; let it go before they do.
  delete view_;
}

PopupMenu* AppList::rowMenu() const { return rowMenu_; }

void AppList::setInputs(AppListInputs inputs) {
  // A null row pointer is replaced with an empty vector, since rebuild() dereferences it.
  if (!inputs.apps) inputs.apps = std::make_shared<const std::vector<AppTraffic>>();
  inputs_ = std::move(inputs);
  rebuild();
}

void AppList::rebuild() {
  const int64_t now = clock_();
  const SortInputs sortInputs{inputs_.order, inputs_.period, inputs_.resortKey,
                              inputs_.view,  inputs_.search, inputs_.filtered};
  // These are pointers into *inputs_.apps. They stay valid because the same shared vector is
  // handed to the model.
  const std::vector<const AppTraffic*> rows = sort_.arrange(*inputs_.apps, sortInputs, now);

  context_.now = inputs_.now;
  context_.selectedApp = inputs_.selectedApp;
  context_.selectedOperator = inputs_.selectedOperator;
  context_.blocked = inputs_.blocked;
  context_.view = inputs_.view;
  context_.defaultOrder = !inputs_.order.column;

  std::vector<ListLine> lines;
  std::vector<ListBlock> blocks;
  std::vector<std::unique_ptr<std::vector<AppTraffic>>> subRows;
  lines.reserve(rows.size());
  blocks.reserve(rows.size());
  double top = 0;
  for (const AppTraffic* app : rows) {
    const std::string& key = app->app.key;
    const int block = static_cast<int>(blocks.size());
    const int first = static_cast<int>(lines.size());
    // The application's own line opens its block at offset 0 within the block.
    lines.push_back(ListLine{ListLine::Kind::app, app, key, 0, block, 0, listcol::kRowHeight, false});
    double height = listcol::kRowHeight;
    if (!app->destinations.empty() && context_.expanded.count(key)) {
      // Each operator list lives behind a unique_ptr, so the line pointers taken below stay valid
      // when subRows is moved into the model.
      auto operators = std::make_unique<std::vector<AppTraffic>>(operatorsOf(*app));
      const size_t all = operators->size();
      // A key in showAll_ lists every operator; otherwise the list is cut at kOperatorsShown.
      const size_t shown = showAll_.count(key) ? all : std::min<size_t>(all, listcol::kOperatorsShown);
      for (size_t i = 0; i < shown; ++i) {
        lines.push_back(ListLine{ListLine::Kind::operatorRow, &(*operators)[i], key, 0, block, height,
                                 listcol::kOperatorHeight, false});
        height += listcol::kOperatorHeight;
      }
      if (all > shown) {
        // The more line has no row and carries the hidden count: with five operators and three
        // shown, it holds 2.
        lines.push_back(ListLine{ListLine::Kind::more, nullptr, key, static_cast<int>(all - shown), block, height,
                                 listcol::kOperatorHeight, false});
        height += listcol::kOperatorHeight;
      }
      // Only a block with at least one sub-line gets a closing line, and that is the last line
      // pushed for the block.
      if (static_cast<int>(lines.size()) - first > 1) lines.back().closesPanel = true;
      subRows.push_back(std::move(operators));
    }
    // Each block records its first line, line count, top and height. top accumulates, so the block
    // after an application of height h starts h lower.
    blocks.push_back(ListBlock{key, first, static_cast<int>(lines.size()) - first, top, height});
    top += height;
  }

  for (const ListLine& line : lines) {
    // More lines carry no row, so they have no dots to update.
    if (line.kind == ListLine::Kind::more) continue;
    const AppTraffic& row = *line.row;
    // The latest-place lookups are wrapped in a callable and handed to updateDots rather than
    // computed here.
    animations_.updateDots(line.rowKey(), row.lastSentMs, row.lastReceivedMs, context_.defaultOrder, now, [&] {
      return std::pair(latestPlace(row.lastSentTo, inputs_.view).has_value(),
                       latestPlace(row.lastReceivedFrom, inputs_.view).has_value());
    });
  }
  // Runs only after every current line has been passed to updateDots.
  animations_.forgetOtherDots();
  std::optional<std::string> selectedLine = inputs_.selectedApp;
  if (inputs_.selectedApp && inputs_.selectedOperator) {
    // With an operator selected, the highlighted line is that operator's sub-row rather than the
    // application's line.
    selectedLine = operatorRowId(*inputs_.selectedApp, *inputs_.selectedOperator);
  }
  animations_.setSelected(selectedLine, now);

  // Taken before lines is moved into the model.
  const bool listed = !lines.empty();
  model_->setContent(inputs_.apps, std::move(subRows), std::move(lines), std::move(blocks));
  // The fit is refreshed before relayout, so the view lays out with the current column fit.
  refit();
  view_->relayout();

  PeriodMenu* menu = periodBar_->periodMenu();
  menu->setPeriod(inputs_.period);
  menu->setHeld(inputs_.heldMs);
  const bool searching = !trimmedSearch(inputs_.search).empty();
  periodBar_->setState(inputs_.order, listCount(static_cast<int>(rows.size()), inputs_.total,
                                                !inputs_.order.column, searching, inputs_.filtered));
  header_->setOrder(inputs_.order);
  header_->setVisible(listed);
  view_->setVisible(listed);
  empty_->setVisible(!listed);
  // The empty panel's message is chosen from the search, the filter and the period.
  if (!listed) empty_->setState(emptyStateFor(inputs_.search, inputs_.filtered, inputs_.period));
}

void AppList::refit() {
  const ColumnFit fit = fitColumns(width(), inputs_.numbersAllowed, inputs_.barsAllowed);
  header_->setFit(fit);
  // The header receives every fit, but the viewport repaints only when the fit differs from the
  // one the rows were drawn with.
  if (fit == context_.fit) return;
  context_.fit = fit;
  view_->viewport()->update();
}

void AppList::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  refit();
}

void AppList::onLineClicked(int row) {
  const ListLine& line = model_->line(row);
  // Clicking the line that is already selected clears the selection, and a more line selects
  // nothing.
  if (isSelectedLine(line, context_)) {
    Q_EMIT appSelected(std::nullopt);
  } else if (line.kind == ListLine::Kind::app) {
    Q_EMIT appSelected(std::string(line.appKey));
  } else if (line.kind == ListLine::Kind::operatorRow) {
    // An operator is selected by its application's key and the operator row's name.
    Q_EMIT operatorSelected(std::string(line.appKey), line.row->app.name);
  }
}

void AppList::onExpandClicked(int row) {
  const std::string key(model_->line(row).appKey);
  // erase returns 0 for a collapsed key, which is then inserted, so each click toggles the row.
  if (!context_.expanded.erase(key)) context_.expanded.insert(key);
  rebuild();
}

void AppList::onMoreClicked(int row) {
  // Nothing here removes a key from showAll_, so once added, that application's operators stay
  // fully listed.
  showAll_.insert(std::string(model_->line(row).appKey));
  rebuild();
}

void AppList::openRowMenu(int row, const QPoint& globalPos) {
  // Any menu still open is closed before a new one is built.
  if (rowMenu_) rowMenu_->close();
  // A copy, since the chosen handler captures it and rebuilds can replace the model's rows while
  // the menu is open.
  const AppTraffic app = *model_->line(row).row;
  const bool hasPids = !app.app.pids.empty();
  const bool blocked = inputs_.blocked.count(app.app.key) > 0;
  std::vector<MenuEntry> entries{actionEntry(ProcessAction::showOnly), actionEntry(ProcessAction::exportRows),
                                 actionEntry(ProcessAction::copyDestinations)};
  // Showing in a folder, quitting and killing appear only when the row has process ids.
  if (hasPids) entries.push_back(actionEntry(ProcessAction::showInFolder));
  entries.push_back(MenuEntry::divider());
  entries.push_back(blocked ? actionEntry(ProcessAction::unblock)
                            : actionEntry(ProcessAction::block, &OstrelTheme::blocked));
  if (hasPids) {
    entries.push_back(MenuEntry::divider());
    entries.push_back(actionEntry(ProcessAction::quit, &OstrelTheme::accentOut));
    entries.push_back(actionEntry(ProcessAction::kill, &OstrelTheme::accentOut));
  }
  rowMenu_ = new PopupMenu(QStringLiteral("row-menu"), entries, this);
  connect(rowMenu_, &PopupMenu::closed, this, [this] {
    rowMenu_.clear();
    // On close the pointer is cleared, the sort hold is released and the list is rebuilt.
    sort_.release();
    rebuild();
  });
  connect(rowMenu_, &PopupMenu::chosen, this, [this, app](const QString& id) {
    for (const ActionItem& item : kActions) {
      // The id is matched against kActions to recover the action, which is emitted together with
      // the copied row.
      if (id == QLatin1String(item.id)) Q_EMIT processAction(app, item.action);
    }
  });
  // The row's key is held in the sort state and the list is rebuilt before the menu opens; the
  // closed handler releases the hold.
  sort_.hold(app.app.key);
  rebuild();
  rowMenu_->openAt(globalPos);
}

}  // namespace oq
