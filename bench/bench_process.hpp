// Running a program for a benchmark: its wall time, its own peak memory and what it wrote.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench {

struct Run {
    int status = -1;
    double seconds = 0;
    double cpu_seconds = 0;  // user and system time of the child
    double peak_mb = 0;      // the child's largest resident set (getrusage ru_maxrss)
    std::string out;         // what it wrote on its standard output
};

inline double cpu_seconds(const rusage& usage) {
    const auto s = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return s(usage.ru_utime) + s(usage.ru_stime);
}

// Runs `program args...` (found on PATH when it has no slash) with stdin closed, stderr passed
// through and stdout collected; waits for it.
inline Run run(const std::string& program, const std::vector<std::string>& args) {
    char out_name[] = "/tmp/bench-out-XXXXXX";
    const int out_fd = ::mkstemp(out_name);
    if (out_fd < 0) throw std::runtime_error("mkstemp failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    Run result;
    pid_t pid = -1;
    const auto start = std::chrono::steady_clock::now();
    if (::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        rusage usage{};
        ::wait4(pid, &status, 0, &usage);
        result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        result.peak_mb = double(usage.ru_maxrss) / 1024.0;
        result.cpu_seconds = cpu_seconds(usage);
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(out_fd);
    std::ifstream in(out_name, std::ios::binary);
    result.out.assign(std::istreambuf_iterator<char>(in), {});
    std::remove(out_name);
    return result;
}

// Mono 16-bit PCM WAV written as it is made, so that hours of sound need no memory.
class WavWriter {
  public:
    WavWriter(const std::string& path, int rate) : out_(path, std::ios::binary), rate_(rate) {
        if (!out_) throw std::runtime_error("cannot write " + path);
        header(0);
    }
    ~WavWriter() { close(); }
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    void write(const float* samples, std::size_t count) {
        std::vector<std::int16_t> pcm(count);
        for (std::size_t i = 0; i < count; ++i) {
            const float v = samples[i] > 1.0f ? 1.0f : (samples[i] < -1.0f ? -1.0f : samples[i]);
            pcm[i] = static_cast<std::int16_t>(v * 32767.0f);
        }
        out_.write(reinterpret_cast<const char*>(pcm.data()), std::streamsize(count * 2));
        samples_ += count;
    }
    void close() {
        if (!out_.is_open()) return;
        out_.seekp(0);
        header(samples_ * 2);
        out_.close();
    }

  private:
    void header(std::uint64_t data_bytes) {
        auto u32 = [&](std::uint32_t v) { out_.write(reinterpret_cast<const char*>(&v), 4); };
        auto u16 = [&](std::uint16_t v) { out_.write(reinterpret_cast<const char*>(&v), 2); };
        out_.write("RIFF", 4);
        u32(static_cast<std::uint32_t>(36 + data_bytes));
        out_.write("WAVEfmt ", 8);
        u32(16);
        u16(1);  // PCM
        u16(1);  // mono
        u32(static_cast<std::uint32_t>(rate_));
        u32(static_cast<std::uint32_t>(rate_ * 2));
        u16(2);
        u16(16);
        out_.write("data", 4);
        u32(static_cast<std::uint32_t>(data_bytes));
    }

    std::ofstream out_;
    int rate_;
    std::uint64_t samples_ = 0;
};

}  // namespace bench
