#include "Corvane/HelpSheet.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "BrindleKit/Localizer.hpp"
#include "Corvane/Theme.hpp"

namespace corvane {

std::array<HelpStep, 9> helpSteps() {
    static const char* const texts[9][2] = {
        {"No Resolve",
         "Coloque os clipes numa timeline, perto da posição certa (pelo timecode ou horário), e exporte "
         "em File › Export › Timeline › AAF."},
        {"Abrir", "Arraste o AAF para a janela do Corvane, ou use Arquivo › Abrir AAF (⌘O)."},
        {"Referência",
         "Escolha no topo a camada que fica parada (CAM A, CAM B… ou WAV 01…). Todo o resto sincroniza "
         "contra ela."},
        {"Sincronizar",
         "Clique em Sincronizar. Clipes que não sincronizarem vão para o fim da timeline, em vermelho, "
         "para você posicionar no Resolve."},
        {"Ouvir",
         "Espaço toca e pausa; clique na régua para posicionar. Em cada faixa, S toca somente as marcadas e "
         "M silencia."},
        {"Zoom",
         "Pinça ou ⌥ + rolar aproxima no ponteiro; ⌘+ / ⌘− na agulha; rolar sobe e desce nas faixas; "
         "deslizar para o lado anda pela timeline."},
        {"Ajustar",
         "Clique num clipe e use Mover (◀ 1 qd / 1 qd ▶, ou as teclas , e .). O ajuste vai junto no AAF "
         "exportado."},
        {"Conferir",
         "Conferir sync mede de novo cada clipe, trecho a trecho, e pinta pelo pior trecho: verde até ½ "
         "quadro, âmbar até 2, vermelho acima de 2. Vermelho não quer dizer o clipe todo fora: basta um "
         "trecho passar de 2 quadros, e às vezes é só um pedaço sem som ou com ruído. Ouça o clipe antes "
         "de mexer."},
        {"Exportar",
         "Exportar AAF salva um novo arquivo (o original nunca é alterado). No Resolve: File › Import › "
         "Timeline."},
    };
    std::array<HelpStep, 9> steps;
    for (std::size_t i = 0; i < steps.size(); ++i)
        steps[i] = {brindlekit::tr(QString::fromUtf8(texts[i][0])),
                    sheet::platformKeys(brindlekit::tr(QString::fromUtf8(texts[i][1])))};
    return steps;
}

namespace {

// The step's number on a faint circle.
class Badge : public QWidget {
  public:
    Badge(int number, QWidget* parent) : QWidget(parent), text_(QString::number(number)) {
        setFixedSize(22, 22);
        setObjectName(QStringLiteral("helpBadge"));
        setAccessibleName(text_);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Theme::faded(Qt::white, 0.1));
        p.drawEllipse(rect());
        p.setPen(Qt::white);
        p.setFont(Theme::font(12, QFont::Bold));
        p.drawText(rect(), Qt::AlignCenter, text_);
    }

  private:
    QString text_;
};

}  // namespace

HelpSheet::HelpSheet(QWidget* parent) : SheetDialog(WIDTH, 0, 0, parent) {
    setObjectName(QStringLiteral("helpSheet"));
    rebuild();
}

void HelpSheet::build(QVBoxLayout& column) {
    // The steps sit in a scroll area that shows no frame and no bar while they fit: as tall as its
    // content, and scrolling only where the screen is shorter than the sheet.
    auto* scroll = new QScrollArea(content());
    scroll->setObjectName(QStringLiteral("helpSteps"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    auto* page = new QWidget(scroll);
    auto* steps = new QVBoxLayout(page);
    steps->setContentsMargins(26, 26, 26, 0);
    steps->setSpacing(14);
    QLabel* title = sheet::text(brindlekit::tr("Como usar o Corvane"), sheet::title2(), page);
    title->setObjectName(QStringLiteral("helpTitle"));
    steps->addWidget(title);
    int number = 0;
    for (const HelpStep& step : helpSteps()) {
        auto* row = new QHBoxLayout;
        row->setSpacing(12);
        row->addWidget(new Badge(++number, page), 0, Qt::AlignTop);
        auto* text = new QVBoxLayout;
        text->setSpacing(2);
        QLabel* stepTitle = sheet::text(step.title, Theme::font(13, QFont::DemiBold), page);
        stepTitle->setObjectName(QStringLiteral("helpStep"));
        text->addWidget(stepTitle);
        QLabel* detail = sheet::text(step.detail, Theme::font(12), page, sheet::secondary());
        detail->setObjectName(QStringLiteral("helpDetail"));
        text->addWidget(detail);
        row->addLayout(text, 1);
        steps->addLayout(row);
    }
    scroll->setWidget(page);
    scroll_ = scroll;
    page_ = page;

    footer_ = new QWidget(content());
    auto* row = new QHBoxLayout(footer_);
    row->setContentsMargins(26, 14, 26, 26);
    row->addStretch(1);
    QPushButton* done = sheet::confirmButton(brindlekit::tr("Entendi"), footer_);
    done->setObjectName(QStringLiteral("helpDone"));
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    row->addWidget(done);

    // The steps get what the window leaves once the row under them is placed.
    fitSteps(false);
    column.addWidget(scroll);
    column.addWidget(footer_);
}

int HelpSheet::stepsRoom() const {
    // What the sheet's room leaves the steps once the row under them is placed.
    return room().height() - (footer_ ? footer_->sizeHint().height() : 0);
}

void HelpSheet::fitSteps(bool sheetToo) {
    if (!scroll_ || !page_) return;
    // Measured as the steps are drawn: polished (the style may change their fonts).
    page_->ensurePolished();
    // What the layout worked out before the polish is stale.
    page_->layout()->invalidate();
    // The scroll area never gives its page less than the page's least height (what its wrapped
    // texts need at their narrowest), which can pass their height at a width.
    const auto need = [this](int width) {
        return std::max(
            page_->hasHeightForWidth() ? page_->heightForWidth(width) : page_->sizeHint().height(),
            page_->minimumSizeHint().height());
    };
    // The sheet's own width, wider only where the window is too short for the steps at it and
    // wide enough for a width at which they fit: the whole guide in view rather than a scroll.
    const int steps = stepsRoom();
    int width = WIDTH;
    if (need(width) > steps) {
        for (int wider = WIDTH + WIDEN_STEP; wider <= room().width() - 2 * WINDOW_MARGIN;
             wider += WIDEN_STEP) {
            if (need(wider) <= steps) {
                width = wider;
                break;
            }
        }
    }
    setSheetWidth(width);
    // Steps that fit get no bar (as the sheet's own area, for the same reason).
    const bool fits = need(width) <= steps;
    scroll_->setVerticalScrollBarPolicy(fits ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    scroll_->setFixedHeight(std::max(1, std::min(need(width), steps)));
    if (sheetToo) fitHeight();
}

int HelpSheet::heightForContent() const {
    // The steps' area and the row under it, one above the other with nothing between.
    if (!scroll_ || !footer_) return SheetDialog::heightForContent();
    return scroll_->maximumHeight() + footer_->sizeHint().height();
}

void HelpSheet::showEvent(QShowEvent* event) {
    SheetDialog::showEvent(event);
    fitSteps(true);
    // What is still below the fold once laid out (the area's least height for its page can pass
    // the page's height at this width) is added too, as long as the window has room.
    const int steps = stepsRoom();
    for (int pass = 0; pass < 3 && scroll_->verticalScrollBar()->maximum() > 0 && scroll_->height() < steps;
         ++pass) {
        scroll_->setFixedHeight(std::min(steps, scroll_->height() + scroll_->verticalScrollBar()->maximum()));
        fitHeight();
    }
}

}  // namespace corvane
