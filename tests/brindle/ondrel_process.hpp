// Runs the built ondrel program as a separate process and collects what it wrote.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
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

// Runs `program args...` with stdin closed; stdout and stderr go to temporary files.
inline ProcessOutput run_program(const std::string& program, const std::vector<std::string>& args,
                                 const std::filesystem::path& workdir = std::filesystem::temp_directory_path()) {
    char out_name[] = "/tmp/ondrel-out-XXXXXX";
    char err_name[] = "/tmp/ondrel-err-XXXXXX";
    int out_fd = mkstemp(out_name);
    int err_fd = mkstemp(err_name);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
    posix_spawn_file_actions_addchdir_np(&actions, workdir.c_str());
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    ProcessOutput result;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    close(out_fd);
    close(err_fd);
    result.out = slurp(out_name);
    result.err = slurp(err_name);
    std::remove(out_name);
    std::remove(err_name);
    return result;
}

#ifdef ONDREL_PATH
inline ProcessOutput run_ondrel(const std::vector<std::string>& args,
                                const std::filesystem::path& workdir = std::filesystem::temp_directory_path()) {
    return run_program(ONDREL_PATH, args, workdir);
}
#endif

}  // namespace testing_support
