#include "platform/linux/linux_appearance.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace oq {

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kGroup = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");
constexpr int kReadTimeoutMs = 2000;

}  // namespace

LinuxDesktopAppearance::LinuxDesktopAppearance(const QDBusConnection& bus, QObject* parent)
    : QObject(parent), bus_(bus) {
  if (!bus_.isConnected()) return;
  // The slot is found by its signature text, which needs the value type known by name.
  qRegisterMetaType<QDBusVariant>();
  bus_.connect(kService, kPath, kInterface, QStringLiteral("SettingChanged"), this,
               SLOT(onSettingChanged(QString, QString, QDBusVariant)));
  QDBusMessage read = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Read"));
  read << kGroup << kKey;
  auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(read, kReadTimeoutMs), this);
  connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
    call->deleteLater();
    const QDBusMessage reply = call->reply();
    if (heard_ || reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return;
    set(schemeOf(reply.arguments().constFirst()));
  });
}

LinuxDesktopAppearance::Scheme LinuxDesktopAppearance::schemeOf(const QVariant& value) {
  QVariant inner = value;
  // Read answers a variant holding the value's variant; SettingChanged sends the value's variant.
  for (int depth = 0; depth < 4 && inner.metaType() == QMetaType::fromType<QDBusVariant>(); ++depth) {
    inner = inner.value<QDBusVariant>().variant();
  }
  bool ok = false;
  const uint code = inner.toUInt(&ok);
  if (!ok) return Scheme::noPreference;
  if (code == 1) return Scheme::dark;
  if (code == 2) return Scheme::light;
  return Scheme::noPreference;
}

void LinuxDesktopAppearance::onSettingChanged(const QString& group, const QString& key, const QDBusVariant& value) {
  if (group != kGroup || key != kKey) return;
  heard_ = true;
  set(schemeOf(value.variant()));
}

void LinuxDesktopAppearance::watch(std::function<void(Scheme)> onChange, QObject* context) {
  watchers_.push_back(Watcher{std::move(onChange), context});
}

void LinuxDesktopAppearance::set(Scheme scheme) {
  if (scheme == scheme_) return;
  scheme_ = scheme;
  std::erase_if(watchers_, [](const Watcher& w) { return w.context.isNull(); });
  const std::vector<Watcher> watchers = watchers_;
  for (const Watcher& w : watchers) {
    if (w.context) w.onChange(scheme);
  }
}

}  // namespace oq
