#pragma once
// The band of figures under the header: synced clips, the typical and the worst offset of the
// check (each compared with the check of the opened AAF), the drift the sync corrected, and one
// small bar per clip for the confidence of its match. It only reads the document.

#include <QWidget>
#include <array>
#include <optional>
#include <vector>

#include "BrindleKit/SyncDocument.hpp"

class QHBoxLayout;

namespace corvane {

// A confidence below this is weak (12.0 itself is not).
inline constexpr double WEAK_CONFIDENCE = 12.0;

// A figure's change against the opened AAF: its text and whether it is no worse; not known
// ("—", neither better nor worse) when the opened AAF could not be measured.
struct StatDelta {
    QString text;
    bool better = true;
    bool known = true;
    bool operator==(const StatDelta&) const = default;
};

struct Stat {
    QString title;                // translated, not yet in upper case
    QString value;                // "—" while the figure does not exist
    std::optional<QString> unit;  // not yet in upper case
    std::optional<StatDelta> delta;
    bool operator==(const Stat&) const = default;
};

struct StatsModel {
    std::array<Stat, 4> stats;  // synced clips, typical error, worst stretch, drift corrected
    std::vector<double> confidences;
    int weak = 0;

    static StatsModel of(const std::optional<brindlekit::SyncResult>& result,
                         const std::optional<brindlekit::CheckResult>& check,
                         const std::optional<brindlekit::CheckResult>& original);
};

// A confidence bar's height in points: 4 + 4 ln(max(c, 1)), at most 24.
double confidenceBarHeight(double confidence);

// The confidence bars; as wide as they need, cut at the panel's edge when there are too many.
class ConfidenceStrip : public QWidget {
  public:
    explicit ConfidenceStrip(QWidget* parent = nullptr);
    void setModel(const std::vector<double>& confidences, int weak);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    std::vector<double> confidences_;
    int weak_ = 0;
};

class StatsView : public QWidget {
    Q_OBJECT
  public:
    StatsView(brindlekit::SyncDocument& doc, QWidget* parent = nullptr);

    const StatsModel& model() const { return model_; }
    // Draws `model` (what the document's change gives; a test may hand one in directly).
    void showModel(StatsModel model);

  private:
    void refresh();

    brindlekit::SyncDocument& doc_;
    StatsModel model_;
    std::array<QWidget*, 4> stats_{};
    ConfidenceStrip* strip_;
    QHBoxLayout* row_;
};

}  // namespace corvane
