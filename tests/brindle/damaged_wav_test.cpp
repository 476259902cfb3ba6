// WAV files as recorders and damage leave them: a take cut short when the power failed, whose
// header promises more sound than the file holds, is read as far as it goes and placed, with a
// warning; a header that cannot be believed (a chunk that claims more than the file holds, a
// sample rate no sound file has) is refused by the file's name before anything is decoded.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "brindle/audio.hpp"
#include "brindle/media_open.hpp"
#include "media_fixtures.hpp"
#include "ondrel_process.hpp"
#include "synth/shoot.hpp"

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using brindle::testing::TempFolder;

constexpr int RATE = 48000;

void put16(std::string& out, uint16_t v) {
    out.push_back(char(v & 0xff));
    out.push_back(char(v >> 8));
}

void put32(std::string& out, uint32_t v) {
    put16(out, uint16_t(v & 0xffff));
    put16(out, uint16_t(v >> 16));
}

// A chunk: its id, the length its header states, and the bytes the file holds of it.
struct Chunk {
    std::string id;
    uint32_t stated = 0;
    std::string bytes;
};

Chunk format_chunk(int channels, uint32_t rate) {
    Chunk c{"fmt ", 16, ""};
    put16(c.bytes, 1);  // PCM
    put16(c.bytes, uint16_t(channels));
    put32(c.bytes, rate);
    put32(c.bytes, rate * uint32_t(channels) * 2);
    put16(c.bytes, uint16_t(channels * 2));
    put16(c.bytes, 16);
    return c;
}

// 16-bit PCM of `sound`, as a data chunk's bytes.
std::string pcm16(const std::vector<float>& sound) {
    std::string bytes;
    for (float v : sound) put16(bytes, uint16_t(int16_t(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767.0f))));
    return bytes;
}

// A RIFF WAVE file of `chunks` in order, each with the length it states; the RIFF length says
// what the chunks state together, as a writer that never learnt the truth leaves it.
void write_wav(const std::string& path, const std::vector<Chunk>& chunks) {
    std::string body = "WAVE";
    uint64_t stated = 4;
    for (const auto& c : chunks) {
        body += c.id;
        put32(body, c.stated);
        body += c.bytes;
        stated += 8 + uint64_t(c.stated);
    }
    std::string file = "RIFF";
    put32(file, uint32_t(std::min<uint64_t>(stated, 0xFFFFFFFFu)));
    file += body;
    brindle::testing::write_text(path, file);
}

// The recording of a scene, and a take of it `from` seconds in, as two microphones hear them.
struct Scene {
    std::vector<float> sound = shoot::scene(20.0, RATE, 7);
    std::vector<float> whole() const { return shoot::hear(sound, RATE, 20.0, shoot::Clock{}, shoot::Mic{}); }
    std::vector<float> take(double from, double seconds) const {
        return shoot::hear(sound, RATE, seconds, shoot::Clock{from, 0.0}, shoot::Mic{.seed = 2});
    }
};

std::vector<Json> events(const testing_support::ProcessOutput& run) {
    std::vector<Json> out;
    for (const auto& line : run.out_lines()) out.push_back(Json::parse(line));
    return out;
}

// The offset an FCPXML document gives the clip `name`, as written ("6/1s").
std::string offset_of(const std::string& fcpxml, const std::string& name) {
    std::smatch m;
    const std::regex clip("<asset-clip [^>]*name=\"" + name + "\" [^>]*offset=\"([^\"]+)\"");
    return std::regex_search(fcpxml, m, clip) ? m[1].str() : "";
}

testing_support::ProcessOutput ondrel(const TempFolder& dir, std::vector<std::string> args) {
    args.insert(args.begin(), {"CORVANE_AUDIO_CACHE=" + (dir / "cache"), ONDREL_PATH});
    return testing_support::run_program("/usr/bin/env", args, dir.path());
}

TEST(CutShortWav, ReadAsFarAsItGoesPlacedAndWarnedOf) {
    const Scene scene;
    const double from = 6.0, seconds = 9.0;
    const std::string take = pcm16(scene.take(from, seconds));
    const auto bytes_of = [](double s) { return size_t(s * RATE) * 2; };
    struct Case {
        const char* name;
        std::optional<uint32_t> stated;  // the data chunk's stated length; nothing: the truth
        size_t held;                     // bytes of the take the file holds
        bool warned;
        const char* said;  // what the warning says of the header's length
    };
    const char* never = "its header never says how long it is";
    const Case cases[] = {
        {"whole, with a true header", std::nullopt, take.size(), false, ""},
        {"header three times the data", uint32_t(take.size()), bytes_of(3.0), true,
         "it holds 3.000 s of the 9.000 s its header states"},
        {"cut in the middle of a sample", uint32_t(take.size()), bytes_of(5.0) + 1, true,
         "it holds 5.000 s of the 9.000 s its header states"},
        {"data length never written (0)", 0u, bytes_of(5.0), true, never},
        {"data length left at 0xFFFFFFFF", 0xFFFFFFFFu, bytes_of(5.0), true, never},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        brindle::testing::write_media(dir / "full.wav", {scene.whole()}, RATE, {"-c:a", "pcm_s16le"});
        const std::string data = take.substr(0, c.held);
        write_wav(dir / "take.wav",
                  {format_chunk(1, RATE), {"data", c.stated.value_or(uint32_t(data.size())), data}});
        // Read twice: once decoded, once from the cache, which must not hide the warning.
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round == 0 ? "decoded" : "from the cache");
            const auto run = ondrel(dir, {"sync", "full.wav", "take.wav", "-o", "out.fcpxml", "--json"});
            EXPECT_EQ(run.status, 0) << run.err;
            int warnings = 0;
            for (const auto& e : events(run)) {
                if (e["event"] != "warning") continue;
                ++warnings;
                EXPECT_EQ(e["file"], "take.wav") << e;
                EXPECT_EQ(e["code"], "cut_short") << e;
                EXPECT_NE(e["message"].get<std::string>().find("shorter than its header"), std::string::npos)
                    << e;
                EXPECT_NE(e["message"].get<std::string>().find(c.said), std::string::npos) << e;
            }
            EXPECT_EQ(warnings, c.warned ? 1 : 0) << run.out;
            EXPECT_EQ(offset_of(testing_support::slurp(dir / "out.fcpxml"), "take.wav"), "6/1s")
                << "placed where it was recorded: " << run.err;
        }
        // For a person: the warning on standard error, the take in the table.
        const auto plain = ondrel(dir, {"sync", "full.wav", "take.wav", "-o", "out.fcpxml"});
        EXPECT_EQ(plain.status, 0);
        EXPECT_EQ(plain.err.find("shorter than its header") != std::string::npos, c.warned) << plain.err;
        EXPECT_NE(plain.out.find("6.000"), std::string::npos) << plain.out;
    }
}

// 38 channels at 268,417,920 Hz in a 23-KB file, a `bext` chunk claiming 0x60000000 bytes, and
// a few kilobytes at 1 Hz that read as hours of sound: each cost a gigabyte and seconds before
// anything was checked, and the hours made the damaged file the reference.
struct Damaged {
    const char* name;
    std::vector<Chunk> chunks;
    const char* why;  // in the refusal
};

std::vector<Damaged> damaged() {
    const std::string sound = pcm16(brindle::testing::tone(440, 0.5, RATE, 1.0));
    Chunk bext{"bext", 0x60000000u, std::string(602, '\0')};
    Chunk tags{"LIST", 0x7FFFFFF0u, "INFO"};
    return {
        {"rate.wav",
         {format_chunk(38, 268417920u), {"data", 23000, std::string(23000, '\1')}},
         "sample rate"},
        {"bext.wav", {format_chunk(1, RATE), bext, {"data", uint32_t(sound.size()), sound}}, "bext chunk"},
        {"tags.wav", {format_chunk(1, RATE), {"data", uint32_t(sound.size()), sound}, tags}, "LIST chunk"},
        {"1hz.wav", {format_chunk(1, 1), {"data", 2880, std::string(2880, '\1')}}, "sample rate of 1 Hz"},
        {"8hz.wav", {format_chunk(1, 8), {"data", 2880, std::string(2880, '\1')}}, "sample rate of 8 Hz"},
        {"100hz.wav",
         {format_chunk(1, 100), {"data", 2880, std::string(2880, '\1')}},
         "sample rate of 100 Hz"},
    };
}

TEST(DamagedWav, RefusedByNameBeforeAnythingIsDecoded) {
    TempFolder dir;
    for (const auto& d : damaged()) {
        SCOPED_TRACE(d.name);
        const std::string path = dir / d.name;
        write_wav(path, d.chunks);
        try {
            brindle::audio::load_audio(path);
            ADD_FAILURE() << "read";
        } catch (const brindle::audio::LoadError& error) {
            const std::string text = error.what();
            EXPECT_EQ(text.rfind(std::string(d.name) + ": ", 0), 0u) << text;
            EXPECT_NE(text.find(d.why), std::string::npos) << text;
        }
        std::string why;
        AVFormatContext* format = brindle::media_open::open_format(path, why);
        EXPECT_EQ(format, nullptr) << "never handed to FFmpeg";
        brindle::media_open::close_format(format);
        EXPECT_NE(why.find(d.why), std::string::npos) << why;
        EXPECT_FALSE(brindle::audio::probe(path)) << "not taken for media either";
    }
}

// In a folder given to a sync, a damaged WAV is a file left out with why, not a file of another
// kind passed over without a word.
TEST(DamagedWav, InAFolderGivenIsNamedWithWhy) {
    const Scene scene;
    TempFolder dir;
    fs::create_directory(dir.path() / "card");
    brindle::testing::write_media(dir / "card/full.wav", {scene.whole()}, RATE, {"-c:a", "pcm_s16le"});
    brindle::testing::write_media(dir / "card/take.wav", {scene.take(6.0, 9.0)}, RATE, {"-c:a", "pcm_s16le"});
    for (const auto& d : damaged()) write_wav((dir.path() / "card" / d.name).string(), d.chunks);
    const auto plain = ondrel(dir, {"sync", "card", "-o", "out.fcpxml"});
    EXPECT_EQ(plain.status, 0) << plain.err;
    const auto json = ondrel(dir, {"sync", "card", "-o", "out.fcpxml", "--json"});
    for (const auto& d : damaged()) {
        SCOPED_TRACE(d.name);
        std::smatch row;
        ASSERT_TRUE(std::regex_search(plain.out, row, std::regex(std::string("\n") + d.name + " [^\n]*")))
            << plain.out;
        EXPECT_NE(row.str().find("skipped"), std::string::npos) << row.str();
        EXPECT_NE(row.str().find(d.why), std::string::npos) << row.str();
        int skipped = 0;
        for (const auto& e : events(json)) skipped += e["event"] == "skipped" && e["file"] == d.name;
        EXPECT_EQ(skipped, 1) << json.out;
    }
    EXPECT_EQ(offset_of(testing_support::slurp(dir / "out.fcpxml"), "take.wav"), "6/1s");
}

}  // namespace
