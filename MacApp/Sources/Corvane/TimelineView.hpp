#pragma once
// The zoomable timeline of a document window: the transport bar, a time ruler, the camera lanes, a
// divider, the sound lanes and a horizontal scroll bar, each lane showing its clips as rounded blocks
// with their sound's peaks inside, coloured by what the sync and the check found.
//
// The view keeps no review state of its own: zoom, scroll offsets, selection, hover text and the
// visible width live in the window's `WindowUI`. It recomputes its lanes when the document changes,
// hands the player the playback segments (reloading only when they change) and the audible files
// (remixing only when those change), and follows the playhead while a zoomed view plays.

#include <QHash>
#include <QSet>
#include <QTimer>
#include <QWidget>
#include <optional>
#include <vector>

#include "BrindleKit/Lanes.hpp"
#include "BrindleKit/PlaybackSegments.hpp"
#include "Corvane/ReviewSources.hpp"
#include "Corvane/TimelineGeometry.hpp"
#include "Corvane/TimelineInput.hpp"
#include "Corvane/WindowUI.hpp"

class QLabel;

namespace corvane {

class LaneLabels;
class ScrollBar;
class TransportBar;

class TimelineView : public QWidget {
    Q_OBJECT
  public:
    enum class Area { Ruler, Video, Sound };

    TimelineView(ReviewDocument& doc, WindowUI& ui, ReviewPlayer& player, const TimelineMetrics& metrics = {},
                 QWidget* parent = nullptr);

    // What the view derived from the document at its last change.
    const std::vector<brindlekit::Lane>& lanes() const { return lanes_; }  // as `lanes()` gives them
    const ViewLanes& rows() const { return rows_; }                        // stacked and split
    double duration() const { return duration_; }
    std::optional<double> unsynced() const { return unsynced_; }

    // The lane width and the scale in force for it.
    double laneWidth() const { return laneWidth_; }
    brindlekit::TimelineScale scale() const;

    // The ruler's time labels as they are drawn: only those that fit whole over the lanes, and
    // none under the unsynced marker's pill.
    struct RulerLabel {
        QRectF rect;
        QString text;
    };
    std::vector<RulerLabel> rulerLabels(const brindlekit::TimelineScale& scale, double width) const;
    // The unsynced marker's pill on the ruler, while the marker is drawn there.
    std::optional<QRectF> unsyncedPill(const brindlekit::TimelineScale& scale, double width) const;

    // The two drawings, also used to paint into an image. With `dirty`, the lanes' drawing leaves
    // out the blocks that draw nothing inside it (the rest of the picture is the same).
    void paintRuler(QPainter& p, const brindlekit::TimelineScale& scale, double width) const;
    void paintLanes(QPainter& p, const std::vector<brindlekit::Lane>& rows, double offset, double height,
                    const brindlekit::TimelineScale& scale, double width,
                    const QRegion* dirty = nullptr) const;

    // The pointer's five actions on one area, in that area's coordinates.
    void click(Area area, QPointF point);
    void hover(Area area, std::optional<QPointF> point);
    void pan(double points);
    void zoom(double factor, double x);
    bool scroll(Area area, double points);
    void wheel(Area area, const WheelMotion& motion, double x);

    // An area's vertical offset: the stored scroll clamped to what its lanes allow.
    double areaOffset(Area area) const;

    // The hover text for a point of a lane area.
    std::optional<QString> describeAt(Area area, QPointF point) const;
    // Whether a clip's description shows (the hover box).
    bool describing() const { return ui_.hover().has_value(); }

    QWidget* canvas(Area area) const;
    TransportBar* transport() const { return transport_; }
    LaneLabels* labels(Area area) const;
    ScrollBar* horizontalBar() const { return hbar_; }
    ScrollBar* verticalBar(Area area) const;
    QLabel* hoverBox() const { return hoverBox_; }

    // The least size at which the whole transport bar, the ruler and a whole lane of each area
    // show: room for one lane above the divider and one below, which the split gives each area.
    QSize minimumSizeHint() const override;

  protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    void documentChanged();
    void peaksArrived(const QString& file);
    void redrawPeaks();
    void audibleChanged();
    void playerMoved();
    void relayout();
    void placeHoverBox();
    void refreshBars();
    const std::vector<brindlekit::Lane>& areaLanes(Area area) const;
    double areaHeight(Area area) const;
    void setAreaOffset(Area area, double offset);
    // The muted and soloed lanes among those on screen, and the files heard with them.
    std::pair<LaneIds, LaneIds> heardSets() const;
    FileNames heardFiles() const;

    ReviewDocument& doc_;
    WindowUI& ui_;
    ReviewPlayer& player_;
    TimelineMetrics metrics_;

    std::vector<brindlekit::Lane> lanes_;
    std::vector<brindlekit::Lane> stacked_;
    ViewLanes rows_;
    double duration_ = 0;
    std::optional<double> unsynced_;
    std::optional<brindlekit::SyncResult> adjusted_;
    std::optional<std::vector<brindlekit::PlaybackSegment>> segments_;  // none before the first load
    FileNames audible_;

    double laneWidth_ = 1;
    double top_ = 0;     // height of the video area
    double bottom_ = 0;  // height of the sound area
    QRectF areaRect_;    // the timeline area below the transport bar
    // Where each media file's blocks are drawn, to redraw only those when its peaks arrive.
    struct BlockPlace {
        Area area;
        std::size_t row;
        std::size_t block;
    };
    QHash<QString, std::vector<BlockPlace>> places_;
    QTimer peaksRedraw_;      // pending while peaks wait to be drawn
    QSet<QString> peaksFor_;  // the files whose peaks wait
    bool allPeaks_ = false;   // every file's peaks changed

    TransportBar* transport_;
    QWidget* ruler_;
    QWidget* video_;
    QWidget* sound_;
    LaneLabels* videoLabels_;
    LaneLabels* soundLabels_;
    ScrollBar* videoBar_;
    ScrollBar* soundBar_;
    ScrollBar* hbar_;
    QLabel* hoverBox_;
};

}  // namespace corvane
