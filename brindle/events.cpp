/*
 * Builds each event as one line of JSON text and writes it to the emitter's stream. Both ways of
 * emitting, a field list and a ready mapping, return at once outside JSON mode and otherwise meet
 * in `write`, which encodes first and takes the lock only for the output. Nothing of an event that
 * fails to encode reaches the stream.
 */
#include "brindle/events.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <iostream>

namespace brindle {
namespace events {
namespace {

// Appends to `out` recursively. `field` is the dotted path used in error messages; array elements
// add no index, so a NaN in {"clips": [{"start": NaN}]} is reported as "clips.start".
void encode_value(std::string& out, const Json& value, const std::string& field) {
    switch (value.type()) {
        case Json::value_t::object: {
            out += '{';
            bool first = true;
            for (const auto& [key, item] : value.items()) {
                if (!first) out += ", ";
                first = false;
                // Dumping the key as a JSON string quotes and escapes it; the `replace` handler
                // keeps invalid UTF-8 from throwing.
                out += Json(key).dump(-1, ' ', false, Json::error_handler_t::replace);
                out += ": ";
                encode_value(out, item, field + "." + key);
            }
            out += '}';
            return;
        }
        case Json::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& item : value) {
                if (!first) out += ", ";
                first = false;
                encode_value(out, item, field);
            }
            out += ']';
            return;
        }
        case Json::value_t::number_float: {
            // Written as the library writes it (shortest text that reads back to the same
            // number), without a string made for every number of a long array.
            const double number = value.get<double>();
            // Checked first because the conversion below takes finite numbers only.
            if (!std::isfinite(number))
                throw events::EventError("non-finite number in event field \"" + field + "\"");
            std::array<char, 64> text{};
            char* end = nlohmann::detail::to_chars(text.data(), text.data() + text.size(), number);
            out.append(text.data(), size_t(end - text.data()));
            return;
        }
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: {
            // The longest 64-bit values take 20 characters, sign included. Unsigned values need
            // their own branch, since those above the int64_t maximum would come out negative.
            std::array<char, 24> text{};
            const auto written =
                value.is_number_unsigned()
                    ? std::to_chars(text.data(), text.data() + text.size(), value.get<uint64_t>())
                    : std::to_chars(text.data(), text.data() + text.size(), value.get<int64_t>());
            out.append(text.data(), size_t(written.ptr - text.data()));
            return;
        }
        default:
            // Strings, booleans and null.
            out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
}

}  // namespace

Json optional_number(double value) {
    return std::isfinite(value) ? Json(value) : Json(nullptr);
}

std::string encode(std::string_view event, const Json& fields) {
    std::string out = "{\"event\": ";
    out += Json(std::string(event)).dump(-1, ' ', false, Json::error_handler_t::replace);
    // Null stands for no fields and gives a line with the event name alone.
    if (!fields.is_null() && !fields.is_object()) throw events::EventError("event fields must be a mapping");
    if (fields.is_object()) {
        for (const auto& [key, item] : fields.items()) {
            // It would put the key "event" into the line twice. Nested objects may use the name.
            if (key == "event") throw events::EventError("an event field may not be named event");
            out += ", ";
            out += Json(key).dump(-1, ' ', false, Json::error_handler_t::replace);
            out += ": ";
            encode_value(out, item, key);
        }
    }
    out += '}';
    return out;
}

}  // namespace events

// The stream is not owned and must outlive the emitter.
Emitter::Emitter(bool json_mode, std::ostream* stream)
    : json_mode_(json_mode), stream_(stream ? stream : &std::cout) {}

void Emitter::operator()(std::string_view event, const std::vector<Field>& fields) const {
    if (!json_mode_) return;
    Json mapping = Json::object();
    for (const auto& [key, value] : fields) {
        // Checked before the assignment, which would silently replace the earlier value.
        if (mapping.contains(key)) throw events::EventError("event field given twice: " + key);
        mapping[key] = value;
    }
    write(event, mapping);
}

void Emitter::spread(std::string_view event, const Json& mapping) const {
    if (!json_mode_) return;
    write(event, mapping);
}

void Emitter::write(std::string_view event, const Json& fields) const {
    std::string line = events::encode(event, fields);
    line += '\n';
    std::lock_guard guard(lock_);
    stream_->write(line.data(), static_cast<std::streamsize>(line.size()));
    stream_->flush();
    if (!*stream_) {
        // A failed stream refuses all further output, so its state is cleared to let a later
        // event, such as the closing `error`, be tried.
        stream_->clear();
        throw events::EventError("could not write an event to standard output");
    }
}

}  // namespace brindle
