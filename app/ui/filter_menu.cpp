/*
 * Opens the filter choices from a toolbar button. Each open() builds a fresh PopupMenu: a caption
 * worded by the map view, the four scopes, a divider, the three size floors, and a "Show
 * everything" item. The current filter marks the chosen values. A pick is turned by onChosen into
 * a new TrafficFilter and emitted as changed(); filter_ changes only when the window calls
 * setFilter.
 */
#include "ui/filter_menu.h"

#include <array>

#include "ui/popup_menu.h"

namespace oq {

namespace {

constexpr std::array<DestinationScope, 4> kScopes = {DestinationScope::any, DestinationScope::outsideEea,
                                                     DestinationScope::eeaOnly, DestinationScope::unattributed};
constexpr std::array<SizeFloor, 3> kFloors = {SizeFloor::any, SizeFloor::kb100, SizeFloor::mb1};
// The reset item's id. It cannot clash with the scope and floor ids, which start with "scope-" or
// "floor-".
const QString kShowEverything = QStringLiteral("show-everything");

QString text(std::string_view label) { return QString::fromUtf8(label.data(), static_cast<qsizetype>(label.size())); }

MenuEntry valueEntry(const QString& id, std::string_view label, bool current) {
  return MenuEntry::value(id, text(label), current);
}

}  // namespace

FilterMenu::FilterMenu(QWidget* parent) : ToolbarIconButton(QStringLiteral("filter_list"), QStringLiteral("Filter"), parent) {
  setObjectName(QStringLiteral("filter-menu"));
  setOnPressed([this] { open(); });
}

QString FilterMenu::idOf(DestinationScope scope) { return QStringLiteral("scope-%1").arg(static_cast<int>(scope)); }
QString FilterMenu::idOf(SizeFloor floor) { return QStringLiteral("floor-%1").arg(static_cast<int>(floor)); }

// menu_ is a QPointer, so it reads null once the popup is deleted, and a menu that is hidden but
// still alive does not count.
PopupMenu* FilterMenu::openMenu() const { return menu_ && menu_->isVisible() ? menu_.data() : nullptr; }

void FilterMenu::setFilter(const TrafficFilter& filter) {
  filter_ = filter;
  // The dot shows whenever the filter differs from a default-constructed one.
  setDot(filter_ != TrafficFilter{});
}

void FilterMenu::open() {
  // A second open while the popup is visible does nothing, so two menus never stack.
  if (openMenu()) return;
  std::vector<MenuEntry> entries;
  MenuEntry caption = MenuEntry::caption(view_ == map::MapView::location
                                             ? QStringLiteral("Destination, by server location")
                                             : QStringLiteral("Destination, by operator jurisdiction"));
  entries.push_back(caption);
  // Each scope entry is marked current when it equals the filter's scope. The floors below are
  // marked the same way.
  for (const DestinationScope scope : kScopes) entries.push_back(valueEntry(idOf(scope), labelOf(scope), scope == filter_.scope));
  entries.push_back(MenuEntry::divider());
  entries.push_back(MenuEntry::caption(QStringLiteral("Hide below")));
  for (const SizeFloor floor : kFloors) entries.push_back(valueEntry(idOf(floor), labelOf(floor), floor == filter_.floor));
  entries.push_back(MenuEntry::divider());
  MenuEntry reset = MenuEntry::item(kShowEverything, QStringLiteral("Show everything"));
  // The reset is disabled when the filter is already the default, since choosing it would change
  // nothing.
  reset.enabled = filter_ != TrafficFilter{};
  entries.push_back(reset);

  // A new popup is parented to the button on each opening, and menu_ tracks only the latest.
  menu_ = new PopupMenu(QStringLiteral("filter-menu-popup"), entries, this);
  connect(menu_, &PopupMenu::chosen, this, &FilterMenu::onChosen);
  menu_->openUnder(this);
}

void FilterMenu::onChosen(const QString& id) {
  if (id == kShowEverything) {
    Q_EMIT changed(TrafficFilter{});
    return;
  }
  for (const DestinationScope scope : kScopes) {
    // The ids are distinct, so at most one scope or floor matches. The emitted filter is built
    // from the current one with only the chosen value passed to copyWith.
    if (id == idOf(scope)) Q_EMIT changed(filter_.copyWith(std::nullopt, scope));
  }
  for (const SizeFloor floor : kFloors) {
    if (id == idOf(floor)) Q_EMIT changed(filter_.copyWith(floor));
  }
}

}  // namespace oq
