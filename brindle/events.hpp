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

// A failure the caller must see as a coded error. `what()` is exactly the message.
class EngineError : public std::runtime_error {
  public:
    EngineError(std::string code, std::string message)
        : std::runtime_error(message), code(std::move(code)), message(std::move(message)) {}

    std::string code;
    std::string message;
};

// One named field of an event, in call order.
using Field = std::pair<std::string, Json>;

namespace events {

// An optional number (confidence, drift): written as null when it is not finite, so that a
// NaN never reaches the application's reader. Required numbers go in as plain doubles, and a
// non-finite one makes `emit` fail with the field's name.
Json optional_number(double value);

// Encodes one event line (without the newline): "event" first, then the fields in order,
// ", " and ": " as separators, UTF-8 written raw (invalid bytes become U+FFFD), integers as
// integers and doubles in their shortest round-trip form. Throws std::runtime_error naming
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
