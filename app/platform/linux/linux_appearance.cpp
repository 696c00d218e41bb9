/*
 * Reads two portal settings asynchronously at construction and then follows the portal's
 * SettingChanged signal, keeping each value in a Followed that notifies its watchers only when the
 * value actually changes. A change signal marks its setting as heard, so a Read answer that
 * arrives afterwards is ignored and cannot overwrite the newer value. Watchers are dropped once
 * their context object is destroyed. Without a connected bus nothing is read or connected, and the
 * initial values stay.
 */
#include "platform/linux/linux_appearance.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace oq {

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kSchemeGroup = QStringLiteral("org.freedesktop.appearance");
const QString kSchemeKey = QStringLiteral("color-scheme");
const QString kMotionGroup = QStringLiteral("org.gnome.desktop.interface");
const QString kMotionKey = QStringLiteral("enable-animations");
constexpr int kReadTimeoutMs = 2000;

// Read answers a variant holding the value's variant; SettingChanged sends the value's variant.
QVariant unwrapped(const QVariant& value) {
  QVariant inner = value;
  // The loop stops after four layers; a value still wrapped after that is returned as it is and
  // then fails conversion, which gives noPreference in schemeOf and animations on in animationsOf.
  for (int depth = 0; depth < 4 && inner.metaType() == QMetaType::fromType<QDBusVariant>(); ++depth) {
    inner = inner.value<QDBusVariant>().variant();
  }
  return inner;
}

}  // namespace

template <class Value>
void LinuxDesktopAppearance::Followed<Value>::set(Value next) {
  // Equal values are not announced again, so a Read answer that matches the current value notifies
  // nobody.
  if (next == value) return;
  value = next;
  // Watchers whose context is gone are removed before any call. The loop runs over a copy so that
  // a callback may add a watcher without invalidating it, and each context is checked again
  // because an earlier callback may have deleted it.
  std::erase_if(watchers, [](const Watcher<Value>& w) { return w.context.isNull(); });
  const std::vector<Watcher<Value>> called = watchers;
  for (const Watcher<Value>& w : called) {
    if (w.context) w.onChange(next);
  }
}

LinuxDesktopAppearance::LinuxDesktopAppearance(const QDBusConnection& bus, QObject* parent)
    : QObject(parent), bus_(bus) {
  if (!bus_.isConnected()) return;
  // The slot is found by its signature text, which needs the value type known by name.
  qRegisterMetaType<QDBusVariant>();
  bus_.connect(kService, kPath, kInterface, QStringLiteral("SettingChanged"), this,
               SLOT(onSettingChanged(QString, QString, QDBusVariant)));
  // Both reads start only after the signal is connected, so a change sent while a read is pending
  // still arrives; the heard flag then lets the change win over the late answer.
  read(kSchemeGroup, kSchemeKey, scheme_, &LinuxDesktopAppearance::schemeOf);
  read(kMotionGroup, kMotionKey, animations_, &LinuxDesktopAppearance::animationsOf);
}

template <class Value>
void LinuxDesktopAppearance::read(const QString& group, const QString& key, Followed<Value>& setting,
                                  Value (*valueOf)(const QVariant&)) {
  QDBusMessage read = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Read"));
  read << group << key;
  // The watcher's parent is this object, so it is freed with this object if no answer comes. The
  // lambda holds `setting` by reference, which is valid because `setting` is a member of this
  // object and the connection ends with it.
  auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(read, kReadTimeoutMs), this);
  connect(pending, &QDBusPendingCallWatcher::finished, this, [&setting, valueOf](QDBusPendingCallWatcher* call) {
    call->deleteLater();
    const QDBusMessage reply = call->reply();
    // Error replies, replies without arguments and answers that come after a change signal leave
    // the value as it is.
    if (setting.heard || reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return;
    setting.set(valueOf(reply.arguments().constFirst()));
  });
}

LinuxDesktopAppearance::Scheme LinuxDesktopAppearance::schemeOf(const QVariant& value) {
  const QVariant inner = unwrapped(value);
  bool ok = false;
  // Example: 1 gives dark and 2 gives light; 0, any other number, or a value that does not convert
  // to a number gives noPreference.
  const uint code = inner.toUInt(&ok);
  if (!ok) return Scheme::noPreference;
  if (code == 1) return Scheme::dark;
  if (code == 2) return Scheme::light;
  return Scheme::noPreference;
}

bool LinuxDesktopAppearance::animationsOf(const QVariant& value) {
  const QVariant inner = unwrapped(value);
  // Only an explicit false turns animations off; any value that is not a boolean keeps them on.
  return inner.metaType() != QMetaType::fromType<bool>() || inner.toBool();
}

void LinuxDesktopAppearance::onSettingChanged(const QString& group, const QString& key, const QDBusVariant& value) {
  // Other settings arrive on the same signal and are ignored.
  if (group == kSchemeGroup && key == kSchemeKey) {
    scheme_.heard = true;
    scheme_.set(schemeOf(value.variant()));
  } else if (group == kMotionGroup && key == kMotionKey) {
    animations_.heard = true;
    animations_.set(animationsOf(value.variant()));
  }
}

// A watcher is called only on later changes, never with the current value; one given a null
// context is dropped at the next change without being called.
void LinuxDesktopAppearance::watch(std::function<void(Scheme)> onChange, QObject* context) {
  scheme_.watchers.push_back({std::move(onChange), context});
}

void LinuxDesktopAppearance::watchAnimations(std::function<void(bool)> onChange, QObject* context) {
  animations_.watchers.push_back({std::move(onChange), context});
}

}  // namespace oq
