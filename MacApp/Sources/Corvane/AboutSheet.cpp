/*
 * Builds the About dialog as one column: icon, wordmark and version, description, a box of
 * components with their licences, the credit, then the buttons. The constructor stores the licence
 * file and the opener before asking for the column, because build() reads the first at once and
 * the licence button's click handler uses both later. A failed opening comes back through a
 * callback, which reveals a label that is otherwise hidden at the foot of the column.
 */
#include "Corvane/AboutSheet.hpp"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "BrindleKit/Localizer.hpp"
#include "Corvane/AppVersion.hpp"
#include "Corvane/BuildInfo.hpp"
#include "Corvane/PoweredBy.hpp"
#include "Corvane/Theme.hpp"

namespace corvane {

// Built on the first call and kept for the life of the process, so the returned reference stays
// valid. The About box shows its rows in this order.
const std::vector<std::pair<QString, QString>>& openSourceComponents() {
    static const std::vector<std::pair<QString, QString>> components = {
        {QStringLiteral("Qt 6"), QStringLiteral("LGPL 3.0")},
        {QStringLiteral("FFmpeg"), QStringLiteral("LGPL 2.1+ / GPL 2+")},
        {QStringLiteral("FFTW 3"), QStringLiteral("GPL 2+")},
        {QStringLiteral("libzip"), QStringLiteral("BSD 3-Clause")},
        {QStringLiteral("zlib"), QStringLiteral("zlib")},
        {QStringLiteral("JSON for Modern C++"), QStringLiteral("MIT")},
        {QStringLiteral("pugixml"), QStringLiteral("MIT")},
        {QStringLiteral("Inter"), QStringLiteral("SIL OFL 1.1")},
        {QStringLiteral("DejaVu"), QStringLiteral("Bitstream Vera")},
    };
    return components;
}

namespace {

// The component box: a faint rounded panel.
class Box : public QWidget {
  public:
    using QWidget::QWidget;

  protected:
    // The pen is switched off because the painter's default one would draw an outline around the
    // panel.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Theme::faded(Qt::white, 0.05));
        p.drawRoundedRect(rect(), 8, 8);
    }
};

}  // namespace

AboutSheet::AboutSheet(std::optional<QString> licenses, QWidget* parent, OpenFile open)
    : SheetDialog(400, 26, 16, parent), licenses_(std::move(licenses)), open_(std::move(open)) {
    setObjectName(QStringLiteral("aboutSheet"));
    // A virtual call made from the base constructor would not reach this class's build(), so the
    // column is requested here, once both members are set.
    rebuild();
}

void AboutSheet::build(QVBoxLayout& column) {
    QWidget* parent = content();
    auto* icon = new QLabel(parent);
    icon->setObjectName(QStringLiteral("aboutIcon"));
    const QIcon appIcon = QApplication::windowIcon();
    // The application's icon comes first, then the brand symbol if there is one. With neither, the
    // label stays empty but still takes up its 84 by 84 square, so the rows below do not move.
    if (!appIcon.isNull()) {
        icon->setPixmap(appIcon.pixmap(84, 84));
    } else if (const auto& symbol = Brand::symbol()) {
        icon->setPixmap(
            QPixmap::fromImage(symbol->scaled(84, 84, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
    }
    icon->setFixedSize(84, 84);
    // QIcon may hand back a pixmap smaller than the 84 by 84 asked for, as it does not enlarge
    // one; scaling the contents fills the label anyway.
    icon->setScaledContents(true);
    column.addWidget(icon, 0, Qt::AlignHCenter);

    auto* names = new QVBoxLayout;
    names->setSpacing(6);
    auto* wordmark = new Wordmark(20, parent);
    names->addWidget(wordmark, 0, Qt::AlignHCenter);
    QLabel* version = sheet::text(
        aboutVersionLine(QString::fromUtf8(build_info::VERSION), QString::fromUtf8(build_info::BUILD_NUMBER)),
        Theme::font(12), parent, sheet::secondary(), false);
    version->setObjectName(QStringLiteral("aboutVersion"));
    names->addWidget(version, 0, Qt::AlignHCenter);
    column.addLayout(names);

    QLabel* description = sheet::text(
        brindlekit::tr(
            "Sincronização pelo áudio para timelines do DaVinci Resolve. Adobe Premiere Pro em breve."),
        Theme::font(12), parent);
    description->setAlignment(Qt::AlignHCenter);
    column.addWidget(description);

    auto* box = new Box(parent);
    box->setObjectName(QStringLiteral("aboutComponents"));
    auto* list = new QVBoxLayout(box);
    list->setContentsMargins(12, 12, 12, 12);
    list->setSpacing(6);
    list->addWidget(sheet::text(brindlekit::tr("Código aberto usado no Corvane"),
                                Theme::font(11, QFont::DemiBold), box, sheet::secondary()));
    for (const auto& [name, licence] : openSourceComponents()) {
        auto* row = new QHBoxLayout;
        row->addWidget(sheet::text(name, Theme::font(12), box, Qt::white, false));
        row->addStretch(1);
        row->addWidget(sheet::text(licence, Theme::font(11), box, sheet::secondary(), false));
        list->addLayout(row);
    }
    column.addWidget(box);

    auto* buttons = new QHBoxLayout;
    QPushButton* full = sheet::plainButton(brindlekit::tr("Licenças completas…"), parent);
    full->setObjectName(QStringLiteral("aboutLicenses"));
    full->setEnabled(licenses_.has_value());
    // Where no program opens the file, the sheet says so and where the file is, to be read by hand.
    QLabel* unopened = sheet::text(QString(), Theme::font(11), parent, sheet::secondary());
    unopened->setObjectName(QStringLiteral("aboutLicensesUnopened"));
    unopened->setTextInteractionFlags(Qt::TextSelectableByMouse);
    unopened->hide();
    // The answer may come after the label has been destroyed. The QPointer is null by then, and
    // the callback returns before it touches the label or the sheet.
    connect(full, &QPushButton::clicked, this, [this, unopened = QPointer<QLabel>(unopened)] {
        if (!licenses_ || !open_) return;
        const QString file = *licenses_;
        // Hides the message of an earlier failed try. This has to come before open_, which may
        // answer before it returns: hiding afterwards would wipe out a fresh message.
        unopened->hide();
        open_(file, [this, unopened, file](bool opened) {
            if (opened || !unopened) return;
            unopened->setText(
                brindlekit::tr("Nenhum programa abriu as licenças. O arquivo está em: %@", file));
            // Added below the buttons: shown whole, not past the sheet's lower edge.
            reveal(unopened);
        });
    });
    // The credit on a line of its own: beside both buttons it left the first one too little room
    // for its text in Portuguese and Spanish.
    column.addWidget(new PoweredBy(parent), 0, Qt::AlignHCenter);
    // The row was created further up but joins the column only after the credit. The stretch
    // between the buttons keeps the licences at the left and OK at the right.
    buttons->addWidget(full);
    buttons->addStretch(1);
    QPushButton* ok = sheet::confirmButton(QStringLiteral("OK"), parent);
    ok->setObjectName(QStringLiteral("aboutOK"));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(ok);
    column.addLayout(buttons);
    column.addWidget(unopened);
}

}  // namespace corvane
