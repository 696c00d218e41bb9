#include "window/central_widget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

#include "platform/ostrel_platform.h"
#include "view/fonts.h"

namespace oq::host {
namespace {

// Stands in for App's root widget until App's window is built: a 52-pixel title bar that moves
// the window and carries its buttons, over an empty body. It talks to the host as App does,
// through the platform's window service.
class PlaceholderRoot : public QWidget {
 public:
  PlaceholderRoot() {
    setObjectName(QStringLiteral("placeholderRoot"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(18, 0, 16, 0);
    bar->setSpacing(6);
    AppWindow& window = OstrelPlatform::current().appWindow();
    addButton(bar, QStringLiteral("close"), [&window] { window.close(); });
    addButton(bar, QStringLiteral("minimize"), [&window] { window.minimize(); });
    addButton(bar, QStringLiteral("crop_square"), [&window] { window.toggleMaximize(); });
    bar->addSpacing(18);
    auto* title = new QLabel(QStringLiteral("Ostrel Quillan"));
    title->setStyleSheet(QStringLiteral("color: #e8eaed; font-weight: 600; font-size: 13px;"));
    bar->addWidget(title);
    bar->addStretch(1);
    QToolButton* help = addButton(bar, QStringLiteral("help_outline"), {});
    connect(help, &QToolButton::clicked, this, [help, &window] {
      const QPoint at = help->mapTo(help->window(), QPoint(0, help->height()));
      window.showHelpMenu(at.x(), at.y());
    });
    auto* titleBar = new QWidget;
    titleBar->setFixedHeight(52);
    titleBar->setLayout(bar);
    column->addWidget(titleBar);
    column->addStretch(1);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0x17, 0x19, 0x1c));
    painter.fillRect(QRect(0, 0, width(), 52), QColor(0x22, 0x25, 0x2a));
    painter.fillRect(QRect(0, 51, width(), 1), QColor(0x33, 0x37, 0x3d));
  }
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && event->position().y() < 52) OstrelPlatform::current().appWindow().drag();
  }
  void mouseDoubleClickEvent(QMouseEvent* event) override {
    if (event->position().y() < 52) OstrelPlatform::current().appWindow().doubleClick();
  }

 private:
  QToolButton* addButton(QHBoxLayout* bar, const QString& glyph, std::function<void()> action) {
    auto* button = new QToolButton;
    button->setAutoRaise(true);
    button->setFont(iconFont(16));
    button->setText(iconGlyph(glyph));
    button->setFixedSize(26, 26);
    button->setStyleSheet(QStringLiteral("QToolButton { color: #c4c7cc; border: none; border-radius: 13px; }"
                                         "QToolButton:hover { background: #33373d; }"));
    if (action) connect(button, &QToolButton::clicked, button, std::move(action));
    bar->addWidget(button);
    return button;
  }
};

}  // namespace

QWidget* makeCentralWidget() { return new PlaceholderRoot; }

}  // namespace oq::host
