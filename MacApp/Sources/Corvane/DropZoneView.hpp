#pragma once
// What an empty window shows where its timeline will be: the drop hint, where the AAF comes from,
// and a button that chooses the file. Drops themselves are the window's: this view takes none.

#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;

namespace corvane {

class DropZoneView : public QWidget {
    Q_OBJECT
  public:
    // `choose` lets the user pick an AAF and opens it.
    DropZoneView(std::function<void()> choose, QWidget* parent = nullptr);

    QLabel* titleLabel() const { return title_; }
    QLabel* hintLabel() const { return hint_; }
    QPushButton* chooseButton() const { return button_; }

  private:
    void retranslate();

    std::function<void()> choose_;
    QLabel* title_;
    QLabel* hint_;
    QPushButton* button_;
};

}  // namespace corvane
