/*
 * Builds the centred column an empty window shows: a symbol, a title, a hint and a button that
 * runs the callback given at construction. The constructor makes the widgets without text and ends
 * by calling retranslate, which fills in all three texts and runs again whenever the language
 * changes, so a new text belongs there and not in the constructor.
 */
#include "Corvane/DropZoneView.hpp"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "BrindleKit/Localizer.hpp"
#include "Corvane/ButtonStyle.hpp"
#include "Corvane/Symbols.hpp"
#include "Corvane/Theme.hpp"

namespace corvane {

DropZoneView::DropZoneView(std::function<void()> choose, QWidget* parent)
    : QWidget(parent), choose_(std::move(choose)) {
    setObjectName(QStringLiteral("dropZone"));
    auto* column = new QVBoxLayout(this);
    column->setSpacing(12);
    // This stretch and the equal one after the button share the spare height, which keeps the
    // column in the middle.
    column->addStretch(1);
    auto* symbol = new QLabel(this);
    symbol->setObjectName(QStringLiteral("dropZoneSymbol"));
    symbol->setPixmap(
        symbolPixmap(QStringLiteral("waveform.badge.plus"), Theme::dim, 44, devicePixelRatioF()));
    column->addWidget(symbol, 0, Qt::AlignHCenter);
    title_ = new QLabel(this);
    title_->setObjectName(QStringLiteral("dropZoneTitle"));
    title_->setFont(Theme::font(18, QFont::Medium));
    column->addWidget(title_, 0, Qt::AlignHCenter);
    hint_ = new QLabel(this);
    hint_->setObjectName(QStringLiteral("dropZoneHint"));
    // Only the text colour of the copied palette changes; the other roles stay as the label had
    // them.
    QPalette dim = hint_->palette();
    dim.setColor(QPalette::WindowText, Theme::dim);
    hint_->setPalette(dim);
    column->addWidget(hint_, 0, Qt::AlignHCenter);
    button_ = new QPushButton(this);
    button_->setObjectName(QStringLiteral("dropZoneChoose"));
    button_->setFont(Theme::font(14));
    applyGlassStyle(*button_, false);
    connect(button_, &QPushButton::clicked, this, [this] {
        // An empty std::function throws when called, so a view made without a callback ignores the
        // click.
        if (choose_) choose_();
    });
    column->addWidget(button_, 0, Qt::AlignHCenter);
    column->addStretch(1);
    // Drops on the symbol, the texts or the button reach the window like any other drop.
    setAcceptDrops(false);
    connect(&brindlekit::Localizer::shared(), &brindlekit::Localizer::changed, this,
            &DropZoneView::retranslate);
    retranslate();
}

void DropZoneView::retranslate() {
    title_->setText(brindlekit::tr("Solte o AAF da timeline aqui"));
    hint_->setText(brindlekit::tr("Exportado do Resolve em File › Export › Timeline › AAF"));
    button_->setText(brindlekit::tr("Escolher arquivo…"));
}

}  // namespace corvane
