// The one rule every reader of media opens files by: a local regular file, an allowed format,
// and never an open that waits.
#include "brindle/media_open.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>

#include "media_fixtures.hpp"

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

using brindle::testing::TempFolder;
namespace media_open = brindle::media_open;

// Runs one table of paths through both openers: open_format, which also judges the format, and
// open_regular, which returns a bare descriptor. An empty reason in a row means the path opens.
TEST(MediaOpen, OpensOnlyLocalRegularFilesInAllowedFormatsWithoutWaiting) {
    TempFolder dir;
    const std::string wav = dir / "tone.wav";
    brindle::testing::write_media(wav, {brindle::testing::tone(440, 0.5, 48000, 0.5)}, 48000,
                                  {"-c:a", "pcm_s16le"});
    // Nothing ever opens this FIFO for writing, so a plain blocking open for reading would wait on
    // it.
    const std::string fifo = dir / "pipe.wav";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The playlist names the real tone.wav beside it, so its refusal is about the format, not a
    // missing segment.
    const std::string playlist = dir / "list.m3u8";
    brindle::testing::write_text(
        playlist, "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\ntone.wav\n#EXT-X-ENDLIST\n");
    struct Case {
        std::string path;
        std::string why;  // "" when it opens
    };
    // The NUL row is the good path plus one byte: read as a C string it would end early and name
    // the existing file.
    const Case cases[] = {
        {wav, ""},
        {fifo, "not a regular file"},
        {"/dev/zero", "not a regular file"},
        {dir.path().string(), "not a regular file"},
        {dir / "missing.wav", "file not found"},
        {"tone.wav", "not an absolute path"},
        {std::string(wav).append(1, '\0'), "the name holds a NUL byte"},
        {"", "no file named"},
        {playlist, "not a sound or video file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto started = std::chrono::steady_clock::now();
        std::string why;
        AVFormatContext* format = media_open::open_format(c.path, why);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
        EXPECT_EQ(why, c.why);
        EXPECT_EQ(format != nullptr, c.why.empty());
        if (format) {
            EXPECT_EQ(avformat_find_stream_info(format, nullptr), 0);
            ASSERT_EQ(format->nb_streams, 1u);
            EXPECT_EQ(format->streams[0]->codecpar->sample_rate, 48000);
        }
        // Refused rows pass null here.
        media_open::close_format(format);
        why.clear();
        const int fd = media_open::open_regular(c.path, why);
        // The playlist is a regular file, so it gets a descriptor here although open_format
        // refuses it. The caller closes what it gets.
        EXPECT_EQ(fd >= 0, c.why.empty() || c.why == "not a sound or video file");
        if (fd >= 0) ::close(fd);
    }
}

}  // namespace
