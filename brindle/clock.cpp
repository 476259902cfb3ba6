#include "brindle/clock.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <string_view>

#include "brindle/audio.hpp"

namespace brindle::clock {

// Container times come in whole seconds and camera clocks are set by hand: two seconds is the
// least spread that still tells one take from the next.
const double CLOCK_TOLERANCE = 2.0;

namespace {

constexpr double DAY_S = 86400.0;

// A start timecode is taken as the time of day only when it lies this close to the container's
// recording time (beyond the clip's own length, for cameras that stamp the end); otherwise it
// runs on its own (record-run) and says nothing about the clock.
constexpr double TIMECODE_AGREEMENT_S = 120.0;

// Folders that memory cards and camera software create; they say nothing about the device.
constexpr std::string_view CARD_FOLDERS[] = {
    "DCIM",  "PRIVATE", "M4ROOT", "CLIP",  "AVCHD", "BDMV",     "STREAM", "XDROOT",  "CONTENTS", "VIDEO",
    "AUDIO", "SUB",     "CLPR",   "PROAV", "XAVC",  "AVF_INFO", "THMBNL", "GENERAL", "MP_ROOT",  "MISC",
};

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// Reads a run of digits of exactly `width` characters at `pos`.
std::optional<int> digits(std::string_view s, size_t& pos, size_t width) {
    if (pos + width > s.size()) return std::nullopt;
    int value = 0;
    auto [end, ec] = std::from_chars(s.data() + pos, s.data() + pos + width, value);
    if (ec != std::errc() || end != s.data() + pos + width) return std::nullopt;
    pos += width;
    return value;
}

// Date separators seen in the wild: ISO "-", EXIF-style ":", and "/" or "_" or "." or " " (the
// broadcast-wave field allows several).
bool separator(std::string_view s, size_t& pos) {
    if (pos < s.size() && std::string_view("-:/_. ").find(s[pos]) != std::string_view::npos) {
        ++pos;
        return true;
    }
    return false;
}

// "YYYY-MM-DD": epoch seconds of its midnight.
std::optional<double> parse_date(std::string_view s, size_t& pos) {
    auto y = digits(s, pos, 4);
    if (!y || !separator(s, pos)) return std::nullopt;
    auto m = digits(s, pos, 2);
    if (!m || !separator(s, pos)) return std::nullopt;
    auto d = digits(s, pos, 2);
    if (!d || *m < 1 || *m > 12 || *d < 1 || *d > 31 || *y < 1900) return std::nullopt;
    return double(days_from_civil(*y, *m, *d)) * DAY_S;
}

// "HH:MM:SS[.fraction]": seconds since midnight.
std::optional<double> parse_time_of_day(std::string_view s, size_t& pos) {
    auto h = digits(s, pos, 2);
    if (!h || !separator(s, pos)) return std::nullopt;
    auto m = digits(s, pos, 2);
    if (!m || !separator(s, pos)) return std::nullopt;
    auto sec = digits(s, pos, 2);
    if (!sec || *h > 23 || *m > 59 || *sec > 60) return std::nullopt;
    double t = *h * 3600.0 + *m * 60.0 + *sec;
    if (pos < s.size() && (s[pos] == '.' || s[pos] == ',')) {
        double scale = 0.1;
        for (++pos; pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos])); ++pos, scale /= 10)
            t += (s[pos] - '0') * scale;
    }
    return t;
}

// ISO 8601 date and time, "T" or a space between them; a zone ("Z", "+02:00", "-0500") is
// honoured and a time without one is taken as it stands.
std::optional<double> parse_date_time(std::string_view s) {
    size_t pos = 0;
    auto date = parse_date(s, pos);
    if (!date || pos >= s.size() || (s[pos] != 'T' && s[pos] != ' ')) return std::nullopt;
    ++pos;
    auto time = parse_time_of_day(s, pos);
    if (!time) return std::nullopt;
    double t = *date + *time;
    if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
        const double sign = s[pos] == '+' ? 1.0 : -1.0;
        ++pos;
        auto zh = digits(s, pos, 2);
        if (pos < s.size() && s[pos] == ':') ++pos;
        auto zm = digits(s, pos, 2);
        if (zh) t -= sign * (*zh * 3600.0 + zm.value_or(0) * 60.0);
    }
    return t;
}

std::optional<double> parse_date_only(std::string_view s) {
    size_t pos = 0;
    return parse_date(s, pos);
}

std::optional<double> parse_time_only(std::string_view s) {
    size_t pos = 0;
    return parse_time_of_day(s, pos);
}

// "HH:MM:SS:FF" (";" or "." before the frames for drop-frame): seconds since midnight.
std::optional<double> parse_timecode(std::string_view s, double fps) {
    size_t pos = 0;
    auto h = digits(s, pos, 2);
    if (!h || !separator(s, pos)) return std::nullopt;
    auto m = digits(s, pos, 2);
    if (!m || !separator(s, pos)) return std::nullopt;
    auto sec = digits(s, pos, 2);
    if (!sec || pos >= s.size() || std::string_view(":;.,").find(s[pos]) == std::string_view::npos)
        return std::nullopt;
    ++pos;
    auto frames = digits(s, pos, 2);
    if (!frames || *h > 23 || *m > 59 || *sec > 59) return std::nullopt;
    const double nominal = fps > 0 ? std::round(fps) : 25.0;
    return *h * 3600.0 + *m * 60.0 + *sec + std::min(double(*frames), nominal - 1) / nominal;
}

using Tags = std::map<std::string, std::string>;

std::string tag(const Tags& tags, std::initializer_list<const char*> keys) {
    for (const char* key : keys)
        if (auto it = tags.find(key); it != tags.end() && !it->second.empty()) return it->second;
    return "";
}

// Broadcast wave: the origination date with the time of day from the sample count since
// midnight (exact to the sample), else from the origination time.
std::optional<double> wave_time(const audio::MediaInfo& info) {
    const auto date = parse_date_only(tag(info.tags, {"date"}));
    if (!date) return std::nullopt;
    // The wave reader files the origination time under "creation_time".
    const auto time = parse_time_only(tag(info.tags, {"creation_time"}));
    const std::string reference = tag(info.tags, {"time_reference"});
    uint64_t samples = 0;
    auto [end, ec] = std::from_chars(reference.data(), reference.data() + reference.size(), samples);
    const bool has_reference =
        !reference.empty() && ec == std::errc() && end == reference.data() + reference.size();
    // Writers that do not keep a time reference leave it 0; then the origination time holds.
    if (has_reference && info.sample_rate > 0 && (samples > 0 || !time))
        return *date + double(samples) / info.sample_rate;
    if (time) return *date + *time;
    return std::nullopt;
}

// The container's time sharpened by the start timecode when that runs on the time of day.
std::optional<double> container_time(const audio::MediaInfo& info) {
    auto when = parse_date_time(
        tag(info.tags, {"com.apple.quicktime.creationdate", "creation_time", "modification_date"}));
    if (!when) return std::nullopt;
    auto tc = parse_timecode(tag(info.tags, {"timecode"}), info.frame_rate);
    if (!tc) return when;
    // The timecode's day is the one that puts it nearest the container's time.
    const double midnight = std::floor(*when / DAY_S) * DAY_S;
    double best = midnight + *tc;
    for (double shift : {-DAY_S, DAY_S})
        if (std::fabs(midnight + shift + *tc - *when) < std::fabs(best - *when))
            best = midnight + shift + *tc;
    const bool agrees =
        best <= *when + TIMECODE_AGREEMENT_S && best >= *when - info.duration - TIMECODE_AGREEMENT_S;
    return agrees ? best : *when;
}

std::string upper(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

bool is_card_folder(const std::string& name) {
    const std::string up = upper(name);
    if (std::find(std::begin(CARD_FOLDERS), std::end(CARD_FOLDERS), up) != std::end(CARD_FOLDERS))
        return true;
    // Numbered picture folders of the camera file system: "100CANON", "101_PANA", "100GOPRO"
    // (three digits, then five characters with a letter or "_"; a date such as "20230614" is not).
    auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
    return up.size() == 8 && up[0] >= '1' && std::all_of(up.begin(), up.begin() + 3, digit) &&
           !std::all_of(up.begin() + 3, up.end(), digit);
}

// The letters a file name starts with; with the reel number when letters follow it, as in
// "A001C003" (camera A, reel 001).
std::string name_prefix(const std::string& stem) {
    size_t i = 0;
    while (i < stem.size() && std::isalpha(static_cast<unsigned char>(stem[i]))) ++i;
    if (i == 0) return "";
    size_t j = i;
    while (j < stem.size() && std::isdigit(static_cast<unsigned char>(stem[j]))) ++j;
    if (j > i && j < stem.size() && std::isalpha(static_cast<unsigned char>(stem[j])))
        return stem.substr(0, j);
    return stem.substr(0, i);
}

// The nearest folder above the file that is not a card folder; "" when there is none.
std::string device_folder(const std::filesystem::path& file) {
    for (auto folder = file.parent_path(); !folder.empty(); folder = folder.parent_path()) {
        const std::string name = folder.filename().string();
        if (name.empty() || folder == folder.parent_path()) break;  // the root
        if (!is_card_folder(name)) return name;
    }
    return "";
}

// A name for files without device tags: the device's folder and the file-name prefix its
// files share, as "CamA/C" for CamA/PRIVATE/M4ROOT/CLIP/C0001.MP4.
std::string stand_in(const std::string& path) {
    const std::filesystem::path file(path);
    const std::string folder = device_folder(file);
    const std::string prefix = name_prefix(file.stem().string());
    if (folder.empty() && prefix.empty()) return "unknown";
    if (folder.empty()) return prefix;
    if (prefix.empty()) return folder;
    return folder + "/" + prefix;
}

std::string tagged_device(const audio::MediaInfo& info) {
    std::string make = tag(info.tags, {"make", "com.apple.quicktime.make", "com.android.manufacturer"});
    std::string model = tag(info.tags, {"model", "com.apple.quicktime.model", "com.android.model"});
    // Broadcast wave: the originator is the recorder ("Sound Devices 833", "ZOOM F8").
    if (make.empty() && model.empty() && info.format == "wav") model = tag(info.tags, {"encoded_by"});
    if (!make.empty() && upper(model).rfind(upper(make), 0) == 0) make.clear();  // "Canon" "Canon EOS R5"
    if (make.empty()) return model;
    if (model.empty()) return make;
    return make + " " + model;
}

// What the container says of a file, looked at once per process while the file stays as it
// was: a sync asks the time and the device of every clip at several steps, and each look opens
// the container and reads its header again.
std::optional<audio::MediaInfo> probed(const std::string& path) {
    struct Seen {
        std::uintmax_t size = 0;
        std::filesystem::file_time_type modified;
        std::optional<audio::MediaInfo> info;
    };
    static std::mutex mutex;
    static std::map<std::string, Seen> seen;
    std::error_code size_error, time_error;
    const auto size = std::filesystem::file_size(path, size_error);
    const auto modified = std::filesystem::last_write_time(path, time_error);
    if (size_error || time_error) return audio::probe(path);
    {
        const std::lock_guard lock(mutex);
        const auto it = seen.find(path);
        if (it != seen.end() && it->second.size == size && it->second.modified == modified)
            return it->second.info;
    }
    auto info = audio::probe(path);
    const std::lock_guard lock(mutex);
    seen[path] = Seen{size, modified, info};
    return info;
}

}  // namespace

std::optional<double> recorded_at(const std::string& path) {
    const auto info = probed(path);
    if (!info) return std::nullopt;
    if (info->format == "wav") {
        if (auto t = wave_time(*info)) return t;
    }
    return container_time(*info);
}

std::string device(const std::string& path) {
    if (auto info = probed(path)) {
        if (std::string tagged = tagged_device(*info); !tagged.empty()) return tagged;
    }
    return stand_in(path);
}

std::vector<std::pair<std::string, double>> clock_offsets(
    const std::vector<std::pair<std::string, double>>& starts,
    const std::map<std::string, std::optional<double>>& times,
    const std::map<std::string, std::string>& devices) {
    std::vector<std::pair<std::string, std::vector<double>>> by_device;
    for (const auto& [name, start] : starts) {
        const auto time = times.find(name);
        const auto dev = devices.find(name);
        if (time == times.end() || !time->second || dev == devices.end() || !std::isfinite(start) ||
            !std::isfinite(*time->second))
            continue;
        auto it = std::find_if(by_device.begin(), by_device.end(),
                               [&](const auto& e) { return e.first == dev->second; });
        if (it == by_device.end()) it = by_device.insert(by_device.end(), {dev->second, {}});
        it->second.push_back(start - *time->second);
    }
    std::vector<std::pair<std::string, double>> offsets;
    for (auto& [dev, values] : by_device) {
        std::sort(values.begin(), values.end());
        // The upper middle value for an even count, as the grouping's own camera clocks do.
        const double median = values[values.size() / 2];
        // A clock that does not run with the timeline (record-run timecode, a reset clock) gives
        // scattered offsets; a prediction from it would send clips to wrong places.
        const auto agreeing = std::count_if(
            values.begin(), values.end(), [&](double v) { return std::fabs(v - median) <= CLOCK_TOLERANCE; });
        if (2 * size_t(agreeing) >= values.size()) offsets.emplace_back(dev, median);
    }
    return offsets;
}

}  // namespace brindle::clock
