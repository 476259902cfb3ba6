// Runs a program without the superuser's rights, for the tests of files an ordinary user may not
// read while the suites themselves run as the superuser:
//
//   unprivileged [NAME=VALUE...] PROGRAM [ARGUMENT...]
//
// Started by the superuser, it becomes the user nobody (user and group 65534, no other groups)
// before it starts PROGRAM; started by anyone else, it starts PROGRAM as that user. Each NAME=VALUE
// before PROGRAM is set in PROGRAM's environment (a home or cache folder that user may write).
// Exits with 126 when it cannot give up the superuser's rights, 127 when PROGRAM cannot be started.

#include <grp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uid_t NOBODY_USER = 65534;
constexpr gid_t NOBODY_GROUP = 65534;

// A word that sets a variable: a name without a slash before its first '='.
bool is_assignment(const char* word) {
    const char* equals = std::strchr(word, '=');
    return equals && equals != word && !std::memchr(word, '/', static_cast<size_t>(equals - word));
}

}  // namespace

int main(int argc, char** argv) {
    int at = 1;
    for (; at < argc && is_assignment(argv[at]); ++at) ::putenv(argv[at]);
    if (at >= argc) {
        std::fputs("usage: unprivileged [NAME=VALUE...] PROGRAM [ARGUMENT...]\n", stderr);
        return 2;
    }
    if (::geteuid() == 0) {
        // The groups first, while the rights to change them are still held; the user last.
        if (::setgroups(0, nullptr) != 0 || ::setgid(NOBODY_GROUP) != 0 || ::setuid(NOBODY_USER) != 0 ||
            ::geteuid() == 0 || ::setuid(0) == 0) {
            std::perror("unprivileged: cannot become nobody");
            return 126;
        }
    }
    ::execv(argv[at], argv + at);
    std::perror(argv[at]);
    return 127;
}
