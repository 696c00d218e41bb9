#pragma once
// An app list in a themed scope, driven as the window drives it: its signals change the inputs,
// and the inputs go back in. The list's clock is the fixture's to step.

#include <memory>
#include <vector>

#include <QVBoxLayout>

#include "ui/app_list.h"
#include "ui/app_list_model.h"
#include "ui/app_list_view.h"
#include "widget_fixture.h"

namespace oq::test {

class ListHarness {
 public:
  ListHarness(bool dark, QSize size, map::FrameMoments& moments = map::FrameMoments::events())
      : scope(themedScope(dark, size)) {
    auto* layout = new QVBoxLayout(scope.get());
    layout->setContentsMargins(0, 0, 0, 0);
    list = new AppList(scope.get(), [this] { return clockMs; }, moments);
    layout->addWidget(list);
    QObject::connect(list, &AppList::orderChanged, list, [this](const ListOrder& order) {
      inputs.order = order;
      push();
    });
    QObject::connect(list, &AppList::appSelected, list, [this](const std::optional<std::string>& key) {
      inputs.selectedApp = key;
      inputs.selectedOperator.reset();
      push();
    });
    QObject::connect(list, &AppList::operatorSelected, list, [this](const std::string& app, const std::string& label) {
      inputs.selectedApp = app;
      inputs.selectedOperator = label;
      push();
    });
    scope->show();
    clockMs += ListSortState::kSettleMs;  // the first sample comes a while after the list is made
  }

  void feed(std::vector<AppTraffic> apps) {
    inputs.total = static_cast<int>(apps.size());
    inputs.apps = std::make_shared<const std::vector<AppTraffic>>(std::move(apps));
    push();
  }
  void push() { list->setInputs(inputs); }

  // The keys of the application rows in the order drawn.
  std::vector<std::string> order() const {
    std::vector<std::string> keys;
    for (const ListLine& line : list->model()->lines()) {
      if (line.kind == ListLine::Kind::app) keys.emplace_back(line.appKey);
    }
    return keys;
  }
  QWidget* viewport() const { return list->rows()->viewport(); }
  QRect target(const QString& key) const { return list->rows()->targetRect(key); }
  void clickTarget(const QString& key, Qt::MouseButton button = Qt::LeftButton) {
    const QRect rect = target(key);
    ASSERT_FALSE(rect.isEmpty()) << key.toStdString();
    QTest::mouseClick(viewport(), button, {}, rect.center());
  }
  // Lets the rows glide to their places.
  void settle() { clockMs += ListAnimations::kMoveMs; }
  // The list as it looks after its motions have settled.
  QImage settledImage() {
    clockMs += 1000;
    QCoreApplication::processEvents();  // pending layouts, and the scroll bar's showing or hiding
    return renderWidget(*scope);
  }
  // Where a painted part lies in the scope's image.
  QPoint inScope(const QString& key, QPoint offset) const {
    return viewport()->mapTo(scope.get(), target(key).topLeft() + offset);
  }

  std::unique_ptr<ThemeScope> scope;
  AppList* list = nullptr;
  AppListInputs inputs;
  int64_t clockMs = 1'000'000;
};

}  // namespace oq::test
