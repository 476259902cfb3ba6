// WAV files as damage leaves them: a header that cannot be believed (a chunk that claims more
// than the file holds, a sample rate no sound file has) is refused by the file's name before
// anything is decoded.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "brindle/audio.hpp"
#include "brindle/media_open.hpp"
#include "media_fixtures.hpp"

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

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

// 38 channels at 268,417,920 Hz in a 23-KB file, and a `bext` chunk claiming 0x60000000 bytes:
// each cost a gigabyte and seconds before anything was checked.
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

}  // namespace
