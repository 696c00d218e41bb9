/*
 * Shows the empty app list as a centred title, line and optional button between two equal
 * stretches. setState copies an EmptyState into the labels, sizes the button to its text and hides
 * it when there is no action. A click on the button's text emits the signal for the stored action.
 */
#include "ui/empty_list.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "ui/control_box.h"
#include "ui/ostrel_theme.h"
#include "ui/painting.h"
#include "ui/themed_text.h"

namespace oq {

EmptyList::EmptyList(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("app-list-empty"));
  title_ = new ThemedText(QString(), uiFont(13), &OstrelTheme::textDim, this);
  title_->setObjectName(QStringLiteral("app-list-empty-title"));
  title_->setAlignment(Qt::AlignCenter);
  line_ = new ThemedText(QString(), uiFont(11.5), &OstrelTheme::textFaint, this);
  line_->setObjectName(QStringLiteral("app-list-empty-line"));
  line_->setAlignment(Qt::AlignCenter);

  button_ = new ControlBox(6, this);
  button_->setObjectName(QStringLiteral("app-list-empty-action"));
  button_->setFixedHeight(24);
  buttonText_ = new ThemedText(QString(), uiFont(11.5), &OstrelTheme::text, button_);
  buttonText_->setAlignment(Qt::AlignCenter);
  buttonText_->setClickable(true);
  auto* buttonLayout = new QHBoxLayout(button_);
  buttonLayout->setContentsMargins(0, 0, 0, 0);  // the text takes the whole box, padding and all
  buttonLayout->addWidget(buttonText_);
  // The action is read at click time from state_, so the last setState decides which signal fires.
  connect(buttonText_, &ThemedText::clicked, this, [this] {
    if (state_.action == EmptyState::Action::clearSearch) Q_EMIT clearSearchRequested();
    if (state_.action == EmptyState::Action::showEverything) Q_EMIT showEverythingRequested();
  });

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 0, 16, 0);
  layout->setSpacing(0);
  layout->addStretch(1);
  layout->addWidget(title_);
  layout->addSpacing(4);
  layout->addWidget(line_);
  layout->addSpacing(10);
  layout->addWidget(button_, 0, Qt::AlignHCenter);
  layout->addStretch(1);
}

void EmptyList::setState(const EmptyState& state) {
  state_ = state;
  title_->setText(plainText(state.title));
  line_->setText(plainText(state.line));
  buttonText_->setText(plainText(state.button));
  // The box is the text's preferred width plus 12 px on each side. It is re-measured on every
  // setState because the label changes.
  button_->setFixedWidth(buttonText_->sizeHint().width() + 2 * 12);
  // With no action the button is hidden, and the layout keeps only the title and the line.
  button_->setVisible(state.action != EmptyState::Action::none);
  // Screen readers announce the title, which is the state's main message.
  setAccessibleName(title_->text());
}

}  // namespace oq
