#include "BrindleKit/Localizer.hpp"

#include <QCoreApplication>
#include <QSettings>
#include <QThread>
#include <mutex>

namespace brindlekit {

namespace {

const QString LANGUAGE_KEY = QStringLiteral("language");

// The persisted language and where it lives; guarded by `lock`.
struct Stored {
    std::mutex lock;
    std::optional<AppLanguage> language;  // read from `settings` at the first read
    QSettings* settings = nullptr;
};

Stored& stored() {
    static Stored instance;
    return instance;
}

thread_local std::optional<AppLanguage> boundOverride;

// A missing or unknown "language" (also "PT" or "") gives English: a fresh installation starts
// in English.
AppLanguage firstValue(QSettings* settings) {
    if (settings == nullptr || !settings->contains(LANGUAGE_KEY)) return AppLanguage::en;
    return AppLanguage::fromRawValue(settings->value(LANGUAGE_KEY).toString()).value_or(AppLanguage::en);
}

AppLanguage storedLanguage() {
    Stored& s = stored();
    const std::lock_guard guard(s.lock);
    if (!s.language) s.language = firstValue(s.settings);
    return *s.language;
}

// Texts name the macOS modifier keys; on other systems the same keys are Ctrl and Alt, written
// the way shortcuts are shown there ("⌘O" → "Ctrl+O", "⌥ + scroll" → "Alt + scroll"). Only the
// shown text changes; the key that finds the translation stays as written.
QString withPlatformKeys(QString text) {
#ifdef Q_OS_MACOS
    return text;
#else
    const QChar command(0x2318);
    const QChar option(0x2325);
    if (!text.contains(command) && !text.contains(option)) return text;
    QString out;
    out.reserve(text.size() + 8);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c != command && c != option) {
            out += c;
            continue;
        }
        out += c == command ? QStringLiteral("Ctrl") : QStringLiteral("Alt");
        if (i + 1 < text.size() && !text[i + 1].isSpace()) out += QLatin1Char('+');
    }
    return out;
#endif
}

QString chosenText(const QString& key, AppLanguage language) {
    if (language == AppLanguage::pt) return key;
    const QHash<QString, Translation>& table = Localizer::translations();
    const auto found = table.constFind(key);
    if (found == table.constEnd()) return key;
    return language == AppLanguage::en ? found->en : found->es;
}

}  // namespace

Localizer& Localizer::shared() {
    static Localizer* const instance = [] {
        static Localizer localizer;
        // Observers live on the main thread; the announcement is delivered there.
        if (QCoreApplication* app = QCoreApplication::instance();
            app != nullptr && localizer.thread() != app->thread()) {
            localizer.moveToThread(app->thread());
        }
        return &localizer;
    }();
    return *instance;
}

void Localizer::useSettings(QSettings* settings) {
    Stored& s = stored();
    const std::lock_guard guard(s.lock);
    s.settings = settings;
    s.language.reset();
}

AppLanguage Localizer::current() {
    if (boundOverride) return *boundOverride;
    return storedLanguage();
}

void Localizer::setCurrent(AppLanguage language) {
    Localizer& localizer = shared();
    {
        Stored& s = stored();
        const std::lock_guard guard(s.lock);
        s.language = language;
        if (s.settings != nullptr) {
            s.settings->setValue(LANGUAGE_KEY, language.rawValue());
            s.settings->sync();
        }
    }
    QMetaObject::invokeMethod(
        &localizer, [&localizer] { emit localizer.changed(); }, Qt::QueuedConnection);
}

std::optional<AppLanguage> Localizer::override() {
    return boundOverride;
}

Localizer::OverrideScope::OverrideScope(AppLanguage language) : previous_(boundOverride) {
    boundOverride = language;
}

Localizer::OverrideScope::~OverrideScope() {
    boundOverride = previous_;
}

const QHash<QString, Translation>& Localizer::translations() {
    static const QHash<QString, Translation> table = [] {
        QHash<QString, Translation> built;
        built.reserve(static_cast<qsizetype>(translationRows().size()));
        for (const TranslationRow& row : translationRows()) {
            const QString key = QString::fromUtf8(row.key);
            if (built.contains(key)) qFatal("translation table: repeated key \"%s\"", row.key);
            built.insert(key, Translation{QString::fromUtf8(row.en), QString::fromUtf8(row.es)});
        }
        return built;
    }();
    return table;
}

namespace detail {

QString translated(const QString& key, std::span<const FormatArg> args) {
    const AppLanguage language = Localizer::current();
    const QString text = withPlatformKeys(chosenText(key, language));
    if (args.empty()) return text;
    return format(text, args, language);
}

}  // namespace detail

QString tr(const QString& key) {
    return detail::translated(key, {});
}

}  // namespace brindlekit
