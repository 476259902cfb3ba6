#include "Corvane/LeftOutSheet.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "BrindleKit/Localizer.hpp"
#include "Corvane/Symbols.hpp"
#include "Corvane/Theme.hpp"

namespace corvane {

using brindlekit::Notice;

std::vector<Notice> leftOutNotices(const std::vector<Notice>& all) {
    std::vector<Notice> out;
    for (const Notice& n : all)
        // A clip whose sound matched nothing was left out of the sync as much as a missing file.
        if (n.kind == Notice::Kind::offline || n.kind == Notice::Kind::noAudio ||
            n.kind == Notice::Kind::unreadable || n.kind == Notice::Kind::unplaced)
            out.push_back(n);
    return out;
}

LeftOutLines leftOutLines(const std::vector<Notice>& notices) {
    QStringList all;
    for (const Notice& n : notices) all << n.text();
    LeftOutLines lines;
    lines.listed = all.mid(0, static_cast<qsizetype>(LEFT_OUT_LISTED));
    if (static_cast<std::size_t>(all.size()) > LEFT_OUT_LISTED)
        lines.more =
            brindlekit::tr(QStringLiteral("e mais %d."),
                           static_cast<long long>(static_cast<std::size_t>(all.size()) - LEFT_OUT_LISTED));
    return lines;
}

LeftOutSheet::LeftOutSheet(std::vector<Notice> notices, QWidget* parent)
    : SheetDialog(460, 24, 14, parent), notices_(std::move(notices)) {
    setObjectName(QStringLiteral("leftOutSheet"));
    rebuild();
}

void LeftOutSheet::build(QVBoxLayout& column) {
    QWidget* parent = content();
    auto* heading = new QHBoxLayout;
    heading->setSpacing(10);
    auto* symbol = new QLabel(parent);
    symbol->setPixmap(
        symbolPixmap(QStringLiteral("exclamationmark.triangle.fill"), Theme::warn, 18, devicePixelRatioF()));
    heading->addWidget(symbol);
    QLabel* title = sheet::text(brindlekit::tr("Alguns arquivos ficaram de fora"), sheet::title3(), parent);
    title->setObjectName(QStringLiteral("leftOutTitle"));
    heading->addWidget(title, 1);
    column.addLayout(heading);

    auto* list = new QVBoxLayout;
    list->setSpacing(8);
    const LeftOutLines lines = leftOutLines(notices_);
    for (const QString& line : lines.listed) {
        QLabel* label = sheet::text(line, Theme::font(12), parent);
        label->setObjectName(QStringLiteral("leftOutLine"));
        list->addWidget(label);
    }
    if (lines.more) {
        QLabel* more = sheet::text(*lines.more, Theme::font(12), parent, sheet::secondary());
        more->setObjectName(QStringLiteral("leftOutMore"));
        list->addWidget(more);
    }
    column.addLayout(list);
    column.addWidget(
        sheet::text(brindlekit::tr("Esses não deu para sincronizar pelo áudio. O resto foi sincronizado "
                                   "normalmente. A lista também fica em \"avisos\", na barra de baixo."),
                    Theme::font(11), parent, sheet::secondary()));
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    QPushButton* ok = sheet::confirmButton(QStringLiteral("OK"), parent);
    ok->setObjectName(QStringLiteral("leftOutOK"));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    row->addWidget(ok);
    column.addLayout(row);
}

}  // namespace corvane
