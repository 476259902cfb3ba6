/*
 * Fills the welcome sheet from top to bottom: header with language picker, introduction, one row
 * per step and a footer with the start button. Texts are translated while the widgets are built,
 * so a new language shows only in widgets built after the change. Choosing a language only sets it
 * in the Localizer; nothing here relabels existing widgets.
 */
#include "Corvane/WelcomeSheet.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "BrindleKit/Localizer.hpp"
#include "Corvane/Symbols.hpp"
#include "Corvane/Theme.hpp"

namespace corvane {

using brindlekit::AppLanguage;
using brindlekit::Localizer;

// Returns new strings on each call, translated at that moment, so the result should not be kept
// across a language change.
std::array<WelcomeStep, 3> welcomeSteps() {
    return {{
        {QStringLiteral("film.stack"), brindlekit::tr("Exporte do Resolve"),
         sheet::platformKeys(brindlekit::tr(
             "Coloque os clipes numa timeline e exporte em File › Export › Timeline › AAF. Não "
             "precisa estarem no lugar certo."))},
        {QStringLiteral("arrow.down.doc"), brindlekit::tr("Solte o AAF aqui"),
         sheet::platformKeys(brindlekit::tr(
             "Arraste o arquivo para a janela. Escolha no topo a camada que fica parada; o resto "
             "sincroniza contra ela."))},
        {QStringLiteral("waveform"), brindlekit::tr("Sincronize e exporte"),
         sheet::platformKeys(brindlekit::tr(
             "O Corvane ouve cada clipe e acha o lugar. Exporte o AAF novo e importe no Resolve em "
             "File › Import › Timeline."))},
    }};
}

WelcomeSheet::WelcomeSheet(QWidget* parent) : SheetDialog(520, 28, 18, parent) {
    setObjectName(QStringLiteral("welcomeSheet"));
    // The first filling waits for this body because, while the SheetDialog constructor runs, a
    // virtual call would not yet reach this class's build().
    rebuild();
}

// May run more than once in the sheet's life, so it creates every widget anew under content() and
// points picker_ at the newest combo box. A pointer taken earlier from languagePicker() should not
// be held across a rebuild.
void WelcomeSheet::build(QVBoxLayout& column) {
    QWidget* parent = content();
    auto* intro = new QVBoxLayout;
    intro->setSpacing(4);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 8);
    header->addWidget(new Wordmark(18, parent));
    header->addStretch(1);
    auto* globe = new QLabel(parent);
    // Drawn for the pixel ratio the dialog has at build time, so the icon is sharp on high density
    // screens.
    globe->setPixmap(symbolPixmap(QStringLiteral("globe"), sheet::secondary(), 14, devicePixelRatioF()));
    header->addWidget(globe);
    picker_ = new QComboBox(parent);
    picker_->setObjectName(QStringLiteral("languagePicker"));
    picker_->setToolTip(brindlekit::tr("Idioma"));
    picker_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    for (const AppLanguage& language : AppLanguage::allCases) {
        // The raw value travels as item data, so the handler reads the language from there and
        // never from the displayed name.
        picker_->addItem(language.name(), language.rawValue());
        // The item just added is the last one: with three items in the box, count() - 1 selects
        // index 2.
        if (language == Localizer::current()) picker_->setCurrentIndex(picker_->count() - 1);
    }
    // `activated` fires only on the user's own choice, unlike currentIndexChanged, so preselecting
    // the current language above could not set it again.
    connect(picker_, &QComboBox::activated, this, [this](int index) {
        if (auto language = AppLanguage::fromRawValue(picker_->itemData(index).toString()))
            Localizer::setCurrent(*language);
    });
    header->addWidget(picker_);
    intro->addLayout(header);
    QLabel* title = sheet::text(brindlekit::tr("Bem-vindo ao Corvane"), sheet::title2(), parent);
    title->setObjectName(QStringLiteral("welcomeTitle"));
    intro->addWidget(title);
    intro->addWidget(
        sheet::text(brindlekit::tr("Sincroniza pelo áudio as câmeras e os gravadores de uma timeline do "
                                   "DaVinci Resolve. Em breve, também do Adobe Premiere Pro."),
                    Theme::font(13), parent, sheet::secondary()));
    column.addLayout(intro);

    for (const WelcomeStep& step : welcomeSteps()) {
        auto* row = new QHBoxLayout;
        row->setSpacing(12);
        // Top alignment keeps the tile beside the step's title when the detail wraps over several
        // lines; the text column's stretch of 1 takes the remaining width.
        row->addWidget(sheet::iconTile(step.symbol, 16, 34, 8, parent), 0, Qt::AlignTop);
        auto* text = new QVBoxLayout;
        text->setSpacing(2);
        QLabel* stepTitle = sheet::text(step.title, Theme::font(13, QFont::DemiBold), parent);
        // Every step title gets this same object name, so a lookup by name has to expect several
        // labels.
        stepTitle->setObjectName(QStringLiteral("welcomeStep"));
        text->addWidget(stepTitle);
        text->addWidget(sheet::text(step.detail, Theme::font(12), parent, sheet::secondary()));
        row->addLayout(text, 1);
        column.addLayout(row);
    }

    auto* footer = new QHBoxLayout;
    // The stretch of 1 gives the hint the spare width and pushes the start button to the trailing
    // edge.
    footer->addWidget(sheet::text(brindlekit::tr("O passo a passo completo fica no (?) da barra lateral."),
                                  Theme::font(11), parent, sheet::secondary()),
                      1);
    QPushButton* start = sheet::confirmButton(brindlekit::tr("Começar"), parent);
    start->setObjectName(QStringLiteral("welcomeStart"));
    connect(start, &QPushButton::clicked, this, &QDialog::accept);
    footer->addWidget(start);
    column.addLayout(footer);
}

}  // namespace corvane
