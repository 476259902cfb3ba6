/*
 * Draws the header row of a document window and lays it out by hand. Document signals lead to
 * refresh(), which builds a HeaderModel, stops if it equals the one on show, and otherwise fills
 * the widgets and calls place(). There measure() collects natural and least widths, fitHeader()
 * shares out the room, and the members are positioned from the result. Menu choices go the other
 * way: they set new options on the document, and its change signal brings the row up to date.
 * Whether the buttons show texts is state shared by measuring and placing, so measure() works out
 * both widths from either state.
 */
#include "Corvane/HeaderView.hpp"

#include <QEvent>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStyleOptionToolButton>
#include <QStylePainter>
#include <QToolButton>
#include <algorithm>

#include "BrindleKit/Localizer.hpp"
#include "BrindleKit/Review.hpp"
#include "Corvane/ButtonStyle.hpp"
#include "Corvane/ElidedLabel.hpp"
#include "Corvane/Format.hpp"
#include "Corvane/Symbols.hpp"
#include "Corvane/Theme.hpp"
#include "Corvane/WorkGuard.hpp"

namespace corvane {

// Used both to build the menu and to look up a chosen id, so the ids offered and the ids searched
// come from the same call.
std::vector<brindlekit::Lane> headerLanes(const brindlekit::Inspection& inspection) {
    return brindlekit::lanes(inspection, std::nullopt, false);
}

HeaderModel HeaderModel::of(const DocView& doc) {
    HeaderModel m;
    // Only the last suffix is dropped: "cut.v2.aaf" is titled "cut.v2".
    m.title = doc.aafURL ? QFileInfo(*doc.aafURL).completeBaseName() : QStringLiteral("Corvane");
    const auto& inspection = doc.inspection;
    // Without an inspection the remaining fields keep their defaults; refresh() hides the controls
    // that would show them.
    if (!inspection) {
        m.subtitle = brindlekit::tr("Solte o AAF da timeline do Resolve");
        return m;
    }
    m.inspected = true;
    m.subtitle = brindlekit::tr("%@ · %d arquivos · %@ qps · %@", inspection->editorName(),
                                static_cast<long long>(inspection->files.size()), fpsText(inspection->fps),
                                durationText(inspection->duration));
    const auto lanes = headerLanes(*inspection);
    // A lane set in the options wins over the one holding the inspection's own reference. If
    // neither yields a lane in the list, no item is ticked and the label stays a dash.
    if (doc.options.referenceLane)
        m.currentReference = doc.options.referenceLane;
    else if (auto lane = brindlekit::laneContaining(inspection->reference, lanes))
        m.currentReference = lane->id;
    QString label = QStringLiteral("—");
    for (const auto& lane : lanes) {
        const bool current = m.currentReference && lane.id == *m.currentReference;
        // The dash doubles as the mark for "not found yet", so the first matching lane gives the
        // label.
        if (current && label == QStringLiteral("—")) label = lane.label;
        m.referenceItems.push_back({lane.id, (current ? QStringLiteral("✓ ") : QString()) + lane.label +
                                                 QStringLiteral(" · ") + lane.detail});
        m.referenceLabels.push_back(lane.label);
    }
    // The label stands at the end of this text, which lets HeaderPill::setPill take it as the key
    // to keep when room is short.
    m.referencePill = brindlekit::tr("Referência: %@", label);
    m.referenceLabel = label;
    m.startModePill =
        doc.options.ignorePositions ? brindlekit::tr("Do zero") : brindlekit::tr("Partir das posições");
    // A running command blocks all four actions; diagnostics and export also need a result to work
    // on.
    const bool busy = doc.state.busy();
    const bool hasResult = doc.result.has_value();
    m.replaceEnabled = !busy;
    m.syncEnabled = !busy;
    m.diagnosticsEnabled = hasResult && !busy;
    m.exportEnabled = hasResult && !busy;
    return m;
}

// Shares out the row in stages, giving up the least useful text first. With room 1000, gaps 72,
// pills 350, buttons 400 (150 bare) and a title of 200, texts leave 178, too little. Bare buttons
// leave 428, so the title block gets up to 428 and the pills stay whole.
HeaderFit fitHeader(const HeaderWidths& w) {
    const int pills = w.pills[0] + w.pills[1];
    const int block = std::max(w.title, w.subtitle);
    // The subtitle gives way down to the title's width, with the buttons' texts and then without.
    for (const bool texts : {true, false}) {
        const int left = w.room - w.gaps - pills - (texts ? w.buttons : w.bareButtons);
        // The block gets no more than its longer line needs; what is left over stays empty between
        // the title and the controls.
        if (left >= w.title) return {std::min(block, left), w.pills, texts};
    }
    // Then the title and the pills, each down to its least: the longest gives way first, so what
    // is shown of each stays as long as it can.
    const int left = w.room - w.gaps - w.bareButtons;
    const std::array<int, 3> whole{w.title, w.pills[0], w.pills[1]};
    // A least width is held to the natural one, so a short title or pill is not stretched to reach
    // its least.
    const std::array<int, 3> least{std::min(w.titleLeast, w.title), std::min(w.pillsLeast[0], w.pills[0]),
                                   std::min(w.pillsLeast[1], w.pills[1])};
    // One cap for all three cuts only those longer than it. Natural widths 300, 200 and 120 with
    // 450 to share settle at cap 165: 165, 165 and 120, provided the leasts are no larger.
    const auto at = [&](int cap) {
        std::array<int, 3> widths{};
        for (std::size_t i = 0; i < 3; ++i) widths[i] = std::min(whole[i], std::max(least[i], cap));
        return widths;
    };
    const auto sum = [](const std::array<int, 3>& a) { return a[0] + a[1] + a[2]; };
    // The sum does not shrink as the cap grows, so the cap can be found by halving. If even the
    // least widths exceed the room, no cap passes, low stays 0 and the least widths are returned
    // although they overflow.
    int low = 0;
    int high = *std::max_element(whole.begin(), whole.end());
    while (low < high) {  // the widest cap whose widths fit
        // Rounds up so that low = mid makes progress when high is low + 1; rounding down would
        // loop forever there.
        const int mid = (low + high + 1) / 2;
        if (sum(at(mid)) <= left)
            low = mid;
        else
            high = mid - 1;
    }
    const auto widths = at(low);
    return {widths[0], {widths[1], widths[2]}, false};
}

namespace {

// Stands after a pill's text for the menu it opens.
const QString CHEVRON = QStringLiteral("  ⌄");

// The first `count` characters of `text` and "…"; the whole text when it is no longer.
QString firstCharacters(const QString& text, int count) {
    return text.size() <= count ? text : text.left(count) + QStringLiteral("…");
}

// How many characters of `shown` are the text's own (the ellipsis is not).
qsizetype ownCharacters(const QString& shown) {
    return shown.size() - shown.count(QStringLiteral("…"));
}

// The first width from `from` up to `whole` at which `shownAt` shows as many characters of its own
// as `least` has: eliding and measuring round their widths apart by a pixel or two, so a width
// measured for `least` may show one character fewer.
template <typename ShownAt>
int firstWidthShowing(const QString& least, int from, int whole, ShownAt shownAt) {
    // Steps one pixel at a time, so callers start just under their estimate. It stops at `whole`
    // even if fewer characters show there, and a `from` at or past `whole` comes back unchanged.
    int width = from;
    while (width < whole && ownCharacters(shownAt(width)) < ownCharacters(least)) ++width;
    return width;
}

}  // namespace

// Takes the text to show, the ending of it to keep longest, and the texts the pill may show after
// another choice. The last are only measured: they keep the pill's hints the same whichever choice
// is current.
void HeaderPill::setPill(const QString& whole, const QString& key, const std::vector<Text>& others) {
    whole_ = whole;
    // shownFor() cuts the key off by its length, so a key must really be the text's ending and
    // leave something before it. Otherwise it is dropped and the text is elided at its end like
    // any other.
    key_ = whole.endsWith(key) && key != whole ? key : QString();
    others_.clear();
    for (const Text& other : others)
        others_.push_back({other.whole, other.whole.endsWith(other.key) && other.key != other.whole
                                            ? other.key
                                            : QString()});
    setText(whole);  // asks for the room of the whole text (and the chevron, in sizeHint)
    setToolTip(shownText() != whole_ ? whole_ : QString());
    updateGeometry();
    update();
}

// Measures a text without setting it: the base hint less the current text's width is what icon and
// padding take. With a hint of 150 for a text of 90, that is 60; a text of 110 with a chevron of
// 14 then needs 184. Polishing first applies the style sheet, whose font and padding count here.
int HeaderPill::wholeWidth(const Text& text) const {
    ensurePolished();
    const int chrome = QToolButton::sizeHint().width() - fontMetrics().horizontalAdvance(this->text());
    return chrome + fontMetrics().horizontalAdvance(text.whole) + fontMetrics().horizontalAdvance(CHEVRON);
}

// The widest of the current text and the alternatives, so picking another choice does not change
// the wish and shift the row.
QSize HeaderPill::sizeHint() const {
    ensurePolished();
    int width = wholeWidth({whole_, key_});
    for (const Text& other : others_) width = std::max(width, wholeWidth(other));
    return {width, QToolButton::sizeHint().height()};
}

// The reverse of wholeWidth(): what a given button width leaves for text once icon, padding and
// chevron are taken off.
int HeaderPill::textRoom(int width) const {
    ensurePolished();
    const QFontMetrics fm = fontMetrics();
    const int chrome = QToolButton::sizeHint().width() - fm.horizontalAdvance(text());
    return width - chrome - fm.horizontalAdvance(CHEVRON);
}

QString HeaderPill::shownFor(int width) const {
    return shownFor({whole_, key_}, width);
}

// Works for any text, not just the current one, because leastWidth() also tries the alternatives.
// The chevron is not part of the result; its room is already set aside by textRoom().
QString HeaderPill::shownFor(const Text& text, int width) const {
    const QFontMetrics fm = fontMetrics();
    const int room = textRoom(width);
    if (fm.horizontalAdvance(text.whole) <= room) return text.whole;
    if (!text.key.isEmpty()) {
        // The front gives way first ("Refer… WAV 01"), then goes altogether.
        const QString front = text.whole.chopped(text.key.size()).trimmed();
        const int keyRoom = fm.horizontalAdvance(QLatin1Char(' ') + text.key);
        const QString shortFront = fm.elidedText(front, Qt::ElideRight, room - keyRoom);
        // A single character here is normally the ellipsis alone, which says nothing of the front,
        // so the whole room goes to the key.
        if (shortFront.size() > 1) return shortFront + QLatin1Char(' ') + text.key;
        return fm.elidedText(text.key, Qt::ElideRight, room);
    }
    return fm.elidedText(text.whole, Qt::ElideRight, room);
}

int HeaderPill::leastWidth(const Text& text) const {
    // Enough characters to tell one choice from another: the key whole with the first of the
    // front, or the first characters of the whole.
    QString least = firstCharacters(text.whole, LEAST_CHARACTERS);
    if (!text.key.isEmpty()) {
        const QString front = text.whole.chopped(text.key.size()).trimmed();
        // A key as long as LEAST_CHARACTERS or longer still leaves one character of the front.
        least = front.left(std::max<qsizetype>(1, LEAST_CHARACTERS - text.key.size())) +
                QStringLiteral("… ") + text.key;
        // Adding the ellipsis and space can make the shortened form no shorter than the text
        // itself; then the text is its own least.
        if (least.size() >= text.whole.size()) least = text.whole;
    }
    const int whole = wholeWidth(text);
    // Estimates the width by taking off the pixels saved, then starts two lower and searches
    // upwards. A whole width of 200 with a text of 120 and a least of 70 starts at 148. A least
    // form that is wider in pixels counts as saving nothing.
    const int spare = fontMetrics().horizontalAdvance(text.whole) - fontMetrics().horizontalAdvance(least);
    return firstWidthShowing(least, whole - std::max(0, spare) - 2, whole,
                             [&](int at) { return shownFor(text, at); });
}

// Takes the largest least width among the choices, for the same steadiness as sizeHint().
QSize HeaderPill::minimumSizeHint() const {
    ensurePolished();
    int width = leastWidth({whole_, key_});
    for (const Text& other : others_) width = std::max(width, leastWidth(other));
    return {width, QToolButton::sizeHint().height()};
}

// The shortened text goes into the style option alone. text() keeps the whole text, against which
// the width calculations are made.
void HeaderPill::paintEvent(QPaintEvent*) {
    QStylePainter p(this);
    QStyleOptionToolButton option;
    initStyleOption(&option);
    option.text = shownFor(width()) + CHEVRON;
    p.drawComplexControl(QStyle::CC_ToolButton, option);
}

void HeaderPill::resizeEvent(QResizeEvent* event) {
    QToolButton::resizeEvent(event);
    // A new width can cut the text or let it show whole again, so whether the tool tip is needed
    // is decided anew.
    setToolTip(shownText() != whole_ ? whole_ : QString());
}

namespace {

QPushButton* glassButton(const QString& objectName, bool prominent, QWidget* parent) {
    auto* button = new QPushButton(parent);
    button->setObjectName(objectName);
    applyGlassStyle(*button, prominent);
    return button;
}

// The style's own menu indicator is hidden because HeaderPill paints a chevron after the text. The
// menu is created once as the button's child and dies with it; refresh() only replaces its
// entries.
HeaderPill* pillMenu(const QString& objectName, const char* symbol, QWidget* parent) {
    auto* button = new HeaderPill(parent);
    button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    button->setObjectName(objectName);
    button->setPopupMode(QToolButton::InstantPopup);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setIcon(symbolIcon(QString::fromLatin1(symbol), Qt::white, 14));
    button->setMenu(new QMenu(button));
    button->setStyleSheet(
        QStringLiteral("QToolButton { border-radius: 15px; padding: 7px 14px; "
                       "background: rgba(255,255,255,0.07); font-size: 13px; }"
                       "QToolButton::menu-indicator { image: none; }"));
    return button;
}

// `tint` follows the button's text: white on glass, black on the prominent white button.
void setSymbol(QAbstractButton* button, const char* symbol, QColor tint = Qt::white) {
    // Without the symbol the icon stays null. showButtonTexts() and measure() read a null icon as
    // "this button must keep its text".
    if (hasSymbol(QString::fromLatin1(symbol)))
        button->setIcon(symbolIcon(QString::fromLatin1(symbol), tint));
}

}  // namespace

// All widgets are made before the signals are connected and before the closing refresh(), which
// touches each of them. Button texts are left to refresh(). The document is held by reference and
// must outlive the view's use of it.
HeaderView::HeaderView(brindlekit::SyncDocument& doc, Actions actions, QWidget* parent)
    : QWidget(parent), doc_(doc), actions_(std::move(actions)) {
    setObjectName(QStringLiteral("header"));
    // As high as its members; as wide as the window gives, its members giving way in turn.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    // A long AAF or editor name ends in "…" rather than pushing the buttons off the window.
    title_ = new ElidedLabel(QString(), this);
    title_->setObjectName(QStringLiteral("headerTitle"));
    title_->setFont(Brand::font(QFont::Medium, 20));
    subtitle_ = new ElidedLabel(QString(), this);
    subtitle_->setObjectName(QStringLiteral("headerSubtitle"));
    subtitle_->setFont(Brand::font(QFont::Normal, 12));
    QPalette dim = subtitle_->palette();
    dim.setColor(QPalette::WindowText, Theme::dim);
    subtitle_->setPalette(dim);

    choose_ = glassButton(QStringLiteral("chooseButton"), false, this);
    connect(choose_, &QPushButton::clicked, this, [this] { actions_.choose(); });

    reference_ = pillMenu(QStringLiteral("referenceMenu"), "scope", this);
    startMode_ = pillMenu(QStringLiteral("startModeMenu"), "mappin.and.ellipse", this);

    replace_ = glassButton(QStringLiteral("replaceButton"), false, this);
    setSymbol(replace_, "folder.badge.plus");
    connect(replace_, &QPushButton::clicked, this, [this] { actions_.replace(); });
    sync_ = glassButton(QStringLiteral("syncButton"), false, this);
    setSymbol(sync_, "arrow.triangle.2.circlepath");
    connect(sync_, &QPushButton::clicked, this, [this] { syncAsking(this, doc_); });
    diagnostics_ = glassButton(QStringLiteral("diagnosticsButton"), false, this);
    setSymbol(diagnostics_, "doc.zipper");
    connect(diagnostics_, &QPushButton::clicked, this, [this] { actions_.diagnostics(); });
    export_ = glassButton(QStringLiteral("exportButton"), true, this);
    setSymbol(export_, "square.and.arrow.up", Qt::black);
    connect(export_, &QPushButton::clicked, this, [this] { actions_.exportAAF(); });

    using D = brindlekit::SyncDocument;
    // The list deduces a single type, so a signal added here must have the same signature as the
    // others. Several signals in a row cost little, since refresh() stops when the model is
    // unchanged.
    for (auto signal : {&D::aafURLChanged, &D::inspectionChanged, &D::optionsChanged, &D::resultChanged})
        connect(&doc_, signal, this, &HeaderView::refresh);
    // Of the phase the header shows only whether a command runs; a sync changes its phase once per
    // file, and the header's model reads every file.
    connect(&doc_, &D::stateChanged, this, [this] {
        if (doc_.state().busy() != busy_) refresh();
    });
    refresh();
}

// Looks the id up again among the present lanes, as the handler needs the lane's files too. With
// no inspection or an unknown id nothing changes. The view is not touched here: it follows the
// document's optionsChanged signal.
void HeaderView::chooseReference(const QString& laneId) {
    if (!doc_.inspection()) return;
    for (const auto& lane : headerLanes(*doc_.inspection())) {
        if (lane.id != laneId) continue;
        brindlekit::SyncOptions options = doc_.options();
        options.useReference(lane.id, brindlekit::laneFiles(lane));
        doc_.setOptions(options);
        return;
    }
}

// Changes a copy and hands it back whole, so the other options survive and the document can
// announce the change.
void HeaderView::chooseIgnorePositions(bool ignore) {
    brindlekit::SyncOptions options = doc_.options();
    options.ignorePositions = ignore;
    doc_.setOptions(options);
}

void HeaderView::refresh() {
    // Stored before the early return, so the stateChanged handler compares with the latest value
    // even when the model turns out equal.
    busy_ = doc_.state().busy();
    HeaderModel next = HeaderModel::of(DocView::of(doc_));
    // Empty before the first call, so the first refresh goes through.
    if (shown_ == next) return;
    shown_ = std::move(next);
    const HeaderModel& m = *shown_;
    title_->setFullText(m.title);
    subtitle_->setFullText(m.subtitle);
    choose_->setText(brindlekit::tr("Escolher arquivo…"));
    // This button and the group below exclude each other: one shows before an inspection, the
    // other after.
    choose_->setVisible(!m.inspected);
    for (QWidget* w :
         std::initializer_list<QWidget*>{reference_, startMode_, replace_, sync_, diagnostics_, export_})
        w->setVisible(m.inspected);
    if (m.inspected) {
        std::vector<HeaderPill::Text> choices;
        // Each possible pill text, with its lane label as key, so the pill is sized for the
        // longest choice rather than the current one.
        for (const QString& label : m.referenceLabels)
            choices.push_back({brindlekit::tr("Referência: %@", label), label});
        reference_->setPill(m.referencePill, m.referenceLabel, choices);
        QMenu* references = reference_->menu();
        references->clear();
        for (const auto& item : m.referenceItems) {
            // Copied for the handler: `item` lives in the shown model, which a later refresh
            // replaces.
            const QString id = item.laneId;
            references->addAction(item.text, this, [this, id] { chooseReference(id); });
        }
        // These texts have no key, so they shorten from the end.
        startMode_->setPill(m.startModePill, {},
                            {{brindlekit::tr("Partir das posições"), {}}, {brindlekit::tr("Do zero"), {}}});
        QMenu* modes = startMode_->menu();
        modes->clear();
        modes->addAction(brindlekit::tr("Partir das posições"), this,
                         [this] { chooseIgnorePositions(false); });
        modes->addAction(brindlekit::tr("Do zero"), this, [this] { chooseIgnorePositions(true); });

        replace_->setToolTip(brindlekit::tr("Abrir outro AAF nesta janela (substitui o projeto atual)"));
        // This button is not in buttonTexts_, so measure() counts it at one width whether or not
        // the others show texts.
        if (replace_->icon().isNull()) replace_->setText(QStringLiteral("…"));
        buttonTexts_ = {
            {sync_, brindlekit::tr("Sincronizar"), QString()},
            {diagnostics_, brindlekit::tr("Diagnóstico"),
             brindlekit::tr("Salva um .zip com os AAFs, os resultados e as medições do motor (sem as "
                            "mídias), para virar caso de teste")},
            {export_, brindlekit::tr("Exportar AAF"), QString()},
        };
        // Applies the fresh texts in the present mode, and so must follow the filling of the list;
        // place() may still switch the mode.
        showButtonTexts(textsShown_);
        replace_->setEnabled(m.replaceEnabled);
        sync_->setEnabled(m.syncEnabled);
        diagnostics_->setEnabled(m.diagnosticsEnabled);
        export_->setEnabled(m.exportEnabled);
    }
    updateGeometry();
    // Called directly because new texts may leave the header's size as it was, and then no
    // resizeEvent would lay out the row.
    place();
}

void HeaderView::showButtonTexts(bool shown) {
    textsShown_ = shown;
    for (const ButtonText& b : buttonTexts_) {
        // A button without its symbol keeps its text: it would say nothing without it.
        const bool text = shown || b.button->icon().isNull();
        b.button->setText(text ? b.text : QString());
        QString tip = b.toolTip;
        // A hidden text moves to the first line of the tool tip, above the explanation if there is
        // one, so the button can still be identified.
        if (!text) tip = tip.isEmpty() ? b.text : b.text + QLatin1Char('\n') + tip;
        b.button->setToolTip(tip);
    }
}

// --- layout ---

namespace {

// The row's space around its members and between them.
const QMargins MARGINS{22, 34, 22, 16};
constexpr int SPACING = 12;

}  // namespace

// Gathers what fitHeader() needs. Only `room` depends on the width given, so the size hints can
// pass 0 and ignore it.
HeaderWidths HeaderView::measure(int width) const {
    HeaderWidths w;
    w.room = width - MARGINS.left() - MARGINS.right();
    w.title = title_->sizeHint().width();
    w.subtitle = subtitle_->sizeHint().width();
    // The first width at which the title's first characters show.
    const QFontMetrics titleMetrics = title_->fontMetrics();
    const QString least = firstCharacters(title_->fullText(), HeaderPill::LEAST_CHARACTERS);
    w.titleLeast = firstWidthShowing(least, titleMetrics.horizontalAdvance(least) - 2, w.title, [&](int at) {
        return titleMetrics.elidedText(title_->fullText(), Qt::ElideRight, at);
    });
    // The title block is one member. With both pills and four buttons there are seven, so six gaps
    // of 12 make 72; with only the choose button there are two and one gap.
    int members = 1;
    // isHidden() tells whether the widget was explicitly hidden, so measuring also works before
    // the window is on screen, when isVisible() would be false for all.
    if (!reference_->isHidden()) {
        for (std::size_t i = 0; i < 2; ++i) {
            const HeaderPill* pill = i == 0 ? reference_ : startMode_;
            w.pills[i] = pill->sizeHint().width();
            w.pillsLeast[i] = pill->minimumSizeHint().width();
        }
        members += 2;
    }
    for (QPushButton* b : {choose_, replace_, sync_, diagnostics_, export_}) {
        if (b->isHidden()) continue;
        ++members;
        const int now = b->sizeHint().width();
        const auto text = std::find_if(buttonTexts_.begin(), buttonTexts_.end(),
                                       [b](const ButtonText& t) { return t.button == b; });
        // A button without a listed text or without an icon looks the same in both modes, so its
        // width goes into both sums.
        if (text == buttonTexts_.end() || b->icon().isNull()) {
            w.buttons += now;
            w.bareButtons += now;
            continue;
        }
        // The button's width less its text's (as the button measures it), or more.
        const int textWidth = b->fontMetrics().size(Qt::TextShowMnemonic, text->text).width();
        // Derives the mode not on show from the one that is. A button 130 wide with a text of 80
        // counts 130 and 50; the same button seen bare at 50 counts 50 and 130. That lets the fit
        // be decided without switching the texts to try.
        w.bareButtons += textsShown_ ? now - textWidth : now;
        w.buttons += textsShown_ ? now : now + textWidth;
    }
    w.gaps = SPACING * (members - 1);
    return w;
}

void HeaderView::place() {
    const QRect r = rect().marginsRemoved(MARGINS);
    const HeaderFit fit = fitHeader(measure(width()));
    // Must come before the placing below, which reads the buttons' hints in their final mode.
    // Switching only on a difference matters because a changed text asks for another layout, which
    // returns here through event().
    if (fit.buttonTexts != textsShown_) showButtonTexts(fit.buttonTexts);
    const auto centred = [&](QWidget* w, int x, int width) {
        const int h = w->sizeHint().height();
        w->setGeometry(x, r.top() + (r.height() - h) / 2, width, h);
    };
    // The controls from the right edge leftwards, the title block from the left.
    int x = r.right() + 1;
    for (QPushButton* b : {export_, diagnostics_, sync_, replace_, choose_}) {
        // A hidden button takes neither width nor gap, matching the member count in measure().
        if (b->isHidden()) continue;
        x -= b->sizeHint().width();
        centred(b, x, b->sizeHint().width());
        x -= SPACING;
    }
    if (!reference_->isHidden()) {
        // The loop has already taken the gap after the last button. The start mode pill stands to
        // the right, so index 1 is placed before index 0, in the index order measure() uses.
        x -= fit.pills[1];
        centred(startMode_, x, fit.pills[1]);
        x -= SPACING + fit.pills[0];
        centred(reference_, x, fit.pills[0]);
    }
    const int titleHeight = title_->sizeHint().height();
    const int subtitleHeight = subtitle_->sizeHint().height();
    // Both lines are centred as one block with 2 pixels between them; sizeHint() counts the same
    // 2.
    const int top = r.top() + (r.height() - titleHeight - 2 - subtitleHeight) / 2;
    title_->setGeometry(r.left(), top, fit.titleBlock, titleHeight);
    subtitle_->setGeometry(r.left(), top + titleHeight + 2, fit.titleBlock, subtitleHeight);
}

// Asks for each text in full, including the buttons' texts while they are hidden, so the wish does
// not depend on how narrow the row is now.
QSize HeaderView::sizeHint() const {
    const HeaderWidths w = measure(0);
    int height = title_->sizeHint().height() + 2 + subtitle_->sizeHint().height();
    // Direct children only: the pills' menus are children of their buttons and must not add to the
    // row's height.
    for (const QWidget* m : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (!m->isHidden()) height = std::max(height, m->sizeHint().height());
    return {MARGINS.left() + MARGINS.right() + std::max(w.title, w.subtitle) + w.gaps + w.pills[0] +
                w.pills[1] + w.buttons,
            MARGINS.top() + MARGINS.bottom() + height};
}

// Matches the last stage of fitHeader(): bare buttons, with title and pills at their least. The
// subtitle is left out because it may shrink to the title's width.
QSize HeaderView::minimumSizeHint() const {
    const HeaderWidths w = measure(0);
    return {MARGINS.left() + MARGINS.right() + std::min(w.title, w.titleLeast) + w.gaps + w.pillsLeast[0] +
                w.pillsLeast[1] + w.bareButtons,
            sizeHint().height()};
}

void HeaderView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

bool HeaderView::event(QEvent* event) {
    // A member's wish changed (a text, a font): the row is laid out again.
    if (event->type() == QEvent::LayoutRequest) place();
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        // A font or style change alters the measured widths, so the parent is told of new hints
        // and the row is placed again even if its size stays.
        updateGeometry();
        place();
    }
    return QWidget::event(event);
}

}  // namespace corvane
