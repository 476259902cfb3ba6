#pragma once
// The typed form of one line of the engine's standard output, and its decoder.
//
// The engine writes one JSON object a line: the event's name under "event", its fields beside it.
// Decoding is strict about the keys an event needs and ignores every other key, so the engine may
// add fields without breaking the application: a required key that is missing, null or of the
// wrong type loses the whole line; an optional key that is absent or null gives no value, but a
// present value of the wrong type still loses the line. Keys are matched after every key of every
// object in the line, at any depth, is rewritten from snake_case to lowerCamelCase ("drift_ppm" →
// "driftPpm"), so the engine's spelling and the record fields meet in one form.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "BrindleKit/Report.hpp"

namespace brindlekit {

struct EngineEvent {
    // The cases, in the order the engine's documentation lists them.
    struct inspected {
        Inspection inspection;
        bool operator==(const inspected&) const = default;
    };
    struct reading {
        QString file;
        std::int64_t index = 0;  // counting from 1
        std::int64_t total = 0;
        double part_read = 0;  // of this file decoded so far, 0 to 1
        bool operator==(const reading&) const = default;
    };
    struct peaks {
        QString file;
        std::int64_t rate = 0;  // values per second
        std::vector<float> values;
        bool operator==(const peaks&) const = default;
    };
    struct bands {
        QString file;
        std::int64_t rate = 0;
        Bands levels;  // carries the same rate
        bool operator==(const bands&) const = default;
    };
    struct skipped {
        QString file;
        QString reason;  // "media_offline", "still", "no_audio"
        // Why a file that is there was not read ("not a regular file", "permission denied"); none for
        // a missing one.
        std::optional<QString> unreadable = std::nullopt;
        bool operator==(const skipped&) const = default;
    };
    struct measure {
        Measurement measurement;
        bool operator==(const measure&) const = default;
    };
    struct warning {
        QString file;
        QString code;
        QString message;
        bool operator==(const warning&) const = default;
    };
    struct result {
        SyncResult sync;
        bool operator==(const result&) const = default;
    };
    struct checked {
        CheckResult check;
        bool operator==(const checked&) const = default;
    };
    struct done {
        std::optional<QString> output;  // the written AAF after a sync or a shift
        bool operator==(const done&) const = default;
    };
    struct error {
        QString code;
        QString message;
        bool operator==(const error&) const = default;
    };
    struct aligning {
        bool operator==(const aligning&) const = default;
    };

    using Value = std::variant<inspected, reading, peaks, bands, skipped, measure, warning, result, checked,
                               done, error, aligning>;

    // One enumerator per case, in the variant's order, for code that only asks which case it is.
    enum class Kind {
        inspected,
        reading,
        peaks,
        bands,
        skipped,
        measure,
        warning,
        result,
        checked,
        done,
        error,
        aligning
    };

    Value value;

    Kind kind() const { return static_cast<Kind>(value.index()); }
    template <class Case>
    const Case* get() const {
        return std::get_if<Case>(&value);
    }
    // True for `done` and `error`, the events that close a command.
    bool closes() const { return kind() == Kind::done || kind() == Kind::error; }

    bool operator==(const EngineEvent&) const = default;

    // The event of one output line (UTF-8, without its line end), or none when the line is not a
    // valid event. `failure`, when given, receives why (for the developer; never shown to a user).
    static std::optional<EngineEvent> decode(std::string_view line, std::string* failure = nullptr);
    static std::optional<EngineEvent> decode(const QString& line, std::string* failure = nullptr);
};

// The event's name as the engine writes it: "inspected", "reading", ...
QString eventName(EngineEvent::Kind kind);

// The event a command exists for, told from the engine's arguments: `inspected` for "inspect",
// `result` for "sync" (also when the command word is left out), `checked` for "check", none for
// "shift". A run that ends with `done` without it has not delivered what was asked for, and the
// caller must treat it as a failure rather than as success.
std::optional<EngineEvent::Kind> reportFor(const QStringList& args);

// One key rewritten from snake_case to lowerCamelCase: leading and trailing underscores stay; the
// rest is split at underscores (empty parts dropped); a single part is left as written; otherwise
// the first part is lowercased and every further part capitalised ("p95_ms" → "p95Ms").
std::string camelKey(std::string_view key);

}  // namespace brindlekit
