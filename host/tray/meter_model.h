#pragma once
// The dropdown's model: the content of the latest "update", kept by the tray controller for the
// life of the process. The dropdown, while open, redraws whenever it changes.

#include <QObject>

#include "tray/status_payload.h"

namespace oq::host {

class MeterModel : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  const DropdownContent& content() const { return content_; }
  void setContent(DropdownContent content) {
    if (content == content_) return;
    content_ = std::move(content);
    Q_EMIT changed();
  }

 Q_SIGNALS:
  void changed();

 private:
  DropdownContent content_;
};

}  // namespace oq::host
