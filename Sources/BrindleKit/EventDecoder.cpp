/*
 * Turns one line of JSON text into a typed EngineEvent, or into a reason why it is not one.
 * decode() parses the line and has camelise() rewrite its keys; readEvent() then picks the case by
 * the "event" value and fills it through required() and optional(). Both find a key with present()
 * and pass its value to the read() overload for the field's type, which is how records and lists
 * nest. A failed check throws Invalid, which unwinds to decode(), so a half-filled event never
 * gets out. Nothing is kept between lines.
 */
#include "BrindleKit/EventDecoder.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

namespace brindlekit {

namespace {

using Json = nlohmann::json;

// A line that is not a valid event; caught once, in decode().
struct Invalid {
    std::string why;
};

[[noreturn]] void fail(std::string why) {
    throw Invalid{std::move(why)};
}

// ASCII only and independent of the locale, so the bytes of a multi-byte UTF-8 character in a key
// pass through unchanged.
char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
char upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Rewrites every key of every object, at any depth, in place. Most keys have no underscore and
// most objects keep all their keys, so an object is rebuilt only when one of its keys changes.
void camelise(Json& value) {
    if (value.is_array()) {
        for (Json& item : value) camelise(item);
        return;
    }
    if (!value.is_object()) return;
    bool changes = false;
    for (auto& [key, item] : value.items()) {
        // The underscore search is the cheap test: camelKey() builds a new string, and a key
        // without underscores comes back as it was.
        if (key.find('_') != std::string::npos && camelKey(key) != key) changes = true;
        camelise(item);
    }
    if (!changes) return;
    // Two keys that meet in one form ("moved_frames" beside "movedFrames") keep one of their values;
    // the engine never writes both.
    Json rebuilt = Json::object();
    // The loop above has already rewritten the children, so they are moved as they are. When two
    // keys meet, the later one in the object's sorted order overwrites the earlier: "moved_frames"
    // sorts after "movedFrames", because the underscore follows the capitals in ASCII, so its
    // value stays.
    for (auto& [key, item] : value.items()) rebuilt[camelKey(key)] = std::move(item);
    value = std::move(rebuilt);
}

// --- values -----------------------------------------------------------------------------------

void read(const Json& v, QString& out, const char* key) {
    if (!v.is_string()) fail(std::string("\"") + key + "\" is not a string");
    out = QString::fromStdString(v.get_ref<const std::string&>());
}

void read(const Json& v, double& out, const char* key) {
    if (!v.is_number()) fail(std::string("\"") + key + "\" is not a number");
    out = v.get<double>();
    if (!std::isfinite(out)) fail(std::string("\"") + key + "\" is out of range");
}

// A 32-bit float: a number outside the float range fails rather than turning into infinity.
void read(const Json& v, float& out, const char* key) {
    double wide = 0;
    read(v, wide, key);
    // Compared while still a double, because converting an out-of-range double to float is
    // undefined in C++: 1e39 must fail here, before the cast.
    if (std::fabs(wide) > static_cast<double>(std::numeric_limits<float>::max()))
        fail(std::string("\"") + key + "\" does not fit a 32-bit float");
    out = static_cast<float>(wide);
}

// An integer: any JSON number that is a whole number within 64 bits (2.0 and 1e3 included, 2.5 not).
void read(const Json& v, std::int64_t& out, const char* key) {
    // is_number_integer() is true for unsigned values too, and the parser stores whole literals
    // without a minus sign as unsigned. So -5 is taken here, while 5 goes to the next branch,
    // where 9223372036854775808 is refused as one above the signed maximum.
    if (v.is_number_integer() && !v.is_number_unsigned()) {
        out = v.get<std::int64_t>();
        return;
    }
    if (v.is_number_unsigned()) {
        const auto wide = v.get<std::uint64_t>();
        if (wide > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            fail(std::string("\"") + key + "\" is out of range");
        out = static_cast<std::int64_t>(wide);
        return;
    }
    if (!v.is_number()) fail(std::string("\"") + key + "\" is not a number");
    const double d = v.get<double>();
    // 2^63 is exactly representable; every whole double below it in magnitude fits.
    constexpr double LIMIT = 9223372036854775808.0;
    // -2^63 is itself a valid 64-bit value, so the lower test lets it through while the upper one
    // refuses 2^63. The check must come before the cast, which is undefined for a double out of
    // range. 1e3 gives 1000; 2.5 differs from its truncation, 2, and fails.
    if (!std::isfinite(d) || d != std::trunc(d) || d >= LIMIT || d < -LIMIT)
        fail(std::string("\"") + key + "\" is not a whole number");
    out = static_cast<std::int64_t>(d);
}

void read(const Json& v, bool& out, const char* key) {
    if (!v.is_boolean()) fail(std::string("\"") + key + "\" is not true or false");
    out = v.get<bool>();
}

// Declared ahead of the list template below, whose call to read() for each element must find them
// by ordinary lookup: argument-dependent lookup does not search an unnamed namespace. A new record
// type used in a list needs its declaration here too.
void read(const Json& v, Piece& out, const char* key);
void read(const Json& v, MediaFile& out, const char* key);
void read(const Json& v, ClipResult& out, const char* key);
void read(const Json& v, ShowGroup& out, const char* key);
void read(const Json& v, ClipCheck& out, const char* key);
void read(const Json& v, CheckSummary& out, const char* key);

template <class T>
void read(const Json& v, std::vector<T>& out, const char* key) {
    if (!v.is_array()) fail(std::string("\"") + key + "\" is not a list");
    out.clear();
    out.reserve(v.size());
    for (const Json& item : v) {
        T element{};
        // A failure names the list's key, not the element's position. One bad element, a null
        // included, fails the whole list.
        read(item, element, key);
        out.push_back(std::move(element));
    }
}

// --- keys -------------------------------------------------------------------------------------

const Json* present(const Json& object, const char* key) {
    // A null counts as absent, so required() reports it as missing and optional() gives no value.
    // The pointer leads into `object` and is good only while that object lives unchanged.
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return nullptr;
    return &*found;
}

template <class T>
void required(const Json& object, const char* key, T& out) {
    const Json* v = present(object, key);
    if (!v) fail(std::string("missing \"") + key + "\"");
    read(*v, out, key);
}

template <class T>
void optional(const Json& object, const char* key, std::optional<T>& out) {
    const Json* v = present(object, key);
    if (!v) {
        out.reset();
        return;
    }
    T value{};
    read(*v, value, key);
    out = std::move(value);
}

void expectObject(const Json& v, const char* key) {
    if (!v.is_object()) fail(std::string("\"") + key + "\" is not an object");
}

// --- records ----------------------------------------------------------------------------------

void read(const Json& v, Piece& out, const char* key) {
    expectObject(v, key);
    required(v, "track", out.track);
    required(v, "kind", out.kind);
    required(v, "start", out.start);
    required(v, "length", out.length);
    required(v, "source", out.source);
}

void read(const Json& v, MediaFile& out, const char* key) {
    expectObject(v, key);
    required(v, "name", out.name);
    required(v, "path", out.path);
    required(v, "kind", out.kind);
    required(v, "device", out.device);
    required(v, "online", out.online);
    required(v, "duration", out.duration);
    required(v, "pieces", out.pieces);
    optional(v, "unreadable", out.unreadable);
}

// Takes no key and makes no object check, because its fields sit beside "event" in the top-level
// object that readEvent() has already checked. The same holds for readSyncResult(),
// readCheckResult() and readMeasurement().
Inspection readInspection(const Json& v) {
    Inspection out;
    required(v, "aaf", out.aaf);
    optional(v, "editor", out.editor);
    optional(v, "timeline", out.timeline);
    required(v, "fps", out.fps);
    required(v, "duration", out.duration);
    required(v, "files", out.files);
    required(v, "reference", out.reference);
    return out;
}

void read(const Json& v, ClipResult& out, const char* key) {
    expectObject(v, key);
    required(v, "name", out.name);
    required(v, "status", out.status);
    optional(v, "movedFrames", out.movedFrames);
    optional(v, "confidence", out.confidence);
    // Keys must be spelled as camelKey() yields them, whatever the field is called: "drift_ppm"
    // becomes "driftPpm". Looking up "driftPPM" would find nothing and, the key being optional,
    // silently leave the field empty.
    optional(v, "driftPpm", out.driftPPM);
    optional(v, "driftCuts", out.driftCuts);
    optional(v, "anchor", out.anchor);
    optional(v, "pieces", out.pieces);
    optional(v, "group", out.group);
    optional(v, "layer", out.layer);
}

void read(const Json& v, ShowGroup& out, const char* key) {
    expectObject(v, key);
    required(v, "name", out.name);
    required(v, "base", out.base);
    required(v, "start", out.start);
    required(v, "end", out.end);
}

SyncResult readSyncResult(const Json& v) {
    SyncResult out;
    required(v, "reference", out.reference);
    required(v, "clips", out.clips);
    optional(v, "groups", out.groups);
    return out;
}

void read(const Json& v, ClipCheck& out, const char* key) {
    expectObject(v, key);
    required(v, "name", out.name);
    required(v, "windows", out.windows);
    optional(v, "medianMs", out.medianMs);
    optional(v, "worstMs", out.worstMs);
    optional(v, "worstFrames", out.worstFrames);
}

void read(const Json& v, CheckSummary& out, const char* key) {
    expectObject(v, key);
    required(v, "medianMs", out.medianMs);
    required(v, "p95Ms", out.p95Ms);
    required(v, "worstMs", out.worstMs);
    required(v, "frameMs", out.frameMs);
}

CheckResult readCheckResult(const Json& v) {
    CheckResult out;
    required(v, "clips", out.clips);
    required(v, "summary", out.summary);
    return out;
}

Measurement readMeasurement(const Json& v) {
    Measurement out;
    required(v, "file", out.file);
    required(v, "stage", out.stage);
    required(v, "at", out.at);
    required(v, "position", out.position);
    required(v, "confidence", out.confidence);
    return out;
}

// --- events -----------------------------------------------------------------------------------

EngineEvent::Value readEvent(const Json& v) {
    // A line such as `[1, 2]` or `7` is valid JSON and gets past the parser, so it is stopped
    // here.
    if (!v.is_object()) fail("not a JSON object");
    QString name;
    required(v, "event", name);
    using E = EngineEvent;
    if (name == QLatin1String("inspected")) return E::inspected{readInspection(v)};
    if (name == QLatin1String("reading")) {
        E::reading e;
        required(v, "file", e.file);
        required(v, "index", e.index);
        required(v, "total", e.total);
        // Sent again while a long file is decoded; an engine that does not say counts as none read.
        if (const Json* part = present(v, "partRead"); part && part->is_number()) {
            const double value = part->get<double>();
            // Unlike the other fields, this one cannot lose the line: a null or a wrong type
            // leaves 0, and a number outside the range is clamped, so 1.2 becomes 1.0. The finite
            // test is needed because std::clamp would hand a NaN back unchanged.
            e.part_read = std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0.0;
        }
        return e;
    }
    if (name == QLatin1String("peaks")) {
        E::peaks e;
        required(v, "file", e.file);
        required(v, "rate", e.rate);
        required(v, "values", e.values);
        return e;
    }
    if (name == QLatin1String("bands")) {
        E::bands e;
        required(v, "rate", e.rate);
        required(v, "file", e.file);
        required(v, "low", e.levels.low);
        required(v, "mid", e.levels.mid);
        required(v, "high", e.levels.high);
        e.levels.rate = e.rate;
        return e;
    }
    if (name == QLatin1String("skipped")) {
        E::skipped e;
        required(v, "file", e.file);
        required(v, "reason", e.reason);
        optional(v, "unreadable", e.unreadable);
        return e;
    }
    if (name == QLatin1String("aligning")) return E::aligning{};
    if (name == QLatin1String("measure")) return E::measure{readMeasurement(v)};
    if (name == QLatin1String("warning")) {
        E::warning e;
        required(v, "file", e.file);
        required(v, "code", e.code);
        required(v, "message", e.message);
        return e;
    }
    if (name == QLatin1String("result")) return E::result{readSyncResult(v)};
    if (name == QLatin1String("checked")) return E::checked{readCheckResult(v)};
    if (name == QLatin1String("done")) {
        E::done e;
        optional(v, "output", e.output);
        return e;
    }
    if (name == QLatin1String("error")) {
        E::error e;
        required(v, "code", e.code);
        required(v, "message", e.message);
        return e;
    }
    fail("unknown event " + name.toStdString());
}

}  // namespace

std::string camelKey(std::string_view key) {
    const auto first = key.find_first_not_of('_');
    if (first == std::string_view::npos) return std::string(key);  // empty, or underscores only
    const auto last = key.find_last_not_of('_');
    const std::string_view middle = key.substr(first, last - first + 1);

    std::vector<std::string_view> parts;
    // For "_moved__frames_" the middle is "moved__frames", 13 characters long. Parts end at 5 and
    // 13; the empty one between them, at 6, is dropped. After the last part `at` becomes 14, past
    // the size, which ends the loop. The result is "_movedFrames_".
    for (std::size_t at = 0; at <= middle.size();) {
        const auto end = std::min(middle.find('_', at), middle.size());
        if (end > at) parts.push_back(middle.substr(at, end - at));
        at = end + 1;
    }
    // Without this return a key already in camel case would be flattened: "partRead" would become
    // "partread" and no longer match.
    if (parts.size() == 1) return std::string(key);

    std::string out(key.substr(0, first));
    for (std::size_t i = 0; i < parts.size(); ++i) {
        for (std::size_t c = 0; c < parts[i].size(); ++c) {
            const char ch = parts[i][c];
            // Letters after the first of each part are lowercased, so "DRIFT_PPM" also gives
            // "driftPpm".
            out += (i > 0 && c == 0) ? upper(ch) : lower(ch);
        }
    }
    out += key.substr(last + 1);
    return out;
}

std::optional<EngineEvent> EngineEvent::decode(std::string_view line, std::string* failure) {
    // Standard JSON only: the bare words NaN and Infinity are not numbers here.
    Json parsed = Json::parse(line.begin(), line.end(), nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded()) {
        if (failure) *failure = "not JSON";
        return std::nullopt;
    }
    // Only Invalid is caught, so a reader must test a value's type before calling get(): the
    // library's own type errors would leave decode() as exceptions.
    try {
        camelise(parsed);
        return EngineEvent{readEvent(parsed)};
    } catch (const Invalid& invalid) {
        if (failure) *failure = invalid.why;
        return std::nullopt;
    }
}

std::optional<EngineEvent> EngineEvent::decode(const QString& line, std::string* failure) {
    // Kept in a named variable because the string_view passed on does not own the bytes.
    const QByteArray bytes = line.toUtf8();
    return decode(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())), failure);
}

QString eventName(EngineEvent::Kind kind) {
    // Indexed by the enumerator's number, so the names must keep the order of Kind, which follows
    // the variant. A new case has to go in at the same place in all three.
    static const char* const NAMES[] = {"inspected", "reading", "peaks",   "bands", "skipped", "measure",
                                        "warning",   "result",  "checked", "done",  "error",   "aligning"};
    return QString::fromLatin1(NAMES[static_cast<int>(kind)]);
}

std::optional<EngineEvent::Kind> reportFor(const QStringList& args) {
    // The engine takes the first argument as the command only when it names one; otherwise the
    // whole line is a sync.
    const QString command = args.isEmpty() ? QString() : args.front();
    if (command == QLatin1String("inspect")) return EngineEvent::Kind::inspected;
    if (command == QLatin1String("check")) return EngineEvent::Kind::checked;
    if (command == QLatin1String("shift")) return std::nullopt;
    // "sync" itself ends here too, as do an empty list and a first argument that is no command
    // word, such as a file path.
    return EngineEvent::Kind::result;
}

}  // namespace brindlekit
