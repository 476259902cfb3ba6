/*
 * Lays out the sidebar's buttons and turns clicks into changes of shared state. Recents and help
 * only set flags on WindowUI; the sidebar itself answers the recents flag by opening a popover,
 * whose rows are read from the settings at each opening. Choosing a row lowers the flag, closes
 * the popover and hands the path to the callback given at construction. A language choice goes
 * straight to the Localizer. The tooltips and the tick in the language menu are set at
 * construction and not touched again here.
 */
#include "Corvane/SidebarView.hpp"

#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "BrindleKit/Localizer.hpp"
#include "Corvane/DocumentNames.hpp"
#include "Corvane/Popover.hpp"
#include "Corvane/Symbols.hpp"
#include "Corvane/Theme.hpp"

namespace corvane {

// Only the last extension is dropped: "/a/shoot.v2.aaf" gives "shoot.v2". The details for 3 synced
// of 5 read "<date> · 3 de 5 sincronizados", with the stored date converted to local time first.
RecentRow recentRow(const SyncHistory::Entry& entry) {
    const QLocale locale = brindlekit::Localizer::current().locale();
    const QString date = locale.toString(entry.date.toLocalTime(), QLocale::ShortFormat);
    return {QFileInfo(entry.path).completeBaseName(),
            brindlekit::tr("%@ · %d de %d sincronizados", date, entry.synced, entry.total)};
}

// Rows and paths are filled in step, so index i means the same entry in both. documentNames() has
// to see the whole list at once to tell repeated names apart; its result replaces the name
// recentRow() gave, while the details stay.
std::vector<RecentRow> recentRows(const std::vector<SyncHistory::Entry>& entries) {
    std::vector<RecentRow> rows;
    std::vector<QString> paths;
    for (const auto& entry : entries) {
        rows.push_back(recentRow(entry));
        paths.push_back(entry.path);
    }
    const std::vector<QString> names = documentNames(paths);
    // Unchecked indexing: this relies on documentNames() returning one name per path, in the order
    // given.
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i].name = names[i];
    return rows;
}

namespace {

QToolButton* iconButton(const QString& objectName, const QString& symbol, const QString& fallback,
                        QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(objectName);
    button->setAutoRaise(true);
    // Without the symbol the button shows the fallback character, so it is not left blank; the
    // font size in the style sheet below is for that text.
    if (hasSymbol(symbol))
        button->setIcon(symbolIcon(symbol, Theme::dim, 18));
    else
        button->setText(fallback);
    // HexArgb keeps the colour's alpha, which the default form of name() would drop. The
    // menu-indicator rule hides the arrow Qt draws on a button that has a menu, as the language
    // button does.
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; color: %1; font-size: 16px; }"
                                         "QToolButton::menu-indicator { image: none; }")
                              .arg(Theme::dim.name(QColor::HexArgb)));
    return button;
}

}  // namespace

// `ui` and `settings` are kept as references and must outlive the sidebar.
SidebarView::SidebarView(WindowUI& ui, QSettings& settings, std::function<void(const QString&)> open,
                         QWidget* parent)
    : QWidget(parent), ui_(ui), settings_(settings), open_(std::move(open)) {
    setObjectName(QStringLiteral("sidebar"));
    setFixedWidth(56);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 38, 0, 18);
    column->setSpacing(22);

    auto* symbol = new QLabel(this);
    symbol->setObjectName(QStringLiteral("brandSymbol"));
    symbol->setFixedSize(26, 26);
    // The brand image is reduced in two smooth steps, to 52 and then to the label's 26 pixels,
    // keeping its proportions; an image that is not square is centred in the label.
    if (const auto& image = Brand::symbol())
        symbol->setPixmap(
            QPixmap::fromImage(image->scaled(52, 52, Qt::KeepAspectRatio, Qt::SmoothTransformation))
                .scaled(26, 26, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    else
        symbol->setPixmap(symbolPixmap(QStringLiteral("waveform.path"), Qt::white, 20, devicePixelRatioF()));
    symbol->setAlignment(Qt::AlignCenter);
    column->addWidget(symbol, 0, Qt::AlignHCenter);

    recents_ = iconButton(QStringLiteral("recentsButton"), QStringLiteral("clock.arrow.circlepath"),
                          QStringLiteral("◷"), this);
    recents_->setToolTip(brindlekit::tr("Últimos syncs"));
    // The click only flips the flag. The list is opened by the handler below, so setting the flag
    // from elsewhere opens it as well.
    connect(recents_, &QToolButton::clicked, this, [this] { ui_.setShowRecents(!ui_.showRecents()); });
    // A change to false does nothing here, which is why the click on a row closes the popover
    // itself.
    connect(&ui_, &WindowUI::showRecentsChanged, this, [this] {
        if (ui_.showRecents()) showRecents();
    });
    column->addSpacing(24);
    column->addWidget(recents_, 0, Qt::AlignHCenter);
    column->addStretch(1);

    language_ =
        iconButton(QStringLiteral("languageButton"), QStringLiteral("globe"), QStringLiteral("🌐"), this);
    language_->setToolTip(brindlekit::tr("Idioma"));
    // The menu opens on the press, so this button needs no clicked handler.
    language_->setPopupMode(QToolButton::InstantPopup);
    auto* languages = new QMenu(language_);
    languages->setObjectName(QStringLiteral("languageMenu"));
    const brindlekit::AppLanguage current = brindlekit::Localizer::current();
    for (const brindlekit::AppLanguage language : brindlekit::AppLanguage::allCases) {
        // Language names are their speakers' own and never translated.
        const QString text = (language == current ? QStringLiteral("✓ ") : QString()) + language.name();
        languages->addAction(text, this, [language] { brindlekit::Localizer::setCurrent(language); });
    }
    language_->setMenu(languages);
    column->addWidget(language_, 0, Qt::AlignHCenter);

    auto* help = iconButton(QStringLiteral("helpButton"), QStringLiteral("questionmark.circle"),
                            QStringLiteral("?"), this);
    help->setToolTip(brindlekit::tr("Como usar o Corvane"));
    connect(help, &QToolButton::clicked, this, [this] { ui_.setShowHelp(true); });
    column->addWidget(help, 0, Qt::AlignHCenter);
}

void SidebarView::showRecents() {
    // The callback lowers the flag again. If it stayed true, the next click on the button would
    // only turn it to false and no list would open.
    auto* popup = new Popover(this, [this] { ui_.setShowRecents(false); });
    popup->setObjectName(QStringLiteral("recentsList"));
    popup->setMinimumWidth(260);
    auto* column = new QVBoxLayout(popup);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(8);
    auto* title = new QLabel(brindlekit::tr("Últimos syncs"), popup);
    QFont headline = title->font();
    headline.setWeight(QFont::DemiBold);
    title->setFont(headline);
    column->addWidget(title);
    const auto entries = SyncHistory::list(settings_);
    if (entries.empty()) {
        auto* none = new QLabel(brindlekit::tr("Nenhum sync ainda"), popup);
        none->setObjectName(QStringLiteral("noRecents"));
        QPalette dim = none->palette();
        dim.setColor(QPalette::WindowText, Theme::dim);
        none->setPalette(dim);
        column->addWidget(none);
    }
    // Same length and order as `entries`, so one index serves both; for an empty list the loop
    // adds nothing below the placeholder text.
    const std::vector<RecentRow> rows = recentRows(entries);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& entry = entries[i];
        const RecentRow& row = rows[i];
        auto* button = new QPushButton(row.name + QLatin1Char('\n') + row.details, popup);
        button->setObjectName(QStringLiteral("recentRow"));
        button->setFlat(true);
        button->setStyleSheet(
            QStringLiteral("QPushButton { text-align: left; border: none; padding: 2px 0; }"));
        // A copy, because `entries` is local to this call and the click may come after it has
        // ended.
        const QString path = entry.path;
        connect(button, &QPushButton::clicked, this, [this, popup, path] {
            // The path is opened last, once the flag is down and the list has been told to close.
            ui_.setShowRecents(false);
            popup->close();
            open_(path);
        });
        column->addWidget(button);
    }
    popup->showBeside(*recents_, PopoverSide::right, 8);
}

void SidebarView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // At the fixed width of 56 the line runs from 55.5 to 56: one physical pixel on a screen of
    // scale 2.
    p.fillRect(QRectF(width() - 0.5, 0, 0.5, height()), Theme::line);
}

}  // namespace corvane
