/*
 * Checks the language setting and the translation lookup that depends on it. The localizer is
 * state shared by the whole process: a settings store, the language in force and an override for
 * single threads. Each test therefore installs a store of its own and TearDown takes it away
 * again. Translated text goes through the same steps each time: find the key in the language that
 * applies to the thread, then fill in the arguments. Change announcements arrive through the Qt
 * event loop, so tests that set a language turn the loop before they end.
 */
#include "BrindleKit/Localizer.hpp"

#include <gtest/gtest.h>

#include <QSettings>
#include <QTemporaryDir>
#include <memory>
#include <optional>
#include <thread>

#include "core_app.hpp"

namespace {

using brindlekit::AppLanguage;
using brindlekit::Localizer;

// Each test gets its own settings file; the localizer reads it afresh.
class LocalizerTest : public ::testing::Test {
  protected:
    // The application object has to exist before announcements can be delivered. The explicit INI
    // file in a temporary folder keeps the tests away from the settings of the user who runs them.
    void SetUp() override {
        kittest::coreApp();
        ASSERT_TRUE(dir_.isValid());
        settings_ = std::make_unique<QSettings>(dir_.filePath("Corvane.conf"), QSettings::IniFormat);
    }
    // Runs before the members are destroyed, so the localizer lets go of the store while it still
    // exists.
    void TearDown() override { Localizer::useSettings(nullptr); }

    // Starts the localizer on settings that hold `stored` under "language" (none: no value).
    void start(std::optional<const char*> stored) {
        // The value must be stored before useSettings, because a later change in the store isn't
        // noticed. Passing the same store again makes the localizer read it anew, which lets a
        // table of cases use one file.
        if (stored) settings_->setValue("language", QString::fromUtf8(*stored));
        settings_->sync();
        Localizer::useSettings(settings_.get());
    }

    // Declared before settings_ and so destroyed after it: QSettings writes pending changes when
    // it is destroyed, and the folder must still be there then.
    QTemporaryDir dir_;
    std::unique_ptr<QSettings> settings_;
};

TEST_F(LocalizerTest, StoredLanguageFromTheSetting) {
    struct Case {
        const char* name;
        std::optional<const char*> stored;
        AppLanguage expected;
    };
    // Only the exact texts "pt", "es" and "en" are accepted, without folding case; anything else
    // falls back to English and not to an error.
    const Case cases[] = {
        {"no setting: a fresh installation speaks English", std::nullopt, AppLanguage::en},
        {"unknown language", "fr", AppLanguage::en},
        {"empty text", "", AppLanguage::en},
        {"capitals are not a raw value", "PT", AppLanguage::en},
        {"portuguese", "pt", AppLanguage::pt},
        {"spanish", "es", AppLanguage::es},
        {"english", "en", AppLanguage::en},
    };
    for (const Case& c : cases) {
        // start() leaves the store as it is when a row has no value, so without this a row would
        // see the language of the row before it.
        settings_->clear();
        start(c.stored);
        EXPECT_EQ(Localizer::current(), c.expected) << c.name;
    }
}

TEST_F(LocalizerTest, SettingIsReadOnceNotAtEveryCall) {
    start("es");
    ASSERT_EQ(Localizer::current(), AppLanguage::es);
    settings_->setValue("language", "pt");  // another program changing it is seen at the next launch
    EXPECT_EQ(Localizer::current(), AppLanguage::es);
}

TEST_F(LocalizerTest, SettingTheLanguagePersistsItAndAnnouncesOnALaterTurn) {
    start(std::nullopt);
    int announcements = 0;
    std::optional<AppLanguage> seen;
    // The connection is kept because the lambda refers to local variables, while the shared
    // localizer lives on after the test. It has to be cut before those variables go.
    const QMetaObject::Connection connection =
        QObject::connect(&Localizer::shared(), &Localizer::changed, [&] {
            ++announcements;
            seen = Localizer::current();
        });

    // The value changes and is stored at once, but the signal waits for the event loop. Code that
    // sets the language can thus finish before observers run.
    Localizer::setCurrent(AppLanguage::pt);
    EXPECT_EQ(Localizer::current(), AppLanguage::pt);
    EXPECT_EQ(settings_->value("language").toString(), "pt");
    EXPECT_EQ(announcements, 0) << "announced before the event loop turned";
    QCoreApplication::processEvents();
    EXPECT_EQ(announcements, 1);
    EXPECT_EQ(seen, AppLanguage::pt) << "observers see the new value when told";

    // The language in force again: written again and announced again.
    settings_->remove("language");
    Localizer::setCurrent(AppLanguage::pt);
    EXPECT_EQ(settings_->value("language").toString(), "pt");
    QCoreApplication::processEvents();
    EXPECT_EQ(announcements, 2);

    // Another store, as at the next launch, reads what was written.
    QSettings again(settings_->fileName(), QSettings::IniFormat);
    Localizer::useSettings(&again);
    EXPECT_EQ(Localizer::current(), AppLanguage::pt);
    QObject::disconnect(connection);
}

TEST_F(LocalizerTest, OverrideWinsOnItsThreadOnlyAndNests) {
    start("en");
    EXPECT_FALSE(Localizer::override().has_value());
    {
        // The override holds from construction to the end of the block, so the braces in this test
        // decide which language applies.
        const Localizer::OverrideScope spanish(AppLanguage::es);
        EXPECT_EQ(Localizer::override(), AppLanguage::es);
        EXPECT_EQ(brindlekit::tr("Sobre o Corvane").toStdString(), "Acerca de Corvane");

        // Setting the language inside the scope stores it but does not change what this
        // thread sees.
        Localizer::setCurrent(AppLanguage::pt);
        EXPECT_EQ(Localizer::current(), AppLanguage::es);
        EXPECT_EQ(settings_->value("language").toString(), "pt");

        // Starts as English, which is neither the override nor the stored language, so only a real
        // read on the other thread can turn it into pt. join() ends that thread before the value
        // is compared, so there is no race.
        AppLanguage elsewhere = AppLanguage::en;
        std::thread([&] { elsewhere = Localizer::current(); }).join();
        EXPECT_EQ(elsewhere, AppLanguage::pt) << "the override belongs to the thread that bound it";

        {
            const Localizer::OverrideScope english(AppLanguage::en);
            EXPECT_EQ(brindlekit::tr("Sobre o Corvane").toStdString(), "About Corvane");
        }
        // Leaving the inner scope brings back the outer override, es, and doesn't simply clear it:
        // a cleared one would show pt here.
        EXPECT_EQ(Localizer::current(), AppLanguage::es);
    }
    EXPECT_FALSE(Localizer::override().has_value());
    EXPECT_EQ(Localizer::current(), AppLanguage::pt);
    // Delivers the announcement left over from setCurrent. Left in the queue, it could reach an
    // observer in a later test.
    QCoreApplication::processEvents();
}

TEST_F(LocalizerTest, WithoutSettingsEnglishInMemoryOnly) {
    // Dropping the store also drops the language read from it, so the localizer is back at
    // English. A language set from here on lives in memory only.
    Localizer::useSettings(nullptr);
    EXPECT_EQ(Localizer::current(), AppLanguage::en);
    Localizer::setCurrent(AppLanguage::es);
    EXPECT_EQ(Localizer::current(), AppLanguage::es);
    QCoreApplication::processEvents();
}

TEST_F(LocalizerTest, TranslatesInEachLanguage) {
    start(std::nullopt);
    struct Case {
        const char* name;
        const char* key;
        std::vector<brindlekit::FormatArg> args;
        const char* pt;
        const char* en;
        const char* es;
    };
    // The Portuguese text is itself the key and must match as a whole, capitals included. A key
    // without a translation is shown as written, with its arguments still filled in. Outside
    // macOS, ⌘ becomes "Ctrl+", so "⌘+" reads "Ctrl++", and ⌥ becomes "Alt". This applies to the
    // text and not to the arguments: a file named "⌘ take" keeps its name.
    const Case cases[] = {
        {"plain key", "Sincronizar", {}, "Sincronizar", "Sync", "Sincronizar"},
        {"absent key comes back as written",
         "Texto sem tradução: 100%",
         {},
         "Texto sem tradução: 100%",
         "Texto sem tradução: 100%",
         "Texto sem tradução: 100%"},
        {"absent key with arguments is filled", "Faltam %d", {2}, "Faltam 2", "Faltam 2", "Faltam 2"},
        {"keys are whole strings", "sincronizar", {}, "sincronizar", "sincronizar", "sincronizar"},
        {"count", "%d cortes", {3}, "3 cortes", "3 cuts", "3 cortes"},
        {"scope columns keep their widths",
         "%@  %4d trechos  conf %6.2f  %10.3f s",
         {"CAM A", 12, 0.5, 3.25},
         "CAM A    12 trechos  conf   0,50       3,250 s",
         "CAM A    12 windows  conf   0.50       3.250 s",
         "CAM A    12 tramos  conf   0,50       3,250 s"},
        {"leading blank", " (fraca)", {}, " (fraca)", " (weak)", " (débil)"},
        {"several arguments",
         "Lendo %@ (%d de %d)…",
         {"A001.mov", 2, 9},
         "Lendo A001.mov (2 de 9)…",
         "Reading A001.mov (2 of 9)…",
         "Leyendo A001.mov (2 de 9)…"},
#ifndef Q_OS_MACOS
        {"modifier keys shown as Ctrl",
         "Aproximar na agulha (⌘+)",
         {},
         "Aproximar na agulha (Ctrl++)",
         "Zoom in at the playhead (Ctrl++)",
         "Acercar en el cabezal (Ctrl++)"},
        {"modifier keys shown as Alt",
         "Pinça ou ⌥ + rolar: zoom no ponteiro · rolar: subir e descer as faixas · "
         "deslizar para o lado: andar · S somente · M mudo",
         {},
         "Pinça ou Alt + rolar: zoom no ponteiro · rolar: subir e descer as faixas · deslizar para o lado: "
         "andar · "
         "S somente · M mudo",
         "Pinch or Alt + scroll: zoom at the pointer · scroll: move up and down the lanes · swipe sideways: "
         "move "
         "along · S solo · M mute",
         "Pellizcar o Alt + desplazamiento: zoom en el puntero · desplazamiento: subir y bajar por las "
         "pistas · "
         "deslizar hacia un lado: recorrer · S solo · M silencio"},
        {"arguments are shown as given",
         "Referência: %@",
         {"⌘ take"},
         "Referência: ⌘ take",
         "Reference: ⌘ take",
         "Referencia: ⌘ take"},
#endif
    };
    for (const Case& c : cases) {
        const QString key = QString::fromUtf8(c.key);
        for (const auto& [language, expected] :
             {std::pair{AppLanguage::pt, c.pt}, std::pair{AppLanguage::en, c.en},
              std::pair{AppLanguage::es, c.es}}) {
            // An override instead of setCurrent: it writes no setting, queues no announcement, and
            // ends with each pass of the loop.
            const Localizer::OverrideScope scope(language);
            // The arguments come from a table as a vector, which the variadic tr() can't take, so
            // the filled rows call the function that accepts a list.
            const QString shown =
                c.args.empty() ? brindlekit::tr(key) : brindlekit::detail::translated(key, c.args);
            EXPECT_EQ(shown.toStdString(), expected) << c.name << " in " << language.rawValue().toStdString();
        }
    }
}

TEST_F(LocalizerTest, VariadicArgumentsReachTheFormat) {
    start("en");
    // A QString and two ints in one call, each turned into a FormatArg and used in the order
    // given.
    EXPECT_EQ(brindlekit::tr("%@ · %d de %d sincronizados", QStringLiteral("Show"), 4, 5).toStdString(),
              "Show · 4 of 5 synced");
    // Numbers already turned into text go through %@ unchanged, so the caller decides on their
    // digits and separator.
    EXPECT_EQ(brindlekit::tr("conferido: pior %@ ms (%@ qd)", "3.5", "0.08").toStdString(),
              "checked: worst 3.5 ms (0.08 fr)");
}

}  // namespace
