#pragma once
// The review controls under the timeline: zoom out and in around the playhead, start the sync check;
// and the clip mover, which nudges the selected clip by one frame. Both only read and write the
// window's state, the document and the player's time. Their shortcuts (Ctrl+-, Ctrl+=, ",", ".") act
// in the whole window and are disabled with their buttons.

#include <QWidget>
#include <functional>

#include "Corvane/ElidedLabel.hpp"
#include "Corvane/ReviewModel.hpp"
#include "Corvane/ReviewSources.hpp"
#include "Corvane/WindowUI.hpp"

class QAction;
class QLabel;
class QPushButton;
class QToolButton;

namespace corvane {

// A text as shown on this platform: the Mac's ⌘ and ⌥ in the interface's texts read Ctrl+ and Alt+.
QString nativeKeys(QString text);

class ReviewControls : public QWidget {
    Q_OBJECT
  public:
    // `duration` gives the timeline's length as the view draws it.
    ReviewControls(ReviewDocument& doc, WindowUI& ui, ReviewPlayer& player, std::function<double()> duration,
                   QWidget* parent = nullptr);

    QAction* zoomOutAction() const { return zoomOut_; }
    QAction* zoomInAction() const { return zoomIn_; }
    QPushButton* checkButton() const { return check_; }

    // Zooms by `factor` around the playhead (or the middle when it is off screen).
    void zoom(double factor);

  private:
    void refresh();
    void retranslate();

    ReviewDocument& doc_;
    WindowUI& ui_;
    ReviewPlayer& player_;
    std::function<double()> duration_;
    QAction* zoomOut_;
    QAction* zoomIn_;
    QPushButton* check_;
};

class MoverControl : public QWidget {
    Q_OBJECT
  public:
    MoverControl(ReviewDocument& doc, WindowUI& ui, QWidget* parent = nullptr);

    QAction* leftAction() const { return left_; }
    QAction* rightAction() const { return right_; }
    QString nudgeText() const;
    MoverState state() const;

    // What the capsule's members need, with room kept for a nudge mark of up to four digits
    // whether or not one shows: the mark comes with a clip's first nudge, and the window's least
    // size must not move with it. A longer mark ends in "…" there, whole in its tooltip.
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void refresh();
    void retranslate();
    void nudge(int frames);

    ReviewDocument& doc_;
    WindowUI& ui_;
    QAction* left_;
    QAction* right_;
    QLabel* title_;
    ElidedLabel* nudgeLabel_;
    bool movable_ = false;
};

}  // namespace corvane
