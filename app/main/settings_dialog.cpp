/*
 * Shows the settings panel in a modal overlay over the window and keeps only one of it. open
 * brings the existing one forward; otherwise it builds the panel and overlay, subscribes the panel
 * to store changes and forwards each panel request to MainWindowState. inputs gathers all the
 * panel shows in one snapshot, and refresh reapplies it only while open. overlay_ and panel_ are
 * QPointers, so both read null once Qt has deleted them.
 */
#include "main/settings_dialog.h"

#include <cstdlib>
#include <filesystem>

#include "platform/ostrel_platform.h"
#include "ui/modal_overlay.h"
#include "ui/settings_texts.h"
#include "update/release.h"
#include "window/main_window_state.h"

namespace oq {

namespace {

// Whether the IP database the live feed finds first is one the user put in the data folder.
bool userIpDatabase(const SystemPaths& paths) {
  // The error_code overload makes a candidate that cannot be examined count as not a file, instead
  // of throwing.
  std::error_code error;
  for (const std::string& candidate : paths.mmdbCandidates()) {
    if (!std::filesystem::is_regular_file(candidate, error)) continue;
    const std::filesystem::path folder = std::filesystem::path(candidate).parent_path();
    // Only the first existing candidate decides; a later one inside the support folder does not
    // make this true.
    return folder == std::filesystem::path(paths.supportDir());
  }
  return false;
}

}  // namespace

SettingsDialog::SettingsDialog(MainWindowState& state, QWidget* window) : state_(state), window_(window) {}

SettingsDialog::~SettingsDialog() {
  // The overlay goes with the dialog; the QPointer is null, and nothing is deleted, when Qt has
  // already destroyed it.
  if (overlay_) delete overlay_.data();
}

void SettingsDialog::open() {
  if (isOpen()) {
    overlay_->raise();
    if (panel_) panel_->setFocus(Qt::OtherFocusReason);
    return;
  }
  panel_ = new SettingsPanel(inputs());
  panel_->setObjectName(QStringLiteral("settings-panel"));
  overlay_ = new ModalOverlay(ModalOverlay::hostFor(window_), panel_, SettingsPanel::kMaxSize);
  overlay_->setObjectName(QStringLiteral("settings-dialog"));
  MainWindowState& state = state_;
  SettingsPanel* panel = panel_;
  // The panel follows the store as soon as it notifies, whoever changed it (this panel, the
  // blocked list, an ask panel's Block, another window), so every pick starts from what is stored.
  connect(&state.settingsStore(), &SettingsStore::changed, panel, [this] { refresh(); });
  // Panel edits only go to the store; the store's changed signal then comes back through refresh,
  // so the panel always ends up showing what was stored.
  connect(panel, &SettingsPanel::settingsChanged, this,
          [&state](const Settings& next) { state.settingsStore().update(next); });
  connect(panel, &SettingsPanel::resetHistoryRequested, this, [&state] { state.resetHistory(); });
  connect(panel, &SettingsPanel::exportBeforeResetRequested, this, [&state] { state.exportBeforeReset(); });
  connect(panel, &SettingsPanel::resetKnownRequested, this, [&state] { state.resetKnown(); });
  connect(panel, &SettingsPanel::unblockRequested, this, [&state](const std::string& row) { state.unblock(row); });
  connect(panel, &SettingsPanel::installFilterRequested, this, [&state] { state.installFilter(); });
  connect(panel, &SettingsPanel::enableFilterRequested, this, [&state] { state.enableFilter(); });
  connect(panel, &SettingsPanel::disableFilterRequested, this, [&state] { state.disableFilter(); });
  // Closing only dismisses the overlay; isOpen then turns false and the next open builds a fresh
  // panel and overlay.
  connect(panel, &SettingsPanel::closeRequested, overlay_, &ModalOverlay::dismiss);
}

void SettingsDialog::refresh() {
  if (isOpen() && panel_) panel_->setInputs(inputs());
}

SettingsPanelInputs SettingsDialog::inputs() const {
  SettingsPanelInputs in;
  in.settings = state_.settings();
  in.blockedApps = in.settings.blockedApps;
  in.blockedCount = static_cast<int>(in.blockedApps.size());
  in.version = std::string(update::versionText());
  in.monitoringSource = state_.monitoringSource();
  in.historyNotice = state_.historyNotice();
  in.filterStatus = state_.filterStatus();
  SystemPaths& paths = state_.platform().paths();
  // With HOME unset, folderForPeople gets an empty home string.
  const char* home = std::getenv("HOME");
  in.dataFolder = folderForPeople(paths.supportDir(), home ? home : "");
  in.historyKept = state_.historyKept();
  in.userIpDatabase = userIpDatabase(paths);
  return in;
}

}  // namespace oq
