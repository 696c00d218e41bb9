#pragma once
// What the app list shows when it lists nothing: a title, a line and, when the search or the
// filter hides everything, a button that clears it.

#include <QWidget>

#include "ui/list_texts.h"

namespace oq {

class ThemedText;

class EmptyList : public QWidget {
  Q_OBJECT

 public:
  explicit EmptyList(QWidget* parent = nullptr);

  void setState(const EmptyState& state);

 Q_SIGNALS:
  void clearSearchRequested();
  void showEverythingRequested();

 private:
  EmptyState state_;
  ThemedText* title_;
  ThemedText* line_;
  QWidget* button_;
  ThemedText* buttonText_;
};

}  // namespace oq
