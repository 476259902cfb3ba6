// libFuzzer entry for harvel's MXF sound reader: any input is either walked and read, or refused
// with MxfError. Anything else (a crash, another exception, undefined behaviour, a hang) is a
// finding.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "mxf.hpp"

namespace {

// Reads are bounded so that an element claiming billions of samples costs no more than a small one.
constexpr std::int64_t MOST_SAMPLES_READ = 4096;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const int fd = ::memfd_create("mxf", 0);
    if (fd < 0) return 0;
    if (::ftruncate(fd, 0) != 0) return 0;
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        if (n <= 0) return 0;
        done += static_cast<std::size_t>(n);
    }
    try {
        const harvel::MXFSound sound = harvel::mxfScan(fd);
        const std::int64_t total = sound.samples();
        const std::int64_t count = std::min(total, MOST_SAMPLES_READ);
        (void)harvel::mxfRead(fd, sound, 0, count);
        (void)harvel::mxfRead(fd, sound, total - count / 2, count);  // across the end
        (void)harvel::mxfRead(fd, sound, -count / 2, count);         // across the start
    } catch (const harvel::MxfError&) {
    }
    return 0;
}
