// What the left-out sheet and the hover say of the files a real sync left out, on the demo's shoot
// with its extras (a missing clip, a silent recording, a clip of another scene) and a named pipe in
// place of a camera clip: each file once, with its own reason, in every language; and every line
// of the sheet also among the notices of the status bar, as the sheet says.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QLabel>
#include <filesystem>

#include "BrindleKit/EngineClient.hpp"
#include "BrindleKit/Localizer.hpp"
#include "BrindleKit/Review.hpp"
#include "BrindleKit/SyncDocument.hpp"
#include "Corvane/DocView.hpp"
#include "Corvane/LeftOutSheet.hpp"
#include "Corvane/StatusBarView.hpp"
#include "Corvane/TimelineInput.hpp"
#include "support/process.hpp"
#include "support/qt_loop.hpp"
#include "support/temp_folder.hpp"
#include "support/unprivileged.hpp"

namespace corvane {
namespace {

using brindlekit::AppLanguage;
using brindlekit::DocState;
using brindlekit::SyncDocument;
namespace fs = std::filesystem;

const QString PIPE = QStringLiteral("B001C001.mov");  // a camera clip the shoot places

// The sheet's lines, the lines of the notices list with the status bar's count of them, and every
// hover line of a file, in the language in force.
struct Said {
    QStringList sheet;
    QStringList notices;
    QString noticesButton;
    std::map<QString, QString> hover;
};

Said said(const SyncDocument& doc) {
    Said out;
    const LeftOutLines lines = leftOutLines(leftOutNotices(doc.notices()));
    out.sheet = lines.listed;
    // The sheet itself shows those lines.
    LeftOutSheet sheet(leftOutNotices(doc.notices()), nullptr);
    QStringList shown;
    for (const QLabel* label : sheet.findChildren<QLabel*>("leftOutLine")) shown << label->text();
    EXPECT_EQ(shown, out.sheet);
    for (const brindlekit::Notice& notice : doc.notices()) out.notices << notice.text();
    for (const StatusModel::Item& item : StatusModel::of(DocView::of(doc)).items)
        if (item.member == StatusModel::Member::notices) out.noticesButton = item.text;

    const std::optional<brindlekit::SyncResult> adjusted = doc.adjustedResult();
    DescribeContext context;
    context.adjustedResult = adjusted ? &*adjusted : nullptr;
    context.notices = &doc.notices();
    context.inspection = doc.inspection() ? &*doc.inspection() : nullptr;
    for (const brindlekit::Lane& lane : brindlekit::lanes(*doc.inspection(), adjusted, true))
        for (const brindlekit::Block& block : lane.blocks) out.hover[block.file] = describe(block, context);
    return out;
}

TEST(LeftOutOnEngine, EachFileOnceWithItsOwnReason) {
    testing_support::TempFolder folder;
    const fs::path shoot = folder.path() / "shoot";
    const auto made =
        testing_support::run_program(MAKE_SHOOT_PATH, {shoot.string(), "--seconds", "45", "--extras"});
    ASSERT_EQ(made.status, 0) << made.err;
    // A pipe is there but holds no file: nothing may wait to read it.
    const fs::path pipe = shoot / "media/CamB" / PIPE.toStdString();
    ASSERT_TRUE(fs::remove(pipe));
    ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);

    SyncDocument doc(std::make_unique<brindlekit::EngineClient>(QStringLiteral(ONDREL_PATH)),
                     QString::fromStdString((folder.path() / "work").string()));
    bool opened = false;
    doc.open(QString::fromStdString((shoot / "shoot.aaf").string()), [&] { opened = true; });
    ASSERT_TRUE(testing_support::spin_until([&] { return opened; }, std::chrono::seconds(50)));
    bool synced = false;
    doc.sync([&] { synced = true; });
    ASSERT_TRUE(testing_support::spin_until([&] { return synced; }, std::chrono::seconds(50)));
    ASSERT_TRUE(doc.state().is<DocState::synced>()) << doc.log().toStdString();
    ASSERT_TRUE(doc.result() && doc.inspection());

    // The files the extras leave out, with the sheet's line and the hover's in each language.
    const struct {
        const char* file;
        const char* sheet[3];  // pt, en, es
        const char* hover[3];
    } cases[] = {
        {"D001C001.mov",
         {"D001C001.mov: o arquivo não está no disco (disco desconectado ou arquivo movido). Ele ficou de "
          "fora.",
          "D001C001.mov: the file is not on disk (drive disconnected or file moved). It was left out.",
          "D001C001.mov: el archivo no está en el disco (disco desconectado o archivo movido). Quedó fuera."},
         {"D001C001.mov · não encontrado no disco", "D001C001.mov · not found on disk",
          "D001C001.mov · no encontrado en el disco"}},
        {"ZOOM0090.WAV",
         {"ZOOM0090.WAV: sem áudio para medir (a câmera gravou sem som, ou só silêncio). Ficou de fora: "
          "sincronize esse na mão.",
          "ZOOM0090.WAV: no audio to measure (the camera recorded no sound, or only silence). It was left "
          "out: "
          "sync it by hand.",
          "ZOOM0090.WAV: sin audio para medir (la cámara grabó sin sonido, o solo silencio). Quedó fuera: "
          "sincronízalo a mano."},
         {"ZOOM0090.WAV · sem áudio para medir", "ZOOM0090.WAV · no audio to measure",
          "ZOOM0090.WAV · sin audio para medir"}},
        {"B001C001.mov",
         {"B001C001.mov: está no disco, mas não pode ser lido: não é um arquivo comum (é uma pasta, um pipe "
          "ou um dispositivo). Ficou de fora.",
          "B001C001.mov: is on disk but cannot be read: it is not a regular file (it is a folder, a pipe or "
          "a "
          "device). It was left out.",
          "B001C001.mov: está en el disco, pero no se puede leer: no es un archivo común (es una carpeta, "
          "una "
          "tubería o un dispositivo). Quedó fuera."},
         {"B001C001.mov · está no disco, mas não pode ser lido: não é um arquivo comum",
          "B001C001.mov · on disk but cannot be read: not a regular file",
          "B001C001.mov · está en el disco, pero no se puede leer: no es un archivo común"}},
        {"A001C003.mov",
         {"A001C003.mov: o som não achou lugar na referência; foi para o fim da timeline, em vermelho.",
          "A001C003.mov: its sound found no place in the reference; it went to the end of the timeline, in "
          "red.",
          "A001C003.mov: su sonido no encontró lugar en la referencia; fue al final de la línea de tiempo, "
          "en "
          "rojo."},
         {"A001C003.mov · não sincronizou: foi para o fim da timeline, em vermelho",
          "A001C003.mov · didn't sync: moved to the end of the timeline, in red",
          "A001C003.mov · no se sincronizó: fue al final de la línea de tiempo, en rojo"}},
    };
    const AppLanguage languages[] = {AppLanguage::pt, AppLanguage::en, AppLanguage::es};
    for (int l = 0; l < 3; ++l) {
        brindlekit::Localizer::OverrideScope scope(languages[l]);
        const Said now = said(doc);
        SCOPED_TRACE(now.sheet.join('\n').toStdString());
        EXPECT_EQ(now.sheet.size(), 4) << "the three extras and the pipe, nothing twice";
        // The sheet sends the user to the notices for the list: every line of it is there, and
        // counted.
        for (const QString& line : now.sheet) EXPECT_EQ(now.notices.count(line), 1) << line.toStdString();
        EXPECT_EQ(now.noticesButton,
                  brindlekit::tr("·  %d avisos", static_cast<long long>(now.notices.size())));
        EXPECT_GE(now.notices.size(), now.sheet.size());
        for (const auto& c : cases) {
            const QString file = QString::fromUtf8(c.file);
            EXPECT_EQ(now.sheet.count(QString::fromUtf8(c.sheet[l])), 1) << c.file;
            EXPECT_EQ(now.sheet.filter(file + QStringLiteral(": ")).size(), 1) << c.file;
            ASSERT_TRUE(now.hover.count(file)) << c.file;
            EXPECT_EQ(now.hover.at(file).toStdString(), c.hover[l]);
        }
    }
}

// The status bar's texts of an opened document, in the language in force.
QStringList statusTexts(const SyncDocument& doc) {
    QStringList texts;
    for (const StatusModel::Item& item : StatusModel::of(DocView::of(doc)).items) texts << item.text;
    return texts;
}

// A camera file on disk that the user may not read (mode 000) is counted, from the opening on, as a
// file that cannot be read, as the sheet and the hover say after the sync, and not as offline.
TEST(LeftOutOnEngine, AFileTheUserMayNotReadIsCountedSoBeforeTheSync) {
    if (::geteuid() == 0) return testing_support::again_as_nobody(UNPRIVILEGED_PATH);
    testing_support::TempFolder folder;
    const fs::path shoot = folder.path() / "shoot";
    const auto made = testing_support::run_program(MAKE_SHOOT_PATH, {shoot.string(), "--seconds", "45"});
    ASSERT_EQ(made.status, 0) << made.err;
    const fs::path locked = shoot / "media/CamB/B001C001.mov";
    ASSERT_TRUE(fs::exists(locked));
    fs::permissions(locked, fs::perms::none);
    if (const std::string why = testing_support::still_readable(locked); !why.empty()) GTEST_SKIP() << why;

    SyncDocument doc(std::make_unique<brindlekit::EngineClient>(QStringLiteral(ONDREL_PATH)),
                     QString::fromStdString((folder.path() / "work").string()));
    bool opened = false;
    doc.open(QString::fromStdString((shoot / "shoot.aaf").string()), [&] { opened = true; });
    ASSERT_TRUE(testing_support::spin_until([&] { return opened; }, std::chrono::seconds(50)));
    ASSERT_TRUE(doc.state().is<DocState::opened>()) << doc.log().toStdString();
    const std::pair<AppLanguage, QStringList> said[] = {
        {AppLanguage::pt, {"Pronto para sincronizar", "·  1 arquivo não pode ser lido"}},
        {AppLanguage::en, {"Ready to sync", "·  1 file cannot be read"}},
        {AppLanguage::es, {"Listo para sincronizar", "·  1 archivo no se puede leer"}},
    };
    for (const auto& [language, texts] : said) {
        brindlekit::Localizer::OverrideScope scope(language);
        EXPECT_EQ(statusTexts(doc), texts);
    }
    doc.close();
}

}  // namespace
}  // namespace corvane
