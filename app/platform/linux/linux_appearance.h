#pragma once
// The desktop's appearance on Linux, from the settings the XDG desktop portal publishes on the
// session bus: "color-scheme" of the namespace "org.freedesktop.appearance" (1 prefers dark, 2
// prefers light, 0 states nothing) and "enable-animations" of "org.gnome.desktop.interface"
// (whether applications should animate). Each is read once when made and followed through the
// portal's SettingChanged signal. Without a portal the scheme stays noPreference and animations
// stay on.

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

  Scheme scheme() const override { return scheme_.value; }
  void watch(std::function<void(Scheme)> onChange, QObject* context) override;
  bool animationsEnabled() const override { return animations_.value; }
  void watchAnimations(std::function<void(bool)> onChange, QObject* context) override;

  // The portal's value of "color-scheme" (possibly wrapped in variants) as a scheme.
  static Scheme schemeOf(const QVariant& value);
  // The portal's value of "enable-animations" (possibly wrapped); anything but a boolean is on.
  static bool animationsOf(const QVariant& value);

 private Q_SLOTS:
  void onSettingChanged(const QString& group, const QString& key, const QDBusVariant& value);

 private:
  template <class Value>
  struct Watcher {
    std::function<void(Value)> onChange;
    QPointer<QObject> context;
  };
  // One setting of the portal: its place, its value as last heard, who follows it.
  template <class Value>
  struct Followed {
    explicit Followed(Value initial) : value(initial) {}
    Value value;
    bool heard = false;  // a change arrived before the first read's answer
    std::vector<Watcher<Value>> watchers;
    void set(Value next);
  };

  // Asks the portal once for a setting; the answer goes to `apply` unless a change came first.
  template <class Value>
  void read(const QString& group, const QString& key, Followed<Value>& setting, Value (*valueOf)(const QVariant&));

  QDBusConnection bus_;
  Followed<Scheme> scheme_{Scheme::noPreference};
  Followed<bool> animations_{true};
};

}  // namespace oq
