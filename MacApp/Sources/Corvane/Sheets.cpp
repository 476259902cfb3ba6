#include "Corvane/Sheets.hpp"

#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "BrindleKit/Localizer.hpp"
#include "Corvane/ButtonStyle.hpp"
#include "Corvane/ReviewAdapters.hpp"
#include "Corvane/Theme.hpp"
#include "Corvane/TimelineView.hpp"

namespace corvane {

namespace {

// A dialog that Escape does not close: the checking sheet stays until its check ends.
class StickyDialog : public QDialog {
  public:
    using QDialog::QDialog;
    std::function<void()> onEscape;

  protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape) {
            if (onEscape) onEscape();
            return;
        }
        QDialog::keyPressEvent(event);
    }
    void closeEvent(QCloseEvent* event) override { event->ignore(); }
};

struct SheetText {
    const char* title;
    int width;
};

SheetText sheetText(Sheet sheet) {
    switch (sheet) {
        case Sheet::options:
            return {"Opções avançadas", 420};
        case Sheet::help:
            return {"Como usar o Corvane", 520};
        case Sheet::welcome:
            return {"Bem-vindo ao Corvane", 520};
        case Sheet::about:
            return {"Sobre o Corvane", 400};
        case Sheet::share:
            return {"Faça parte de quem evolui o Corvane", 440};
        case Sheet::checking:
            return {"Conferindo o sync", 420};
        case Sheet::leftOut:
            return {"Alguns arquivos ficaram de fora", 460};
    }
    return {"", 420};
}

QString sheetName(Sheet sheet) {
    static const char* const names[] = {"optionsSheet", "helpSheet",     "welcomeSheet", "aboutSheet",
                                        "shareSheet",   "checkingSheet", "leftOutSheet"};
    return QString::fromLatin1(names[static_cast<int>(sheet)]);
}

}  // namespace

QDialog* makeSheet(Sheet sheet, SheetContext& context, QWidget* window) {
    const SheetText text = sheetText(sheet);
    QDialog* dialog = nullptr;
    if (sheet == Sheet::checking) {
        auto* sticky = new StickyDialog(window);
        brindlekit::SyncDocument* doc = &context.doc;
        sticky->onEscape = [doc] { doc->cancel(); };
        dialog = sticky;
    } else {
        dialog = new QDialog(window);
    }
    dialog->setObjectName(sheetName(sheet));
    dialog->setFixedWidth(text.width);
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);
    auto* title = new QLabel(brindlekit::tr(QString::fromUtf8(text.title)), dialog);
    title->setFont(Brand::font(QFont::Medium, 17));
    column->addWidget(title);
    if (sheet == Sheet::checking) {
        auto* cancel = new QPushButton(brindlekit::tr("Cancelar"), dialog);
        cancel->setObjectName(QStringLiteral("checkingCancel"));
        brindlekit::SyncDocument* doc = &context.doc;
        QObject::connect(cancel, &QPushButton::clicked, dialog, [doc] { doc->cancel(); });
        column->addWidget(cancel, 0, Qt::AlignRight);
    } else {
        auto* ok = new QPushButton(QStringLiteral("OK"), dialog);
        ok->setDefault(true);
        QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
        column->addWidget(ok, 0, Qt::AlignRight);
    }
    return dialog;
}

QWidget* makeStatsPanel(brindlekit::SyncDocument&, QWidget* parent) {
    auto* panel = new QWidget(parent);
    panel->setObjectName(QStringLiteral("statsPanel"));
    return panel;
}

QWidget* makeEngineScope(brindlekit::SyncDocument&, WindowUI&, TimelinePlayer&, QWidget* parent) {
    auto* scope = new QWidget(parent);
    scope->setObjectName(QStringLiteral("engineScope"));
    scope->setFixedHeight(198);
    return scope;
}

QWidget* makeDropZone(std::function<void()> choose, QWidget* parent) {
    auto* zone = new QWidget(parent);
    zone->setObjectName(QStringLiteral("dropZone"));
    auto* column = new QVBoxLayout(zone);
    column->addStretch(1);
    auto* title = new QLabel(brindlekit::tr("Solte o AAF da timeline aqui"), zone);
    title->setAlignment(Qt::AlignCenter);
    title->setFont(Brand::font(QFont::Light, 22));
    column->addWidget(title);
    auto* hint = new QLabel(brindlekit::tr("Exportado do Resolve em File › Export › Timeline › AAF"), zone);
    hint->setAlignment(Qt::AlignCenter);
    QPalette dim = hint->palette();
    dim.setColor(QPalette::WindowText, Theme::dim);
    hint->setPalette(dim);
    column->addWidget(hint);
    auto* button = new QPushButton(brindlekit::tr("Escolher arquivo…"), zone);
    button->setObjectName(QStringLiteral("dropZoneChoose"));
    applyGlassStyle(*button, false);
    QObject::connect(button, &QPushButton::clicked, zone, [choose] { choose(); });
    column->addWidget(button, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return zone;
}

QWidget* makeTimeline(brindlekit::SyncDocument& doc, WindowUI& ui, TimelinePlayer& player, QWidget* parent) {
    auto* holder = new QWidget(parent);
    holder->setObjectName(QStringLiteral("timeline"));
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* review = new DocumentReview(doc, holder);
    auto* playback = new PlayerReview(player, holder);
    auto* view = new TimelineView(*review, ui, *playback, TimelineMetrics{}, holder);
    view->setObjectName(QStringLiteral("timelineView"));
    layout->addWidget(view);
    // Children go in the order they were added: the view must go before what it reads.
    review->setParent(nullptr);
    review->setParent(holder);
    playback->setParent(nullptr);
    playback->setParent(holder);
    return holder;
}

}  // namespace corvane
