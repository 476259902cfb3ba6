// make_shoot: writes a small synthetic shoot with known truth, for the demo and the end-to-end
// tests. One scene is heard by a sound recorder and by several cameras, each through its own
// microphone and clock; the cameras' files are MOV (AAC or PCM sound) and MXF, the recorder's a
// broadcast wave. Beside the media it writes a timeline AAF laid out like an editing
// application's export, with every clip only roughly in place, and "truth.json" with where each
// clip really belongs.
//
//   make_shoot <folder> [--seconds S] [--drift PPM] [--seed N] [--extras] [--off MS,MS,...]
//              [--bed KIND]
//
// --extras adds the awkward cases: a clip whose file is missing, a silent recording and a clip
// of another scene. --off places the camera clips exactly, each that many milliseconds late
// (in the order A001C001, A001C002, B001C001, C001C001), instead of roughly. --show-gap S, with
// --takes, makes each take a show of its own: their recordings start S seconds apart (times in
// the files' metadata, as with --times), and the recorder stops each after the same time, so its
// files in one folder all have one length; camera A films one song of each show. --same-names
// gives camera B a card like camera A's: its clips are named as A's are (A001C001.mov), each in
// its own camera's folder. --repeats DB,DB,... has the recorder hold the scene's sound once for
// each level given (dB), one after another, the cameras filming during the first: the very same
// samples each time, or with --repeat-noise each time through its own noise. --song BAR makes the
// scene a spoken slate and then a loop-based song whose bars repeat every BAR seconds, ending
// SONG_END_S seconds before the recorder stops, room tone alone after it: camera C starts a
// little into the song and stops before its end, so that one bar earlier its head lies on the
// slate and one bar later its tail on the room tone. --bed KIND lays a bed that repeats exactly
// under the scene, heard by every microphone, the scene then speech in stretches over it: a click
// track (click120, click100), a drum loop (drums), a ticking clock (clock), or a loop of music 4
// or 8 seconds long (loop4, loop8).
//
// --music-video, with --takes N, makes a music video shot to playback instead: one recorder file
// per take (T001.WAV, T002.WAV, ...), every take the first S seconds (--seconds) of one song after
// its own spoken slate and count-in, at its own level over its own room tone, the recorder stopped
// 20 to 80 seconds between takes; two or three cameras roll through each take. The timeline lays
// the take files one after another, 3 to 15 seconds apart, each camera within 3 seconds of its
// place on its take; --far-off lays the cameras 10 to 40 seconds off instead (still nearest their
// own take), and --wrong-take drops the first camera of the second take on a neighbouring take.
// --own-takes gives every take more sound of its own around the song (a slate 8 to 14 seconds
// longer, over the take's own room tone, and a count-in at its own tempo), enough that the coarse
// search of one take file against another hears the song only weakly. --unlaid-take leaves the second take's
// file off the timeline (its file is still written): the editor keeps its place clear, at least 10
// seconds from the takes beside it, and lays its cameras there; they belong to no laid take and are
// expected unmatched. --boom adds a second recorder per take (Sound2/B001.WAV, ..., "MixPre-6"), a
// boom that starts a little after the take's file and stops a little before it, laid 0.8 to 1.2
// seconds off its place: it is placed against its take like any clip. --second-file boom|deck
// writes a second file per take beside the take file, by a recorder of the take recorder's own
// make: a boom (Sound/B001.WAV, ...) or the playback deck's clean song (Sound/PB001.WAV, ...),
// laid 0.2 to 2 seconds off its place on a track of its own. --across-takes has the last
// camera of the first take roll on through the pause into the second take, stopping 5 to 10
// seconds into its song; the editor lays it by its start, on the first take.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "aafmodel/aafmodel.hpp"
#include "synth/playback.hpp"
#include "synth/shoot.hpp"

namespace fs = std::filesystem;

namespace {

constexpr int RATE = 48000;          // every file's sound
constexpr int FPS = 25;              // the timeline's frame rate
constexpr double TIMELINE_AT = 2.0;  // timeline seconds at which the recorder's time zero sits
constexpr double ROUGH_ERROR = 3.0;  // the editor's rough placement is off by up to this, seconds
constexpr const char* SHOOT_DATE = "2026-12-01";
constexpr double DAY_START = 10 * 3600.0;  // the scene's time zero: 10:00:00 on the shoot's day
constexpr double SONG = 90.0;              // seconds a camera films of each show on a day of shows
constexpr double TAKE_LEAST = 45.0;        // the fewest seconds of scene per take
constexpr double TAKE_PAUSE = 15.0;        // seconds every device stops between two takes
constexpr double TAKE_SHRINK = 3.0;        // seconds each take is shorter than the one before
constexpr double CLIP_LEAST = 12.0;        // the fewest seconds of the shortest clip of a take
constexpr double SONG_LEAST = 30.0;        // the fewest seconds of song a take of a music video plays
constexpr double SLATE_S = 5.0;            // seconds of the spoken slate before a song (--song)
constexpr double SONG_END_S = 8.0;         // seconds the recorder runs on after a song ends
constexpr double BED_DB = -3.0;            // a bed's level against the speech over it
constexpr std::pair<double, double> OWN_SLATE_LONGER{8.0, 14.0};  // --own-takes: seconds more slate
constexpr double UNLAID_CLEAR = 10.0;  // seconds the timeline keeps clear beside an unlaid take

// The beds by the names --bed knows them by.
constexpr std::pair<const char*, shoot::Bed> BEDS[] = {
    {"click120", shoot::Bed::click_120}, {"click100", shoot::Bed::click_100}, {"drums", shoot::Bed::drums},
    {"clock", shoot::Bed::clock},        {"loop4", shoot::Bed::loop_4},       {"loop8", shoot::Bed::loop_8},
};

enum class Format { bwf, mov_aac, mov_pcm, mxf };

struct Plan {
    std::string name;    // file name, also the media name in the AAF
    std::string folder;  // the device's folder
    Format format = Format::mov_aac;
    bool camera = true;
    double offset = 0;   // scene seconds at the clip's time zero
    double seconds = 0;  // length of the file
    double drift = 0;    // scene seconds per clip second, less one
    shoot::Mic mic;
    std::string originator;         // a recorder's name in its broadcast wave header
    double clock_error = 0;         // seconds the device's clock is ahead of the scene's
    double show_shift = 0;          // seconds the clip's show was recorded later than the scene says
    std::string expect = "placed";  // "placed", "media_offline", "no_audio", "unmatched"
    int video_track = 0;            // 1-based picture track; 0 for none
    int sound_track = 0;            // 1-based sound track
    double rough = 0;               // timeline seconds where the AAF puts its time zero
    double trim = 0;                // seconds of the file's start that the timeline leaves out
    std::string take;               // the recorder file of the clip's take
    std::string path;
    std::vector<double> repeats_db;  // the sound held again and again, at these levels; empty: once
    bool own_noise = false;          // each repeat heard through its own noise
    std::optional<double> place;     // timeline seconds where its time zero belongs; none: by the scene
    bool dropped = false;            // laid by the editor on a take not its own
    bool laid = true;                // on the timeline; else only its file is written
    bool song_only = false;          // hears the played-back song alone: the playback deck's file
    double laid_off = 0;             // seconds a recorder's file is laid off its place

    // Timeline seconds where the clip's time zero belongs.
    double belongs() const { return place.value_or(TIMELINE_AT + offset); }

    // Seconds of the file: its sound as often as it is held.
    double length() const {
        return seconds * static_cast<double>(std::max<std::size_t>(1, repeats_db.size()));
    }
};

struct Options {
    fs::path folder;
    double seconds = 100;
    double drift_ppm = 40;
    std::uint64_t seed = 7;
    bool extras = false;
    bool second_recorder = false;  // a second recorder (another device) over the middle of the scene
    bool times = false;            // recording times in the files' metadata, each device's clock a little off
    int takes = 1;                 // recorder files, with every camera stopped between them
    double show_gap = 0;           // seconds between the recorded starts of takes that are shows; 0: none
    bool nested = false;           // picture tracks as layers of one nested scope
    bool frame_sound = false;      // sound tracks at the frame rate, as some applications export them
    bool same_names = false;       // camera B's clips named as camera A's, on a card of its own
    bool pan = false;  // sound tracks under a pan over the whole track, as Media Composer exports them
    std::vector<double> off_ms;
    std::vector<double> repeats_db;  // the recorder's sound held once for each level, one after another
    bool repeat_noise = false;       // each repeat through its own noise
    bool music_video = false;        // takes of one song played back, one recorder file each
    bool far_off = false;            // a music video's cameras laid 10 to 40 seconds off
    bool wrong_take = false;         // a music video's camera laid on a neighbouring take
    bool own_takes = false;          // a music video's takes each with sound of its own around the song
    bool unlaid_take = false;        // a music video's second take file left off the timeline
    bool boom = false;               // a music video's second recorder per take, laid a second off
    std::string second_file;         // "boom" or "deck": a second file per take beside the take file
    bool across_takes = false;       // a music video's camera rolling on from the first take into the second
    double song_bar = 0;             // seconds of a looped song's bar after a spoken slate; 0: no song
    std::optional<shoot::Bed> bed;   // a bed that repeats under the scene, the scene then speech
};

constexpr const char* USAGE =
    "usage: make_shoot <folder> [--seconds S] [--drift PPM] [--seed N] [--extras] [--off MS,...]\n"
    "                  [--second-recorder] [--times] [--frame-sound] [--nested] [--takes N]\n"
    "                  [--show-gap S] [--pan] [--same-names] [--repeats DB,...] [--repeat-noise]\n"
    "                  [--music-video [--far-off] [--wrong-take] [--own-takes] [--unlaid-take]\n"
    "                  [--boom] [--second-file boom|deck] [--across-takes]]\n"
    "                  [--song BAR] [--bed click120|click100|drums|clock|loop4|loop8]\n";

[[noreturn]] void usage(const std::string& why) {
    std::cerr << "make_shoot: " << why << "\n" << USAGE;
    std::exit(2);
}

// The shortest scene these options can be made of: TAKE_LEAST seconds a take, and with several
// takes, enough that the last one, the shortest, still gives its shortest clip (camera C's, 15
// seconds shorter than its take; see plan_takes) CLIP_LEAST seconds.
double least_seconds(const Options& o) {
    if (o.music_video) return SONG_LEAST;  // --seconds is the song's length
    if (o.takes <= 1) return TAKE_LEAST;
    // Shows are stopped after a fixed time: their takes do not shrink.
    const double shrink = o.show_gap > 0 ? 0.0 : TAKE_SHRINK * (o.takes - 1);
    const double first_take = CLIP_LEAST + 15.0 + shrink;
    return o.takes * std::max(TAKE_LEAST, first_take + TAKE_PAUSE);
}

// The value of `option`: a finite number, or the usage with what is wrong.
double number(const std::string& option, const std::string& text) {
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || *end != '\0' || errno == ERANGE || !std::isfinite(value))
        usage(option + ": '" + text + "' is not a number");
    return value;
}

// The value of `option`: a whole number of at least `least`, or the usage with what is wrong.
long long whole(const std::string& option, const std::string& text, long long least) {
    long long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < least || value > INT_MAX)
        usage(option + ": '" + text + "' is not a whole number from " + std::to_string(least) + " to " +
              std::to_string(INT_MAX));
    return value;
}

// The values of `option`, a list of numbers separated by commas.
std::vector<double> numbers(const std::string& option, const std::string& text) {
    std::vector<double> values;
    std::stringstream list(text);
    for (std::string item; std::getline(list, item, ',');) values.push_back(number(option, item));
    return values;
}

Options parse(int argc, char** argv) {
    Options o;
    bool have_folder = false;
    for (int i = 1; i < argc; ++i) {
        const std::string w = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage(w + " needs a value");
            return argv[++i];
        };
        if (w == "--help" || w == "-h") {
            std::cout << USAGE;
            std::exit(0);
        } else if (w == "--seconds") {
            o.seconds = number(w, value());
        } else if (w == "--drift") {
            o.drift_ppm = number(w, value());
        } else if (w == "--seed") {
            o.seed = static_cast<std::uint64_t>(whole(w, value(), 0));
        } else if (w == "--extras") {
            o.extras = true;
        } else if (w == "--second-recorder") {
            o.second_recorder = true;
        } else if (w == "--times") {
            o.times = true;
        } else if (w == "--takes") {
            o.takes = static_cast<int>(whole(w, value(), 1));
        } else if (w == "--show-gap") {
            o.show_gap = number(w, value());
            o.times = true;
        } else if (w == "--nested") {
            o.nested = true;
        } else if (w == "--frame-sound") {
            o.frame_sound = true;
        } else if (w == "--pan") {
            o.pan = true;
        } else if (w == "--same-names") {
            o.same_names = true;
        } else if (w == "--off") {
            o.off_ms = numbers(w, value());
        } else if (w == "--repeats") {
            o.repeats_db = numbers(w, value());
        } else if (w == "--repeat-noise") {
            o.repeat_noise = true;
        } else if (w == "--music-video") {
            o.music_video = true;
        } else if (w == "--far-off") {
            o.far_off = true;
        } else if (w == "--wrong-take") {
            o.wrong_take = true;
        } else if (w == "--own-takes") {
            o.own_takes = true;
        } else if (w == "--unlaid-take") {
            o.unlaid_take = true;
        } else if (w == "--boom") {
            o.boom = true;
        } else if (w == "--second-file") {
            o.second_file = value();
            if (o.second_file != "boom" && o.second_file != "deck") usage("--second-file is boom or deck");
        } else if (w == "--across-takes") {
            o.across_takes = true;
        } else if (w == "--song") {
            o.song_bar = number(w, value());
        } else if (w == "--bed") {
            const std::string kind = value();
            const auto* found = std::find_if(std::begin(BEDS), std::end(BEDS),
                                             [&](const auto& bed) { return kind == bed.first; });
            if (found == std::end(BEDS)) usage("unknown bed " + kind);
            o.bed = found->second;
        } else if (!w.empty() && w[0] == '-') {
            usage("unknown option " + w);
        } else if (!have_folder) {
            o.folder = w;
            have_folder = true;
        } else {
            usage("one folder only");
        }
    }
    if (!have_folder) usage("no folder given");
    if (o.takes < 1) usage("--takes must be 1 or more");
    if (const double least = least_seconds(o); !(o.seconds >= least)) {
        std::ostringstream why;
        why << "--seconds must be at least " << least;
        if (o.takes > 1) why << " with --takes " << o.takes << (o.show_gap > 0 ? " and --show-gap" : "");
        usage(why.str());
    }
    if (o.show_gap != 0 && (o.takes < 2 || o.show_gap < o.seconds / o.takes))
        usage("--show-gap needs --takes 2 or more and must keep the shows apart");
    if (!o.repeats_db.empty() && o.takes != 1) usage("--repeats is for a shoot of one take");
    if (o.repeat_noise && o.repeats_db.empty()) usage("--repeat-noise needs --repeats");
    if (o.music_video && (o.takes < 2 || o.show_gap != 0 || !o.repeats_db.empty() || o.extras ||
                          o.second_recorder || o.same_names || !o.off_ms.empty()))
        usage(
            "--music-video needs --takes 2 or more, and no --show-gap, --repeats, --extras, "
            "--second-recorder, --same-names or --off");
    if ((o.far_off || o.wrong_take || o.own_takes || o.unlaid_take || o.boom || !o.second_file.empty() ||
         o.across_takes) &&
        !o.music_video)
        usage(
            "--far-off, --wrong-take, --own-takes, --unlaid-take, --boom, --second-file and --across-takes "
            "need --music-video");
    if (o.boom && !o.second_file.empty()) usage("--boom and --second-file each add a second file: give one");
    if (o.unlaid_take && (o.takes < 3 || o.far_off || o.wrong_take))
        usage("--unlaid-take needs --takes 3 or more, and no --far-off or --wrong-take");
    if (o.song_bar != 0 && o.takes != 1) usage("--song is for a shoot of one take");
    if (o.song_bar != 0 && o.bed) usage("--song and --bed are two scenes: give one");
    if (o.song_bar != 0 && !(o.song_bar > 0 && o.song_bar <= o.seconds - SLATE_S - SONG_END_S))
        usage("--song needs a bar of more than 0 seconds that fits the song");
    return o;
}

// Runs ffmpeg with these words, without a shell.
void ffmpeg(std::vector<std::string> words) {
    words.insert(words.begin(), {"ffmpeg", "-nostdin", "-v", "error", "-y"});
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execvp("ffmpeg", argv.data());
        ::_exit(127);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("ffmpeg failed to write " + words.back());
}

// Writes interleaved channels as raw 32-bit float and has ffmpeg encode them into `out`.
void write_media(const std::string& out, const std::vector<std::vector<float>>& channels,
                 const std::vector<std::string>& encode, bool with_picture, double seconds) {
    const std::string raw = out + ".f32";
    {
        std::ofstream f(raw, std::ios::binary);
        for (std::size_t i = 0; i < channels.front().size(); ++i)
            for (const auto& ch : channels) f.write(reinterpret_cast<const char*>(&ch[i]), sizeof(float));
    }
    std::vector<std::string> words;
    if (with_picture) {
        // A tiny picture keeps the files quick to write; the sync never looks at it.
        char lavfi[96];
        std::snprintf(lavfi, sizeof lavfi, "color=c=gray:size=64x36:rate=%d:duration=%.3f", FPS, seconds);
        words = {"-f", "lavfi", "-i", lavfi};
    }
    words.insert(words.end(), {"-f", "f32le", "-ar", std::to_string(RATE), "-ac",
                               std::to_string(channels.size()), "-i", raw});
    if (with_picture) words.insert(words.end(), {"-map", "0:v", "-map", "1:a"});
    words.insert(words.end(), encode.begin(), encode.end());
    words.push_back(out);
    try {
        ffmpeg(words);
    } catch (...) {
        fs::remove(raw);
        throw;
    }
    fs::remove(raw);
}

// "HH:MM:SS" of seconds since midnight (whole seconds, as the files keep them).
std::string time_of_day(double seconds) {
    const long long t = static_cast<long long>(std::floor(seconds));
    char text[16];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", t / 3600 % 24, t / 60 % 60, t % 60);
    return text;
}

// A row of the plan: a file, its device's folder and format, whether it is a camera's, its place
// in the scene, its length and drift, and the microphone it hears through.
Plan clip(std::string name, std::string folder, Format format, bool camera, double offset, double seconds,
          double drift, shoot::Mic mic) {
    Plan c;
    c.name = std::move(name);
    c.folder = std::move(folder);
    c.format = format;
    c.camera = camera;
    c.offset = offset;
    c.seconds = seconds;
    c.drift = drift;
    c.mic = mic;
    return c;
}

shoot::Mic mic(double gain, double hp, double lp, double echo, double snr, std::uint64_t seed) {
    return shoot::Mic{gain, hp, lp, echo, snr, seed};
}

// One take: the recorder and three cameras, camera A in two clips.
std::vector<Plan> plan_one_take(const Options& o) {
    const double s = o.seconds;
    std::vector<Plan> p;
    p.push_back(
        clip("ZOOM0001.WAV", "Sound", Format::bwf, false, 0.0, s, 0.0, mic(1.0, 80, 8000, 0.1, 35, 11)));
    p.push_back(clip("A001C001.mov", "CamA", Format::mov_aac, true, 4.3, 0.42 * s, 0.0,
                     mic(0.7, 150, 5000, 0.4, 22, 12)));
    p.push_back(clip("A001C002.mov", "CamA", Format::mov_aac, true, 0.5 * s, 0.45 * s, 0.0,
                     mic(0.7, 150, 5000, 0.4, 22, 13)));
    p.push_back(clip("B001C001.mov", "CamB", Format::mov_pcm, true, 2.7, s - 8.0, o.drift_ppm * 1e-6,
                     mic(0.5, 200, 4000, 0.5, 18, 14)));
    p.push_back(clip("C001C001.mxf", "CamC", Format::mxf, true, 8.1, s - 20.0, 0.0,
                     mic(0.9, 120, 6000, 0.3, 20, 15)));
    p[1].video_track = p[2].video_track = 1;
    p[3].video_track = 2;
    p[4].video_track = 3;
    p[0].sound_track = 1;
    p[1].sound_track = p[2].sound_track = 2;
    p[3].sound_track = 3;
    p[4].sound_track = 4;
    p[0].originator = "ZOOM F8";
    p[0].repeats_db = o.repeats_db;
    p[0].own_noise = o.repeat_noise;
    p[2].trim = 1.5;  // the editor cut the slate off the second take
    p[1].clock_error = p[2].clock_error = 3.2;
    p[3].clock_error = -1.1;
    p[4].clock_error = 0.4;
    for (Plan& c : p) c.take = "ZOOM0001.WAV";
    return p;
}

// Takes with pauses between them, every device stopped in the pauses: one recorder file and one
// clip of each camera per take.
std::vector<Plan> plan_takes(const Options& o) {
    const double s = o.seconds;
    std::vector<Plan> p;
    const double pause = TAKE_PAUSE;
    const double take = s / o.takes - pause;
    for (int k = 0; k < o.takes; ++k) {
        const double at = k * (take + pause);
        // Takes differ in length, as real ones do; shows stopped after a fixed time do not.
        const double length = o.show_gap > 0 ? take : take - TAKE_SHRINK * k;
        const std::string n = std::to_string(k + 1);
        const auto seed = static_cast<std::uint64_t>(100 + 10 * k);
        Plan rec = clip("ZOOM000" + n + ".WAV", "Sound", Format::bwf, false, at, length, 0.0,
                        mic(1.0, 80, 8000, 0.1, 35, seed));
        rec.originator = "ZOOM F8";
        rec.sound_track = 1;
        // On a day of shows camera A films one song of each (and its sound is the slow one to
        // encode); otherwise it rolls through the take.
        const double a_length = o.show_gap > 0 ? SONG : length - 8.0;
        Plan a = clip("A001C00" + n + ".mov", "CamA", Format::mov_aac, true, at + 3.1, a_length, 0.0,
                      mic(0.7, 150, 5000, 0.4, 22, seed + 1));
        a.video_track = 1;
        a.sound_track = 2;
        a.clock_error = 3.2;
        Plan b = clip("B001C00" + n + ".mov", "CamB", Format::mov_pcm, true, at + 1.7, length - 4.0,
                      o.drift_ppm * 1e-6, mic(0.5, 200, 4000, 0.5, 18, seed + 2));
        b.video_track = 2;
        b.sound_track = 3;
        b.clock_error = -1.1;
        Plan c = clip("C001C00" + n + ".mxf", "CamC", Format::mxf, true, at + 6.2, length - 15.0, 0.0,
                      mic(0.9, 120, 6000, 0.3, 20, seed + 3));
        c.video_track = 3;
        c.sound_track = 4;
        c.clock_error = 0.4;
        for (Plan* x : {&rec, &a, &b, &c}) {
            x->take = rec.name;
            if (o.show_gap > 0) x->show_shift = k * o.show_gap - at;
            p.push_back(*x);
        }
    }
    return p;
}

// Sound of the take's own around the song (--own-takes): a slate 8 to 14 seconds longer, over the
// take's own room tone, and a count-in at its own tempo. The song stays the same.
void own_sound(shoot::PlaybackTake& take, shoot::Random& own) {
    const double longer = own.uniform(OWN_SLATE_LONGER.first, OWN_SLATE_LONGER.second);
    take.song_at += longer;
    take.seconds += longer;
    take.count_beat = own.uniform(0.35, 0.75);
}

// A music video shot to playback: per take one recorder file and two or three cameras, each
// device stopped between takes; `sounds` gains what each take plays. The editor lays the take
// files one after another, a few seconds apart, however long the recorder was stopped. What the
// options add draws on random numbers of its own: the takes and cameras stay as they are without.
std::vector<Plan> plan_music_video(const Options& o, std::vector<shoot::PlaybackTake>& sounds) {
    shoot::Random rng(o.seed * 104729 + 5);
    shoot::Random own(o.seed * 7411 + 9);
    struct Camera {
        const char* folder;
        char letter;
        Format format;
        double clock_error;  // within 5 s of the recorder's
        double drift;
        shoot::Mic mic;
    };
    const Camera cameras[] = {
        {"CamA", 'A', Format::mov_aac, 3.2, 0.0, mic(0.7, 150, 5000, 0.4, 22, 0)},
        {"CamB", 'B', Format::mov_pcm, -1.1, o.drift_ppm * 1e-6, mic(0.5, 200, 4000, 0.5, 18, 0)},
        {"CamC", 'C', Format::mxf, 4.6, 0.0, mic(0.9, 120, 6000, 0.3, 20, 0)},
    };
    std::vector<Plan> p;
    double at = 0.0;            // scene seconds at which the next take begins
    double laid = TIMELINE_AT;  // timeline seconds at which the editor lays the next take file
    int clips[3] = {0, 0, 0};
    for (int k = 0; k < o.takes; ++k) {
        shoot::PlaybackTake take;
        take.start = at;
        take.song_at = rng.uniform(4.5, 6.5);
        take.seconds = take.song_at + o.seconds + rng.uniform(1.0, 3.0);
        take.level_db = rng.uniform(-4.0, 2.0);
        take.room_db = rng.uniform(-50.0, -38.0);
        take.seed = o.seed * 31 + static_cast<std::uint64_t>(k);
        if (o.own_takes) own_sound(take, own);
        sounds.push_back(take);
        // The first take's last camera rolls on into the second take's song.
        if (o.across_takes && k == 1) {
            Plan& rolling = p.back();
            rolling.seconds = at + take.song_at + own.uniform(5.0, 10.0) - rolling.offset;
        }
        // The unlaid take's place kept clear of the takes beside it.
        const bool unlaid = o.unlaid_take && k == 1;
        if (unlaid) laid += UNLAID_CLEAR;

        char name[16];
        std::snprintf(name, sizeof name, "T%03d.WAV", k + 1);
        const auto seed = static_cast<std::uint64_t>(200 + 10 * k);
        Plan rec = clip(name, "Sound", Format::bwf, false, at, take.seconds, 0.0,
                        mic(rng.uniform(0.6, 1.4), 80, 8000, 0.1, 35, seed));
        rec.originator = "ZOOM F8";
        rec.sound_track = 1;
        rec.take = name;
        rec.place = laid;
        rec.laid = !unlaid;
        p.push_back(rec);
        if (o.boom) {
            const double late = own.uniform(0.2, 1.0);
            char boom_name[16];
            std::snprintf(boom_name, sizeof boom_name, "B%03d.WAV", k + 1);
            Plan boom = clip(boom_name, "Sound2", Format::bwf, false, at + late,
                             take.seconds - late - own.uniform(0.2, 1.0), 0.0,
                             mic(0.8, 100, 9000, 0.2, 30, seed + 7));
            boom.originator = "MixPre-6";
            boom.clock_error = 0.05;
            boom.sound_track = 2;
            boom.take = name;
            boom.place = laid + late;
            boom.laid_off = own.uniform(0.8, 1.2) * (own.chance(0.5) ? 1.0 : -1.0);
            p.push_back(boom);
        }
        if (!o.second_file.empty()) {
            // Of the take recorder's make, in its folder, in a series of its own.
            const bool deck = o.second_file == "deck";
            const double late = deck ? take.song_at - own.uniform(0.3, 1.0) : own.uniform(0.2, 1.0);
            const double early = deck ? 0.0 : own.uniform(0.2, 1.0);
            char second_name[16];
            std::snprintf(second_name, sizeof second_name, deck ? "PB%03d.WAV" : "B%03d.WAV", k + 1);
            Plan second =
                clip(second_name, "Sound", Format::bwf, false, at + late, take.seconds - late - early, 0.0,
                     deck ? mic(1.0, 20, 20000, 0.0, 90, seed + 7) : mic(0.8, 100, 9000, 0.2, 30, seed + 7));
            second.originator = rec.originator;
            second.clock_error = 0.0;
            second.sound_track = 2;
            second.take = name;
            second.place = laid + late;
            second.laid = !unlaid;
            second.song_only = deck;
            second.laid_off = own.uniform(0.2, 2.0) * (own.chance(0.5) ? 1.0 : -1.0);
            p.push_back(second);
        }
        const int missing = rng.chance(0.35) ? rng.integer(0, 2) : -1;  // two or three cameras
        for (int c = 0; c < 3; ++c) {
            if (c == missing) continue;
            const Camera& cam = cameras[c];
            const double head = rng.uniform(0.5, 3.5);
            const double tail = rng.uniform(0.5, 3.0);
            char file[24];
            std::snprintf(file, sizeof file, "%c001C%03d%s", cam.letter, ++clips[c],
                          cam.format == Format::mxf ? ".mxf" : ".mov");
            shoot::Mic heard_by = cam.mic;
            heard_by.seed = seed + 1 + static_cast<std::uint64_t>(c);
            Plan x = clip(file, cam.folder, cam.format, true, at + head, take.seconds - head - tail,
                          cam.drift, heard_by);
            x.clock_error = cam.clock_error;
            x.take = name;
            x.place = laid + head;
            if (unlaid) x.expect = "unmatched";  // it lies on no take the timeline lays
            p.push_back(x);
        }
        at += take.seconds + rng.uniform(20.0, 80.0);
        laid += take.seconds + rng.uniform(3.0, 15.0);
        if (unlaid) laid += UNLAID_CLEAR;
    }
    return p;
}

// A second recorder (another device) over the middle of the scene.
Plan second_recorder(const Options& o) {
    const double s = o.seconds;
    Plan second = clip("MIX0001.WAV", "Sound2", Format::bwf, false, 0.3 * s, 0.5 * s, 0.0,
                       mic(0.8, 100, 7000, 0.2, 30, 19));
    second.originator = "MixPre-6";
    second.clock_error = 0.05;
    second.sound_track = 5;
    return second;
}

// The awkward cases: a clip whose file is missing, a silent recording and a clip of another scene.
std::vector<Plan> plan_extras(const Options& o) {
    const double s = o.seconds;
    Plan offline = clip("D001C001.mov", "CamD", Format::mov_aac, true, 20.0, 25.0, 0.0,
                        mic(0.7, 150, 5000, 0.3, 20, 16));
    offline.expect = "media_offline";
    offline.video_track = 4;
    offline.sound_track = o.second_recorder ? 6 : 5;
    Plan silent =
        clip("ZOOM0090.WAV", "Sound", Format::bwf, false, s + 6.0, 15.0, 0.0, mic(1, 80, 8000, 0, 35, 17));
    silent.expect = "no_audio";
    silent.originator = "ZOOM F8";
    silent.sound_track = 1;
    Plan other = clip("A001C003.mov", "CamA", Format::mov_aac, true, s + 10.0, 20.0, 0.0,
                      mic(0.7, 150, 5000, 0.4, 22, 18));
    other.expect = "unmatched";
    other.video_track = 1;
    other.sound_track = 2;
    return {offline, silent, other};
}

std::vector<Plan> plan(const Options& o, std::vector<shoot::PlaybackTake>& sounds) {
    if (o.music_video) return plan_music_video(o, sounds);
    std::vector<Plan> p = o.takes <= 1 ? plan_one_take(o) : plan_takes(o);
    // Two cameras of one model count their clips alike: B001C001.mov becomes A001C001.mov.
    if (o.same_names)
        for (Plan& c : p)
            if (c.folder == "CamB") c.name = "A" + c.name.substr(1);
    if (o.second_recorder) p.push_back(second_recorder(o));
    if (o.extras) {
        const auto extras = plan_extras(o);
        p.insert(p.end(), extras.begin(), extras.end());
    }
    return p;
}

// Timeline seconds rounded to the frame, as an editor's rough placement always is.
double on_frame(double seconds) {
    return std::round(seconds * FPS) / FPS;
}

// Seconds from the span [a0, a1) to the span [b0, b1); less than zero where they overlap.
double apart(double a0, double a1, double b0, double b1) {
    return std::max(a0, b0) - std::min(a1, b1);
}

// Clips laid exactly (--off) that would overlap on a track are refused: the timeline would lay the
// later one after the earlier, elsewhere than asked and than truth.json says.
void refuse_overlaps(const std::vector<Plan>& plans) {
    for (std::size_t i = 0; i < plans.size(); ++i)
        for (std::size_t j = i + 1; j < plans.size(); ++j) {
            const Plan &a = plans[i], &b = plans[j];
            const bool shared = (a.video_track > 0 && a.video_track == b.video_track) ||
                                (a.sound_track > 0 && a.sound_track == b.sound_track);
            if (shared &&
                apart(a.rough + a.trim, a.rough + a.length(), b.rough + b.trim, b.rough + b.length()) < 0)
                usage("--off: " + a.name + " and " + b.name + " would overlap on their track");
        }
}

void rough_places(std::vector<Plan>& plans, const Options& o) {
    shoot::Random rng(o.seed * 7919 + 1);
    std::size_t camera = 0;
    for (Plan& p : plans) {
        const double truth = p.belongs();
        if (!p.camera) {
            p.rough = truth + p.laid_off;  // the recorder where it belongs; the silent file follows it
        } else if (!o.off_ms.empty() && p.expect == "placed") {
            if (camera >= o.off_ms.size()) usage("--off needs one value per camera clip");
            p.rough = truth + o.off_ms[camera++] / 1000.0;
        } else {
            p.rough = on_frame(truth + rng.uniform(-ROUGH_ERROR, ROUGH_ERROR));
        }
    }
    if (!o.off_ms.empty()) refuse_overlaps(plans);
}

// A music video's cameras laid 10 to 40 seconds off, each still nearer its own take file than any
// other, and with --wrong-take the second take's first camera laid on a neighbouring take.
void music_video_places(std::vector<Plan>& plans, const Options& o) {
    shoot::Random rng(o.seed * 6007 + 3);
    std::map<std::string, const Plan*> takes;
    for (const Plan& p : plans)
        if (!p.camera && p.take == p.name && p.laid) takes[p.name] = &p;
    auto nearest = [&](double from, double to) {
        const Plan* best = nullptr;
        double best_apart = 0.0;
        for (const auto& [name, take] : takes) {
            const double d = apart(from, to, take->rough, take->rough + take->seconds);
            if (!best || d < best_apart) best = take, best_apart = d;
        }
        return best;
    };
    if (o.far_off)
        for (Plan& p : plans) {
            if (!p.camera) continue;
            for (int tries = 0; tries < 1000; ++tries) {
                const double off = rng.uniform(10.0, 40.0) * (rng.chance(0.5) ? 1.0 : -1.0);
                const double rough = on_frame(p.belongs() + off);
                if (rough >= 0.0 && nearest(rough, rough + p.seconds)->name == p.take) {
                    p.rough = rough;
                    break;
                }
            }
        }
    if (o.wrong_take) {
        const Plan& second = *takes.at("T002.WAV");
        for (Plan& p : plans) {
            if (!p.camera || p.take != second.name) continue;
            const Plan& neighbour = *takes.at(plans.back().take == second.name ? "T001.WAV" : "T003.WAV");
            p.rough = on_frame(neighbour.rough + (p.belongs() - second.rough) + rng.uniform(-1.0, 1.0));
            p.dropped = true;
            break;
        }
    }
    // Each camera's clips on the first of its tracks where they overlap no other clip.
    std::vector<std::vector<std::pair<double, double>>> tracks;
    for (Plan& p : plans) {
        if (!p.camera) continue;
        const std::pair<double, double> span{p.rough, p.rough + p.seconds};
        std::size_t t = 0;
        while (t < tracks.size() && std::any_of(tracks[t].begin(), tracks[t].end(), [&](const auto& q) {
                   return apart(span.first, span.second, q.first, q.second) < 0.0;
               }))
            ++t;
        if (t == tracks.size()) tracks.emplace_back();
        tracks[t].push_back(span);
        p.video_track = static_cast<int>(t) + 1;
        p.sound_track =
            static_cast<int>(t) + (o.boom || !o.second_file.empty() ? 3 : 2);  // under the recorders'
    }
}

// What a device of the plan records of the scene through `mic`: a camera's one microphone (twice,
// as stereo, but for MXF), a recorder's microphone and its lavalier.
std::vector<std::vector<float>> heard(const std::vector<float>& scene, const Plan& p, const shoot::Mic& mic) {
    const shoot::Clock clock{p.offset, p.drift};
    std::vector<std::vector<float>> channels{shoot::hear(scene, RATE, p.seconds, clock, mic)};
    if (!p.camera) {  // the recorder's second channel: a lavalier, closer and drier
        shoot::Mic lav = mic;
        lav.echo = 0.05;
        lav.highpass_hz = 200;
        lav.seed += 100;
        channels.push_back(shoot::hear(scene, RATE, p.seconds, clock, lav));
    } else if (p.format != Format::mxf) {
        channels.push_back(channels.front());  // camera stereo: both sides the same mic
    }
    return channels;
}

// The sound held once for each of `p.repeats_db`, one after another, each at its level.
std::vector<std::vector<float>> repeated(const std::vector<float>& scene, const Plan& p) {
    std::vector<std::vector<float>> channels;
    for (std::size_t k = 0; k < p.repeats_db.size(); ++k) {
        shoot::Mic mic = p.mic;
        if (p.own_noise) mic.seed += 1000 * k;
        const auto gain = static_cast<float>(std::pow(10.0, p.repeats_db[k] / 20.0));
        auto once = heard(scene, p, mic);
        channels.resize(once.size());
        for (std::size_t c = 0; c < once.size(); ++c)
            for (float v : once[c]) channels[c].push_back(gain * v);
    }
    return channels;
}

// The sound of the whole scene: a music video's takes of its song; else speech, music and claps;
// or a spoken slate and a looped song; or, over a bed, speech in stretches, the bed running
// through them and the pauses between.
std::vector<float> scene_of(const Options& o, const std::vector<shoot::PlaybackTake>& sounds) {
    const double margin = 30.0;  // scene beyond the recorder, for clips that start late
    if (!sounds.empty()) {
        const double end = sounds.back().start + sounds.back().seconds;
        return shoot::playback_day(sounds, o.seconds, end + margin, RATE, o.seed + 77);
    }
    const double seconds = o.seconds + margin;
    if (o.song_bar > 0)
        return shoot::slate_and_song(seconds, SLATE_S, o.seconds - SONG_END_S, o.song_bar, RATE, o.seed);
    if (!o.bed) return shoot::scene(seconds, RATE, o.seed);
    shoot::SceneOptions speech;
    speech.speech = 1.0;
    auto scene = shoot::scene(seconds, RATE, o.seed, speech);
    shoot::mix_under(scene, shoot::bed(*o.bed, seconds, RATE, o.seed + 500), 0, BED_DB);
    return scene;
}

// The played-back song alone, as the playback deck records it: empty without a deck.
std::vector<float> song_of(const Options& o, const std::vector<shoot::PlaybackTake>& sounds) {
    if (o.second_file != "deck" || sounds.empty()) return {};
    const double end = sounds.back().start + sounds.back().seconds;
    return shoot::playback_day(sounds, o.seconds, end + 30.0, RATE, o.seed + 77, true);
}

void write_files(std::vector<Plan>& plans, const Options& o, const std::vector<float>& scene,
                 const std::vector<float>& song) {
    const auto other_scene = shoot::scene(40.0, RATE, o.seed + 1000);
    for (Plan& p : plans) {
        const fs::path folder = o.folder / "media" / p.folder;
        fs::create_directories(folder);
        p.path = fs::absolute(folder / p.name).lexically_normal().string();
        if (p.expect == "media_offline") continue;
        std::vector<std::vector<float>> channels;
        if (p.expect == "no_audio") {
            channels.assign(2, std::vector<float>(static_cast<std::size_t>(p.seconds * RATE), 0.0f));
        } else if (p.expect == "unmatched") {
            channels.push_back(shoot::hear(other_scene, RATE, p.seconds, shoot::Clock{5.0, 0.0}, p.mic));
        } else if (!p.repeats_db.empty()) {
            channels = repeated(scene, p);
        } else if (p.song_only) {
            channels = heard(song, p, p.mic);
        } else {
            channels = heard(scene, p, p.mic);
        }
        std::vector<std::string> tags;
        if (o.times) {
            const double at = DAY_START + p.offset + p.show_shift + p.clock_error;  // since midnight
            if (p.format == Format::bwf) {
                tags = {"-metadata", "origination_date=" + std::string(SHOOT_DATE),
                        "-metadata", "origination_time=" + time_of_day(at),
                        "-metadata", "time_reference=" + std::to_string(std::llround(at * RATE))};
            } else {
                tags = {"-metadata", "creation_time=" + std::string(SHOOT_DATE) + "T" + time_of_day(at)};
            }
        }
        auto encode = [&](std::vector<std::string> words) {
            words.insert(words.end(), tags.begin(), tags.end());
            return words;
        };
        switch (p.format) {
            case Format::bwf:
                write_media(p.path, channels,
                            encode({"-c:a", "pcm_s24le", "-write_bext", "1", "-metadata",
                                    "originator=" + p.originator}),
                            false, p.seconds);
                break;
            case Format::mov_aac:
                write_media(p.path, channels,
                            encode({"-c:v", "mpeg4", "-c:a", "aac", "-b:a", "192k", "-shortest"}), true,
                            p.seconds);
                break;
            case Format::mov_pcm:
                write_media(p.path, channels, encode({"-c:v", "mpeg4", "-c:a", "pcm_s16le", "-shortest"}),
                            true, p.seconds);
                break;
            case Format::mxf:
                write_media(p.path, channels,
                            encode({"-c:v", "mpeg2video", "-c:a", "pcm_s24le", "-f", "mxf", "-shortest"}),
                            true, p.seconds);
                break;
        }
    }
}

void write_timeline(const std::vector<Plan>& plans, const Options& o, const fs::path& out) {
    aafmodel::BuildTimeline t;
    t.name = "Scene 1 rough";
    t.edit_rate = {FPS, 1};
    t.timecode_start = 3600LL * FPS;  // 01:00:00:00, as editing applications start a timeline
    t.nested_picture = o.nested;      // picture tracks as the layers of one nested scope
    const int sound_rate = o.frame_sound ? FPS : RATE;
    int video_tracks = 0, sound_tracks = 0;
    for (const Plan& p : plans) {
        video_tracks = std::max(video_tracks, p.video_track);
        sound_tracks = std::max(sound_tracks, p.sound_track);
    }
    for (int i = 1; i <= video_tracks; ++i)
        t.tracks.push_back({"picture", {FPS, 1}, "Video " + std::to_string(i), {}});
    for (int i = 1; i <= sound_tracks; ++i)
        t.tracks.push_back({"sound", {sound_rate, 1}, "Audio " + std::to_string(i), {}});
    // Media Composer's pans sit at the centre unless the editor moved them.
    if (o.pan)
        for (auto& track : t.tracks)
            if (track.kind == "sound") track.pan = aafmodel::Rational{1, 2};
    for (const Plan& p : plans) {
        if (!p.laid) continue;
        aafmodel::BuildMedia m;
        m.name = p.name;
        m.key = p.folder + "/" + p.name;  // files of one name on two cards are two media
        m.url = aafmodel::file_url(p.path);
        m.kind = p.camera ? "picture" : "sound";
        m.edit_rate = p.camera ? aafmodel::Rational{FPS, 1} : aafmodel::Rational{RATE, 1};
        m.length = p.camera ? static_cast<std::int64_t>(std::floor(p.length() * FPS))
                            : static_cast<std::int64_t>(std::llround(p.length() * RATE));
        t.media.push_back(m);
        // A clip on a track at `rate` edit units per second: trimmed at its head, so that its
        // time zero stays where `rough` says.
        auto clip_at = [&](std::int64_t rate) {
            const auto head = std::llround(p.trim * rate);
            return aafmodel::BuildClip{m.key, std::llround(p.rough * rate) + head,
                                       static_cast<std::int64_t>(std::floor(p.length() * rate)) - head, head};
        };
        if (p.video_track > 0) t.tracks[p.video_track - 1].clips.push_back(clip_at(FPS));
        if (p.sound_track > 0)
            t.tracks[video_tracks + p.sound_track - 1].clips.push_back(clip_at(sound_rate));
    }
    for (auto& track : t.tracks)
        std::sort(track.clips.begin(), track.clips.end(),
                  [](const auto& a, const auto& b) { return a.position < b.position; });
    aafmodel::build_timeline(t).save_as(out);
}

// The longest sound recorder's file (the first of equals): the timeline's reference.
std::string longest_sound(const std::vector<Plan>& plans) {
    const Plan* longest = &plans.front();
    for (const Plan& p : plans)
        if (!p.camera && p.laid && p.length() > longest->length()) longest = &p;
    return longest->name;
}

void write_truth(const std::vector<Plan>& plans, const Options& o, const fs::path& out) {
    nlohmann::ordered_json clips = nlohmann::ordered_json::array();
    for (const Plan& p : plans)
        clips.push_back({{"name", p.name},
                         {"path", p.path},
                         {"device", p.folder},
                         {"expect", p.expect},
                         {"take", p.take},
                         {"start", p.belongs()},
                         {"recorded", p.offset},
                         {"rough", p.rough},
                         {"drift_ppm", p.drift * 1e6},
                         {"seconds", p.length()},
                         {"dropped", p.dropped},
                         {"laid", p.laid}});
    nlohmann::ordered_json truth = {{"aaf", (o.folder / "shoot.aaf").string()},
                                    {"fps", FPS},
                                    {"reference", longest_sound(plans)},
                                    {"takes", o.takes},
                                    {"show_gap", o.show_gap},
                                    {"clips", clips}};
    std::ofstream(out) << truth.dump(2) << '\n';
}

}  // namespace

int main(int argc, char** argv) {
    try {
        Options o = parse(argc, argv);
        o.folder = fs::absolute(o.folder).lexically_normal();
        // Planned whole before the folder is made: options the plan refuses leave nothing behind.
        std::vector<shoot::PlaybackTake> sounds;
        auto plans = plan(o, sounds);
        rough_places(plans, o);
        if (o.music_video) music_video_places(plans, o);
        fs::create_directories(o.folder);
        write_files(plans, o, scene_of(o, sounds), song_of(o, sounds));
        write_timeline(plans, o, o.folder / "shoot.aaf");
        write_truth(plans, o, o.folder / "truth.json");
        std::cout << (o.folder / "shoot.aaf").string() << '\n';
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "make_shoot: " << e.what() << '\n';
        return 1;
    }
}
