/*
 * Fakes of the platform services that defer their answers through queued calls on the application
 * object, so replies arrive on a later turn of the event loop. What App asked is recorded before
 * that. The file-saver and window answers read the fake's fields when they run, so a test may
 * change them in between. All meters share one FakeMeterRecord, and flow sources come from a queue
 * the test fills.
 */
#include "fake_platform.h"

#include <QCoreApplication>
#include <QPointer>

namespace oq::test {
namespace {

// Runs the answer on the event loop, unless the caller's context is gone by then.
void answerLater(QObject* context, std::function<void()> answer) {
  // QPointer turns null when the context is destroyed. hasContext separates a caller that gave no
  // context, which always gets the answer, from one whose context has gone, which gets none.
  QPointer<QObject> guard(context);
  const bool hasContext = context != nullptr;
  // Queued on the application instance, so it runs only once a QCoreApplication exists and
  // processes events.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [guard, hasContext, answer = std::move(answer)] {
        if (!hasContext || guard) answer();
      },
      Qt::QueuedConnection);
}

}  // namespace

void FakeAppWindow::isFullScreen(std::function<void(std::optional<bool>)> onReply, ErrorCallback onError,
                                 QObject* context) {
  // Captures this, so the fake must outlive the pending answer. A set error takes precedence over
  // the reply.
  answerLater(context, [this, onReply = std::move(onReply), onError = std::move(onError)] {
    if (fullScreenError) {
      if (onError) onError(*fullScreenError);
    } else if (onReply) {
      onReply(fullScreenReply);
    }
  });
}

void FakeAppWindow::listen(std::function<void(bool)> fullScreen, CheckForUpdates checkForUpdates) {
  listening = true;
  onFullScreen = std::move(fullScreen);
  onCheckForUpdates = std::move(checkForUpdates);
}

void FakeAppWindow::stopListening() {
  listening = false;
  onFullScreen = {};
  onCheckForUpdates = {};
}

void FakeFileSaver::askWhereToSave(const std::string& name, std::function<void(std::optional<std::string>)> onReply,
                                   ErrorCallback onError, QObject* context) {
  asked.push_back(name);
  answerLater(context, [this, onReply = std::move(onReply), onError = std::move(onError)] {
    if (error) {
      if (onError) onError(*error);
    } else if (onReply) {
      onReply(reply);
    }
  });
}

void FakeUrlOpener::open(const std::string& url, std::function<void(bool)> done, QObject* context) {
  opened.push_back(url);
  // result is captured now, unlike the other fakes, so changing it later does not affect this
  // pending answer.
  answerLater(context, [ok = result, done = std::move(done)] {
    if (done) done(ok);
  });
}

void FakeStatusMeter::dispose() {
  // Idempotent, so an explicit dispose followed by the destructor counts once. Clearing
  // onOpenSettings drops the callback that statusMeter stored in the shared record.
  if (disposed_) return;
  disposed_ = true;
  ++record_->disposed;
  record_->onOpenSettings = {};
}

void FakeFlowSource::stop() {
  // Every call counts, but closed is emitted only on the first.
  ++stops;
  if (closed_) return;
  closed_ = true;
  Q_EMIT closed();
}

std::unique_ptr<FlowSource> FakePlatform::flowSource() {
  // Taking the front keeps the test's order: the first queued source goes to the first request.
  if (sources.empty()) return std::make_unique<FakeFlowSource>();
  auto next = std::move(sources.front());
  sources.erase(sources.begin());
  return next;
}

std::unique_ptr<StatusMeter> FakePlatform::statusMeter(std::function<void()> onOpenSettings) {
  // Every meter writes into the same record, so the counts span all meters, and a new meter's
  // callback replaces the previous one.
  ++meter->created;
  meter->onOpenSettings = std::move(onOpenSettings);
  return std::make_unique<FakeStatusMeter>(meter);
}

void FakeDesktopAppearance::watch(std::function<void(Scheme)> onChange, QObject* context) {
  schemeWatchers_.push_back({std::move(onChange), context});
}

void FakeDesktopAppearance::watchAnimations(std::function<void(bool)> onChange, QObject* context) {
  animationWatchers_.push_back({std::move(onChange), context});
}

void FakeDesktopAppearance::setScheme(Scheme scheme) {
  scheme_ = scheme;
  // Iterates a copy so a callback that adds watchers cannot invalidate the loop. Watchers whose
  // context died, or was never given, stay listed but are skipped.
  for (const auto& w : std::vector(schemeWatchers_)) {
    if (w.context) w.onChange(scheme);
  }
}

void FakeDesktopAppearance::setAnimations(bool enabled) {
  animations_ = enabled;
  for (const auto& w : std::vector(animationWatchers_)) {
    if (w.context) w.onChange(enabled);
  }
}

}  // namespace oq::test
