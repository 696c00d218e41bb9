#pragma once
// The pieces the settings panel is laid out with: its segmented choices, one per setting, and the
// rows, notes, facts and sections that line its controls up behind labels 128 wide.

#include <functional>
#include <vector>

#include <QString>

#include "settings/settings.h"
#include "ui/panel_controls.h"

class QVBoxLayout;
class QWidget;

namespace oq {

class ParagraphText;

namespace settings_layout {

inline constexpr int kLabelWidth = 128;
inline const PanelButton::Look kButton{};

// One segmented choice of a setting: its options and how it reads and writes the settings.
struct Choice {
  const char* name;  // the control's object name
  const char* label;
  std::vector<SegmentedControl::Option> options;
  std::function<int(const Settings&)> current;
  std::function<Settings(const Settings&, int)> pick;
};

// Theme, motion, rows, retention, local data, then blocking, as the panel shows them.
const std::vector<Choice>& choices();
enum ChoiceIndex { kTheme, kMotion, kRows, kRetention, kLocal, kBlockNew };

// A note's text: small, faint, with airy lines.
ParagraphText* noteText(const QString& text, QWidget* parent);
// Text indented to line up with the controls.
QWidget* note(ParagraphText* text, QWidget* parent);
QWidget* note(const QString& text, QWidget* parent);
// A label in a box 128 wide, then the control at its natural width; 8 of space below.
QWidget* row(const QString& label, QWidget* control, QWidget* parent);
// A fact about the build: the label in a box 128 wide, the value in the rest; 5 of space below.
QWidget* fact(const QString& label, QWidget* value, QWidget* parent);
// A section: its title, 10 of space and what the caller adds to the layout returned; 22 of space
// follow it.
QVBoxLayout* section(const QString& title, QVBoxLayout* column, QWidget* parent);
PanelButton* button(const QString& label, const char* name, QWidget* parent, bool danger = false);

// A hairline at its top, in the divider colour: the footer's.
class FooterLine : public QWidget {
 public:
  explicit FooterLine(QWidget* parent) : QWidget(parent) {}

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace settings_layout
}  // namespace oq
