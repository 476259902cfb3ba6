// harvel's own MXF sound reader: walks the KLV items of a file once, finds the sound elements of
// the generic container and the AES3 / wave audio descriptors that describe them, and reads their
// samples mixed down to one 16-bit channel.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace harvel {

// A file that cannot be walked or read to the end of what it promises; the message names the
// byte position, the caller adds the file.
class MxfError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// One sound element of a content package.
struct MXFElement {
    std::uint64_t offset = 0;  // file position of the element's first value byte
    std::int64_t count = 0;    // samples per channel in the element
    int channels = 1;          // interleaved channels, from the element's own descriptor
    int sample_bytes = 3;      // bytes per sample of one channel, least significant first

    bool operator==(const MXFElement&) const = default;
};

struct MXFSound {
    double rate = 48000;  // Hz, from the last descriptor that gives one
    int bits = 24;        // quantisation bits, from the last descriptor that gives them
    // One entry per content package in file order, each listing its sound elements in file order.
    std::vector<std::vector<MXFElement>> frames;

    // Samples in the file: the first element of each package stands for the whole package.
    std::int64_t samples() const;
};

// Walks the file once. A file that does not start with a KLV key, or whose walk meets a key of
// another family, gives what was found up to there (possibly nothing). A file cut short gives the
// sound before the cut: the walk ends at the item that runs past the end, a sound element keeps
// its whole samples, and the last package keeps what all its elements hold. Throws MxfError for
// a cut before any sound element, a length that cannot be held, and a sample size it cannot read.
MXFSound mxfScan(int fd);

// `count` mono samples from sample `start` on (none when count < 1): each package's output is the
// mean of all channels of all its elements, each channel first cut (or padded) to 16 bits by its
// low-order bits. Samples outside the packages are 0. Throws MxfError when the file reads short.
std::vector<std::int16_t> mxfRead(int fd, const MXFSound& sound, std::int64_t start, std::int64_t count);

// The MXF path of the tool for `input` with its range arguments: writes the sound and ends the
// process (status 0, or 1 through `fail`, also when its sound elements hold no whole sample), or
// returns when the file holds no sound element.
void mxfMain(const std::string& input, const std::vector<std::string>& range_args);

}  // namespace harvel
