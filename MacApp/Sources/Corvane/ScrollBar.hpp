#pragma once
// The timeline's own scroll bar: a faint track with a capsule thumb, hidden when everything is
// visible. Its start and length are fractions of the content; dragging the thumb reports new starts
// through `moved`, always computed from where the drag began plus the whole translation so far.

#include <QWidget>
#include <optional>

namespace corvane {

class ScrollBar : public QWidget {
    Q_OBJECT
  public:
    explicit ScrollBar(Qt::Orientation axis, QWidget* parent = nullptr);

    void setRange(double start, double length);
    double start() const { return start_; }
    double length() const { return length_; }
    bool dragging() const { return dragFrom_.has_value(); }

  signals:
    void moved(double start);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    double extent() const;
    double along(QPointF point) const;

    Qt::Orientation axis_;
    double start_ = 0;
    double length_ = 1;
    std::optional<double> dragFrom_;  // `start` when the current drag began
    double pressedAt_ = 0;            // where along the axis the drag began
};

}  // namespace corvane
