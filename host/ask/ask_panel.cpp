/*
 * Builds and draws the ask panel window from an AskContent. The constructor makes the icon tile,
 * the wrapped title and body labels, the optional mark pill and the two PanelButtons, and nests
 * them in rows of one fixed width. It ends with setDark, which hands a single PanelLook to every
 * child so all of them paint in the same colours. The children keep their own copies of that look,
 * so any later change of appearance must go through setDark again. Both buttons and the Return key
 * answer through the chose signal, and the window refuses every close request.
 */
#include "ask/ask_panel.h"

#include <cmath>

#include <QCloseEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QWindow>

#include "interface_font.h"
#include "view/fonts.h"

namespace oq::host {
namespace {

// Height in pixels of the header's picture; its width follows from the image's proportions in
// makeHeader.
constexpr int kHeaderHeight = 26;

// Sets only the WindowText role, the colour a QLabel draws its text in, and leaves the label's
// other palette roles as they were.
void setTextColour(QLabel* label, const QColor& colour) {
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, colour);
  label->setPalette(palette);
}

// The text with every word too wide for a line of `width` shortened in its middle with "…": a
// label wraps only between words, so a long name would otherwise be cut at the panel's edge.
QString withLongWordsShortened(const QString& text, const QFont& font, int width) {
  const QFontMetrics metrics(font);
  // Splits on single spaces only, so a run of spaces gives empty words that pass through
  // unchanged, and the join puts the original spacing back.
  QStringList words = text.split(QLatin1Char(' '));
  for (QString& word : words) {
    // ElideMiddle keeps the word's start and end around "…"; a 600-pixel word at width 404 becomes
    // its two ends joined by "…" within 404 pixels, while shorter words are left whole.
    if (metrics.horizontalAdvance(word) > width) word = metrics.elidedText(word, Qt::ElideMiddle, width);
  }
  return words.join(QLatin1Char(' '));
}

// The label is fixed to kTextWidth (404) and wraps within it, so a longer text makes the panel
// taller but never wider; `name` becomes the object name.
QLabel* wrappingLabel(const QString& text, const QFont& font, const char* name, QWidget* parent) {
  auto* label = new QLabel(withLongWordsShortened(text, font, AskPanel::kTextWidth), parent);
  label->setObjectName(QString::fromLatin1(name));
  // Names of applications and operators are outside text: never markup.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setFont(font);
  label->setFixedWidth(AskPanel::kTextWidth);
  return label;
}

}  // namespace

// Focus comes only by Tab, never by a click, and the fixed size policy keeps the button at its
// size hint, so the button row's stretch takes the spare width.
PanelButton::PanelButton(const QString& text, bool prominent, QWidget* parent)
    : QAbstractButton(parent), prominent_(prominent) {
  setText(text);
  setFont(interfaceFont(15));
  setFocusPolicy(Qt::TabFocus);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void PanelButton::setLook(const PanelLook& look) {
  look_ = look;
  update();
}

QSize PanelButton::sizeHint() const {
  // The label's advance rounded up plus 40, at least kMinimumWidth: a label measuring 38.2 gives
  // 39 + 40 = 79, which is raised to 120.
  const int label = int(std::ceil(QFontMetricsF(font()).horizontalAdvance(text())));
  return {std::max(label + 40, kMinimumWidth), kHeight};
}

void PanelButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The fill is inset 2.5 pixels so the focus ring, drawn 1 pixel in and 2 pixels wide, stays
  // clear of it.
  const QRectF box = QRectF(rect()).adjusted(2.5, 2.5, -2.5, -2.5);
  QColor fill = prominent_ ? look_.allowFill : look_.buttonFill;
  // A pressed button lightens in the dark look and darkens in the light one, so the change shows
  // against either background.
  if (isDown()) fill = look_.dark ? fill.lighter(125) : fill.darker(115);
  painter.setPen(prominent_ ? QPen(Qt::NoPen) : QPen(look_.buttonLine, 1.0));
  painter.setBrush(fill);
  painter.drawRoundedRect(box, 6, 6);
  if (hasFocus()) {
    painter.setPen(QPen(look_.focusRing, 2.0));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 7.5, 7.5);
  }
  painter.setPen(prominent_ ? look_.allowText : look_.buttonText);
  painter.drawText(rect(), Qt::AlignCenter, text());
}

IconTile::IconTile(QIcon icon, QWidget* parent) : QWidget(parent), icon_(std::move(icon)) {
  setObjectName(QStringLiteral("askPanelIcon"));
  setFixedSize(kSide, kSide);
}

void IconTile::setLook(const PanelLook& look) {
  look_ = look;
  update();
}

void IconTile::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  if (!icon_.isNull()) {
    // Scaled up or down to the tile, keeping its proportions.
    icon_.paint(&painter, rect(), Qt::AlignCenter);
    return;
  }
  // Without an icon, draws a rounded tile in the quaternary colour with the icon font's glyph for
  // "wifi" in the secondary colour.
  painter.setPen(Qt::NoPen);
  painter.setBrush(look_.quaternaryLabel);
  painter.drawRoundedRect(QRectF(rect()), 16, 16);
  QFont glyph = iconFont(30);
  glyph.setWeight(QFont::Medium);
  painter.setFont(glyph);
  painter.setPen(look_.secondaryLabel);
  painter.drawText(rect(), Qt::AlignCenter, iconGlyph(u"wifi"));
}

// The panel is a top-level, frameless window that stays on top; closing never deletes it, so its
// owner must dispose of it.
AskPanel::AskPanel(const AskContent& content, const QImage& quillan, bool dark, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setObjectName(QStringLiteral("askPanel"));
  setWindowTitle(QStringLiteral("Ostrel Quillan"));
  setAttribute(Qt::WA_DeleteOnClose, false);

  icon_ = new IconTile(content.icon, this);
  title_ = wrappingLabel(content.title, interfaceFont(22, QFont::DemiBold), "askPanelTitle", this);
  body_ = wrappingLabel(content.body, interfaceFont(15), "askPanelBody", this);
  // pill_ stays null without a mark, and the column and setDark both check for that.
  if (content.mark) pill_ = new MarkPill(*content.mark, this);

  auto* column = new QVBoxLayout;
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  column->addWidget(title_);
  if (pill_) {
    column->addSpacing(4);  // 12 after the title when the pill follows
    column->addWidget(pill_, 0, Qt::AlignLeft);
  }
  column->addWidget(body_);

  auto* top = new QHBoxLayout;
  top->setContentsMargins(0, 0, 0, 0);
  top->setSpacing(20);
  top->addWidget(icon_, 0, Qt::AlignTop);
  top->addLayout(column);
  top->setAlignment(column, Qt::AlignTop);

  block_ = new PanelButton(QStringLiteral("Block"), false, this);
  block_->setObjectName(QStringLiteral("askPanelBlock"));
  allow_ = new PanelButton(QStringLiteral("Allow"), true, this);
  allow_->setObjectName(QStringLiteral("askPanelAllow"));
  // Block sends false and Allow sends true, both through chose, the same signal the Return key
  // uses.
  connect(block_, &QAbstractButton::clicked, this, [this] { Q_EMIT chose(false); });
  connect(allow_, &QAbstractButton::clicked, this, [this] { Q_EMIT chose(true); });
  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(0, 0, 0, 0);
  buttons->setSpacing(12);
  // The stretch pushes both buttons to the right edge, with Block placed left of Allow.
  buttons->addStretch(1);
  buttons->addWidget(block_);
  buttons->addWidget(allow_);

  // Each row is a widget fixed to kRowWidth (496), so the header, the top row and the buttons line
  // up; with the 32-pixel side margins this gives 32 + 496 + 32 = 560.
  auto row = [this](QLayout* layout, const char* name) {
    auto* holder = new QWidget(this);
    holder->setObjectName(QString::fromLatin1(name));
    holder->setLayout(layout);
    holder->setFixedWidth(kRowWidth);
    return holder;
  };
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(32, 36, 32, 28);
  root->setSpacing(24);
  root->addWidget(makeHeader(quillan));
  root->addWidget(row(top, "askPanelTopRow"));
  root->addWidget(row(buttons, "askPanelButtons"));
  // As wide as the rows and as high as the texts need.
  root->setSizeConstraint(QLayout::SetFixedSize);

  setTabOrder(block_, allow_);
  // Allow starts with focus, so its ring marks it as the default before any key is pressed.
  allow_->setFocus();
  // Comes last because setDark touches every child, name_ from makeHeader included.
  setDark(dark);
}

// Also sets name_, so it must run before setDark.
QWidget* AskPanel::makeHeader(const QImage& quillan) {
  auto* header = new QWidget(this);
  header->setObjectName(QStringLiteral("askPanelHeader"));
  header->setFixedWidth(kRowWidth);
  auto* layout = new QHBoxLayout(header);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  if (!quillan.isNull()) {
    auto* picture = new QLabel(header);
    picture->setObjectName(QStringLiteral("askPanelQuillan"));
    const QSizeF size = quillan.deviceIndependentSize();
    // Width is 26 × width / height, with the height floored at 1 so an empty image cannot divide
    // by zero; a 60 × 40 image gets a 39 × 26 label.
    picture->setFixedSize(int(std::round(kHeaderHeight * size.width() / std::max(size.height(), 1.0))), kHeaderHeight);
    picture->setScaledContents(true);
    picture->setPixmap(QPixmap::fromImage(quillan));
    layout->addWidget(picture);
  }
  name_ = new QLabel(QStringLiteral("Ostrel Quillan"), header);
  name_->setObjectName(QStringLiteral("askPanelName"));
  name_->setFont(interfaceFont(14, QFont::DemiBold));
  layout->addWidget(name_);
  layout->addStretch(1);
  return header;
}

// PanelLook::of returns a shared static look; it is copied here and again into each child.
void AskPanel::setDark(bool dark) {
  look_ = PanelLook::of(dark);
  setTextColour(name_, look_.label);
  setTextColour(title_, look_.label);
  setTextColour(body_, look_.secondaryLabel);
  icon_->setLook(look_);
  block_->setLook(look_);
  allow_->setLook(look_);
  if (pill_) pill_->setDark(dark);
  update();
}

// The border rectangle is inset half a pixel so its 1-pixel line falls exactly on the window's
// edge pixels.
void AskPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), look_.background);
  painter.setPen(look_.border);
  painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

// Return and keypad Enter both answer "Allow", whichever button has focus; every other key goes to
// the default handling.
void AskPanel::keyPressEvent(QKeyEvent* event) {
  if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) {
    QWidget::keyPressEvent(event);
    return;
  }
  event->accept();
  // A held key repeats: only its first press answers, never the next panel too.
  if (!event->isAutoRepeat()) Q_EMIT chose(true);
}

// Reaches here only for presses no child has taken; windowHandle is null until the panel has a
// native window.
void AskPanel::mousePressEvent(QMouseEvent* event) {
  // The panel moves when dragged by its background.
  if (event->button() == Qt::LeftButton && windowHandle() != nullptr) windowHandle()->startSystemMove();
  QWidget::mousePressEvent(event);
}

// This also blocks close() from code, so the queue takes a panel off screen with hide and
// deleteLater instead.
void AskPanel::closeEvent(QCloseEvent* event) {
  // Only the two buttons end a question.
  event->ignore();
}

}  // namespace oq::host
