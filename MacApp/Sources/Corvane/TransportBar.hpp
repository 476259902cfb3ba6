#pragma once
// The bar above the lanes: play and pause (space), back to start, the timecode, a spinner while the
// player loads, the clip mover, what is soloed and muted with a button to hear everything again, and
// the review controls at the trailing end.

#include <QWidget>
#include <functional>

#include "Corvane/ElidedLabel.hpp"
#include "Corvane/ReviewControls.hpp"
#include "Corvane/ReviewSources.hpp"
#include "Corvane/WindowUI.hpp"

class QAction;
class QLabel;
class QPushButton;
class QToolButton;

namespace corvane {

// A small indeterminate spinner, turning only while shown.
class Spinner : public QWidget {
  public:
    explicit Spinner(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {16, 16}; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

  private:
    int timer_ = 0;
    int angle_ = 0;
};

class TransportBar : public QWidget {
    Q_OBJECT
  public:
    // `lanes` gives the lanes as the timeline shows them (for the solo and mute summaries),
    // `duration` the timeline's length.
    TransportBar(ReviewDocument& doc, WindowUI& ui, ReviewPlayer& player,
                 std::function<std::vector<brindlekit::Lane>()> lanes, std::function<double()> duration,
                 QWidget* parent = nullptr);

    QAction* playAction() const { return play_; }
    QPushButton* playButton() const { return playButton_; }
    QLabel* timecodeLabel() const { return timecode_; }
    ElidedLabel* soloLabel() const { return solo_; }
    ElidedLabel* muteLabel() const { return mute_; }
    QToolButton* hearAllButton() const { return hearAll_; }
    MoverControl* mover() const { return mover_; }
    ReviewControls* reviewControls() const { return review_; }

    // Redraws what depends on the lanes (the summaries).
    void refresh();

    // What the row's members need, the loading spinner, the solo and mute summaries and the button
    // to hear everything counted even while hidden: they come and go with every load, solo and
    // mute, and the window's least size must not move with them. The summaries count at their
    // least, as they end in "…" (their whole text as tooltip) where the bar has less room.
    QSize minimumSizeHint() const override;

  private:
    void refreshPlayer();

    ReviewDocument& doc_;
    WindowUI& ui_;
    ReviewPlayer& player_;
    std::function<std::vector<brindlekit::Lane>()> lanes_;
    QAction* play_;
    QPushButton* playButton_;
    QToolButton* back_;
    QLabel* timecode_;
    Spinner* spinner_;
    MoverControl* mover_;
    ElidedLabel* solo_;
    ElidedLabel* mute_;
    QToolButton* hearAll_;
    ReviewControls* review_;
};

}  // namespace corvane
