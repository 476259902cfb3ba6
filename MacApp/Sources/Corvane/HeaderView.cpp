#include "Corvane/HeaderView.hpp"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStyleOptionToolButton>
#include <QStylePainter>
#include <QToolButton>
#include <QVBoxLayout>

#include "BrindleKit/Localizer.hpp"
#include "BrindleKit/Review.hpp"
#include "Corvane/ButtonStyle.hpp"
#include "Corvane/ElidedLabel.hpp"
#include "Corvane/Format.hpp"
#include "Corvane/Symbols.hpp"
#include "Corvane/Theme.hpp"
#include "Corvane/WorkGuard.hpp"

namespace corvane {

std::vector<brindlekit::Lane> headerLanes(const brindlekit::Inspection& inspection) {
    return brindlekit::lanes(inspection, std::nullopt, false);
}

HeaderModel HeaderModel::of(const DocView& doc) {
    HeaderModel m;
    m.title = doc.aafURL ? QFileInfo(*doc.aafURL).completeBaseName() : QStringLiteral("Corvane");
    const auto& inspection = doc.inspection;
    if (!inspection) {
        m.subtitle = brindlekit::tr("Solte o AAF da timeline do Resolve");
        return m;
    }
    m.inspected = true;
    m.subtitle = brindlekit::tr("%@ · %d arquivos · %@ qps · %@", inspection->editorName(),
                                static_cast<long long>(inspection->files.size()), fpsText(inspection->fps),
                                durationText(inspection->duration));
    const auto lanes = headerLanes(*inspection);
    if (doc.options.referenceLane)
        m.currentReference = doc.options.referenceLane;
    else if (auto lane = brindlekit::laneContaining(inspection->reference, lanes))
        m.currentReference = lane->id;
    QString label = QStringLiteral("—");
    for (const auto& lane : lanes) {
        const bool current = m.currentReference && lane.id == *m.currentReference;
        if (current && label == QStringLiteral("—")) label = lane.label;
        m.referenceItems.push_back({lane.id, (current ? QStringLiteral("✓ ") : QString()) + lane.label +
                                                 QStringLiteral(" · ") + lane.detail});
    }
    m.referencePill = brindlekit::tr("Referência: %@", label);
    m.startModePill =
        doc.options.ignorePositions ? brindlekit::tr("Do zero") : brindlekit::tr("Partir das posições");
    const bool busy = doc.state.busy();
    const bool hasResult = doc.result.has_value();
    m.replaceEnabled = !busy;
    m.syncEnabled = !busy;
    m.diagnosticsEnabled = hasResult && !busy;
    m.exportEnabled = hasResult && !busy;
    return m;
}

namespace {

QPushButton* glassButton(const QString& objectName, bool prominent, QWidget* parent) {
    auto* button = new QPushButton(parent);
    button->setObjectName(objectName);
    applyGlassStyle(*button, prominent);
    return button;
}

// A menu pill that asks for the room of its whole text but, on a narrow window, ends its text in
// "…" (offering the whole of it as its tooltip) rather than pushing the buttons beside it off.
class PillButton : public QToolButton {
  public:
    using QToolButton::QToolButton;

    QSize minimumSizeHint() const override {
        const QSize whole = sizeHint();
        const int text = fontMetrics().horizontalAdvance(this->text());
        const int least = fontMetrics().horizontalAdvance(QStringLiteral("Mmm…"));
        return {whole.width() - std::max(0, text - least), whole.height()};
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QStylePainter p(this);
        QStyleOptionToolButton option;
        initStyleOption(&option);
        const int room = fontMetrics().horizontalAdvance(text()) - (sizeHint().width() - width());
        if (room < fontMetrics().horizontalAdvance(text()))
            option.text = fontMetrics().elidedText(text(), Qt::ElideRight, std::max(0, room));
        p.drawComplexControl(QStyle::CC_ToolButton, option);
    }
    void resizeEvent(QResizeEvent* event) override {
        QToolButton::resizeEvent(event);
        setToolTip(width() < sizeHint().width() ? text() : QString());
    }
};

QToolButton* pillMenu(const QString& objectName, const char* symbol, QWidget* parent) {
    auto* button = new PillButton(parent);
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
    if (hasSymbol(QString::fromLatin1(symbol)))
        button->setIcon(symbolIcon(QString::fromLatin1(symbol), tint));
}

}  // namespace

HeaderView::HeaderView(brindlekit::SyncDocument& doc, Actions actions, QWidget* parent)
    : QWidget(parent), doc_(doc), actions_(std::move(actions)) {
    setObjectName(QStringLiteral("header"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(22, 34, 22, 16);
    row->setSpacing(12);

    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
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
    titles->addWidget(title_);
    titles->addWidget(subtitle_);
    row->addLayout(titles, 1);

    choose_ = glassButton(QStringLiteral("chooseButton"), false, this);
    connect(choose_, &QPushButton::clicked, this, [this] { actions_.choose(); });
    row->addWidget(choose_);

    reference_ = pillMenu(QStringLiteral("referenceMenu"), "scope", this);
    startMode_ = pillMenu(QStringLiteral("startModeMenu"), "mappin.and.ellipse", this);
    row->addWidget(reference_);
    row->addWidget(startMode_);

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
    for (QPushButton* b : {replace_, sync_, diagnostics_, export_}) row->addWidget(b);

    using D = brindlekit::SyncDocument;
    for (auto signal : {&D::aafURLChanged, &D::inspectionChanged, &D::optionsChanged, &D::resultChanged})
        connect(&doc_, signal, this, &HeaderView::refresh);
    // Of the phase the header shows only whether a command runs; a sync changes its phase once per
    // file, and the header's model reads every file.
    connect(&doc_, &D::stateChanged, this, [this] {
        if (doc_.state().busy() != busy_) refresh();
    });
    refresh();
}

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

void HeaderView::chooseIgnorePositions(bool ignore) {
    brindlekit::SyncOptions options = doc_.options();
    options.ignorePositions = ignore;
    doc_.setOptions(options);
}

void HeaderView::refresh() {
    busy_ = doc_.state().busy();
    HeaderModel next = HeaderModel::of(DocView::of(doc_));
    if (shown_ == next) return;
    shown_ = std::move(next);
    const HeaderModel& m = *shown_;
    title_->setFullText(m.title);
    subtitle_->setFullText(m.subtitle);
    choose_->setText(brindlekit::tr("Escolher arquivo…"));
    choose_->setVisible(!m.inspected);
    for (QWidget* w :
         std::initializer_list<QWidget*>{reference_, startMode_, replace_, sync_, diagnostics_, export_})
        w->setVisible(m.inspected);
    if (!m.inspected) return;

    reference_->setText(m.referencePill + QStringLiteral("  ⌄"));
    QMenu* references = reference_->menu();
    references->clear();
    for (const auto& item : m.referenceItems) {
        const QString id = item.laneId;
        references->addAction(item.text, this, [this, id] { chooseReference(id); });
    }
    startMode_->setText(m.startModePill + QStringLiteral("  ⌄"));
    QMenu* modes = startMode_->menu();
    modes->clear();
    modes->addAction(brindlekit::tr("Partir das posições"), this, [this] { chooseIgnorePositions(false); });
    modes->addAction(brindlekit::tr("Do zero"), this, [this] { chooseIgnorePositions(true); });

    replace_->setToolTip(brindlekit::tr("Abrir outro AAF nesta janela (substitui o projeto atual)"));
    if (replace_->icon().isNull()) replace_->setText(QStringLiteral("…"));
    sync_->setText(brindlekit::tr("Sincronizar"));
    diagnostics_->setText(brindlekit::tr("Diagnóstico"));
    diagnostics_->setToolTip(
        brindlekit::tr("Salva um .zip com os AAFs, os resultados e as medições do motor (sem as "
                       "mídias), para virar caso de teste"));
    export_->setText(brindlekit::tr("Exportar AAF"));
    replace_->setEnabled(m.replaceEnabled);
    sync_->setEnabled(m.syncEnabled);
    diagnostics_->setEnabled(m.diagnosticsEnabled);
    export_->setEnabled(m.exportEnabled);
}

}  // namespace corvane
