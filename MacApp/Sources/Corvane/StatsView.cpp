/*
 * Turns the document's sync result and its two checks into four headline figures and a strip of
 * confidence bars. StatsModel::of does all the reckoning and yields texts and numbers without
 * touching a widget; StatsView asks for a new model whenever one of the three inputs or the
 * language changes. The statistics are rebuilt as widgets only when the model differs from the one
 * shown, whereas the strip lives as long as the panel and is given its data each time. A missing
 * or unreadable figure becomes a dash, which is kept distinct from a real zero.
 */
#include "Corvane/StatsView.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "BrindleKit/Localizer.hpp"
#include "BrindleKit/NumberText.hpp"
#include "Corvane/Theme.hpp"

namespace corvane {

using brindlekit::CheckResult;
using brindlekit::CheckSummary;
using brindlekit::SyncResult;

namespace {

const QString DASH = QStringLiteral("—");

// A figure is shown only when it is finite and of a size a person can read; anything else (a
// frame length of 0, a NaN from a failed measurement) shows as not existing.
constexpr double LARGEST_FIGURE = 1e9;

// The limit is on the magnitude and is itself excluded: 999999999 is shown, while 1e9 and -1e9 are
// not. Callers decide what stands in for the missing figure, a dash or no delta at all.
std::optional<QString> figure(double value, int digits) {
    if (!std::isfinite(value) || std::abs(value) >= LARGEST_FIGURE) return std::nullopt;
    return brindlekit::pt(value, digits);
}

// A check measured something when one of its clips had a window to measure; one that measured
// nothing reports zeros, which must not read as perfect sync.
bool measured(const CheckResult& check) {
    // any_of is false for an empty range, so a check without clips also counts as having measured
    // nothing.
    return std::any_of(check.clips.begin(), check.clips.end(),
                       [](const auto& clip) { return clip.windows > 0; });
}

// The change from the original to the current check in one field of the summary, where lower is
// better. With `frames` the milliseconds are divided by the frame length: a worst error of 20 ms
// against 60 ms, at 40 ms a frame, gives -40 ms and so -1 frame. Empty when either check is
// missing or the number cannot be shown.
std::optional<StatDelta> delta(const std::optional<CheckResult>& check,
                               const std::optional<CheckResult>& original, double CheckSummary::*field,
                               const QString& unit, bool frames) {
    if (!check || !original) return std::nullopt;
    // Nothing of the opened AAF could be measured: there is nothing to compare with.
    if (!measured(*original)) return StatDelta{DASH, true, false};
    const double d = check->summary.*field - original->summary.*field;
    // The difference is taken first and divided once, so both sides are measured by the current
    // check's frame length.
    const double v = frames ? d / check->summary.frameMs : d;
    const std::optional<QString> number = figure(v, 1);
    if (!number) return std::nullopt;
    // Only a plus has to be added here. No change counts as better, since the test is for growth
    // alone.
    return StatDelta{(v > 0 ? QStringLiteral("+") : QString()) + *number + unit, !(v > 0)};
}

// Reference clips are left out of the total, as they are what the others are synced to: one
// reference, three synced clips and one with another status give "3/4". A result without clips
// gives "0/0", no result a dash.
QString syncedText(const std::optional<SyncResult>& result) {
    if (!result) return DASH;
    long long synced = 0, counted = 0;
    for (const auto& clip : result->clips) {
        if (clip.status == QLatin1String("synced")) ++synced;
        if (clip.status != QLatin1String("reference")) ++counted;
    }
    return QString::number(synced) + QLatin1Char('/') + QString::number(counted);
}

// The drift of largest magnitude among the clips that were cut for it, with its sign kept. Drifts
// of 12 with three cuts, -30 with one and 50 with none give -30: the last is passed over because
// nothing was corrected.
QString driftNumber(const std::optional<SyncResult>& result) {
    if (!result) return DASH;
    const brindlekit::ClipResult* largest = nullptr;
    for (const auto& clip : result->clips) {
        if (!clip.driftCuts || *clip.driftCuts <= 0) continue;
        // Strictly larger: of equal drifts the first listed wins.
        if (!largest || std::abs(clip.driftPPM.value_or(0)) > std::abs(largest->driftPPM.value_or(0)))
            largest = &clip;
    }
    // A result in which no clip was corrected is a true zero, unlike the dash for no result.
    if (!largest) return QStringLiteral("0");
    return figure(largest->driftPPM.value_or(0), 0).value_or(DASH);
}

}  // namespace

// The height grows with the logarithm, so that large confidences do not dwarf small ones: 1 or
// less gives 4, 10 gives about 13.2, and from about 148 on the bar stays at 24.
double confidenceBarHeight(double confidence) {
    // Has to come first: a NaN passes through max() and log(), and min() would then return 24, a
    // full bar.
    if (std::isnan(confidence)) return 4;
    return std::min(24.0, 4 + 4 * std::log(std::max(confidence, 1.0)));
}

// The four slots have a fixed order, which is also their order on screen: clips synced, typical
// error, worst stretch, drift. Any of the inputs may be missing; the slots then keep their titles.
StatsModel StatsModel::of(const std::optional<SyncResult>& result, const std::optional<CheckResult>& check,
                          const std::optional<CheckResult>& original) {
    StatsModel m;
    m.stats[0] = {brindlekit::tr("Clipes sincronizados"), syncedText(result), std::nullopt, std::nullopt};

    Stat& typical = m.stats[1];
    typical.title = brindlekit::tr("Erro típico");
    typical.value = DASH;
    Stat& worst = m.stats[2];
    worst.title = brindlekit::tr("Pior trecho");
    worst.value = DASH;
    // The dashes set above stand unless the check measured something and the figure can be shown.
    // Unit and delta are filled in only together with a value, so a dash never carries either.
    if (check && measured(*check)) {
        if (auto v = figure(check->summary.medianMs, 1)) {
            typical.value = *v;
            typical.unit = QStringLiteral("ms");
            typical.delta = delta(check, original, &CheckSummary::medianMs, QStringLiteral(" ms"), false);
        }
        // The worst error is given in frames: 60 ms at 40 ms a frame is 1.5. A frame length of
        // zero makes the quotient infinite or NaN, which figure() turns away.
        if (auto v = figure(check->summary.worstMs / check->summary.frameMs, 1)) {
            worst.value = *v;
            worst.unit = brindlekit::tr("qd");
            worst.delta =
                delta(check, original, &CheckSummary::worstMs, QLatin1Char(' ') + brindlekit::tr("qd"), true);
        }
    }

    Stat& drift = m.stats[3];
    drift.title = brindlekit::tr("Deriva corrigida");
    drift.value = driftNumber(result);
    if (result) {
        drift.unit = QStringLiteral("ppm");
        long long cuts = 0;
        // A clip without a cut count adds nothing. The delta's place holds this total rather than
        // a comparison.
        for (const auto& clip : result->clips) cuts += clip.driftCuts.value_or(0);
        drift.delta = StatDelta{brindlekit::tr("%d cortes", cuts), true};
    }

    if (result) {
        for (const auto& clip : result->clips) {
            // A confidence that is not a number has no height to draw; it is left out.
            if (!clip.confidence || std::isnan(*clip.confidence)) continue;
            m.confidences.push_back(*clip.confidence);
            // Counted only among the confidences kept, with the same strict comparison the strip
            // uses for its colours, so the number in its title matches the bars drawn in the
            // warning colour.
            if (*clip.confidence < WEAK_CONFIDENCE) ++m.weak;
        }
    }
    return m;
}

namespace {

// The statistics and the strip share these margins, which keeps their titles at the same inset.
// The bar sizes serve both sizeHint() and the painting and must stay common to them.
constexpr int PAD_X = 16;
constexpr int PAD_Y = 9;
constexpr int BAR_W = 3;
constexpr int BAR_GAP = 2;

// The strip measures and paints its title with this one font; with different fonts its size hints
// would not fit the text.
QFont titleFont() {
    QFont f = Brand::font(QFont::Medium, 10);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0.9);
    return f;
}

QLabel* coloured(const QString& text, const QFont& font, const QColor& colour, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    // Without this QLabel guesses the format and would interpret a text that looks like markup.
    label->setTextFormat(Qt::PlainText);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, colour);
    label->setPalette(p);
    return label;
}

// A dot before a delta.
class Dot : public QWidget {
  public:
    Dot(const QColor& colour, QWidget* parent) : QWidget(parent), colour_(colour) { setFixedSize(5, 5); }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(colour_);
        p.drawEllipse(rect());
    }

  private:
    QColor colour_;
};

// Title above, then value, unit and delta in one row. They are aligned on their baselines because
// the value is set at twice the size of the other two.
QWidget* statWidget(const Stat& stat, QWidget* parent) {
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("stat"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(PAD_X, PAD_Y, PAD_X, PAD_Y);
    column->setSpacing(5);
    column->addWidget(coloured(stat.title.toUpper(), titleFont(), Theme::dim, box));
    auto* row = new QHBoxLayout;
    row->setSpacing(5);
    QLabel* value = coloured(stat.value, Brand::font(QFont::Normal, 22), Qt::white, box);
    value->setObjectName(QStringLiteral("statValue"));
    row->addWidget(value, 0, Qt::AlignBaseline);
    if (stat.unit) {
        QLabel* unit = coloured(stat.unit->toUpper(), Brand::font(QFont::Normal, 11), Theme::dim, box);
        unit->setObjectName(QStringLiteral("statUnit"));
        row->addWidget(unit, 0, Qt::AlignBaseline);
    }
    if (stat.delta) {
        // `known` is tested first, since delta() reports `better` as true even when there was
        // nothing to compare with.
        const QColor colour = !stat.delta->known ? Theme::dim : stat.delta->better ? Theme::up : Theme::down;
        auto* d = new QWidget(box);
        d->setToolTip(brindlekit::tr("vs AAF original"));
        auto* line = new QHBoxLayout(d);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(4);
        line->addWidget(new Dot(colour, d), 0, Qt::AlignVCenter);
        QLabel* text = coloured(stat.delta->text, Brand::font(QFont::Normal, 11), colour, d);
        text->setObjectName(QStringLiteral("statDelta"));
        line->addWidget(text);
        row->addWidget(d, 0, Qt::AlignBaseline);
    }
    // Takes up the spare width, so the figures stay at the left under their title.
    row->addStretch(1);
    column->addLayout(row);
    // The statistics share the row's width but never get less than their texts need: with many clips
    // it is the confidence strip that gives way (its bars are cut at its edge), never a figure.
    box->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    return box;
}

class Divider : public QWidget {
  public:
    // The widget is a whole pixel wide because layouts work in integers; the line painted in it
    // takes half of that.
    explicit Divider(QWidget* parent) : QWidget(parent) { setFixedWidth(1); }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(QRectF(0, 0, 0.5, height()), Theme::line);
    }
};

}  // namespace

ConfidenceStrip::ConfidenceStrip(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("confidenceStrip"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void ConfidenceStrip::setModel(const std::vector<double>& confidences, int weak) {
    confidences_ = confidences;
    weak_ = weak;
    // Both size hints depend on the data, so the layout has to be told before the repaint is asked
    // for.
    updateGeometry();
    update();
}

// Room for the title and the weak count but not for the bars, which lets the layout squeeze the
// strip down to its text. The 24 is the tallest bar confidenceBarHeight() gives and the 3 the gap
// above it; paintEvent() repeats this sum.
QSize ConfidenceStrip::minimumSizeHint() const {
    const QFontMetrics fm(titleFont());
    int title = fm.horizontalAdvance(brindlekit::tr("Confiança").toUpper());
    if (weak_ > 0) title += 6 + fm.horizontalAdvance(brindlekit::tr("fraca (%d)", weak_).toUpper());
    return {2 * PAD_X + title, 2 * PAD_Y + fm.height() + 3 + 24};
}

QSize ConfidenceStrip::sizeHint() const {
    const int n = static_cast<int>(confidences_.size());
    // Ten bars take 30 and their nine gaps 18, so 48. Without the test for none, an empty strip
    // would come to -2.
    const int bars = n > 0 ? n * BAR_W + (n - 1) * BAR_GAP : 0;
    const QSize least = minimumSizeHint();
    return {std::max(least.width(), 2 * PAD_X + bars), least.height()};
}

void ConfidenceStrip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QFont font = titleFont();
    const QFontMetrics fm(font);
    p.setFont(font);
    const QString title = brindlekit::tr("Confiança").toUpper();
    p.setPen(Theme::dim);
    const int baseline = PAD_Y + fm.ascent();
    p.drawText(PAD_X, baseline, title);
    if (weak_ > 0) {
        p.setPen(Theme::warn);
        p.drawText(PAD_X + fm.horizontalAdvance(title) + 6, baseline,
                   brindlekit::tr("fraca (%d)", weak_).toUpper());
    }
    // Bars that pass the panel's edge are cut there, never widening the panel.
    p.setClipRect(QRect(PAD_X, 0, width() - 2 * PAD_X, height()));
    // The bars stand on this line and grow upwards; the tallest ends 3 below the title's line.
    const double bottom = PAD_Y + fm.height() + 3 + 24;
    double x = PAD_X;
    p.setPen(Qt::NoPen);
    for (double c : confidences_) {
        // Bars that start beyond the edge are not drawn at all; one that starts before it and
        // crosses it is cut by the clip.
        if (x >= width() - PAD_X) break;
        const double h = confidenceBarHeight(c);
        p.setBrush(c < WEAK_CONFIDENCE ? Theme::warn : Theme::faded(Qt::white, 0.7));
        p.drawRoundedRect(QRectF(x, bottom - h, BAR_W, h), 1, 1);
        x += BAR_W + BAR_GAP;
    }
}

StatsView::StatsView(brindlekit::SyncDocument& doc, QWidget* parent) : QWidget(parent), doc_(doc) {
    setObjectName(QStringLiteral("statsPanel"));
    setFixedHeight(62);
    row_ = new QHBoxLayout(this);
    row_->setContentsMargins(0, 0, 0, 0);
    row_->setSpacing(0);
    // Made before refresh() is called below, because showModel() uses it at once.
    strip_ = new ConfidenceStrip(this);
    // Only what it shows: a sync changes its phase and levels file by file, none of which is here.
    using D = brindlekit::SyncDocument;
    // The three signals have the same type, so one list can hold them. The language is followed
    // separately because the model's titles and units are already translated texts.
    for (auto signal : {&D::resultChanged, &D::checkChanged, &D::checkOriginalChanged})
        connect(&doc_, signal, this, &StatsView::refresh);
    connect(&brindlekit::Localizer::shared(), &brindlekit::Localizer::changed, this, &StatsView::refresh);
    // Fills the panel straight away instead of leaving it empty until the first signal.
    refresh();
}

void StatsView::refresh() {
    showModel(StatsModel::of(doc_.result(), doc_.check(), doc_.checkOriginal()));
}

void StatsView::showModel(StatsModel next) {
    // Compared before the old model is overwritten. stats_[0] is null until the first build, which
    // forces that build even if the model equals an empty one. `weak` needs no comparison, as it
    // follows from the confidences.
    const bool same = stats_[0] && next.stats == model_.stats && next.confidences == model_.confidences;
    model_ = std::move(next);
    // Done even when nothing else changed: the strip translates its title while painting, so it
    // needs the repaint after a language change.
    strip_->setModel(model_.confidences, model_.weak);
    if (same) return;
    // Rebuild the four statistics in place, with a divider after each.
    while (QLayoutItem* item = row_->takeAt(0)) {
        // takeAt() hands over the layout item but not its widget, so each is deleted by itself.
        // The strip is spared and loses only its item; it is put back after the new statistics.
        if (QWidget* w = item->widget(); w && w != strip_) delete w;
        delete item;
    }
    for (std::size_t i = 0; i < stats_.size(); ++i) {
        stats_[i] = statWidget(model_.stats[i], this);
        // The stretch of 1 against the strip's 0 shares the spare width equally among the
        // statistics.
        row_->addWidget(stats_[i], 1);
        row_->addWidget(new Divider(this));
    }
    row_->addWidget(strip_, 0);
}

}  // namespace corvane
