/*
 * Turns engine codes, inspection results and skipped-file reasons into sentences for the user, and
 * keeps the flag of the welcome sheet. Failures and the media check return a Message, worded at
 * each reading, while Notice::text and comingSoon translate at once. offline decides whether a
 * sync is held back, splits the files concerned into unreadable and missing, and joins the
 * sentences built for each group. unreadableCause sorts the engine's words for both that message
 * and the notices, so the two agree. The Portuguese literals are lookup keys: one changed without
 * its table row is shown in Portuguese in every language.
 */
#include "BrindleKit/Messages.hpp"

#include <QFileInfo>
#include <QSettings>
#include <QStringList>
#include <algorithm>
#include <array>
#include <utility>

#include "BrindleKit/Localizer.hpp"
#include "brindle/events.hpp"
#include "brindle/media_open.hpp"

namespace brindlekit {

namespace {

// Stored in the user's settings: under another name the old value would not be found and the sheet
// would be shown again.
const QString WELCOME_SEEN_KEY = QStringLiteral("welcomeSeen");

// The name of the disk an offline file lived on, read from where such disks are mounted:
// "/Volumes/<disk>/…" on macOS, where most AAFs are made, and "/media/<user>/<disk>/…",
// "/run/media/<user>/<disk>/…" and "/mnt/<disk>/…" on Linux. The disk must hold the file, so the
// mount folder alone ("/Volumes/X") names nothing.
std::optional<QString> diskName(const QString& path) {
    // The leading slash yields an empty first part; skipping it puts the mount folder at index 0,
    // as the tests below count.
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const auto is = [&](qsizetype i, const char* folder) {
        return i < parts.size() && parts[i] == QLatin1String(folder);
    };
    qsizetype disk = -1;
    if (is(0, "Volumes") || is(0, "mnt")) {
        disk = 1;
    } else if (is(0, "media")) {
        // The user's folder takes index 1, so "/media/user/Card/a.mov" gives "Card" at index 2;
        // the "/run" form has one part more.
        disk = 2;
    } else if (is(0, "run") && is(1, "media")) {
        disk = 3;
    }
    // A part must follow the disk: "/Volumes/Card/a.mov" has 3 parts, more than 2, and gives
    // "Card", while "/Volumes/Card" has 2 and gives nothing. The same test keeps a short path such
    // as "/media" from being indexed past its end.
    if (disk < 0 || parts.size() <= disk + 1) return std::nullopt;
    return parts[disk];
}

QString quoted(const QString& text) {
    return QStringLiteral("“") + text + QStringLiteral("”");
}

// The sentence for files that are there but are no regular files, naming them.
Message notRegularText(const std::vector<const MediaFile*>& files) {
    // One file has a key of its own because the verbs and nouns change with the number. Callers
    // pass a list that is not empty.
    if (files.size() == 1) {
        return Message(
            QStringLiteral("%@ está no disco, mas não pode ser lido: não é um arquivo comum (é uma pasta, um "
                           "pipe ou um dispositivo). Coloque o arquivo de mídia no lugar dele e clique em "
                           "Sincronizar de novo."),
            quoted(files.front()->name));
    }
    QStringList names;
    for (const MediaFile* file : files) names << quoted(file->name);
    return Message(
        QStringLiteral("%d arquivos estão no disco, mas não podem ser lidos: não são arquivos comuns (são "
                       "pastas, pipes ou dispositivos): %@. Coloque os arquivos de mídia no lugar deles e "
                       "clique em Sincronizar de novo."),
        static_cast<qsizetype>(files.size()), names.join(QStringLiteral(", ")));
}

// The sentence for files that are there but that the user may not read, naming them.
Message noPermissionText(const std::vector<const MediaFile*>& files) {
    if (files.size() == 1) {
        return Message(
            QStringLiteral("%@ está no disco, mas não pode ser lido: você não tem permissão para lê-lo. Peça "
                           "acesso de leitura (ou mude as permissões do arquivo) e clique em Sincronizar de "
                           "novo."),
            quoted(files.front()->name));
    }
    QStringList names;
    for (const MediaFile* file : files) names << quoted(file->name);
    return Message(
        QStringLiteral("%d arquivos estão no disco, mas não podem ser lidos: você não tem permissão para "
                       "lê-los: %@. Peça acesso de leitura (ou mude as permissões dos arquivos) e clique em "
                       "Sincronizar de novo."),
        static_cast<qsizetype>(files.size()), names.join(QStringLiteral(", ")));
}

// The sentences for files that are there but cannot be read, by cause: those that are no regular
// files, those the user may not read, then each file the system refused for another reason, in
// the engine's words for it.
Message unreadableText(const std::vector<const MediaFile*>& files) {
    // Files of the first two causes are gathered so that they share one sentence; the other two
    // causes add a sentence per file, in file order. `files` must not be empty, or `said` would
    // have no front to start from.
    std::vector<const MediaFile*> notRegular, noPermission;
    std::vector<Message> said;
    for (const MediaFile* file : files) {
        switch (unreadableCause(file->unreadable.value_or(QString()))) {
            case UnreadableCause::notRegular:
                notRegular.push_back(file);
                break;
            case UnreadableCause::noPermission:
                noPermission.push_back(file);
                break;
            case UnreadableCause::noFolderPermission:
                // Nothing behind a closed folder can be seen: whether the file is there is not known.
                said.emplace_back(
                    QStringLiteral("A pasta de %@ não pode ser aberta: você não tem permissão para abri-la, "
                                   "e não se sabe se o arquivo está lá. Peça acesso à pasta (ou mude as "
                                   "permissões dela) e clique em Sincronizar de novo."),
                    quoted(file->name));
                break;
            case UnreadableCause::other:
                // The engine's words are dereferenced untested: `offline` passes only files whose
                // `unreadable` is set.
                said.emplace_back(QStringLiteral("%@ está no disco, mas não pode ser lido: o sistema recusou "
                                                 "a leitura (%@). Confira o arquivo e clique em "
                                                 "Sincronizar de novo."),
                                  quoted(file->name), *file->unreadable);
                break;
        }
    }
    // Each group goes to the front, so the one inserted last is read first: swapping these two
    // lines would put the permission sentence before the one on irregular files.
    if (!noPermission.empty()) said.insert(said.begin(), noPermissionText(noPermission));
    if (!notRegular.empty()) said.insert(said.begin(), notRegularText(notRegular));
    Message all = said.front();
    for (std::size_t i = 1; i < said.size(); ++i) all = all.followedBy(said[i]);
    return all;
}

// The sentence for files that are not on disk, with the disks to connect when their paths name
// any, of `fileCount` media files.
Message notOnDiskText(const std::vector<const MediaFile*>& missing, std::size_t fileCount) {
    QStringList disks;
    for (const MediaFile* file : missing) {
        // A path that names no disk adds nothing here yet still counts as missing: with one file
        // on disk A and one in a home folder, the text counts 2 files and asks for A alone.
        if (std::optional<QString> disk = diskName(file->path)) disks << *disk;
    }
    // Files often share a disk, which is asked for once; sorting then makes the text independent
    // of the order of the files.
    disks.removeDuplicates();
    std::sort(disks.begin(), disks.end());

    const auto offlineCount = static_cast<qsizetype>(missing.size());
    const auto files = static_cast<qsizetype>(fileCount);
    if (disks.isEmpty()) {
        return Message(
            QStringLiteral(
                "A mídia está offline: %d de %d arquivos não estão no disco, entre eles a referência. Eles "
                "foram movidos ou renomeados? Reconecte as mídias no Resolve, exporte o AAF de novo e "
                "abra aqui."),
            offlineCount, files);
    }
    for (QString& disk : disks) disk = quoted(disk);
    return Message(QStringLiteral("A mídia está offline: %d de %d arquivos não estão no disco. Conecte %@ e "
                                  "clique em Sincronizar de novo."),
                   offlineCount, files, disks.join(QStringLiteral(", ")));
}

// These spellings become part of Notice::id, so they are not translated. Without a default case, a
// compiler that checks enum switches can point out a new kind missing here.
QString caseName(Notice::Kind kind) {
    switch (kind) {
        case Notice::Kind::offline:
            return QStringLiteral("offline");
        case Notice::Kind::noAudio:
            return QStringLiteral("noAudio");
        case Notice::Kind::unreadable:
            return QStringLiteral("unreadable");
        case Notice::Kind::unplaced:
            return QStringLiteral("unplaced");
        case Notice::Kind::overlap:
            return QStringLiteral("overlap");
        case Notice::Kind::stills:
            return QStringLiteral("stills");
        case Notice::Kind::other:
            return QStringLiteral("other");
    }
    return {};
}

}  // namespace

// Compares the whole text, so an added word or another letter case gives `other`, whose sentences
// quote the text as received.
UnreadableCause unreadableCause(const QString& engineWords) {
    if (engineWords == QLatin1String(brindle::media_open::NOT_REGULAR)) return UnreadableCause::notRegular;
    if (engineWords == QLatin1String(brindle::media_open::NO_PERMISSION))
        return UnreadableCause::noPermission;
    if (engineWords == QLatin1String(brindle::media_open::NO_FOLDER_PERMISSION))
        return UnreadableCause::noFolderPermission;
    return UnreadableCause::other;
}

namespace Messages {

Message engineStopped() {
    return Message(QStringLiteral("O motor parou inesperadamente."));
}

Message textForCode(const QString& code) {
    static const std::array<std::pair<const char*, const char*>, 6> texts{{
        {"not_aaf",
         "Esse arquivo não é um AAF. Exporte a timeline do Resolve em File › Export › Timeline › AAF."},
        {"no_timeline", "Esse AAF não tem uma timeline. Exporte de novo pelo Resolve."},
        {"no_reference", "Não há um arquivo de áudio para usar como referência."},
        {"reference_offline", "O arquivo de referência não está no disco. Conecte o disco e tente de novo."},
        {"nothing_synced",
         "Nenhum clipe casou com a referência. Confira se a referência certa está escolhida."},
        {"write_failed", "Não foi possível gravar o AAF sincronizado. Confira o espaço em disco."},
    }};
    for (const auto& [known, text] : texts) {
        // The sentences hold accents and "›", so they are decoded as UTF-8; read as Latin-1 they
        // would be garbled and miss their keys in the table.
        if (code == QLatin1String(known)) return Message(QString::fromUtf8(text));
    }
    return Message(QStringLiteral("Algo deu errado no motor."));
}

Message textForError(const QString& code, const QString& message, const QString& aaf) {
    // The code is the same as when no clip matched, so only the engine's message tells this case
    // apart. With any other message, textForCode asks the user to check the reference.
    if (code == QLatin1String("nothing_synced") && message == QLatin1String(brindle::EVERY_CLIP_REPEATED))
        return Message(QStringLiteral(
            "O som de cada clipe aparece em vários lugares da referência, e sem as posições da "
            "timeline nada escolhe entre eles. Sincronize em “Partir das posições” para que "
            "os lugares dos clipes decidam."));
    // An empty path is kept out because QFileInfo would say it does not exist, and the user would
    // be told of a moved file.
    if (code == QLatin1String("not_aaf") && !aaf.isEmpty()) {
        const QFileInfo entry(aaf);
        // Looked at again now the engine has answered: what the user is to act on is what is
        // there at this moment.
        if (!entry.exists())
            return Message(QStringLiteral("O arquivo não está lá: foi movido ou apagado, ou o disco dele não "
                                          "está conectado. Procurado em: %@"),
                           entry.absoluteFilePath());
        // Asked second, because where nothing exists there is no folder either. Anything else
        // found at the path goes on to textForCode, which says it is no AAF.
        if (entry.isDir())
            return Message(QStringLiteral("Isso é uma pasta, não um arquivo AAF: %@. Escolha o AAF que o "
                                          "Resolve exportou em File › Export › Timeline › AAF."),
                           entry.absoluteFilePath());
    }
    return textForCode(code);
}

std::optional<Message> offline(const Inspection& inspection, const std::vector<QString>& references) {
    std::vector<const MediaFile*> offlineFiles;
    for (const MediaFile& file : inspection.files) {
        if (!file.online) offlineFiles.push_back(&file);
    }
    if (offlineFiles.empty()) return std::nullopt;

    // The fallback also keeps `names` from being empty: all_of over nothing is true, so a single
    // offline file would hold back the sync.
    const std::vector<QString> names =
        references.empty() ? std::vector<QString>{inspection.reference} : references;
    // Names are compared exactly. A reference that is not among the inspected files counts as not
    // offline, so it does not hold the sync back.
    const bool referencesOffline = std::all_of(names.begin(), names.end(), [&](const QString& name) {
        return std::any_of(offlineFiles.begin(), offlineFiles.end(),
                           [&](const MediaFile* file) { return file->name == name; });
    });
    // With 3 of 10 files offline and one of two references among them, the sync runs: 3 is not 10
    // and a reference is left. With both references among the 3, it is held back.
    if (offlineFiles.size() != inspection.files.size() && !referencesOffline) return std::nullopt;

    // A file that is there but is no regular file is not on a disconnected drive: connecting a
    // disk or relinking brings nothing back, so it is named on its own and the rest are counted
    // as not on disk.
    std::vector<const MediaFile*> unreadable, missing;
    for (const MediaFile* file : offlineFiles) (file->unreadable ? unreadable : missing).push_back(file);
    if (unreadable.empty()) return notOnDiskText(missing, inspection.files.size());
    if (missing.empty()) return unreadableText(unreadable);
    // The total stays the number of all inspected files, unreadable ones included: of 5 files with
    // 1 unreadable and 4 missing, the second sentence says 4 of 5.
    return unreadableText(unreadable).followedBy(notOnDiskText(missing, inspection.files.size()));
}

}  // namespace Messages

// A file A.mov without sound gives "noAudio-A.mov". Still pictures have an empty file and give
// "stills-", which stays unique because one notice counts them all.
QString Notice::id() const {
    return caseName(kind) + QLatin1Char('-') + file;
}

QString Notice::text() const {
    switch (kind) {
        case Kind::offline:
            return brindlekit::tr(
                QStringLiteral(
                    "%@: o arquivo não está no disco (disco desconectado ou arquivo movido). Ele ficou de "
                    "fora."),
                file);
        case Kind::noAudio:
            return brindlekit::tr(
                QStringLiteral("%@: sem áudio para medir (a câmera gravou sem som, ou só silêncio). "
                               "Ficou de fora: sincronize esse na mão."),
                file);
        case Kind::unreadable:
            // `detail` holds the engine's reason here. Only the last cause shows it, since the
            // others have sentences of their own.
            switch (unreadableCause(detail)) {
                case UnreadableCause::notRegular:
                    return brindlekit::tr(
                        QStringLiteral(
                            "%@: está no disco, mas não pode ser lido: não é um arquivo comum (é uma pasta, "
                            "um pipe ou um dispositivo). Ficou de fora."),
                        file);
                case UnreadableCause::noPermission:
                    return brindlekit::tr(
                        QStringLiteral(
                            "%@: está no disco, mas não pode ser lido: você não tem permissão para "
                            "lê-lo. Ficou de fora."),
                        file);
                case UnreadableCause::noFolderPermission:
                    return brindlekit::tr(
                        QStringLiteral("%@: a pasta dele não pode ser aberta: você não tem permissão "
                                       "para abri-la. Ficou de fora."),
                        file);
                case UnreadableCause::other:
                    return brindlekit::tr(
                        QStringLiteral(
                            "%@: está no disco, mas não pode ser lido: o sistema recusou a leitura "
                            "(%@). Ficou de fora."),
                        file, detail);
            }
            return {};
        case Kind::unplaced:
            return brindlekit::tr(
                QStringLiteral(
                    "%@: o som não achou lugar na referência; foi para o fim da timeline, em vermelho."),
                file);
        case Kind::overlap:
            return brindlekit::tr(
                QStringLiteral("%@: a posição sincronizada cai em cima de outro clipe da mesma "
                               "faixa. Esse pedaço ficou onde estava; ajuste no Resolve."),
                file);
        case Kind::stills:
            // The singular has its number written in the key and takes no argument; other counts,
            // 0 included, fill the plural.
            if (count == 1) {
                return brindlekit::tr(
                    QStringLiteral("1 foto (imagem parada) ficou de fora: não tem som para sincronizar."));
            }
            return brindlekit::tr(
                QStringLiteral("%d fotos (imagens paradas) ficaram de fora: não têm som para sincronizar."),
                count);
        case Kind::other:
            return file + QStringLiteral(": ") + detail;
    }
    return {};
}

bool Notice::leftUnread() const {
    // Every kind is named, so that a new one is placed on one side or the other here.
    switch (kind) {
        case Kind::offline:
        case Kind::noAudio:
        case Kind::unreadable:
        case Kind::stills:
            return true;
        // `other` stands on this side because a free-text warning does not prove that the file
        // went unheard.
        case Kind::unplaced:
        case Kind::overlap:
        case Kind::other:
            return false;
    }
    return false;
}

namespace Welcome {

// A missing value reads as false. Settings kept as text may return a string: toBool takes "true"
// as true, and "false" or "0" as false, which shows the sheet.
bool shouldShow(const QSettings& defaults) {
    return !defaults.value(WELCOME_SEEN_KEY, false).toBool();
}

void markSeen(QSettings& defaults) {
    defaults.setValue(WELCOME_SEEN_KEY, true);
    // Written out at once instead of at Qt's next turn, so that the sheet does not return if the
    // program ends abruptly.
    defaults.sync();
}

}  // namespace Welcome

// The notice for an AAF from an editing application not served yet. Looked for on its own, so an
// editor text naming both Resolve and Premiere still gives it.
std::optional<QString> Inspection::comingSoon() const {
    // A missing editor is read as an empty text and gives no notice. Letter case counts: "Adobe
    // Premiere Pro" matches, "premiere" does not.
    if (!editor.value_or(QString()).contains(QLatin1String("Premiere"), Qt::CaseSensitive))
        return std::nullopt;
    return brindlekit::tr(
        QStringLiteral("Este AAF veio do Adobe Premiere Pro. Por enquanto o Corvane é feito para "
                       "o DaVinci Resolve; o suporte ao Premiere chega em breve."));
}

}  // namespace brindlekit
