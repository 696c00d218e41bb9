/*
 * Builds the shared pieces of the settings panel. choices() is a static table of segmented
 * choices, each made by enumChoice from the option list, the matching enum values and two member
 * pointers, one to read the current value from Settings and one to fill a Settings::With for
 * copyWith. The widget helpers wrap a label and a control in boxes whose label column is
 * kLabelWidth wide, so rows, notes and facts line up on one left edge. section hands back a layout
 * inside a new box already added to the caller's column.
 */
#include "ui/settings_layout.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "ui/ostrel_theme.h"
#include "ui/painting.h"
#include "ui/paragraph_text.h"
#include "ui/themed_text.h"

namespace oq::settings_layout {
namespace {

// The i-th option stands for values[i]. current returns that index for the setting's value, or -1
// when no value matches; pick writes values[index] into a With holding only that field and returns
// the copy. Example: picking index 1 of Theme gives a copy with themeMode dark. An index outside
// values makes at() throw std::out_of_range.
template <class Enum>
Choice enumChoice(const char* name, const char* label, std::vector<SegmentedControl::Option> options,
                  std::vector<Enum> values, std::optional<Enum> Settings::With::*field, Enum Settings::*value) {
  return Choice{name, label, std::move(options),
                [values, value](const Settings& s) {
                  for (size_t i = 0; i < values.size(); ++i) {
                    if (values[i] == s.*value) return static_cast<int>(i);
                  }
                  return -1;
                },
                [values, field](const Settings& s, int index) {
                  Settings::With with;
                  with.*field = values.at(static_cast<size_t>(index));
                  return s.copyWith(with);
                }};
}

Choice onOffChoice(const char* name, const char* label, std::optional<bool> Settings::With::*field,
                   bool Settings::*value) {
  // Off is index 0 and on is index 1.
  return enumChoice<bool>(name, label, {{"off", "Off"}, {"on", "On"}}, {false, true}, field, value);
}

// A label in a box of the labels' width, then the child filling the rest; `below` of space under.
QWidget* labelled(ThemedText* text, QWidget* child, int below, Qt::Alignment labelAlign, Qt::Alignment childAlign,
                  QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* layout = new QHBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, below);
  layout->setSpacing(0);
  // Reparenting puts the label and child under the box, so deleting the box deletes them too.
  text->setParent(box);
  text->setFixedWidth(kLabelWidth);
  layout->addWidget(text, 0, labelAlign);
  child->setParent(box);
  layout->addWidget(child, 1, childAlign);
  return box;
}

}  // namespace

const std::vector<Choice>& choices() {
  using W = Settings::With;
  // Built once on first call; callers keep references into it, and its order must match
  // ChoiceIndex.
  static const std::vector<Choice> all = {
      enumChoice<ThemeMode>("settings-theme", "Theme", {{"light", "Light"}, {"dark", "Dark"}, {"system", "System"}},
                            {ThemeMode::light, ThemeMode::dark, ThemeMode::system}, &W::themeMode,
                            &Settings::themeMode),
      enumChoice<MapMotion>("settings-motion", "Motion",
                            {{"system", "System"}, {"always", "Always"}, {"never", "Never"}},
                            {MapMotion::system, MapMotion::always, MapMotion::never}, &W::mapMotion,
                            &Settings::mapMotion),
      enumChoice<RowShows>("settings-rows", "Rows show", {{"both", "Both"}, {"numbers", "Numbers"}, {"bars", "Bars"}},
                           {RowShows::both, RowShows::numbers, RowShows::bars}, &W::rowShows, &Settings::rowShows),
      enumChoice<Retention>("settings-retention", "Keep for", {{"days7", "7 days"}, {"days30", "30 days"}},
                            {Retention::days7, Retention::days30}, &W::retention, &Settings::retention),
      onOffChoice("settings-show-local", "Show local data", &W::showLocal, &Settings::showLocal),
      onOffChoice("settings-block-new", "Block new apps", &W::blockNewApps, &Settings::blockNewApps),
  };
  return all;
}

void FooterLine::paintEvent(QPaintEvent*) {
  // Only the top pixel row is painted; the rest of the footer is left as it is.
  QPainter(this).fillRect(QRect(0, 0, width(), 1), OstrelTheme::of(this).divider);
}

ParagraphText* noteText(const QString& text, QWidget* parent) {
  return new ParagraphText(text, uiFont(11), &OstrelTheme::textFaint, 1.45, parent);
}

QWidget* note(ParagraphText* text, QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* layout = new QHBoxLayout(box);
  // The left margin of kLabelWidth lines the text up with controls that follow a row's label.
  layout->setContentsMargins(kLabelWidth, 0, 0, 0);
  layout->addWidget(text);
  return box;
}

QWidget* note(const QString& text, QWidget* parent) { return note(noteText(text, parent), parent); }

QWidget* row(const QString& label, QWidget* control, QWidget* parent) {
  // 8 of space below; the control sits left and vertically centred at its natural width.
  return labelled(new ThemedText(label, uiFont(12.5), &OstrelTheme::textDim), control, 8, {},
                  Qt::AlignLeft | Qt::AlignVCenter, parent);
}

QWidget* fact(const QString& label, QWidget* value, QWidget* parent) {
  // 5 of space below; the label is top-aligned so it stays level with the first line of a value
  // that wraps.
  return labelled(new ThemedText(label, uiFont(11.5), &OstrelTheme::textFaint), value, 5, Qt::AlignTop, {}, parent);
}

QVBoxLayout* section(const QString& title, QVBoxLayout* column, QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 22);
  layout->setSpacing(0);
  layout->addWidget(new ThemedText(title, uiFont(13, 600), &OstrelTheme::text, box));
  layout->addSpacing(10);
  // The returned layout belongs to the new box, which already sits in column, so widgets the
  // caller adds fall under the title and above the 22 of bottom margin.
  column->addWidget(box);
  return layout;
}

PanelButton* button(const QString& label, const char* name, QWidget* parent, bool danger) {
  // kButton is the default look; danger only changes what PanelButton is given.
  auto* made = new PanelButton(label, kButton, danger, parent);
  made->setObjectName(QString::fromLatin1(name));
  return made;
}

}  // namespace oq::settings_layout
