// The engine's event stream: one JSON object a line on the real standard output, and the coded
// error that the entry turns into an `error` event.
#pragma once

#include <mutex>
#include <nlohmann/json.hpp>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brindle {

using Json = nlohmann::ordered_json;

// The engine's error codes: the closed list that an `error` event may carry. The application
// picks the text it shows by the code, so a new code is a change of the event stream.
enum class ErrorCode {
    internal,           // a failure that is no EngineError, or a misused command
    write_failed,       // the output could not be written
    not_aaf,            // the input is not an AAF file
    no_timeline,        // the AAF holds no composition
    no_reference,       // no reference to sync against
    reference_offline,  // the reference's media is missing
    nothing_synced,     // no clip matched the reference
};

// Every code, in the order above: what the wire text is checked against, and what the
// application's texts are checked against.
inline constexpr ErrorCode ALL_ERROR_CODES[] = {
    ErrorCode::internal,     ErrorCode::write_failed,      ErrorCode::not_aaf,        ErrorCode::no_timeline,
    ErrorCode::no_reference, ErrorCode::reference_offline, ErrorCode::nothing_synced,
};

// The messages of a `nothing_synced` error: no clip was heard in the reference, or every clip was
// heard at several places of it and the timeline's positions, which tell such places apart, were
// not used. The application tells the two apart by these words.
inline constexpr const char* NOTHING_MATCHED = "no clip matched the reference";
inline constexpr const char* EVERY_CLIP_REPEATED =
    "every clip's sound is heard at several places of the reference and the timeline's positions were "
    "not used: sync from the positions to let them choose";

// The code's text on the wire: its name as written above ("write_failed").
constexpr std::string_view wire_text(ErrorCode code) {
    switch (code) {
        case ErrorCode::internal:
            return "internal";
        case ErrorCode::write_failed:
            return "write_failed";
        case ErrorCode::not_aaf:
            return "not_aaf";
        case ErrorCode::no_timeline:
            return "no_timeline";
        case ErrorCode::no_reference:
            return "no_reference";
        case ErrorCode::reference_offline:
            return "reference_offline";
        case ErrorCode::nothing_synced:
            return "nothing_synced";
    }
    return "internal";
}

// A failure the caller must see as a coded error. `what()` is exactly the message.
class EngineError : public std::runtime_error {
  public:
    // A code given by its wire text is checked while compiling: a text outside the list does
    // not build, so `EngineError("write_faild", ...)` can never reach the application.
    struct Code {
        consteval Code(const char* text) : value(from_text(text)) {}
        constexpr Code(ErrorCode code) : value(code) {}
        ErrorCode value;

      private:
        static consteval ErrorCode from_text(std::string_view text) {
            for (ErrorCode c : ALL_ERROR_CODES)
                if (wire_text(c) == text) return c;
            throw "not an engine error code";
        }
    };

    EngineError(Code code, std::string message)
        : std::runtime_error(message),
          kind(code.value),
          code(wire_text(code.value)),
          message(std::move(message)) {}

    ErrorCode kind;
    std::string code;  // the wire text of `kind`
    std::string message;
};

// One named field of an event, in call order.
using Field = std::pair<std::string, Json>;

namespace events {

// An event that cannot be written: a field that is not finite, misnamed or given twice, or an
// output that refuses the line.
class EventError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// An optional number (confidence, drift): written as null when it is not finite, so that a
// NaN never reaches the application's reader. Required numbers go in as plain doubles, and a
// non-finite one makes `emit` fail with the field's name.
Json optional_number(double value);

// Encodes one event line (without the newline): "event" first, then the fields in order,
// ", " and ": " as separators, UTF-8 written raw (invalid bytes become U+FFFD), integers as
// integers and doubles in their shortest round-trip form. Throws EventError naming
// the field when a number is not finite.
std::string encode(std::string_view event, const Json& fields);

}  // namespace events

// The event writer. Silent unless the run is in JSON mode; each line is written and flushed
// whole under a lock, so lines from worker threads never interleave. Thread-safe.
class Emitter {
  public:
    explicit Emitter(bool json_mode, std::ostream* stream = nullptr);

    // `emit("reading", {{"file", name}, {"index", 1}, {"total", 3}})`
    void operator()(std::string_view event, const std::vector<Field>& fields = {}) const;
    // Spreads a mapping: its own order becomes the field order.
    void spread(std::string_view event, const Json& mapping) const;

    bool json_mode() const { return json_mode_; }

  private:
    void write(std::string_view event, const Json& fields) const;

    bool json_mode_;
    std::ostream* stream_;
    mutable std::mutex lock_;
};

}  // namespace brindle
