// Runs a program as a separate process and collects what it wrote: shared by the test suites
// (through their include folder) and by the benchmarks.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace testing_support {

struct ProcessOutput {
    int status = -1;
    std::string out;
    std::string err;

    std::vector<std::string> out_lines() const {
        std::vector<std::string> lines;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
};

inline std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Starts `program args...` (found on PATH when it has no slash) with stdin from /dev/null,
// stdout to `out_fd` and stderr to `err_fd` (each inherited when negative), in `workdir` (ours
// when empty), and waits for it. Returns its exit status (128 + signal when killed; -1 when it could
// not start) and fills `usage`, when given, with what the child used.
inline int spawn_and_wait(const std::string& program, const std::vector<std::string>& args, int out_fd,
                          int err_fd, const std::filesystem::path& workdir, rusage* usage = nullptr) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    if (err_fd >= 0) posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
    if (!workdir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workdir.c_str());
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    int result = -1;
    if (posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        rusage ignored{};
        wait4(pid, &status, 0, usage ? usage : &ignored);
        result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    return result;
}

// Runs `program args...` in `workdir` (the caller's own folder when empty); stdout and stderr go
// to temporary files and come back in the result.
inline ProcessOutput run_program(
    const std::string& program, const std::vector<std::string>& args,
    const std::filesystem::path& workdir = std::filesystem::temp_directory_path()) {
    char out_name[] = "/tmp/corvane-out-XXXXXX";
    char err_name[] = "/tmp/corvane-err-XXXXXX";
    int out_fd = mkstemp(out_name);
    int err_fd = mkstemp(err_name);
    ProcessOutput result;
    result.status = spawn_and_wait(program, args, out_fd, err_fd, workdir);
    close(out_fd);
    close(err_fd);
    result.out = slurp(out_name);
    result.err = slurp(err_name);
    std::remove(out_name);
    std::remove(err_name);
    return result;
}

}  // namespace testing_support
