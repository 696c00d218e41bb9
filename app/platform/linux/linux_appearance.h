#pragma once
// The desktop's light or dark choice on Linux: the setting "color-scheme" of the namespace
// "org.freedesktop.appearance" that the XDG desktop portal publishes on the session bus (1 prefers
// dark, 2 prefers light, 0 states nothing), read once when made and followed through the portal's
// SettingChanged signal. Without a portal the choice stays noPreference.

#include <functional>
#include <vector>

#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>
#include <QPointer>

#include "platform/services.h"

namespace oq {

class LinuxDesktopAppearance : public QObject, public DesktopAppearance {
  Q_OBJECT

 public:
  explicit LinuxDesktopAppearance(const QDBusConnection& bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);

  Scheme scheme() const override { return scheme_; }
  void watch(std::function<void(Scheme)> onChange, QObject* context) override;

  // The portal's value of "color-scheme" (possibly wrapped in variants) as a scheme.
  static Scheme schemeOf(const QVariant& value);

 private Q_SLOTS:
  void onSettingChanged(const QString& group, const QString& key, const QDBusVariant& value);

 private:
  void set(Scheme scheme);

  struct Watcher {
    std::function<void(Scheme)> onChange;
    QPointer<QObject> context;
  };
  QDBusConnection bus_;
  Scheme scheme_ = Scheme::noPreference;
  bool heard_ = false;  // a change arrived before the first read's answer
  std::vector<Watcher> watchers_;
};

}  // namespace oq
