/*
 * Turns the document's state into a flat list of status items and keeps one widget in the bar for
 * each item. The document's signals lead to refresh, which builds a StatusModel and compares it
 * with the one shown; it then changes the widgets in place, or has rebuild replace them when the
 * kinds of member differ. Clicks go back to the document, the clipboard or the notices popover.
 * The widget list must keep the length and order of the shown model's items, because refresh casts
 * a widget by the kind of the item at the same index.
 */
#include "Corvane/StatusBarView.hpp"

#include <QApplication>
#include <QClipboard>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>

#include "BrindleKit/Localizer.hpp"
#include "Corvane/ElidedLabel.hpp"
#include "Corvane/Format.hpp"
#include "Corvane/Popover.hpp"
#include "Corvane/PoweredBy.hpp"
#include "Corvane/Theme.hpp"
#include "Corvane/WorkGuard.hpp"

namespace corvane {

using brindlekit::DocState;
using Member = StatusModel::Member;

namespace {

// Just a count of 1 takes the singular, so 0 reads as a plural. The singular text carries its own
// "1" and gets no argument, while the plural needs a %d for the count.
QString countWords(int count, const char* one, const char* many) {
    return count == 1 ? brindlekit::tr(QString::fromUtf8(one))
                      : brindlekit::tr(QString::fromUtf8(many), count);
}

// Appends the parts of the finished line in reading order: the word itself, the figures, the
// shows, the notices, then the offer to sync again. Without an inspection the figures are left out
// and the rest still follows.
void addSynced(StatusModel& m, const DocView& doc, double elapsed) {
    m.items.push_back({Member::text, brindlekit::tr("Sincronizado"), Qt::white, {}, 0, 1});
    if (const auto& inspection = doc.inspection) {
        m.items.push_back(
            {Member::text,
             brindlekit::tr(
                 "·  %d clipes  ·  %@  ·  %@, %@  ·  concluído em %@",
                 static_cast<long long>(inspection->files.size()), durationText(inspection->duration),
                 countWords(cameraCount(*inspection), "1 câmera", "%d câmeras"),
                 countWords(recorderCount(*inspection), "1 gravador", "%d gravadores"), elapsedText(elapsed)),
             Theme::dim,
             {},
             0,
             1});
    }
    // A single show says nothing that the clip count has not said, so the figure appears from two
    // on.
    if (doc.result && doc.result->shows().size() >= 2)
        m.items.push_back({Member::text,
                           brindlekit::tr("·  %d shows", static_cast<long long>(doc.result->shows().size())),
                           Theme::dim,
                           {},
                           0,
                           1});
    // Shown as a button rather than a text, since a click on it opens the list. An empty list adds
    // no item at all.
    if (!doc.notices.empty()) {
        const auto n = static_cast<long long>(doc.notices.size());
        m.items.push_back({Member::notices,
                           n == 1 ? brindlekit::tr("·  1 aviso") : brindlekit::tr("·  %d avisos", n),
                           Theme::warn,
                           {},
                           0,
                           1});
    }
    // Goes last, and can stand beside the old result's figures, which remain on the line while the
    // options differ from those it was made with.
    if (doc.isStale)
        m.items.push_back({Member::syncAgain,
                           brindlekit::tr("Opções mudaram: sincronizar de novo"),
                           Theme::warn,
                           {},
                           0,
                           1});
}

}  // namespace

QString failureLog(const QString& message, const QString& log, const QStringList& lines) {
    // What the window said, then what the engine wrote: its own text, then its event lines (the
    // error event among them), so that the copy is never empty when something went wrong.
    QStringList parts;
    // Empty parts are skipped before joining, so no blank gap marks a missing one. Message "A", a
    // log of spaces and the lines x and y give "A", an empty line, then x and y on lines of their
    // own.
    if (!message.isEmpty()) parts << message;
    if (!log.trimmed().isEmpty()) parts << log.trimmed();
    if (!lines.isEmpty()) parts << lines.join(QLatin1Char('\n'));
    return parts.join(QStringLiteral("\n\n"));
}

// Builds the whole line from the view alone and touches no widget, so two calls with equal views
// can be compared item by item. The state picks the dot and the items; the quiet-engine warning is
// added afterwards, whatever the state.
StatusModel StatusModel::of(const DocView& doc) {
    StatusModel m;
    const DocState& state = doc.state;
    const QColor white = Qt::white;
    switch (state.kind()) {
        case DocState::Kind::empty:
            m.dot = Theme::dim;
            m.items.push_back(
                {Member::text, brindlekit::tr("Solte um AAF para começar"), Theme::dim, {}, 0, 1});
            break;
        case DocState::Kind::opened: {
            m.dot = white;
            m.items.push_back({Member::text, brindlekit::tr("Pronto para sincronizar"), white, {}, 0, 1});
            // The view may come without an inspection, and then the line is just the ready text.
            // The warnings below are independent of one another and can all appear together.
            if (const auto& inspection = doc.inspection) {
                // The short text goes on the line, and what comingSoon returned becomes its
                // tooltip.
                if (auto soon = inspection->comingSoon())
                    m.items.push_back({Member::text, brindlekit::tr("·  Premiere: suporte em breve"),
                                       Theme::warn, *soon, 0, 1});
                if (const int offline = offlineCount(*inspection); offline > 0)
                    m.items.push_back({Member::text,
                                       offline == 1 ? brindlekit::tr("·  1 arquivo offline")
                                                    : brindlekit::tr("·  %d arquivos offline", offline),
                                       Theme::warn,
                                       {},
                                       0,
                                       1});
                // Files that are there but cannot be read: no disk brings them back, so they are
                // counted apart, in the words the sync and the hover use for them.
                if (const int unreadable = unreadableCount(*inspection); unreadable > 0)
                    m.items.push_back({Member::text,
                                       unreadable == 1
                                           ? brindlekit::tr("·  1 arquivo não pode ser lido")
                                           : brindlekit::tr("·  %d arquivos não podem ser lidos", unreadable),
                                       Theme::warn,
                                       {},
                                       0,
                                       1});
            }
            break;
        }
        case DocState::Kind::syncing: {
            m.dot = white;
            // Used below without a null check: the case has already established which state is
            // held.
            const auto* s = state.get<DocState::syncing>();
            m.items.push_back({Member::text,
                               s->file ? brindlekit::tr("Lendo %@ (%d de %d)…", *s->file, s->index, s->total)
                                       : brindlekit::tr("Começando…"),
                               white,
                               {},
                               0,
                               1});
            // Progress is counted in files. In file 3 of 10, half read, the value is 3 - 1 + 0.5 =
            // 2.5 of 10; the max keeps an index of 0 from going negative. A total of 0 is raised
            // to 1, because a QProgressBar whose range is 0 to 0 turns into a busy indicator.
            m.items.push_back({Member::progress,
                               {},
                               white,
                               {},
                               // The files before this one are read, and part of this one.
                               s->file ? std::max(0.0, static_cast<double>(s->index - 1) + s->part_read)
                                       : static_cast<double>(s->index),
                               s->total > 1 ? static_cast<double>(s->total) : 1.0});
            m.items.push_back({Member::cancel, brindlekit::tr("Cancelar"), Theme::dim, {}, 0, 1});
            break;
        }
        // There is no measure of how far the alignment has come, hence the spinner in place of a
        // determinate bar.
        case DocState::Kind::aligning:
            m.dot = white;
            m.items.push_back({Member::text, brindlekit::tr("Alinhando…"), white, {}, 0, 1});
            m.items.push_back({Member::spinner, {}, white, {}, 0, 1});
            m.items.push_back({Member::cancel, brindlekit::tr("Cancelar"), Theme::dim, {}, 0, 1});
            break;
        // Unlike aligning, this phase offers no cancel button.
        case DocState::Kind::checking:
            m.dot = white;
            m.items.push_back({Member::text, brindlekit::tr("Conferindo…"), white, {}, 0, 1});
            m.items.push_back({Member::spinner, {}, white, {}, 0, 1});
            break;
        case DocState::Kind::synced:
            // A stale result turns the dot to the warning colour, matching the sync-again button
            // that addSynced appends in the same case.
            m.dot = doc.isStale ? Theme::warn : Theme::up;
            addSynced(m, doc, state.get<DocState::synced>()->elapsed);
            break;
        case DocState::Kind::failed:
            m.dot = Theme::down;
            // The message is shown as the state words it; the copy button beside it gives the
            // longer account put together by failureLog.
            m.items.push_back({Member::text, state.get<DocState::failed>()->message.text(), white, {}, 0, 1});
            m.items.push_back({Member::copyLog, brindlekit::tr("Copiar log"), Theme::dim, {}, 0, 1});
            break;
    }
    // The quiet time is rounded up to whole minutes and never falls under one: 90 seconds read as
    // 2, and 0 as 1.
    if (doc.engineQuiet) {
        // Beside what the engine said last, which is all the user would otherwise see.
        const auto minutes =
            std::max<long long>(1, std::chrono::ceil<std::chrono::minutes>(doc.quietAfter).count());
        // Goes in at index 1, right behind the state's own text and ahead of any bar or button.
        // With no items it goes in at 0, as index 1 would lie past the end. One item more changes
        // the member list, so refresh rebuilds the widgets when the warning comes or goes.
        m.items.insert(m.items.begin() + (m.items.empty() ? 0 : 1),
                       {Member::text,
                        brindlekit::tr("·  Sem notícias do motor há mais de %d min", minutes),
                        Theme::warn,
                        {},
                        0,
                        1});
    }
    return m;
}

namespace {

// Sets both roles so that one helper serves labels, which draw with WindowText, and buttons, which
// draw with ButtonText.
void colourText(QWidget* w, const QColor& colour) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, colour);
    p.setColor(QPalette::ButtonText, colour);
    w->setPalette(p);
}

// The colour is written with its alpha (#AARRGGBB); the plain name() would drop it and make a
// translucent colour opaque. The call replaces the button's whole style sheet, so the border and
// padding rules are repeated here.
void setLinkColour(QPushButton* button, const QColor& colour) {
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; color: %1; }")
                              .arg(colour.name(QColor::HexArgb)));
}

// The indeterminate bar while the engine aligns or checks: a short piece sliding to and fro over
// its track, moved BUSY_FRAME_MS apart. The style's own busy bar moves at the display's rate, and
// each of its frames repaints the translucent line beneath it and sends it to the display, for as
// long as the engine works.
class BusyBar : public QProgressBar {
  public:
    static constexpr int BUSY_FRAME_MS = 66;  // 15 moves a second still read as motion
    static constexpr int BUSY_FRAMES = 30;    // one way across the track

    explicit BusyBar(QWidget* parent) : QProgressBar(parent) {
        // A range of 0 to 0 marks the bar as indeterminate. The drawing below does not read it.
        setRange(0, 0);
        timer_.setInterval(BUSY_FRAME_MS);
        connect(&timer_, &QTimer::timeout, this, [this] {
            // The counter runs from 0 to 59 and wraps, which is one way there and one way back: 60
            // frames of 66 ms, or about 4 seconds for the round trip.
            frame_ = (frame_ + 1) % (2 * BUSY_FRAMES);
            update();
        });
    }

  protected:
    // The timer runs between show and hide, so a hidden bar asks for no repaints. The frame is
    // kept, and the piece goes on from where it stopped.
    void showEvent(QShowEvent* event) override {
        QProgressBar::showEvent(event);
        timer_.start();
    }
    void hideEvent(QHideEvent* event) override {
        QProgressBar::hideEvent(event);
        timer_.stop();
    }
    // Draws track and piece itself without calling the base class, which keeps the style's own
    // busy animation out of it.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        const QRectF track = QRectF(rect());
        // Half the height as radius gives the track and the piece fully round ends.
        const double radius = track.height() / 2;
        p.setBrush(Theme::faded(Qt::white, 0.15));
        p.drawRoundedRect(track, radius, radius);
        const double piece = track.width() / 3;
        // Folds the counter into a to-and-fro step: frame 30 gives 30, 31 gives 29, 59 gives 1,
        // and the wrap to 0 follows without a jump.
        const int step = frame_ < BUSY_FRAMES ? frame_ : 2 * BUSY_FRAMES - frame_;
        // The piece travels the track's width less its own, so it never leaves the track. On a
        // track 60 wide the piece is 20: step 0 puts it at 0, step 15 at 20, and step 30 at 40,
        // where it touches the right end.
        const double x = (track.width() - piece) * step / BUSY_FRAMES;
        p.setBrush(palette().color(QPalette::Highlight));
        p.drawRoundedRect(QRectF(x, 0, piece, track.height()), radius, radius);
    }

  private:
    QTimer timer_;
    int frame_ = 0;
};

// Makes a button that looks like a text link. The caller connects the click, and the parent owns
// the button.
QPushButton* linkButton(const QString& text, const QColor& colour, const QString& objectName,
                        QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    setLinkColour(button, colour);
    return button;
}

}  // namespace

StatusBarView::StatusBarView(brindlekit::SyncDocument& doc, WindowUI& ui, QWidget* parent)
    : QWidget(parent), doc_(doc), ui_(ui) {
    setObjectName(QStringLiteral("statusBar"));
    setFixedHeight(30);
    QFont font = Brand::font(QFont::Normal, 12);
    setFont(font);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(22, 0, 22, 0);
    row->setSpacing(10);
    // An empty widget that just holds the dot's place in the row. The bar's own paintEvent draws
    // the circle at this widget's geometry.
    dotWidget_ = new QWidget(this);
    dotWidget_->setFixedSize(7, 7);
    row->addWidget(dotWidget_);
    // The state's texts take the room left beside the version and the credit, and end in "…"
    // where they do not fit: the controls among them (Cancel, Copy log) always show whole.
    members_ = new QHBoxLayout;
    members_->setSpacing(10);
    row->addLayout(members_, 1);
    auto* version = new QLabel(QStringLiteral("v") + appVersion(), this);
    version->setObjectName(QStringLiteral("versionText"));
    version->setToolTip(brindlekit::tr("Versão do Corvane"));
    colourText(version, Theme::dim);
    row->addWidget(version);
    auto* divider = new QFrame(this);
    divider->setFixedSize(1, 14);
    divider->setStyleSheet(QStringLiteral("background: %1;").arg(Theme::line.name(QColor::HexArgb)));
    row->addWidget(divider);
    row->addWidget(new PoweredBy(this));

    // Only what the status line shows: not the levels that a sync sends file by file.
    using D = brindlekit::SyncDocument;
    // The signals can share one list because their pointers have the same type, and they all lead
    // to the same refresh. Refresh compares before it touches the widgets, so several signals for
    // one change cost little.
    for (auto signal : {&D::stateChanged, &D::inspectionChanged, &D::resultChanged, &D::noticesChanged,
                        &D::isStaleChanged, &D::engineQuietChanged})
        connect(&doc_, signal, this, &StatusBarView::refresh);
    // No signal has come yet at this point, so the first line is filled by hand.
    refresh();
}

void StatusBarView::refresh() {
    // A sync changes its phase once per file: the inspection, result and notices are copied only for
    // the phases whose line shows them.
    const bool files = doc_.state().is<DocState::opened>() || doc_.state().is<DocState::synced>();
    const StatusModel m = StatusModel::of(files ? DocView::of(doc_) : DocView::withoutFiles(doc_));
    // Handled before the early return and apart from the items: the dot is painted by the bar, not
    // by a member widget, so a new colour needs a repaint of the bar itself.
    const bool dotChanged = dot_ != m.dot;
    dot_ = m.dot;
    if (dotChanged) update();
    if (m == shown_ && memberWidgets_.size() == m.items.size()) return;
    // The sizes are compared first, which keeps std::equal from reading past the end of the shown
    // items. Only the kinds count here; a different text or colour does not call for new widgets.
    const bool sameMembers = memberWidgets_.size() == m.items.size() &&
                             std::equal(m.items.begin(), m.items.end(), shown_.items.begin(),
                                        [](const StatusModel::Item& a, const StatusModel::Item& b) {
                                            return a.member == b.member;
                                        });
    if (!sameMembers) {
        rebuild(m);
    } else {
        // The same members with other texts or values (a sync moving from file to file): set on the
        // widgets there are, so that the line neither flickers nor makes widgets per event.
        for (std::size_t i = 0; i < m.items.size(); ++i) {
            const StatusModel::Item& item = m.items[i];
            if (item == shown_.items[i]) continue;
            // The casts below rest on the check above: the widget at this index was made by
            // rebuild for an item of the same kind.
            QWidget* w = memberWidgets_[i];
            switch (item.member) {
                case Member::text: {
                    auto* label = static_cast<ElidedLabel*>(w);
                    label->setFullText(item.text);
                    colourText(label, item.colour);
                    label->setOwnToolTip(item.toolTip);
                    break;
                }
                case Member::progress: {
                    auto* bar = static_cast<QProgressBar*>(w);
                    // QProgressBar takes whole numbers, so files are counted in thousandths: 2.5
                    // of 10 becomes 2500 of 10000. The range is set before the value, because
                    // setValue ignores a value outside the current range, and min keeps the value
                    // within it.
                    bar->setRange(0, static_cast<int>(item.total * 1000));
                    bar->setValue(static_cast<int>(std::min(item.value, item.total) * 1000));
                    break;
                }
                // Nothing to set: the bar moves by its own timer.
                case Member::spinner:
                    break;
                case Member::cancel:
                case Member::notices:
                case Member::syncAgain:
                case Member::copyLog: {
                    // Text and colour change on the existing button, so the click connection made
                    // in rebuild stays in force.
                    auto* button = static_cast<QPushButton*>(w);
                    button->setText(item.text);
                    setLinkColour(button, item.colour);
                    break;
                }
            }
        }
    }
    // The members changed repaint themselves; the line around them, the version and the credit
    // stay as they are (a sync changes the line's texts once per file).
    shown_ = m;
}

void StatusBarView::rebuild(const StatusModel& m) {
    // takeAt hands the layout item over to the caller, hence the delete. The widget goes by
    // deleteLater instead, as a click on one of these buttons may lead here through a document
    // signal while that button is still handling the click.
    while (QLayoutItem* item = members_->takeAt(0)) {
        if (QWidget* w = item->widget()) w->deleteLater();
        delete item;
    }
    memberWidgets_.clear();
    for (const auto& item : m.items) {
        QWidget* w = nullptr;
        switch (item.member) {
            case Member::text: {
                auto* label = new ElidedLabel(item.text, this);
                colourText(label, item.colour);
                label->setOwnToolTip(item.toolTip);
                w = label;
                break;
            }
            case Member::progress:
            case Member::spinner: {
                // Both kinds share the set-up that follows and differ in class, width and range.
                // Refresh can treat the determinate one as a plain QProgressBar.
                auto* bar = item.member == Member::progress ? new QProgressBar(this) : new BusyBar(this);
                bar->setObjectName(QStringLiteral("syncProgress"));
                bar->setTextVisible(false);
                bar->setFixedSize(item.member == Member::progress ? 160 : 60, 6);
                if (item.member == Member::progress) {
                    // The same scaling in thousandths as in refresh; the two must agree, or the
                    // bar would jump at its first update in place.
                    bar->setRange(0, static_cast<int>(item.total * 1000));
                    bar->setValue(static_cast<int>(std::min(item.value, item.total) * 1000));
                } else {
                    bar->setRange(0, 0);
                }
                w = bar;
                break;
            }
            case Member::cancel: {
                auto* button = linkButton(item.text, item.colour, QStringLiteral("cancelButton"), this);
                connect(button, &QPushButton::clicked, this, [this] { doc_.cancel(); });
                w = button;
                break;
            }
            case Member::notices: {
                auto* button = linkButton(item.text, item.colour, QStringLiteral("noticesButton"), this);
                // The button is captured as the popover's anchor. The capture cannot outlive it,
                // since the connection ends when the button is destroyed.
                connect(button, &QPushButton::clicked, this, [this, button] {
                    ui_.setShowNotices(true);
                    showNotices(button);
                });
                w = button;
                break;
            }
            case Member::syncAgain: {
                auto* button = linkButton(item.text, item.colour, QStringLiteral("syncAgainButton"), this);
                // Goes through syncAsking, with this widget as its first argument, rather than
                // starting the sync directly.
                connect(button, &QPushButton::clicked, this, [this] { syncAsking(this, doc_); });
                w = button;
                break;
            }
            case Member::copyLog: {
                auto* button = linkButton(item.text, item.colour, QStringLiteral("copyLogButton"), this);
                connect(button, &QPushButton::clicked, this, [this] {
                    // The state is read at the click, not when the button was made. Should the
                    // document have left the failed state by then, the pointer is null and the
                    // copy holds just the engine's log and lines.
                    const auto* failed = doc_.state().get<DocState::failed>();
                    QClipboard* clipboard = QGuiApplication::clipboard();
                    clipboard->clear();
                    clipboard->setText(failureLog(failed ? failed->message.text() : QString(),
                                                  doc_.client().log(), doc_.client().lines()));
                });
                w = button;
                break;
            }
        }
        // Each member as wide as it reads, one after the other: texts give way where the line is
        // short, controls keep their size, and the room left stays after the last.
        members_->addWidget(w, 0);
        memberWidgets_.push_back(w);
    }
    // The stretch is a layout item without a widget, which is why the clearing loop above tests
    // for one before deleting it.
    members_->addStretch(1);
}

// Builds a new popover from the notices as they stand at the click; later changes do not reach one
// already open. The callback handed to it lowers the flag that the click handler raised.
void StatusBarView::showNotices(QWidget* anchor) {
    auto* popup = new Popover(this, [this] { ui_.setShowNotices(false); });
    popup->setObjectName(QStringLiteral("noticesList"));
    popup->setFixedWidth(380);
    auto* column = new QVBoxLayout(popup);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(10);
    auto* title = new QLabel(brindlekit::tr("O que você precisa saber desta sincronização"), popup);
    // Longer than the popover is wide in some languages: it wraps rather than being cut.
    title->setWordWrap(true);
    QFont bold = title->font();
    bold.setPointSizeF(13);
    bold.setWeight(QFont::DemiBold);
    title->setFont(bold);
    column->addWidget(title);
    for (const auto& notice : doc_.notices()) {
        // Overlaps get a sign of their own, and the other kinds share the warning sign.
        const bool overlap = notice.kind == brindlekit::Notice::Kind::overlap;
        auto* line =
            new QLabel((overlap ? QStringLiteral("⧉  ") : QStringLiteral("⚠  ")) + notice.text(), popup);
        line->setWordWrap(true);
        column->addWidget(line);
    }
    // Opens upwards because the bar is the window's bottom row.
    popup->showBeside(*anchor, PopoverSide::above, 4);
}

void StatusBarView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Black at 102 of 255, or 40 percent, so what lies behind the bar shows through.
    p.fillRect(rect(), QColor(0, 0, 0, 102));
    // Half a point high, which is one pixel on a display with a scale of 2. It is drawn before
    // antialiasing is switched on for the dot.
    p.fillRect(QRectF(0, 0, width(), 0.5), Theme::line);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(dot_);
    // The dot's widget is a direct child, so its geometry is already in the bar's coordinates.
    const QRect dot = dotWidget_->geometry();
    p.drawEllipse(dot);
}

}  // namespace corvane
