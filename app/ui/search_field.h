#pragma once
// The toolbar's search field: a rounded box with a search icon, one line of text and a clear
// button while there is text. Escape in the field asks to clear it; Ctrl+F anywhere in the window
// (installFocusShortcut) puts the keyboard in it with its text selected. The field holds no search
// of its own: the window reads textChanged() and answers clearRequested().

#include <QWidget>

class QLineEdit;

namespace oq {

class ThemedText;

class SearchField : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kHeight = 28;

  explicit SearchField(QWidget* parent = nullptr);

  QString text() const;
  void setText(const QString& text);
  // Empties the text (the window's answer to clearRequested()).
  void clear();
  // Puts the keyboard in the field and selects its whole text.
  void focusAndSelectAll();
  // Ctrl+F in `window` (anywhere inside it) calls focusAndSelectAll().
  void installFocusShortcut(QWidget* window);

  QLineEdit* input() const { return input_; }

 Q_SIGNALS:
  void textChanged(const QString& text);
  void clearRequested();

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void showClear();

  QLineEdit* input_;
  ThemedText* clear_;
  QWidget* gap_;
};

}  // namespace oq
