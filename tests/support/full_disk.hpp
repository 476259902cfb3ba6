// A file system with no room left, for the writes that must fail as on a full disk: a small
// tmpfs mounted on a private temporary folder, then filled to its last page. Mounting takes the
// privilege to mount; where the tests run without it, `mounted()` is false and `why()` says so,
// and the caller skips.
#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_folder.hpp"

namespace testing_support {

class FullDisk {
  public:
    // `kib` of room, of which what the files written before `fill()` do not take is then taken.
    explicit FullDisk(int kib = 128) {
        const std::string options = "size=" + std::to_string(kib) + "k,mode=0700";
        if (::mount("tmpfs", folder_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
            why_ = std::string("cannot mount a small file system here: ") + std::strerror(errno);
            return;
        }
        mounted_ = true;
    }
    ~FullDisk() {
        // Detached, so that a file a failed test left open cannot keep it.
        if (mounted_) ::umount2(folder_.path().c_str(), MNT_DETACH);
    }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }
    const std::filesystem::path& path() const { return folder_.path(); }
    std::string operator/(const std::string& name) const { return (folder_.path() / name).string(); }

    // Takes every byte left with one file, FILLER: a new file cannot get a page after this.
    void fill() const {
        const int fd = ::open((*this / FILLER).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) return;
        const std::vector<char> block(4096, 'f');
        for (;;) {
            const ssize_t n = ::write(fd, block.data(), block.size());
            if (n <= 0) break;
        }
        ::close(fd);
    }

    static constexpr const char* FILLER = "filler";

  private:
    TempFolder folder_;
    bool mounted_ = false;
    std::string why_;
};

}  // namespace testing_support
