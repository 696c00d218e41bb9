/*
 * Builds the tray popup from the top block, the most-active list and the open-window row,
 * separated by two dividers, and keeps every child in step with the MeterModel through sync().
 * sync runs once in the constructor and again on every changed signal. It pushes content and
 * palette into the children, grows or shrinks the list of AppRows to match, and resizes the popup
 * itself to the fixed width kWidth and the height its layout now needs, emitting resized when a
 * visible popup's height changed. The window is masked to a rounded rectangle on each resize;
 * Escape closes it, hiding emits closed, and a left click released inside the top block emits
 * openWindow.
 */
#include "dropdown/dropdown_view.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "dropdown/dropdown_parts.h"

namespace oq::host {
namespace {

// Outer padding shared by the top block and the list sections; kRadius is used both for painting
// and for the window mask, so the two match.
constexpr int kPad = 14;
constexpr qreal kRadius = 10.0;

}  // namespace

DropdownView::DropdownView(MeterModel& model, QWidget* parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint), model_(&model) {
  setObjectName(QStringLiteral("dropdown"));
  // A click on the tray icon that closes the popup is not handed on to the icon, so that the
  // second click closes the dropdown rather than opening it again.
  setAttribute(Qt::WA_NoMouseReplay);
  // Closing also deletes the widget after it has hidden, so closed, emitted from hideEvent, comes
  // before the deletion.
  setAttribute(Qt::WA_DeleteOnClose);
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);
  root->addWidget(makeTopBlock());
  // The dividers are stored as they are added, so sync can colour both of them.
  root->addWidget(dividers_[0] = new Divider(this));
  root->addWidget(makeMostActive());
  root->addWidget(dividers_[1] = new Divider(this));
  openRow_ = new MenuRow(QStringLiteral("Open Ostrel Quillan"), this);
  openRow_->setObjectName(QStringLiteral("menuRow"));
  connect(openRow_, &QAbstractButton::clicked, this, &DropdownView::openWindow);
  root->addWidget(openRow_);
  // Connected before the first sync, so every later model change reaches the popup.
  connect(&model, &MeterModel::changed, this, &DropdownView::sync);
  sync();
}

QWidget* DropdownView::makeTopBlock() {
  topBlock_ = new QWidget(this);
  topBlock_->setObjectName(QStringLiteral("topBlock"));
  topBlock_->setToolTip(QStringLiteral("Open the Ostrel Quillan window"));
  // The event filter turns clicks on the block into openWindow; the text children are transparent
  // for mouse events so their clicks reach the block, while the gear is not and takes its own
  // clicks.
  topBlock_->installEventFilter(this);
  auto* block = new QVBoxLayout(topBlock_);
  block->setContentsMargins(kPad, kPad, kPad, kPad);
  block->setSpacing(10);

  auto* header = new QHBoxLayout;
  header->setSpacing(0);
  auto* lastSentTo = new QWidget(topBlock_);
  lastSentTo->setObjectName(QStringLiteral("lastSentTo"));
  lastSentTo->setAttribute(Qt::WA_TransparentForMouseEvents);
  // Caps the text column at 240 px, which leaves room beside it for the 12 px spacing and the
  // gear.
  lastSentTo->setMaximumWidth(240);
  auto* lines = new QVBoxLayout(lastSentTo);
  lines->setContentsMargins(0, 0, 0, 0);
  lines->setSpacing(1);
  lastSentToCaption_ = new TextLine(interfaceFont(11), lastSentTo);
  lastSentToCaption_->setText(QStringLiteral("Last sent to"));
  country_ = new TextLine(interfaceFont(19, QFont::DemiBold), lastSentTo);
  country_->setObjectName(QStringLiteral("latestCountry"));
  operator_ = new TextLine(interfaceFont(11), lastSentTo);
  operator_->setObjectName(QStringLiteral("latestOperator"));
  lines->addWidget(lastSentToCaption_);
  lines->addWidget(country_);
  lines->addWidget(operator_);
  header->addWidget(lastSentTo, 1, Qt::AlignLeft | Qt::AlignTop);
  header->addSpacing(12);
  gear_ = new GlyphButton(QStringLiteral("settings"), 13, 24, topBlock_);
  gear_->setObjectName(QStringLiteral("gear"));
  gear_->setToolTip(QStringLiteral("Settings"));
  connect(gear_, &QAbstractButton::clicked, this, &DropdownView::openSettings);
  header->addWidget(gear_, 0, Qt::AlignTop);
  block->addLayout(header);

  rates_ = new RateLines(topBlock_);
  rates_->setObjectName(QStringLiteral("rates"));
  block->addWidget(rates_, 0, Qt::AlignLeft);

  sentence_ = new QLabel(topBlock_);
  sentence_->setObjectName(QStringLiteral("sentence"));
  // Plain text, so the model's sentence is never read as markup; word wrap lets it take several
  // lines.
  sentence_->setTextFormat(Qt::PlainText);
  sentence_->setWordWrap(true);
  sentence_->setFont(interfaceFont(12));
  sentence_->setAttribute(Qt::WA_TransparentForMouseEvents);
  block->addWidget(sentence_);

  split_ = new SplitBar(topBlock_);
  split_->setObjectName(QStringLiteral("splitBar"));
  split_->setAttribute(Qt::WA_TransparentForMouseEvents);
  block->addWidget(split_);
  return topBlock_;
}

QWidget* DropdownView::makeMostActive() {
  auto* section = new QWidget(this);
  section->setObjectName(QStringLiteral("mostActive"));
  auto* column = new QVBoxLayout(section);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  mostActiveTitle_ = new TextLine(interfaceFont(12, QFont::DemiBold), section);
  mostActiveTitle_->setText(QStringLiteral("Most active"));
  auto* title = new QHBoxLayout;
  title->setContentsMargins(kPad, 12, kPad, 6);
  title->addWidget(mostActiveTitle_);
  column->addLayout(title);

  rowsBox_ = new QWidget(section);
  rows_ = new QVBoxLayout(rowsBox_);
  rows_->setContentsMargins(0, 0, 0, 8);
  rows_->setSpacing(0);
  column->addWidget(rowsBox_);

  // Hidden with its margins while there are rows.
  nothingMovingBox_ = new QWidget(section);
  auto* empty = new QHBoxLayout(nothingMovingBox_);
  empty->setContentsMargins(kPad, 0, kPad, kPad);
  nothingMoving_ = new TextLine(interfaceFont(11), nothingMovingBox_);
  nothingMoving_->setObjectName(QStringLiteral("nothingMoving"));
  nothingMoving_->setText(QStringLiteral("Nothing moving right now."));
  empty->addWidget(nothingMoving_);
  column->addWidget(nothingMovingBox_);
  return section;
}

void DropdownView::sync() {
  // model_ is a QPointer, so once the model is destroyed sync does nothing and the popup keeps
  // what it last showed.
  if (!model_) return;
  const DropdownContent& content = model_->content();
  const MenuPalette& palette = content.palette;

  lastSentToCaption_->setColor(palette.textFaint);
  country_->setText(content.latestCountry);
  country_->setColor(content.latestColor);
  operator_->setText(content.latestOperator);
  operator_->setColor(palette.textDim);
  // Hidden when empty so no blank line is left under the country.
  operator_->setVisible(!content.latestOperator.isEmpty());
  rates_->setRates(content.rateOut, content.rateIn, palette);
  gear_->setColor(palette.textDim);
  sentence_->setText(content.sentence);
  // A QLabel takes its text colour from its palette, not from a setter like the other parts.
  QPalette text = sentence_->palette();
  text.setColor(QPalette::WindowText, palette.textDim);
  sentence_->setPalette(text);
  sentence_->setVisible(!content.sentence.isEmpty());
  split_->setParts(content.split, palette.surfaceRaised);
  for (Divider* divider : dividers_) divider->setColor(palette.border);

  mostActiveTitle_->setColor(palette.textDim);
  // Extra rows are deleted from the end, missing ones appended, then every row is refilled in
  // order. With 5 rows and 3 apps, rows 4 and 5 go and rows 1 to 3 get the new apps.
  while (appRows_.size() > content.apps.size()) {
    delete appRows_.back();
    appRows_.pop_back();
  }
  while (appRows_.size() < content.apps.size()) {
    appRows_.push_back(new AppRow(rowsBox_));
    rows_->addWidget(appRows_.back());
  }
  for (size_t i = 0; i < content.apps.size(); ++i) appRows_[i]->setApp(content.apps[i], palette);
  // Exactly one of the list and the empty message is visible, depending on whether there are any
  // apps.
  rowsBox_->setVisible(!content.apps.empty());
  nothingMoving_->setColor(palette.textFaint);
  nothingMovingBox_->setVisible(content.apps.empty());
  openRow_->setPalette(palette);

  // The panel's height follows its content at once. The layouts and their items still hold the
  // sizes of before the change, since they would only hear of it through the event loop.
  const int before = height();
  // Marks every child's size and every layout as stale now, so the height computed below already
  // reflects the new text and rows.
  for (QWidget* child : findChildren<QWidget*>()) child->updateGeometry();
  for (QLayout* nested : findChildren<QLayout*>()) nested->invalidate();
  layout()->invalidate();
  setFixedWidth(kWidth);
  // The word-wrapped sentence can make the layout height-for-width; then the height is the one it
  // needs at 320 px, otherwise the plain size hint.
  setFixedHeight(hasHeightForWidth() ? heightForWidth(kWidth) : sizeHint().height());
  // Applies the new geometry to the children at once rather than on a later layout pass.
  layout()->activate();
  update();
  // A hidden popup, or one whose height stayed the same, emits nothing.
  if (isVisible() && height() != before) Q_EMIT resized();
}

void DropdownView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  // Without a model the default palette's surface colour is used.
  painter.setBrush(model_ ? model_->content().palette.surface : MenuPalette().surface);
  painter.drawRoundedRect(QRectF(rect()), kRadius, kRadius);
}

void DropdownView::resizeEvent(QResizeEvent* event) {
  // Rounded corners without relying on a compositor: the window itself is cut to the shape.
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), kRadius, kRadius);
  // The rounded rectangle is turned into a polygon and the window is cut to it.
  setMask(QRegion(shape.toFillPolygon().toPolygon()));
  QWidget::resizeEvent(event);
}

void DropdownView::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    // Returns at once, so Escape never reaches the base class.
    close();
    return;
  }
  QWidget::keyPressEvent(event);
}

void DropdownView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // Emitted on every hide, whether the popup was closed by Escape or dismissed by a click
  // elsewhere.
  Q_EMIT closed();
}

bool DropdownView::eventFilter(QObject* watched, QEvent* event) {
  // The whole top block opens the window, except the gear, which is a button of its own.
  if (watched == topBlock_ && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease)) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    // Other buttons are not consumed and pass on to the block as usual.
    if (mouse->button() != Qt::LeftButton) return false;
    // Only a release inside the block opens the window, so a press dragged out before release does
    // nothing; both the press and the release are consumed.
    if (event->type() == QEvent::MouseButtonRelease && topBlock_->rect().contains(mouse->position().toPoint())) {
      Q_EMIT openWindow();
    }
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace oq::host
