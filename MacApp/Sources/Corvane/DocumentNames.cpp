/*
 * Gives each path a display name, in the order of the input: the bare file name where
 * brindle::names::unique returns it unchanged, otherwise the name followed by the text that tells
 * it apart.
 */
#include "Corvane/DocumentNames.hpp"

#include <QFileInfo>

#include "brindle/names.hpp"

namespace corvane {

std::vector<QString> documentNames(const std::vector<QString>& paths) {
    std::vector<brindle::names::File> files;
    files.reserve(paths.size());
    for (const QString& path : paths) {
        const QFileInfo info(path);
        files.emplace_back(info.completeBaseName().toStdString(), info.absoluteFilePath().toStdString());
    }
    const std::vector<std::string> told = brindle::names::unique(files);
    std::vector<QString> names;
    names.reserve(paths.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        const QString name = QString::fromStdString(files[i].first);
        QString apart = QString::fromStdString(told[i]);
        if (apart == name) {
            names.push_back(name);
            continue;
        }
        // "Dia 2/shoot" reads "shoot — Dia 2": the name first, as every other entry shows it.
        if (apart.endsWith(QLatin1Char('/') + name)) apart.chop(name.size() + 1);
        // "Dia 2/shoot" loses the six characters of "/shoot" and leaves "Dia 2"; a text without
        // that ending is shown whole after the dash.
        names.push_back(name + QStringLiteral(" — ") + apart);
    }
    return names;
}

}  // namespace corvane
