#pragma once
// The phase a document's work is in.

#include <QString>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <variant>

#include "BrindleKit/Message.hpp"

namespace brindlekit {

struct DocState {
    // A sync runs. `file` is the media file the engine reads now (none before the first one),
    // `index` its place counted from 1 (0 before the first), `total` the number of files,
    // `part_read` how much of the file has been decoded (0 to 1).
    struct syncing {
        std::optional<QString> file;
        std::int64_t index = 0;
        std::int64_t total = 0;
        double part_read = 0;
        bool operator==(const syncing&) const = default;
    };
    // The last sync ended well, in `elapsed` seconds.
    struct synced {
        double elapsed = 0;
        bool operator==(const synced&) const = default;
    };
    // The last command failed; `message` says why, in the language in force when it is read.
    struct failed {
        Message message;
        bool operator==(const failed&) const = default;
    };
    // No AAF inspected yet.
    struct empty {
        bool operator==(const empty&) const = default;
    };
    // An AAF is open and inspected, without a sync result.
    struct opened {
        bool operator==(const opened&) const = default;
    };
    // The engine is aligning the clips.
    struct aligning {
        bool operator==(const aligning&) const = default;
    };
    // A check runs.
    struct checking {
        bool operator==(const checking&) const = default;
    };

    using Value = std::variant<syncing, synced, failed, empty, opened, aligning, checking>;

    // One enumerator per case, in the variant's order.
    enum class Kind { syncing, synced, failed, empty, opened, aligning, checking };

    Value value = empty{};

    DocState() = default;
    template <class Case>
    requires std::is_constructible_v<Value, Case> DocState(Case c) : value(std::move(c)) {}

    Kind kind() const { return static_cast<Kind>(value.index()); }
    template <class Case>
    const Case* get() const {
        return std::get_if<Case>(&value);
    }
    template <class Case>
    bool is() const {
        return std::holds_alternative<Case>(value);
    }
    // A sync or a check runs: syncing, aligning or checking.
    bool busy() const { return is<syncing>() || is<aligning>() || is<checking>(); }

    bool operator==(const DocState&) const = default;
};

}  // namespace brindlekit
