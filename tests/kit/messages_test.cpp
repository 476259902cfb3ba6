/*
 * Checks the wording shown to users in Portuguese, English and Spanish, together with the rules
 * that decide whether a message appears at all. The offline tests turn small file lists into an
 * Inspection, pass it to Messages::offline and compare the rendered sentence with the expected
 * one. The error tests feed codes and messages from the engine's own header through the text
 * lookups. Text follows the language in force while it is rendered, so these checks run inside a
 * Localizer::OverrideScope. The last tests cover notices, the welcome flag kept in a settings
 * file, and the notice about the editor an AAF came from.
 */
#include "BrindleKit/Messages.hpp"

#include <gtest/gtest.h>

#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <optional>
#include <string>
#include <vector>

#include "BrindleKit/Localizer.hpp"
#include "brindle/events.hpp"

namespace {

using brindlekit::AppLanguage;
using brindlekit::Inspection;
using brindlekit::Localizer;
using brindlekit::MediaFile;
using brindlekit::Notice;
namespace Messages = brindlekit::Messages;

// Flattens the optional so that one EXPECT_EQ covers both outcomes: an absent message becomes
// “(none)”, which the tables use as the expected value when the sync may go ahead. The message is
// rendered here, so the language override must already be in force at the call.
std::string text(const std::optional<brindlekit::Message>& message) {
    return message ? message->text().toStdString() : std::string("(none)");
}

// One row of a test's file list. The last two fields together give three states: online; not
// online with no reason, which is a file missing from the disk; and not online with a reason,
// which is a file that is there but cannot be read. Rows with three values get the null default
// and so mean one of the first two.
struct File {
    const char* name;
    std::string path;
    bool online;
    const char* unreadable = nullptr;  // why it is there but cannot be read, in the engine's words
};

// Builds the least an offline check needs: names, paths, state and a proposed reference. The AAF
// path and frame rate are fixed filler that no expected text here mentions. The reference is
// stored by name without looking it up in the list, which lets a case propose a file that does not
// exist, such as “nowhere.wav”.
Inspection inspectionOf(const std::vector<File>& files, const char* reference) {
    Inspection inspection;
    inspection.aaf = QStringLiteral("/Users/ed/Show.aaf");
    inspection.fps = QStringLiteral("25/1");
    for (const File& f : files) {
        MediaFile file;
        file.name = QString::fromUtf8(f.name);
        file.path = QString::fromStdString(f.path);
        file.kind = QStringLiteral("video");
        file.online = f.online;
        // Assigned only when a reason was given, so a file that is simply missing keeps the
        // field's own default and is counted as not on disk rather than as unreadable.
        if (f.unreadable) file.unreadable = QString::fromUtf8(f.unreadable);
        inspection.files.push_back(file);
    }
    inspection.reference = QString::fromUtf8(reference);
    return inspection;
}

// Ten files on the disk SHOOT, the first one offline unless said otherwise.
std::vector<File> tenFiles(int offline) {
    // The loop below runs to a literal 10, so this array must keep ten entries. ZOOM.wav comes
    // last, which keeps it online for any offline count below ten.
    static const char* names[] = {"A001.mov", "A002.mov", "A003.mov", "A004.mov", "A005.mov",
                                  "A006.mov", "A007.mov", "A008.mov", "A009.mov", "ZOOM.wav"};
    std::vector<File> files;
    // The first `offline` entries are the missing ones: with 1, index 0 gives 0 >= 1, false, so
    // A001.mov is offline and the other nine are online. With 0 the whole list is online, with 10
    // none of it is.
    for (int i = 0; i < 10; ++i)
        files.push_back({names[i], std::string("/Volumes/SHOOT/day1/") + names[i], i >= offline});
    return files;
}

// Expected Portuguese text when at least one missing file lies on a disk that can be named. The
// caller passes the disks already quoted and joined, for example “CARD A”, “CARD B”, so the order
// and separators are part of what is checked.
std::string diskMessage(int offline, int of, const char* disks) {
    return "A mídia está offline: " + std::to_string(offline) + " de " + std::to_string(of) +
           " arquivos não estão no disco. Conecte " + disks + " e clique em Sincronizar de novo.";
}

// Expected Portuguese text when no missing file lies on a nameable disk. Connecting a drive would
// not help then, so the advice is to relink and export again.
std::string relinkMessage(int offline, int of) {
    return "A mídia está offline: " + std::to_string(offline) + " de " + std::to_string(of) +
           " arquivos não estão no disco, entre eles a referência. Eles foram movidos ou renomeados? "
           "Reconecte as "
           "mídias no Resolve, exporte o AAF de novo e abra aqui.";
}

// Covers when missing files block a sync and which disks the message names. It blocks when the
// whole list is offline, or when the references found in the list are all offline; one reference
// still on disk is enough to go on. An empty `references` falls back to the inspection's proposed
// reference, while a given list replaces it.
TEST(Messages, OfflineHoldsTheSyncBackOnlyWhenItCannotRun) {
    // A named variable, so the override lasts to the end of the test. A temporary would be
    // destroyed at the end of this statement, before any text was rendered.
    const Localizer::OverrideScope portuguese(AppLanguage::pt);
    struct Case {
        const char* name;
        Inspection inspection;
        std::vector<QString> references;
        // A std::string rather than a literal, because most blocking rows build their text with
        // the two helpers above.
        std::string expected;
    };
    const std::vector<File> allOnline = tenFiles(0);
    // A001.mov is the one missing file here, so the rows using this list differ only in whether
    // A001.mov counts as a reference.
    const std::vector<File> firstOffline = tenFiles(1);
    const std::vector<File> allOffline = tenFiles(10);
    // The counts cover the whole list, not just references: three missing files give 3 of 3 even
    // when one of them is in a home folder and adds no disk. Disk names appear once and sorted, so
    // CARD B listed before CARD A still reads “CARD A”, “CARD B”. A name is taken only from a
    // folder below the mount point with something inside it: /Volumes/X/a.mov gives X, /Volumes/X
    // alone gives nothing. On Linux the user's folder under /media and /run/media is skipped, and
    // doubled slashes count as one.
    const Case cases[] = {
        {"every file online", inspectionOf(allOnline, "A001.mov"), {}, "(none)"},
        {"every file online, unknown reference", inspectionOf(allOnline, "A001.mov"), {"X.wav"}, "(none)"},
        {"one of ten offline, not a reference", inspectionOf(firstOffline, "ZOOM.wav"), {}, "(none)"},
        {"one of ten offline, the only reference given",
         inspectionOf(firstOffline, "ZOOM.wav"),
         {"A001.mov"},
         diskMessage(1, 10, "“SHOOT”")},
        {"one of ten offline, the proposed reference",
         inspectionOf(firstOffline, "A001.mov"),
         {},
         diskMessage(1, 10, "“SHOOT”")},
        {"reference names are whole and case-sensitive",
         inspectionOf(firstOffline, "A001.mov"),
         {"a001.mov"},
         "(none)"},
        {"one reference offline, another on disk",
         inspectionOf(firstOffline, "ZOOM.wav"),
         {"A001.mov", "ZOOM.wav"},
         "(none)"},
        {"every file offline, references unknown",
         inspectionOf(allOffline, "nowhere.wav"),
         {"X.wav", "Y.wav"},
         diskMessage(10, 10, "“SHOOT”")},
        {"the example: two of three on two cards",
         inspectionOf({{"C001.mov", "/Volumes/CARD B/C001.mov", false},
                       {"Z001.wav", "/Volumes/CARD A/Z001.wav", false},
                       {"C002.mov", "/Users/ed/C002.mov", true}},
                      "Z001.wav"),
         {},
         diskMessage(2, 3, "“CARD A”, “CARD B”")},
        {"a disk named once, a home folder names none",
         inspectionOf({{"a.mov", "/Volumes/X/a.mov", false},
                       {"b.mov", "/Volumes/X/day2/b.mov", false},
                       {"c.mov", "/Users/ed/Movies/c.mov", false}},
                      "a.mov"),
         {},
         diskMessage(3, 3, "“X”")},
        {"the mount folder alone names no disk",
         inspectionOf({{"X", "/Volumes/X", false}, {"b.mov", "/Users/ed/b.mov", true}}, "X"),
         {},
         relinkMessage(1, 2)},
        {"nothing under a mount folder",
         inspectionOf({{"a.mov", "/Users/ed/a.mov", false}, {"b.wav", "/home/ed/b.wav", false}}, "b.wav"),
         {},
         relinkMessage(2, 2)},
        {"linux mounts",
         inspectionOf({{"a.mov", "/media/ed/CARD1/DCIM/a.mov", false},
                       {"b.wav", "/run/media/ed/ZOOM/b.wav", false},
                       {"c.mov", "/mnt/RAID/c.mov", false},
                       {"d.mov", "//media//ed//CARD1//d.mov", false}},
                      "b.wav"),
         {},
         diskMessage(4, 4, "“CARD1”, “RAID”, “ZOOM”")},
        {"linux mount folders alone name no disk",
         inspectionOf({{"a.mov", "/media/ed/a.mov", false},
                       {"b.wav", "/run/media/ed/b.wav", false},
                       {"c.mov", "/mnt/c.mov", false},
                       {"d.mov", "/run/d.mov", false}},
                      "b.wav"),
         {},
         relinkMessage(4, 4)},
    };
    // The row's name is streamed into the failure output, since rows with the same expected text
    // could not otherwise be told apart.
    for (const Case& c : cases) {
        EXPECT_EQ(text(Messages::offline(c.inspection, c.references)), c.expected) << c.name;
    }
}

// Renders the same two inspections under different overrides, one needing the disk advice and one
// the relink advice. Neither inspection carries a language, so both can be built before an
// override exists.
TEST(Messages, OfflineInTheInterfaceLanguage) {
    const Inspection inspection = inspectionOf({{"a.mov", "/Volumes/CARD/a.mov", false}}, "a.mov");
    // The second file is online, so the message appears here because the reference is missing, not
    // because the whole list is. The missing path is in a home folder, which leads to the relink
    // wording.
    const Inspection moved =
        inspectionOf({{"a.mov", "/Users/ed/a.mov", false}, {"b.mov", "/x/b.mov", true}}, "a.mov");
    {
        // The enclosing block ends the English override before the Spanish one starts, so the two
        // are not nested.
        const Localizer::OverrideScope english(AppLanguage::en);
        EXPECT_EQ(text(Messages::offline(inspection, {})),
                  "Media offline: 1 of 1 files are not on disk. Connect “CARD” and click Sync again.");
        EXPECT_EQ(text(Messages::offline(moved, {})),
                  "Media offline: 1 of 2 files are not on disk, the reference among them. Were they moved or "
                  "renamed? "
                  "Relink the media in Resolve, export the AAF again and open it here.");
    }
    const Localizer::OverrideScope spanish(AppLanguage::es);
    EXPECT_EQ(
        text(Messages::offline(inspection, {})),
        "Medios sin conexión: 1 de 1 archivos no están en el disco. Conecta “CARD” y haz clic en Sincronizar "
        "de nuevo.");
}

// A file that is there but cannot be read (a named pipe, a folder, a file the user may not read) is
// named for why, in every language, and never sent to a disk it is on already; files not on disk
// are counted apart.
TEST(Messages, OfflineNamesFilesThatAreThereButCannotBeRead) {
    // These strings must match the engine's reasons exactly, because the message picks its
    // translated explanation by them. A reason without an explanation of its own, like
    // “input/output error” below, is quoted untranslated inside a general sentence saying the
    // system refused the read.
    const char* const PIPE = "not a regular file";
    const char* const LOCKED = "permission denied";
    // The clip is readable and the reference is not, so the unreadable reference alone has to hold
    // the sync back.
    const std::vector<File> lockedReference = {{"A001.mov", "/Volumes/SHOOT/A001.mov", true},
                                               {"ZOOM.wav", "/Volumes/SHOOT/ZOOM.wav", false, LOCKED}};
    // Mixes the causes in an order unlike the expected one. The message goes by cause, not by list
    // position: not a regular file first (A003), then permission (A001 and ZOOM together), then
    // the system's refusal (A002), and last the missing A004. Although all five are offline, just
    // one is reported as not on disk, 1 of 5.
    const std::vector<File> everyCause = {
        {"A001.mov", "/Volumes/SHOOT/A001.mov", false, LOCKED},
        {"A002.mov", "/Volumes/SHOOT/A002.mov", false, "input/output error"},
        {"A003.mov", "/Volumes/SHOOT/A003.mov", false, PIPE},
        {"A004.mov", "/Volumes/SHOOT/A004.mov", false},
        {"ZOOM.wav", "/Volumes/SHOOT/ZOOM.wav", false, LOCKED}};
    // A closed folder is a cause apart from a locked file: the sentence may not claim that the
    // file is on disk, since that cannot be known without opening the folder.
    const std::vector<File> closedReference = {
        {"A001.mov", "/Volumes/SHOOT/A001.mov", true},
        {"ZOOM.wav", "/Volumes/SHOOT/ZOOM.wav", false, "permission denied on its folder"}};
    const std::vector<File> pipeReference = {{"A001.mov", "/Volumes/SHOOT/A001.mov", true},
                                             {"ZOOM.wav", "/Volumes/SHOOT/ZOOM.wav", false, PIPE}};
    // Two files share a cause, which calls for the plural sentence: a count first, then both
    // names. A002.mov is the one missing file, so the second sentence says 1 of 3 and names only
    // its disk.
    const std::vector<File> mixed = {{"A001.mov", "/Volumes/SHOOT/A001.mov", false, PIPE},
                                     {"A002.mov", "/Volumes/SHOOT/A002.mov", false},
                                     {"ZOOM.wav", "/home/ed/ZOOM.wav", false, PIPE}};
    // The unreadable file is a clip and the reference can be read, so no message is expected and
    // the sync may run.
    const std::vector<File> pipeClip = {{"A001.mov", "/Volumes/SHOOT/A001.mov", false, PIPE},
                                        {"ZOOM.wav", "/Volumes/SHOOT/ZOOM.wav", true}};
    // Unlike the earlier table, the language is part of the row, since the same files are checked
    // in several languages with full sentences for each.
    struct Case {
        const char* name;
        AppLanguage language;
        std::vector<File> files;
        std::string expected;
    };
    // Rows that share a name differ in language, so a failure has to be traced by the text as well
    // as the name. diskMessage writes Portuguese, so only the Portuguese rows append it; the
    // others spell out the missing-file sentence.
    const Case cases[] = {
        {"the reference a pipe", AppLanguage::pt, pipeReference,
         "“ZOOM.wav” está no disco, mas não pode ser lido: não é um arquivo comum (é uma pasta, um pipe ou "
         "um "
         "dispositivo). Coloque o arquivo de mídia no lugar dele e clique em Sincronizar de novo."},
        {"the reference a pipe", AppLanguage::en, pipeReference,
         "“ZOOM.wav” is on disk but cannot be read: it is not a regular file (it is a folder, a pipe or a "
         "device). Put the media file in its place and click Sync again."},
        {"the reference a pipe", AppLanguage::es, pipeReference,
         "“ZOOM.wav” está en el disco, pero no se puede leer: no es un archivo normal (es una carpeta, una "
         "tubería o un dispositivo). Pon el archivo de medios en su lugar y haz clic en Sincronizar de "
         "nuevo."},
        {"two there, one not on disk", AppLanguage::pt, mixed,
         "2 arquivos estão no disco, mas não podem ser lidos: não são arquivos comuns (são pastas, pipes ou "
         "dispositivos): “A001.mov”, “ZOOM.wav”. Coloque os arquivos de mídia no lugar deles e clique em "
         "Sincronizar de novo. " +
             diskMessage(1, 3, "“SHOOT”")},
        {"two there, one not on disk", AppLanguage::en, mixed,
         "2 files are on disk but cannot be read: they are not regular files (they are folders, pipes or "
         "devices): “A001.mov”, “ZOOM.wav”. Put the media files in their place and click Sync again. Media "
         "offline: 1 of 3 files are not on disk. Connect “SHOOT” and click Sync again."},
        {"two there, one not on disk", AppLanguage::es, mixed,
         "2 archivos están en el disco, pero no se pueden leer: no son archivos normales (son carpetas, "
         "tuberías o dispositivos): “A001.mov”, “ZOOM.wav”. Pon los archivos de medios en su lugar y haz "
         "clic en Sincronizar de nuevo. Medios sin conexión: 1 de 3 archivos no están en el disco. Conecta "
         "“SHOOT” y haz clic en Sincronizar de nuevo."},
        {"a pipe that is not the reference", AppLanguage::en, pipeClip, "(none)"},
        {"the reference not to be read by the user", AppLanguage::pt, lockedReference,
         "“ZOOM.wav” está no disco, mas não pode ser lido: você não tem permissão para lê-lo. Peça acesso de "
         "leitura (ou mude as permissões do arquivo) e clique em Sincronizar de novo."},
        {"the reference not to be read by the user", AppLanguage::en, lockedReference,
         "“ZOOM.wav” is on disk but cannot be read: you do not have permission to read it. Get read access "
         "(or change the file's permissions) and click Sync again."},
        {"the reference not to be read by the user", AppLanguage::es, lockedReference,
         "“ZOOM.wav” está en el disco, pero no se puede leer: no tienes permiso para leerlo. Pide acceso de "
         "lectura (o cambia los permisos del archivo) y haz clic en Sincronizar de nuevo."},
        {"the reference behind a folder the user may not open", AppLanguage::pt, closedReference,
         "A pasta de “ZOOM.wav” não pode ser aberta: você não tem permissão para abri-la, e não se sabe se "
         "o arquivo está lá. Peça acesso à pasta (ou mude as permissões dela) e clique em Sincronizar de "
         "novo."},
        {"the reference behind a folder the user may not open", AppLanguage::en, closedReference,
         "The folder of “ZOOM.wav” cannot be opened: you do not have permission to open it, so whether the "
         "file is there cannot be told. Get access to the folder (or change its permissions) and click Sync "
         "again."},
        {"the reference behind a folder the user may not open", AppLanguage::es, closedReference,
         "La carpeta de “ZOOM.wav” no se puede abrir: no tienes permiso para abrirla, y no se sabe si el "
         "archivo está ahí. Pide acceso a la carpeta (o cambia sus permisos) y haz clic en Sincronizar de "
         "nuevo."},
        {"every cause, and one not on disk", AppLanguage::pt, everyCause,
         "“A003.mov” está no disco, mas não pode ser lido: não é um arquivo comum (é uma pasta, um pipe ou "
         "um "
         "dispositivo). Coloque o arquivo de mídia no lugar dele e clique em Sincronizar de novo. 2 arquivos "
         "estão no disco, mas não podem ser lidos: você não tem permissão para lê-los: “A001.mov”, "
         "“ZOOM.wav”. Peça acesso de leitura (ou mude as permissões dos arquivos) e clique em Sincronizar de "
         "novo. “A002.mov” está no disco, mas não pode ser lido: o sistema recusou a leitura (input/output "
         "error). Confira o arquivo e clique em Sincronizar de novo. " +
             diskMessage(1, 5, "“SHOOT”")},
        {"every cause, and one not on disk", AppLanguage::en, everyCause,
         "“A003.mov” is on disk but cannot be read: it is not a regular file (it is a folder, a pipe or a "
         "device). Put the media file in its place and click Sync again. 2 files are on disk but cannot be "
         "read: you do not have permission to read them: “A001.mov”, “ZOOM.wav”. Get read access (or change "
         "the files' permissions) and click Sync again. “A002.mov” is on disk but cannot be read: the system "
         "refused to read it (input/output error). Check the file and click Sync again. Media offline: 1 of "
         "5 "
         "files are not on disk. Connect “SHOOT” and click Sync again."},
        {"every cause, and one not on disk", AppLanguage::es, everyCause,
         "“A003.mov” está en el disco, pero no se puede leer: no es un archivo normal (es una carpeta, una "
         "tubería o un dispositivo). Pon el archivo de medios en su lugar y haz clic en Sincronizar de "
         "nuevo. "
         "2 archivos están en el disco, pero no se pueden leer: no tienes permiso para leerlos: “A001.mov”, "
         "“ZOOM.wav”. Pide acceso de lectura (o cambia los permisos de los archivos) y haz clic en "
         "Sincronizar de nuevo. “A002.mov” está en el disco, pero no se puede leer: el sistema se negó a "
         "leerlo (input/output error). Revisa el archivo y haz clic en Sincronizar de nuevo. Medios sin "
         "conexión: 1 de 5 archivos no están en el disco. Conecta “SHOOT” y haz clic en Sincronizar de "
         "nuevo."},
    };
    for (const Case& c : cases) {
        // Created inside the loop so that one row's language ends before the next row's begins.
        const Localizer::OverrideScope scope(c.language);
        // ZOOM.wav is the proposed reference in all of these lists, and the empty second argument
        // makes that proposal count.
        EXPECT_EQ(text(Messages::offline(inspectionOf(c.files, "ZOOM.wav"), {})), c.expected) << c.name;
    }
}

// Covers the lookup from an error code to its text. Codes match exactly, case included: “NOT_AAF”
// and the empty code both get the general engine failure, the same text as “internal”.
TEST(Messages, EngineFailures) {
    struct Case {
        const char* code;
        const char* pt;
        const char* en;
    };
    // The last three rows share one text on purpose: one is the real general code, the other two
    // show that an unknown code falls back to it instead of giving an empty message.
    const Case cases[] = {
        {"not_aaf",
         "Esse arquivo não é um AAF. Exporte a timeline do Resolve em File › Export › Timeline › AAF.",
         "This file is not an AAF. Export the timeline from Resolve with File › Export › Timeline › AAF."},
        {"no_timeline", "Esse AAF não tem uma timeline. Exporte de novo pelo Resolve.",
         "This AAF has no timeline. Export it again from Resolve."},
        {"no_reference", "Não há um arquivo de áudio para usar como referência.",
         "There is no audio file to use as the reference."},
        {"reference_offline", "O arquivo de referência não está no disco. Conecte o disco e tente de novo.",
         "The reference file is not on disk. Connect the drive and try again."},
        {"nothing_synced",
         "Nenhum clipe casou com a referência. Confira se a referência certa está escolhida.",
         "No clip matched the reference. Check that the right reference is chosen."},
        {"write_failed", "Não foi possível gravar o AAF sincronizado. Confira o espaço em disco.",
         "Could not write the synced AAF. Check the free disk space."},
        {"internal", "Algo deu errado no motor.", "Something went wrong in the engine."},
        {"", "Algo deu errado no motor.", "Something went wrong in the engine."},
        {"NOT_AAF", "Algo deu errado no motor.", "Something went wrong in the engine."},
    };
    for (const Case& c : cases) {
        {
            // The inner block closes the Portuguese override before the English one below opens,
            // so the same code is looked up afresh in each language.
            const Localizer::OverrideScope portuguese(AppLanguage::pt);
            EXPECT_EQ(Messages::textForCode(QString::fromUtf8(c.code)).text().toStdString(), c.pt) << c.code;
        }
        const Localizer::OverrideScope english(AppLanguage::en);
        EXPECT_EQ(Messages::textForCode(QString::fromUtf8(c.code)).text().toStdString(), c.en) << c.code;
    }
    const Localizer::OverrideScope spanish(AppLanguage::es);
    // An engine that stops reports no code, so this text has its own function and is checked
    // separately from the table.
    EXPECT_EQ(Messages::engineStopped().text().toStdString(), "El motor se detuvo inesperadamente.");
}

// A nothing_synced error says why by the engine's message: every clip heard at several places with
// the positions not used has its own text; any other message keeps the code's.
TEST(Messages, NothingSyncedForRepeatedSoundHasItsOwnText) {
    // Here the code is fixed to nothing_synced and the engine's message varies, which isolates the
    // message's effect on the text.
    struct Case {
        const char* name;
        QString message;
        std::string en;
    };
    // The first two messages come from the engine's own constants, so rewording one there does not
    // leave this test comparing old words. Only the repeated-sound message changes the text;
    // “something else” shows that an unfamiliar message is not passed through to the user.
    const Case cases[] = {
        {"every clip repeated", QString::fromUtf8(brindle::EVERY_CLIP_REPEATED),
         "Every clip's sound is heard at several places of the reference, and without the timeline's "
         "positions nothing chooses between them. Sync “From current positions” to let the clips' places "
         "decide."},
        {"nothing heard", QString::fromUtf8(brindle::NOTHING_MATCHED),
         "No clip matched the reference. Check that the right reference is chosen."},
        {"another message", QStringLiteral("something else"),
         "No clip matched the reference. Check that the right reference is chosen."},
    };
    const Localizer::OverrideScope english(AppLanguage::en);
    for (const Case& c : cases)
        EXPECT_EQ(
            Messages::textForError(QStringLiteral("nothing_synced"), c.message, {}).text().toStdString(),
            c.en)
            << c.name;
    // The repeated-sound words under another code are that code's.
    EXPECT_EQ(Messages::textForError(QStringLiteral("internal"),
                                     QString::fromUtf8(brindle::EVERY_CLIP_REPEATED), {})
                  .text()
                  .toStdString(),
              "Something went wrong in the engine.");
}

// The texts are tied to the engine's own list of codes: a code added there without a text of its
// own here (in every language) fails, rather than showing the generic engine failure.
TEST(Messages, EveryEngineCodeHasATextOfItsOwn) {
    // The outer loop repeats the whole uniqueness check per language, because two texts could
    // differ in one language and coincide in another.
    for (const AppLanguage language : {AppLanguage::pt, AppLanguage::en, AppLanguage::es}) {
        const Localizer::OverrideScope scope(language);
        // Fetched under the same override as the texts it is compared with. A general text from
        // another language would differ from them anyway and hide a missing entry.
        const QString generic = Messages::textForCode(QStringLiteral("internal")).text();
        // Starts empty for each language, so texts are compared only with others of the same
        // language.
        QStringList seen;
        for (const brindle::ErrorCode code : brindle::ALL_ERROR_CODES) {
            // The length is passed along with the pointer, so the conversion does not depend on a
            // terminating null.
            const QString wire =
                QString::fromUtf8(brindle::wire_text(code).data(), brindle::wire_text(code).size());
            const QString text = Messages::textForCode(wire).text();
            // The internal code owns the general text, so comparing it with `generic` would fail
            // by definition.
            if (code == brindle::ErrorCode::internal) continue;
            EXPECT_NE(text, generic) << wire.toStdString();
            // Catches a text copied from another code, which the comparison with the general text
            // would miss. The check is not fatal, so the loop goes on to report further codes.
            EXPECT_FALSE(seen.contains(text)) << wire.toStdString() << " shares its text";
            seen.append(text);
        }
    }
    // A text per language: the English and Spanish texts are translations, not the Portuguese one.
    for (const brindle::ErrorCode code : brindle::ALL_ERROR_CODES) {
        const QString wire =
            QString::fromUtf8(brindle::wire_text(code).data(), brindle::wire_text(code).size());
        // Declared outside the block so that the text outlives the Portuguese override and can be
        // compared under the other languages.
        QString portuguese;
        {
            const Localizer::OverrideScope scope(AppLanguage::pt);
            portuguese = Messages::textForCode(wire).text();
        }
        for (const AppLanguage language : {AppLanguage::en, AppLanguage::es}) {
            const Localizer::OverrideScope scope(language);
            // The internal code is not skipped here, since the general text has to be translated
            // too. English and Spanish are each compared with Portuguese, not with one another.
            EXPECT_NE(Messages::textForCode(wire).text(), portuguese)
                << wire.toStdString() << " untranslated";
        }
    }
}

// Covers a notice's identifier and its sentence. The identifier joins the kind and the file name
// with a hyphen, as in “offline-A001.mov”; the detail and the count do not enter it, so
// still-picture notices for 1, 3 and 0 files share “stills-”.
TEST(Notice, IdsAndLines) {
    struct Case {
        Notice notice;
        const char* id;
        const char* pt;
        const char* en;
    };
    // The four values are kind, file name, detail and count. An unreadable notice uses the
    // engine's reasons like the offline message does, with a shorter ending. Still pictures use
    // the singular for 1 only, so 0 takes the plural in Portuguese as well as English. The `other`
    // kind prints name, colon and detail untranslated, which leaves just “: ” when both are empty.
    const Case cases[] = {
        {{Notice::Kind::offline, "A001.mov", "", 1},
         "offline-A001.mov",
         "A001.mov: o arquivo não está no disco (disco desconectado ou arquivo movido). Ele ficou de fora.",
         "A001.mov: the file is not on disk (drive disconnected or file moved). It was left out."},
        {{Notice::Kind::noAudio, "B.mov", "", 1},
         "noAudio-B.mov",
         "B.mov: sem áudio para medir (a câmera gravou sem som, ou só silêncio). Ficou de fora: sincronize "
         "esse na "
         "mão.",
         "B.mov: no audio to measure (the camera recorded no sound, or only silence). It was left out: sync "
         "it by "
         "hand."},
        {{Notice::Kind::unreadable, "P.mov", "not a regular file", 1},
         "unreadable-P.mov",
         "P.mov: está no disco, mas não pode ser lido: não é um arquivo comum (é uma pasta, um pipe ou um "
         "dispositivo). Ficou de fora.",
         "P.mov: is on disk but cannot be read: it is not a regular file (it is a folder, a pipe or a "
         "device). It was left out."},
        {{Notice::Kind::unreadable, "L.mov", "permission denied", 1},
         "unreadable-L.mov",
         "L.mov: está no disco, mas não pode ser lido: você não tem permissão para lê-lo. Ficou de fora.",
         "L.mov: is on disk but cannot be read: you do not have permission to read it. It was left out."},
        {{Notice::Kind::unreadable, "F.mov", "permission denied on its folder", 1},
         "unreadable-F.mov",
         "F.mov: a pasta dele não pode ser aberta: você não tem permissão para abri-la. Ficou de fora.",
         "F.mov: its folder cannot be opened: you do not have permission to open it. It was left out."},
        {{Notice::Kind::unreadable, "E.mov", "input/output error", 1},
         "unreadable-E.mov",
         "E.mov: está no disco, mas não pode ser lido: o sistema recusou a leitura (input/output error). "
         "Ficou de fora.",
         "E.mov: is on disk but cannot be read: the system refused to read it (input/output error). It was "
         "left out."},
        {{Notice::Kind::unplaced, "E.mov", "", 1},
         "unplaced-E.mov",
         "E.mov: o som não achou lugar na referência; foi para o fim da timeline, em vermelho.",
         "E.mov: its sound found no place in the reference; it went to the end of the timeline, in red."},
        {{Notice::Kind::overlap, "C.mov", "", 1},
         "overlap-C.mov",
         "C.mov: a posição sincronizada cai em cima de outro clipe da mesma faixa. Esse pedaço ficou onde "
         "estava; "
         "ajuste no Resolve.",
         "C.mov: its synced place overlaps another clip of the same track. That piece stayed where it was; "
         "adjust "
         "it in Resolve."},
        {{Notice::Kind::stills, "", "", 1},
         "stills-",
         "1 foto (imagem parada) ficou de fora: não tem som para sincronizar.",
         "1 still picture was left out: it has no sound to sync."},
        {{Notice::Kind::stills, "", "", 3},
         "stills-",
         "3 fotos (imagens paradas) ficaram de fora: não têm som para sincronizar.",
         "3 still pictures were left out: they have no sound to sync."},
        {{Notice::Kind::stills, "", "", 0},
         "stills-",
         "0 fotos (imagens paradas) ficaram de fora: não têm som para sincronizar.",
         "0 still pictures were left out: they have no sound to sync."},
        {{Notice::Kind::other, "D.mov", "clock jumped", 1},
         "other-D.mov",
         "D.mov: clock jumped",
         "D.mov: clock jumped"},
        {{Notice::Kind::other, "", "", 1}, "other-", ": ", ": "},
    };
    for (const Case& c : cases) {
        // Checked once, outside both overrides, because the identifier is the same string
        // whichever language the sentence uses.
        EXPECT_EQ(c.notice.id().toStdString(), c.id);
        {
            const Localizer::OverrideScope portuguese(AppLanguage::pt);
            EXPECT_EQ(c.notice.text().toStdString(), c.pt) << c.id;
        }
        const Localizer::OverrideScope english(AppLanguage::en);
        EXPECT_EQ(c.notice.text().toStdString(), c.en) << c.id;
    }
}

// Changes one field at a time against the same base, so an equality that ignored kind, name,
// detail or count would fail on exactly one line.
TEST(Notice, EqualityOverEveryField) {
    const Notice base{Notice::Kind::other, "A.mov", "late", 1};
    // The extra parentheses are required: the preprocessor does not treat braces as grouping, so
    // the commas inside would otherwise split the macro's arguments.
    EXPECT_EQ(base, (Notice{Notice::Kind::other, "A.mov", "late", 1}));
    EXPECT_NE(base, (Notice{Notice::Kind::overlap, "A.mov", "late", 1}));
    EXPECT_NE(base, (Notice{Notice::Kind::other, "B.mov", "late", 1}));
    EXPECT_NE(base, (Notice{Notice::Kind::other, "A.mov", "early", 1}));
    EXPECT_NE(base, (Notice{Notice::Kind::other, "A.mov", "late", 2}));
}

// Follows the flag through its life: absent, so the welcome shows; marked, so it does not; still
// marked after the settings are reopened; and cleared by hand, so it shows again.
TEST(Welcome, ShownUntilMarkedSeen) {
    // Keeps the test away from the user's real settings. Declared before the QSettings objects, it
    // is destroyed after them, so their last writes happen while the folder still exists.
    QTemporaryDir dir;
    // Fatal, unlike the checks below, because without the folder the remaining steps would test
    // nothing useful.
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("Corvane.conf");
    {
        // The block destroys this object before the file is opened again. QSettings writes pending
        // changes when destroyed, so this stands in for closing the application.
        QSettings defaults(path, QSettings::IniFormat);
        EXPECT_TRUE(brindlekit::Welcome::shouldShow(defaults));
        brindlekit::Welcome::markSeen(defaults);
        EXPECT_FALSE(brindlekit::Welcome::shouldShow(defaults));
    }
    QSettings reopened(path, QSettings::IniFormat);
    EXPECT_FALSE(brindlekit::Welcome::shouldShow(reopened)) << "kept across launches";
    // Writes the key directly, which ties the test to the stored name “welcomeSeen” and shows that
    // a stored false counts the same as no value at all.
    reopened.setValue("welcomeSeen", false);
    EXPECT_TRUE(brindlekit::Welcome::shouldShow(reopened));
}

// Two answers are drawn from the same editor string: whether the coming-soon notice appears, and
// the short name shown for the editor.
TEST(ComingSoon, OnlyForAnEditorNamingPremiere) {
    struct Case {
        // An empty optional leaves the inspection's editor unset, which is how the first row
        // covers an AAF that names no editor and is shown as “AAF”.
        std::optional<const char*> editor;
        bool notice;
        const char* editorName;
    };
    // Matching is case-sensitive, so the lower-case row gets no notice and its string comes back
    // unshortened. The last row names both editors and shows that the answers are independent: the
    // notice looks for Premiere anywhere in the string, while the short name prefers Resolve.
    const Case cases[] = {
        {std::nullopt, false, "AAF"},
        {"DaVinci Resolve", false, "Resolve"},
        {"Adobe Premiere Pro", true, "Premiere"},
        {"adobe premiere pro", false, "adobe premiere pro"},
        {"Resolve, via Premiere", true, "Resolve"},
    };
    const Localizer::OverrideScope english(AppLanguage::en);
    for (const Case& c : cases) {
        Inspection inspection;
        if (c.editor) inspection.editor = QString::fromUtf8(*c.editor);
        const std::optional<QString> notice = inspection.comingSoon();
        EXPECT_EQ(notice.has_value(), c.notice) << c.editor.value_or("(none)");
        EXPECT_EQ(inspection.editorName().toStdString(), c.editorName);
        // EXPECT_EQ above does not stop the test, so this guard is still needed: reading an empty
        // optional would be undefined behaviour.
        if (notice) {
            EXPECT_EQ(notice->toStdString(),
                      "This AAF comes from Adobe Premiere Pro. For now Corvane is made for DaVinci Resolve; "
                      "Premiere "
                      "support is coming soon.");
        }
    }
}

}  // namespace
