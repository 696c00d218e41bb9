// The filter control's explanatory alert, and the administrator's approval it may lead to.
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include "channel_args.h"
#include "console.h"
#include "filter/filter_control.h"
#include "model/admin_script.h"

namespace oq::host {

QMessageBox* FilterControl::alert() const { return alert_.data(); }

void FilterControl::presentAlert(const ChannelValue& arguments) {
  // One at a time: a later one is dropped, and the one on screen comes to the front again.
  if (alertShowing_) {
    if (alert_) {
      alert_->raise();
      alert_->activateWindow();
    }
    return;
  }
  const bool opensSettings = boolOr(arguments, "opensSettings");
  const QString title = stringOr(arguments, "title");
  const QString message = stringOr(arguments, "message");

  auto* box = new QMessageBox;
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setObjectName(QStringLiteral("filterAlert"));
  box->setWindowTitle(QStringLiteral("Ostrel Quillan"));
  box->setIcon(QMessageBox::Information);
  // The message may quote the service's words: plain text only.
  box->setTextFormat(Qt::PlainText);
  box->setText(title);
  box->setInformativeText(message);
  if (auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
    informative->setTextFormat(Qt::PlainText);
  }
  QPushButton* approveButton = nullptr;
  if (opensSettings) {
    approveButton = box->addButton(QStringLiteral("Approve…"), QMessageBox::AcceptRole);
    approveButton->setObjectName(QStringLiteral("filterAlertApprove"));
    box->addButton(QStringLiteral("Not Now"), QMessageBox::RejectRole)->setObjectName(QStringLiteral("filterAlertNotNow"));
    box->setDefaultButton(approveButton);
  } else {
    box->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole)->setObjectName(QStringLiteral("filterAlertOk"));
  }
  filterLog().notice("alert: " + title.toStdString() + " — " + message.toStdString() +
                     (opensSettings ? " [Approve…]" : ""));

  alertShowing_ = true;
  alert_ = box;
  connect(box, &QMessageBox::finished, this, [this, box, approveButton] {
    alertShowing_ = false;
    if (approveButton != nullptr && box->clickedButton() == approveButton) approve();
  });
  // Not modal: an ask panel that comes meanwhile must stay answerable.
  box->setWindowModality(Qt::NonModal);
  box->show();
  box->raise();
  box->activateWindow();
}

void FilterControl::approve() {
  // Only the installed program the service took asks; its approval command lies beside it.
  if (!inApplications_) {
    filterLog().notice("not asking for an approval: the filter's service has not taken this program");
    return;
  }
  filterLog().notice("asking an administrator to approve the filter");
  // Only the desktop's authentication agent may ask, never a terminal the program was started from.
  const Tool pkexec{QStringLiteral("/usr/bin/pkexec"),
                    {QStringLiteral("--disable-internal-agent"), options_.approveCommand, QStringLiteral("approve")}};
  options_.run(pkexec, [self = QPointer<FilterControl>(this)](const ToolResult& result) {
    if (self) self->approvalEnded(result);
  });
}

void FilterControl::approvalEnded(const ToolResult& result) {
  const bool ran = result.started && !result.crashed && !result.timedOut;
  switch (ran ? adminOutcome(result.exitCode) : AdminOutcome::failed) {
    // The service notices the approval and finishes the waiting activation.
    case AdminOutcome::ended: filterLog().notice("an administrator approved the filter"); break;
    case AdminOutcome::cancelled: filterLog().notice("the approval was dismissed"); break;
    case AdminOutcome::failed: fail("the approval did not go through: " + result.errorText().toStdString()); break;
  }
}

}  // namespace oq::host
