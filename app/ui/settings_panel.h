#pragma once
// The settings dialog's content: every choice held in Settings, the filter's state with the button
// that installs, enables or disables it, the two resets, the blocked list and facts about the
// build. It writes nothing itself: each change leaves as a signal for the window to carry out
// (settingsChanged goes to SettingsStore::update), and the window sets the inputs again whenever
// the settings store or the filter changes, so the panel always shows the stored value.

#include <optional>
#include <set>
#include <string>

#include <QWidget>

#include "filter/filter_status.h"
#include "settings/settings.h"
#include "ui/settings_texts.h"

namespace oq {

class PanelButton;
class SegmentedControl;
class ParagraphText;
class ThemedText;

struct SettingsPanelInputs {
  Settings settings;
  std::set<std::string> blockedApps;        // the blocked rows of the settings
  std::string version;                      // "1.0.4 (13)"
  std::string monitoringSource;             // where the live data comes from
  std::optional<std::string> historyNotice; // the history store's latest notice
  std::optional<FilterStatus> filterStatus; // absent without a filter control
  int blockedCount = 0;
  std::string dataFolder;                   // where history is kept, as people read it
  HistoryKept historyKept = HistoryKept::saved;
  bool userIpDatabase = false;              // the IP database in use is the user's own file
};

class SettingsPanel : public QWidget {
  Q_OBJECT

 public:
  static constexpr QSize kMaxSize{560, 620};

  explicit SettingsPanel(SettingsPanelInputs inputs, QWidget* parent = nullptr);

  const SettingsPanelInputs& inputs() const { return inputs_; }
  void setInputs(SettingsPanelInputs inputs);

  bool confirmingReset() const { return confirmReset_; }
  bool confirmingKnown() const { return confirmKnown_; }

  QSize sizeHint() const override;

 Q_SIGNALS:
  void settingsChanged(const oq::Settings& next);
  void resetHistoryRequested();
  void exportBeforeResetRequested();
  void resetKnownRequested();
  void unblockRequested(const std::string& row);
  void installFilterRequested();
  void enableFilterRequested();
  void disableFilterRequested();
  // Close or Done: the window closes the dialog.
  void closeRequested();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QWidget* buildContent();
  QWidget* buildTitle();
  QWidget* buildFooter();
  QWidget* buildHistoryActions(QWidget* parent);
  QWidget* buildBlocking(QWidget* parent);
  QWidget* buildAbout(QWidget* parent);
  void setConfirmReset(bool on);
  void setConfirmKnown(bool on);
  void refresh();
  void reveal(QWidget* widget, bool shown);

  SettingsPanelInputs inputs_;
  bool confirmReset_ = false;
  bool confirmKnown_ = false;

  std::vector<SegmentedControl*> choices_;
  ParagraphText* historyNote_ = nullptr;
  ParagraphText* historyNotice_ = nullptr;
  QWidget* resetAsk_ = nullptr;
  QWidget* resetConfirm_ = nullptr;
  QWidget* knownAsk_ = nullptr;
  QWidget* knownConfirm_ = nullptr;
  ParagraphText* knownQuestion_ = nullptr;
  QWidget* blocking_ = nullptr;
  ParagraphText* filterSentence_ = nullptr;
  ParagraphText* blockedCount_ = nullptr;
  QWidget* blockedCountGap_ = nullptr;
  PanelButton* install_ = nullptr;
  PanelButton* enable_ = nullptr;
  PanelButton* disable_ = nullptr;
  QWidget* actionRow_ = nullptr;
  ThemedText* version_ = nullptr;
  ParagraphText* monitoring_ = nullptr;
  QWidget* credits_ = nullptr;
  std::optional<bool> creditsFor_;  // the credits shown are for this userIpDatabase
};

}  // namespace oq
