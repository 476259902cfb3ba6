#pragma once
// The interface language and the translation of every text a user reads.
//
// Texts are written at their point of use in Portuguese and handed to brindlekit::tr, which
// returns them in the interface language: the Portuguese text is the key of a fixed table that
// holds its English and Spanish. Always call it qualified, as brindlekit::tr — inside a QObject
// an unqualified call silently resolves to QObject's own and bypasses the table.

#include <QHash>
#include <QObject>
#include <QString>
#include <optional>
#include <span>

#include "BrindleKit/AppLanguage.hpp"
#include "BrindleKit/Formatting.hpp"

class QSettings;

namespace brindlekit {

// The English and Spanish of one key.
struct Translation {
    QString en;
    QString es;
};

// One row of the translation table as written: UTF-8 key, English, Spanish.
struct TranslationRow {
    const char* key;
    const char* en;
    const char* es;
};

// The language in force. All state is per process; `shared()` is the object windows observe.
// Safe to call from any thread.
class Localizer final : public QObject {
    Q_OBJECT

  public:
    static Localizer& shared();

    // The settings that hold "language" (the application passes its QSettings at start-up;
    // tests a temporary file). The language is read from them once, at the next read; until
    // settings are given, or after nullptr, the language is English and is kept in memory only.
    // The settings must outlive their use; they are touched only under the localizer's lock.
    static void useSettings(QSettings* settings);

    // The override of the calling thread when one is bound, else the stored language.
    static AppLanguage current();
    // Stores `language`, writes it under "language" and announces `changed` on a later turn of
    // the event loop of the main thread — every time, even when the language is the one in force.
    // An override bound on the calling thread keeps winning there.
    static void setCurrent(AppLanguage language);

    // The language bound to the calling thread by an OverrideScope, if any.
    static std::optional<AppLanguage> override();

    // Binds a language to the calling thread for the scope's lifetime (scopes nest).
    class OverrideScope {
      public:
        explicit OverrideScope(AppLanguage language);
        ~OverrideScope();
        OverrideScope(const OverrideScope&) = delete;
        OverrideScope& operator=(const OverrideScope&) = delete;

      private:
        std::optional<AppLanguage> previous_;
    };

    // Key → English and Spanish, built once on first use.
    static const QHash<QString, Translation>& translations();
    // The table as written, in its order (179 rows).
    static std::span<const TranslationRow> translationRows();

  signals:
    // The interface language was set; views redraw and translate again.
    void changed();

  private:
    Localizer() = default;
};

namespace detail {
QString translated(const QString& key, std::span<const FormatArg> args);
}

// `key` in the current language: the key itself in Portuguese, else its entry in the table, or
// the key when the table lacks it. Without arguments the text is returned as it is (a '%' stays);
// with arguments it is filled as `format` describes, in the language's conventions.
QString tr(const QString& key);

template <typename First, typename... Rest>
QString tr(const QString& key, const First& first, const Rest&... rest) {
    const FormatArg args[] = {FormatArg(first), FormatArg(rest)...};
    return detail::translated(key, args);
}

}  // namespace brindlekit
