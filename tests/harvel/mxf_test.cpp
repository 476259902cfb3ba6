/*
 * Checks how an MXF file becomes one list of 16-bit samples, with all channels mixed into one.
 * Each test lays out bytes with MxfBuilder and puts them in a temporary file through FileWith.
 * mxfScan then walks that file and returns an MXFSound, or throws MxfError when it cannot follow
 * the bytes. mxfRead takes the same descriptor and that MXFSound to fetch a range of samples, so
 * the file has to stay open from the scan to the last read.
 */
#include "mxf.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>

#include "harvel_support.hpp"

namespace harvel {
namespace {

using harvel_test::MxfBuilder;
using Descriptor = MxfBuilder::Descriptor;

// An open file holding `bytes`, closed and removed at the end of the test.
class FileWith {
  public:
    // The stream inside write_file is a temporary that closes before the call returns, so the
    // bytes are on file when open runs. dir_ is declared before fd_ and is therefore built first
    // and destroyed last: the destructor body closes the descriptor before the folder object goes.
    explicit FileWith(const std::string& bytes) {
        harvel_test::write_file(dir_ / "clip.mxf", bytes);
        fd_ = ::open((dir_ / "clip.mxf").c_str(), O_RDONLY);
    }
    ~FileWith() { ::close(fd_); }
    // A copy would close the same descriptor a second time.
    FileWith(const FileWith&) = delete;
    FileWith& operator=(const FileWith&) = delete;
    int fd() const { return fd_; }

  private:
    harvel_test::TempFolder dir_;
    int fd_ = -1;
};

// Scans and reads through one FileWith, asking for exactly the number of samples the scan counted.
// Errors from the scan pass through to the calling test.
std::vector<std::int16_t> read_all(const std::string& bytes) {
    FileWith file(bytes);
    MXFSound sound = mxfScan(file.fd());
    return mxfRead(file.fd(), sound, 0, sound.samples());
}

TEST(MxfSamples, AreBroughtTo16BitsAndMixedOverAllChannels) {
    // packages is nested: the outer list holds packages that follow each other in time, the inner
    // one the elements that sound together within a package.
    struct Case {
        const char* name;
        std::optional<Descriptor> descriptor;  // none: the reader's 48 kHz, 24-bit default
        std::vector<std::vector<MxfBuilder::Bytes>> packages;
        std::vector<std::int16_t> expected;
    };
    auto pcm = MxfBuilder::pcm;
    // Traced values: -257 in 24 bits is 0xFFFEFF, and without its low byte 0xFFFE, which is -2, so
    // narrowing rounds down. The mix instead truncates: -1 and -2 sum to -3, and half of that
    // gives -1. Two samples of 32767 sum to 65534, which needs more than 16 bits before the
    // division. For AES3, 0x010000 and 0x030000 become 0x0100 and 0x0300, with mean 0x0200.
    const Case cases[] = {
        {"24-bit drops its low byte", Descriptor{}, {{{0x56, 0x34, 0x12}}}, {0x1234}},
        {"24-bit most negative", Descriptor{}, {{{0x00, 0x00, 0x80}}}, {-32768}},
        {"24-bit negative rounds down", std::nullopt, {{pcm({-1, -256, -257}, 3)}}, {-1, -1, -2}},
        {"16-bit passes through",
         Descriptor{.bits = 16},
         {{pcm({12345, -32768, 32767, 0}, 2)}},
         {12345, -32768, 32767, 0}},
        {"two elements give their mean",
         Descriptor{.bits = 16},
         {{pcm({1000}, 2), pcm({-3000}, 2)}},
         {-1000}},
        {"the mean truncates toward zero", Descriptor{.bits = 16}, {{pcm({-1}, 2), pcm({-2}, 2)}}, {-1}},
        {"two full-scale elements stay full scale",
         Descriptor{.bits = 16},
         {{pcm({32767, -32768}, 2), pcm({32767, -32768}, 2)}},
         {32767, -32768}},
        {"an element's channels are mixed too",
         Descriptor{.bits = 16, .channels = 2, .block_align = 4},
         {{pcm({100, 300, -5, -6}, 2)}},
         {200, -5}},
        {"AES3 24-bit stereo",
         Descriptor{.channels = 2, .block_align = 6, .kind = 0x47},
         {{pcm({0x010000, 0x030000, -0x800000, -0x800000}, 3)}},
         {0x0200, -32768}},
        {"8-bit gains low-order bits", Descriptor{.bits = 8}, {{pcm({0x40, -128}, 1)}}, {0x4000, -32768}},
        {"32-bit drops two bytes", Descriptor{.bits = 32}, {{pcm({0x12345678}, 4)}}, {0x1234}},
        {"20-bit sound sits in 3 bytes", Descriptor{.bits = 20}, {{{0x50, 0x34, 0x12}}}, {0x1234}},
        {"packages follow each other",
         Descriptor{.bits = 16},
         {{pcm({1, 2}, 2)}, {pcm({3}, 2)}, {pcm({4, 5}, 2)}},
         {1, 2, 3, 4, 5}},
    };
    for (const auto& c : cases) {
        MxfBuilder mxf;
        if (c.descriptor) mxf.descriptor(*c.descriptor);
        for (const auto& package : c.packages) {
            // Numbers restart at 0 for each package. Only this repeat sets a new package apart
            // from one more element to mix in; the fill item after every element also makes the
            // reader step over items between them.
            std::uint8_t number = 0;
            for (const auto& element : package) mxf.element(number++, element).fill(7);
        }
        EXPECT_EQ(read_all(mxf.str()), c.expected) << c.name;
    }
}

TEST(MxfSamples, EachElementIsReadWithItsOwnTracksDescriptor) {
    // Track 2 is a stereo pair (elements ...00), track 3 a mono track (elements ...01); the
    // descriptors name their tracks, the tracks name the element keys' last four bytes.
    MxfBuilder mxf;
    // The numbers match the keys that element() writes: 0x16, 0x01, element type 0x01, then
    // element number 0 or 1.
    mxf.track(2, 0x16010100).track(3, 0x16010101);
    mxf.descriptor({.bits = 16, .channels = 2, .block_align = 4, .linked_track = 2});
    mxf.descriptor({.bits = 24, .channels = 1, .block_align = 3, .linked_track = 3});
    // The mean runs over all three channels, not over the two elements: (300 + 600 + 900) / 3 is
    // 600, while averaging the stereo pair first would give 675. The shift by 8 makes 900 survive
    // the loss of the low byte of a 24-bit sample.
    mxf.element(0, MxfBuilder::pcm({300, 600, -300, -600}, 2)).element(1, MxfBuilder::pcm({900 << 8, 0}, 3));
    EXPECT_EQ(read_all(mxf.str()), (std::vector<std::int16_t>{600, -300}));
}

TEST(MxfScan, CountsSamplesWithTheDescriptorsOfTheWholeFile) {
    // A descriptor written after the sound (as in a footer) still sets how wide the samples are.
    MxfBuilder mxf;
    // The element holds 6 bytes: three samples at 16 bits, but only two at the 24-bit default, so
    // the count shows which width was used.
    mxf.element(0, MxfBuilder::pcm({1, 2, 3}, 2)).descriptor({.rate_numerator = 44100, .bits = 16});
    FileWith file(mxf.str());
    MXFSound sound = mxfScan(file.fd());
    EXPECT_EQ(sound.rate, 44100);
    EXPECT_EQ(sound.bits, 16);
    EXPECT_EQ(sound.samples(), 3);
    ASSERT_EQ(sound.frames.size(), 1u);
    EXPECT_EQ(sound.frames[0][0].sample_bytes, 2);
}

TEST(MxfScan, StopsAtAKeyOfAnotherFamilyAndKeepsWhatCameBefore) {
    MxfBuilder mxf;
    mxf.descriptor({.bits = 16}).element(0, MxfBuilder::pcm({7, 8}, 2));
    // The 40 bytes are more than a whole 16-byte key, and the valid element after them must stay
    // unread, so 9 is missing from the result.
    mxf.raw(MxfBuilder::Bytes(40, 0xAB)).element(0, MxfBuilder::pcm({9}, 2));
    EXPECT_EQ(read_all(mxf.str()), (std::vector<std::int16_t>{7, 8}));
    // When the very first key is foreign, the result is no sound rather than an error.
    EXPECT_TRUE(read_all("RIFF and not an MXF file at all").empty());
}

// A local set of length 0 has no bytes to read (nor a buffer to read them into).
TEST(MxfScan, WalksPastEmptyDescriptorsAndTracks) {
    const MxfBuilder::Bytes descriptor_key = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01,
                                              0x0D, 0x01, 0x01, 0x01, 0x01, 0x01, 0x48, 0x00};
    const MxfBuilder::Bytes track_key = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01,
                                         0x0D, 0x01, 0x01, 0x01, 0x01, 0x01, 0x3B, 0x00};
    MxfBuilder mxf;
    // Empty sets stand on both sides of the real descriptor, so neither may displace its 16 bits.
    // At the 24-bit default the 4 bytes below would hold only one whole sample.
    mxf.klv(descriptor_key, {}).klv(track_key, {}).descriptor({.bits = 16}).klv(descriptor_key, {});
    mxf.element(0, MxfBuilder::pcm({5, -5}, 2));
    EXPECT_EQ(read_all(mxf.str()), (std::vector<std::int16_t>{5, -5}));
}

TEST(MxfRead, FillsWhatLiesOutsideThePackagesWithSilence) {
    MxfBuilder mxf;
    mxf.descriptor({.bits = 16});
    // Both elements carry number 0, which makes two packages of three samples, at positions 0 to
    // 5.
    mxf.element(0, MxfBuilder::pcm({1, 2, 3}, 2)).element(0, MxfBuilder::pcm({4, 5, 6}, 2));
    FileWith file(mxf.str());
    MXFSound sound = mxfScan(file.fd());
    ASSERT_EQ(sound.samples(), 6);
    struct Case {
        std::int64_t start, count;
        std::vector<std::int16_t> expected;
    };
    // Start -2 with count 4 gives two zeros, then positions 0 and 1. Start 2 with count 2 crosses
    // from the first package into the second. A count of zero or less gives an empty list.
    const Case cases[] = {
        {-2, 4, {0, 0, 1, 2}}, {2, 2, {3, 4}}, {5, 3, {6, 0, 0}}, {9, 2, {0, 0}}, {0, 0, {}}, {3, -1, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mxfRead(file.fd(), sound, c.start, c.count), c.expected) << c.start << "+" << c.count;
}

TEST(MxfScan, RefusesLengthsItCannotFollow) {
    const MxfBuilder::Bytes fill_key = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x02,
                                        0x03, 0x01, 0x02, 0x10, 0x01, 0x00, 0x00, 0x00};
    // Takes head by value, so fill_key stays unchanged for the next case.
    auto with = [](MxfBuilder::Bytes head, MxfBuilder::Bytes tail) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    struct Case {
        const char* name;
        std::string bytes;
        const char* message;
    };
    // 0x83 announces three length bytes, here 0x001000 or 4096, far more than what follows. The
    // nine-byte length has the value 1 and its one byte is present, so it is refused for its width
    // alone. The length ending in 0xF0 would be -16 as a signed 64-bit number, so it must not wrap
    // around when added to an offset. Byte 0 in the messages is where the item's key starts.
    const Case cases[] = {
        {"length past the end before any sound",
         MxfBuilder().raw(with(fill_key, {0x83, 0x00, 0x10, 0x00, 1, 2})).element(0, {1, 2, 3}).str(),
         "file cut short before its sound: KLV length past the end of the file at byte 0"},
        {"length of more than 8 bytes",
         MxfBuilder().raw(with(fill_key, {0x89, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0})).str(),
         "KLV length of 9 bytes at byte 0"},
        {"length larger than any file",
         MxfBuilder().raw(with(fill_key, {0x88, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0})).str(),
         "file cut short before its sound: KLV length past the end of the file at byte 0"},
        {"length bytes cut off", MxfBuilder().raw(with(fill_key, {0x84, 0x00})).str(),
         "file cut short before its sound: KLV length past the end of the file at byte 0"},
        {"samples of 4 bits", MxfBuilder().descriptor({.bits = 4}).element(0, {1, 2}).str(),
         "unsupported sample size of 4 bits"},
    };
    for (const auto& c : cases) {
        FileWith file(c.bytes);
        try {
            mxfScan(file.fd());
            ADD_FAILURE() << c.name << ": no error";
        } catch (const MxfError& error) {
            // Compares only the start, so a message may carry more text after it.
            EXPECT_THAT(error.what(), ::testing::StartsWith(c.message)) << c.name;
        }
    }
}

// A cut file keeps the sound before the cut: an item running past the end ends the walk, a sound
// element keeps its whole samples, and a package whose elements were cut keeps what all hold.
TEST(MxfScan, KeepsTheSoundBeforeACut) {
    const MxfBuilder::Bytes fill_key = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x02,
                                        0x03, 0x01, 0x02, 0x10, 0x01, 0x00, 0x00, 0x00};
    // Claims 4096 bytes of value but has two.
    MxfBuilder::Bytes overlong = fill_key;
    overlong.insert(overlong.end(), {0x83, 0x00, 0x10, 0x00, 1, 2});
    // Cutting one byte leaves 11 of 12, which is three whole samples. Values this small become 0
    // in 16 bits, so this case checks the count.
    const std::string one = MxfBuilder().descriptor({}).element(0, MxfBuilder::pcm({1, 2, 3, 4}, 3)).str();
    // Without its last 2 bytes, the final element keeps only 70, so its package gives one sample,
    // (50 + 70) / 2 = 60. With 19 bytes gone, the element is lost and its whole package goes too,
    // although 50 and 60 are intact.
    const std::string two = MxfBuilder()
                                .descriptor({.bits = 16})
                                .element(0, MxfBuilder::pcm({10, 20}, 2))
                                .element(1, MxfBuilder::pcm({30, 40}, 2))
                                .element(0, MxfBuilder::pcm({50, 60}, 2))
                                .element(1, MxfBuilder::pcm({70, 80}, 2))
                                .str();
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::int16_t> samples;  // all the file gives
    };
    const Case cases[] = {
        {"an item past the end after the sound",
         MxfBuilder().descriptor({.bits = 16}).element(0, MxfBuilder::pcm({7, 8}, 2)).raw(overlong).str(),
         {7, 8}},
        {"a sound element cut inside its last sample", one.substr(0, one.size() - 1), {0, 0, 0}},
        {"the second element of the last package cut", two.substr(0, two.size() - 2), {20, 30, 60}},
        // Its 20-byte head and 4 bytes of samples, cut inside the key.
        {"the last package's second element cut in its key", two.substr(0, two.size() - 19), {20, 30}},
    };
    for (const auto& c : cases) {
        FileWith file(c.bytes);
        // Declared outside the macro, which runs its statement in a scope of its own.
        MXFSound sound;
        ASSERT_NO_THROW(sound = mxfScan(file.fd())) << c.name;
        ASSERT_EQ(sound.samples(), static_cast<std::int64_t>(c.samples.size())) << c.name;
        EXPECT_EQ(mxfRead(file.fd(), sound, 0, sound.samples()), c.samples) << c.name;
    }
}

}  // namespace
}  // namespace harvel
