/*
 * Builds the settings panel as a title bar, a scrolling column of sections and a footer with Done,
 * then keeps it in step with SettingsPanelInputs. The panel holds no settings of its own: a picked
 * segment computes the next Settings from inputs_ and emits settingsChanged, and the buttons only
 * emit requests for closing, reset, export, unblocking and filter actions. setInputs,
 * setConfirmReset and setConfirmKnown all end in refresh, which rewrites every text from inputs_
 * and, through reveal, picks which of each ask and confirm pair, the blocking section and its
 * buttons are visible. The credit lines are rebuilt only when the IP database they name changes.
 */
#include "ui/settings_panel.h"

#include <vector>

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "ui/blocked_list.h"
#include "ui/dialog_scroll.h"
#include "ui/icon_target.h"
#include "ui/modal_overlay.h"
#include "ui/ostrel_theme.h"
#include "ui/painting.h"
#include "ui/panel_controls.h"
#include "ui/settings_layout.h"
#include "ui/settings_texts.h"
#include "ui/paragraph_text.h"
#include "ui/themed_text.h"

namespace oq {

using namespace settings_layout;

namespace {

constexpr int kSide = 22;

}  // namespace

// inputs_ is set before the body, and refresh runs last because it reads widgets the build
// functions create.
SettingsPanel::SettingsPanel(SettingsPanelInputs inputs, QWidget* parent) : QWidget(parent), inputs_(std::move(inputs)) {
  setObjectName(QStringLiteral("settings-panel"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(buildTitle());
  layout->addWidget(new DialogScroll(buildContent(), this), 1);
  layout->addWidget(buildFooter());
  refresh();
}

// The width is always kMaxSize's width; only the height comes from the layout.
QSize SettingsPanel::sizeHint() const { return QSize(kMaxSize.width(), QWidget::sizeHint().height()); }

QWidget* SettingsPanel::buildTitle() {
  auto* bar = new QWidget(this);
  auto* layout = new QHBoxLayout(bar);
  layout->setContentsMargins(kSide, 18, 14, 10);
  layout->setSpacing(0);
  auto* title = new ThemedText(QStringLiteral("Settings"), uiFont(16, 600), &OstrelTheme::textStrong, bar);
  layout->addWidget(title, 1);
  auto* close = makeIconTarget(QStringLiteral("close"), 16, &OstrelTheme::textFaint, QSize(28, 28),
                               QStringLiteral("Close"), QStringLiteral("Close"), bar);
  close->setObjectName(QStringLiteral("settings-close"));
  connect(close, &ThemedText::clicked, this, &SettingsPanel::closeRequested);
  layout->addWidget(close);
  return bar;
}

QWidget* SettingsPanel::buildFooter() {
  auto* footer = new FooterLine(this);
  auto* layout = new QHBoxLayout(footer);
  // The extra 1 of top margin clears the 1-pixel line FooterLine paints at its top.
  layout->setContentsMargins(kSide, 10 + 1, kSide, 14);
  layout->addStretch(1);
  auto* done = button(QStringLiteral("Done"), "settings-done", footer);
  connect(done, &PanelButton::clicked, this, &SettingsPanel::closeRequested);
  layout->addWidget(done);
  return footer;
}

QWidget* SettingsPanel::buildContent() {
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(kSide, 4, kSide, 20);
  column->setSpacing(0);

  // One control per Choice in choices() order, so choices_[i] matches choices()[i] and the
  // ChoiceIndex values; the lambda keeps a reference into that static table.
  for (const Choice& choice : choices()) {
    auto* control = new SegmentedControl(QString::fromLatin1(choice.name), choice.options, {}, content);
    connect(control, &SegmentedControl::picked, this, [this, &choice](int index) {
      // pick starts from the last settings received, and the signal is skipped when the pick
      // changes nothing, as when the current segment is picked again.
      const Settings next = choice.pick(inputs_.settings, index);
      if (!(next == inputs_.settings)) Q_EMIT settingsChanged(next);
    });
    choices_.push_back(control);
  }
  // Turns a ChoiceIndex into the labelled row holding that choice's control; a control can sit in
  // one row only, since row reparents it.
  const auto choiceRow = [this, content](int index) {
    return row(QString::fromLatin1(choices()[static_cast<size_t>(index)].label), choices_[static_cast<size_t>(index)],
               content);
  };

  QVBoxLayout* appearance = section(QStringLiteral("Appearance"), column, content);
  appearance->addWidget(choiceRow(kTheme));
  appearance->addWidget(note(QString::fromLatin1(kThemeNote), content));
  QVBoxLayout* map = section(QStringLiteral("The map"), column, content);
  map->addWidget(choiceRow(kMotion));
  map->addWidget(note(QString::fromLatin1(kMotionNote), content));
  QVBoxLayout* list = section(QStringLiteral("The list"), column, content);
  list->addWidget(choiceRow(kRows));
  list->addWidget(note(QString::fromLatin1(kRowsNote), content));

  QVBoxLayout* history = section(QStringLiteral("History"), column, content);
  history->addWidget(choiceRow(kRetention));
  // Its text is written by refresh from the data folder and how long history is kept.
  historyNote_ = noteText(QString(), content);
  historyNote_->setObjectName(QStringLiteral("settings-history-note"));
  history->addWidget(note(historyNote_, content));
  history->addWidget(choiceRow(kLocal));
  history->addWidget(note(QString::fromLatin1(kLocalNote), content));
  history->addWidget(buildHistoryActions(content));

  // blocking_ is kept so refresh can hide the whole Blocking section when there is no filter
  // status.
  blocking_ = buildBlocking(content);
  column->addWidget(blocking_);
  column->addWidget(buildAbout(content));
  column->addStretch(1);
  return content;
}

QWidget* SettingsPanel::buildHistoryActions(QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 10, 0, 10);
  layout->setSpacing(0);
  historyNotice_ = noteText(QString(), box);
  historyNotice_->setObjectName(QStringLiteral("settings-history-notice"));
  auto* notice = note(historyNotice_, box);
  // The 6 of space sits inside the note box, so it goes with the box when refresh hides the
  // notice.
  notice->setContentsMargins(0, 0, 0, 6);
  layout->addWidget(notice);
  layout->addSpacing(10);

  // Data: one button, or the question with Export, Delete and Cancel.
  auto* dataRow = new QWidget(box);
  auto* dataLayout = new QHBoxLayout(dataRow);
  dataLayout->setContentsMargins(0, 0, 0, 0);
  resetAsk_ = button(QStringLiteral("Reset history"), "settings-reset-history", dataRow);
  // The ask button only opens the question; nothing is emitted until Delete is pressed.
  connect(static_cast<PanelButton*>(resetAsk_), &PanelButton::clicked, this, [this] { setConfirmReset(true); });
  resetConfirm_ = new QWidget(dataRow);
  auto* confirm = new QVBoxLayout(resetConfirm_);
  confirm->setContentsMargins(0, 0, 0, 0);
  confirm->setSpacing(8);
  auto* question =
      new ParagraphText(QString::fromLatin1(kResetHistoryQuestion), uiFont(11.5), &OstrelTheme::textDim, 0, resetConfirm_);
  confirm->addWidget(question);
  auto* answers = new QHBoxLayout;
  answers->setSpacing(6);
  auto* exportFirst = button(QStringLiteral("Export"), "settings-reset-export", resetConfirm_);
  auto* remove = button(QStringLiteral("Delete"), "settings-reset-delete", resetConfirm_, true);
  auto* cancel = button(QStringLiteral("Cancel"), "settings-reset-cancel", resetConfirm_);
  // Export leaves the question open, so Delete or Cancel can still follow the export.
  connect(exportFirst, &PanelButton::clicked, this, &SettingsPanel::exportBeforeResetRequested);
  // Delete emits first and then closes the question, whose refresh shows the ask button again.
  connect(remove, &PanelButton::clicked, this, [this] {
    Q_EMIT resetHistoryRequested();
    setConfirmReset(false);
  });
  connect(cancel, &PanelButton::clicked, this, [this] { setConfirmReset(false); });
  answers->addWidget(exportFirst);
  answers->addWidget(remove);
  answers->addWidget(cancel);
  answers->addStretch(1);
  confirm->addLayout(answers);
  // The button and the question share one row; refresh shows one of them at a time.
  dataLayout->addWidget(resetAsk_, 0, Qt::AlignLeft);
  dataLayout->addWidget(resetConfirm_, 1);
  layout->addWidget(row(QStringLiteral("Data"), dataRow, box));

  // Alerts: the known processes and the blocked list, or the question before forgetting them.
  auto* alerts = new QWidget(box);
  auto* alertsLayout = new QHBoxLayout(alerts);
  alertsLayout->setContentsMargins(0, 0, 0, 0);
  knownAsk_ = new QWidget(alerts);
  auto* ask = new QHBoxLayout(knownAsk_);
  ask->setContentsMargins(0, 0, 0, 0);
  ask->setSpacing(8);
  auto* forget = button(QStringLiteral("Reset known processes"), "settings-reset-known", knownAsk_);
  auto* blocked = button(QStringLiteral("Blocked list"), "settings-blocked-list", knownAsk_);
  connect(forget, &PanelButton::clicked, this, [this] { setConfirmKnown(true); });
  connect(blocked, &PanelButton::clicked, this, [this] {
    // The callback checks the QPointer, so a row unblocked after the panel is destroyed emits
    // nothing.
    const QPointer<SettingsPanel> panel(this);
    BlockedList::show(this, inputs_.blockedApps, [panel](const std::string& row) {
      if (panel) Q_EMIT panel->unblockRequested(row);
    });
  });
  ask->addWidget(forget);
  ask->addWidget(blocked);
  ask->addStretch(1);
  knownConfirm_ = new QWidget(alerts);
  auto* known = new QHBoxLayout(knownConfirm_);
  known->setContentsMargins(0, 0, 0, 0);
  known->setSpacing(0);
  // Its text depends on blockNewApps and is written in refresh.
  knownQuestion_ = new ParagraphText(QString(), uiFont(11.5), &OstrelTheme::textDim, 0, knownConfirm_);
  known->addWidget(knownQuestion_, 1);
  known->addSpacing(10);
  auto* reset = button(QStringLiteral("Reset"), "settings-known-reset", knownConfirm_, true);
  auto* keep = button(QStringLiteral("Cancel"), "settings-known-cancel", knownConfirm_);
  connect(reset, &PanelButton::clicked, this, [this] {
    Q_EMIT resetKnownRequested();
    setConfirmKnown(false);
  });
  connect(keep, &PanelButton::clicked, this, [this] { setConfirmKnown(false); });
  known->addWidget(reset);
  known->addSpacing(6);
  known->addWidget(keep);
  // Both take stretch 1, but refresh keeps only one of them visible.
  alertsLayout->addWidget(knownAsk_, 1);
  alertsLayout->addWidget(knownConfirm_, 1);
  layout->addWidget(row(QStringLiteral("Alerts"), alerts, box));
  return box;
}

QWidget* SettingsPanel::buildBlocking(QWidget* parent) {
  auto* box = new QWidget(parent);
  box->setObjectName(QStringLiteral("settings-blocking"));
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  QVBoxLayout* layout = section(QStringLiteral("Blocking"), column, box);
  filterSentence_ = noteText(QString(), box);
  filterSentence_->setObjectName(QStringLiteral("settings-filter-status"));
  layout->addWidget(note(filterSentence_, box));
  layout->addSpacing(10);
  // The Block new apps control is placed here instead of under History; choices_ was filled in
  // buildContent before this runs.
  layout->addWidget(row(QString::fromLatin1(choices()[kBlockNew].label), choices_[kBlockNew], box));
  layout->addWidget(note(QString::fromLatin1(kBlockNewNote), box));
  // The gap is a widget of its own so its 6 of space disappears along with the count.
  blockedCountGap_ = new QWidget(box);
  blockedCountGap_->setFixedHeight(6);
  layout->addWidget(blockedCountGap_);
  blockedCount_ = noteText(QString(), box);
  blockedCount_->setObjectName(QStringLiteral("settings-blocked-count"));
  layout->addWidget(note(blockedCount_, box));
  layout->addSpacing(10);

  actionRow_ = new QWidget(box);
  auto* actions = new QHBoxLayout(actionRow_);
  // Indented by kLabelWidth to line up with the controls, like a note.
  actions->setContentsMargins(kLabelWidth, 0, 0, 0);
  install_ = button(QStringLiteral("Install the filter"), "settings-filter-install", actionRow_);
  enable_ = button(QStringLiteral("Turn the filter on"), "settings-filter-enable", actionRow_);
  disable_ = button(QStringLiteral("Turn the filter off"), "settings-filter-disable", actionRow_, true);
  connect(install_, &PanelButton::clicked, this, &SettingsPanel::installFilterRequested);
  connect(enable_, &PanelButton::clicked, this, &SettingsPanel::enableFilterRequested);
  connect(disable_, &PanelButton::clicked, this, &SettingsPanel::disableFilterRequested);
  actions->addWidget(install_);
  actions->addWidget(enable_);
  actions->addWidget(disable_);
  actions->addStretch(1);
  layout->addWidget(actionRow_);
  return box;
}

QWidget* SettingsPanel::buildAbout(QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  QVBoxLayout* layout = section(QStringLiteral("About"), column, box);
  version_ = new ThemedText(QString(), uiFont(11.5), &OstrelTheme::text, box);
  version_->setObjectName(QStringLiteral("settings-version"));
  layout->addWidget(fact(QStringLiteral("Version"), version_, box));
  monitoring_ = new ParagraphText(QString(), uiFont(11.5), &OstrelTheme::text, 0, box);
  monitoring_->setObjectName(QStringLiteral("settings-monitoring"));
  layout->addWidget(fact(QStringLiteral("Monitoring"), monitoring_, box));
  layout->addSpacing(8);
  layout->addWidget(note(QString::fromLatin1(kNetworkNote), box));
  layout->addSpacing(4);
  // credits_ starts empty; refresh fills it with one note per credit line.
  credits_ = new QWidget(box);
  credits_->setObjectName(QStringLiteral("settings-credits"));
  auto* lines = new QVBoxLayout(credits_);
  lines->setContentsMargins(0, 0, 0, 0);
  lines->setSpacing(0);
  layout->addWidget(credits_);
  return box;
}

void SettingsPanel::setInputs(SettingsPanelInputs inputs) {
  inputs_ = std::move(inputs);
  refresh();
}

void SettingsPanel::setConfirmReset(bool on) {
  confirmReset_ = on;
  refresh();
}

void SettingsPanel::setConfirmKnown(bool on) {
  confirmKnown_ = on;
  refresh();
}

void SettingsPanel::reveal(QWidget* widget, bool shown) {
  // A widget not yet shown or hidden by hand follows its parent: it is always set here.
  const bool settled = widget->testAttribute(Qt::WA_WState_ExplicitShowHide) && widget->isHidden() != shown;
  if (settled) return;
  widget->setVisible(shown);
  // Layouts keep the sizes they measured; those of every box up to the panel change with this.
  for (QWidget* box = widget; box && box != this; box = box->parentWidget()) box->updateGeometry();
}

void SettingsPanel::refresh() {
  const Settings& settings = inputs_.settings;
  // This relies on choices_ and choices() having the same order and length.
  for (size_t i = 0; i < choices_.size(); ++i) choices_[i]->setCurrent(choices()[i].current(settings));
  historyNote_->setText(QString::fromStdString(historyNote(inputs_.dataFolder, inputs_.historyKept)));
  historyNotice_->setText(inputs_.historyNotice ? plainText(*inputs_.historyNotice) : QString());
  // The note box around the notice is what hides, so no empty line is left when there is no
  // notice.
  reveal(historyNotice_->parentWidget(), inputs_.historyNotice.has_value());
  reveal(resetAsk_, !confirmReset_);
  reveal(resetConfirm_, confirmReset_);
  reveal(knownAsk_, !confirmKnown_);
  reveal(knownConfirm_, confirmKnown_);
  knownQuestion_->setText(QString::fromStdString(forgetKnownQuestion(settings.blockNewApps)));

  // With no filter status the whole section is hidden and the widgets inside keep whatever they
  // showed last.
  reveal(blocking_, inputs_.filterStatus.has_value());
  if (inputs_.filterStatus) {
    const FilterStatus& status = *inputs_.filterStatus;
    filterSentence_->setText(plainText(status.sentence()));
    const std::string count = blockedCountNote(inputs_.blockedCount, status.state);
    blockedCount_->setText(QString::fromStdString(count));
    // An empty count string hides the count and the gap above it.
    reveal(blockedCount_->parentWidget(), !count.empty());
    reveal(blockedCountGap_, !count.empty());
    const FilterAction action = filterActionFor(status.state);
    reveal(install_, action == FilterAction::install);
    reveal(enable_, action == FilterAction::enable);
    reveal(disable_, action == FilterAction::disable);
    // The row hides too when the state calls for no action, so its indent leaves no empty line.
    reveal(actionRow_, action != FilterAction::none);
  }

  version_->setText(plainText(inputs_.version));
  monitoring_->setText(plainText(inputs_.monitoringSource));
  // Skipped when the credits were last built for this same database, so the credit widgets are not
  // torn down on every refresh.
  if (creditsFor_ == inputs_.userIpDatabase) return;
  creditsFor_ = inputs_.userIpDatabase;
  const std::vector<std::string> credits = dataCredits(inputs_.userIpDatabase);
  auto* lines = static_cast<QVBoxLayout*>(credits_->layout());
  // Each item and its widget are deleted before the new lines go in; takeAt(0) returns null once
  // the layout is empty, which ends the loop.
  while (QLayoutItem* item = lines->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  for (const std::string& line : credits) lines->addWidget(note(QString::fromStdString(line), credits_));
}

void SettingsPanel::paintEvent(QPaintEvent*) {
  const OstrelTheme& theme = OstrelTheme::of(this);
  QPainter painter(this);
  // Radius 12, filled in the surface colour with the border colour around it.
  paintOutlinedBox(painter, QRectF(rect()), 12, theme.surface, theme.border);
}

}  // namespace oq
