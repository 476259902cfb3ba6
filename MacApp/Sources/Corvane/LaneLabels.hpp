#pragma once
// The label column beside one lane area: each lane's short name (dim when it is not heard) and its
// S (solo) and M (mute) toggles, scrolled with the lanes. The placeholder sound lane has no toggles.

#include <QWidget>
#include <vector>

#include "BrindleKit/Lanes.hpp"
#include "Corvane/TimelineGeometry.hpp"
#include "Corvane/WindowUI.hpp"

namespace corvane {

class LaneLabels : public QWidget {
    Q_OBJECT
  public:
    LaneLabels(WindowUI& ui, const TimelineMetrics& metrics, QWidget* parent = nullptr);

    void setLanes(const std::vector<brindlekit::Lane>& lanes);
    void setOffset(double offset);

    // Where a lane's toggles lie in the column (row index `row`, before scrolling).
    struct Toggles {
        QRectF name;
        QRectF solo;
        QRectF mute;
    };
    Toggles toggles(int row) const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

  private:
    int rowAt(double y) const;

    WindowUI& ui_;
    TimelineMetrics metrics_;
    std::vector<brindlekit::Lane> lanes_;
    double offset_ = 0;
};

// Flips one lane id in a set: removes it when present, inserts it otherwise.
LaneIds flipped(const LaneIds& ids, const QString& id);

}  // namespace corvane
