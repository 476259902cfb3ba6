// A stand-in for the engine, for the paths the real one cannot be made to show: it plays a script
// of output, pauses and exits, and can ignore the terminate signal.
//
// The script is the file named by CORVANE_STANDIN_SCRIPT (inherited from the test), one step a line:
//   out TEXT       TEXT and a line feed on standard output
//   raw TEXT       TEXT on standard output, nothing added
//   err TEXT       TEXT on standard error, nothing added
//   sleep SECONDS  pause (a signal that is ignored does not shorten it)
//   ignore-term    from here on SIGTERM is noted on standard error ("TERM ignored\n") and ignored
//   argv PATH      write the arguments, one a line, to PATH
//   write PATH TEXT  write TEXT to the file PATH (replacing it), as an engine writes its output
//   pid PATH       write the process id to PATH
//   exit CODE      stop with CODE
// TEXT takes the escapes \n, \r, \\ and \xHH, so a test can split a character's bytes between writes.
// Each write is flushed at once. On SIGTERM (unless ignored) it writes "TERM\n" to standard error
// and exits with 143. Without a script, or at its end, it exits with 0.
//
// For a test that starts the engine several times in a row, CORVANE_STANDIN_SEQUENCE names a folder
// instead: the Nth start plays the script "N" in it (counting from 1; a start with no such file
// plays nothing) and appends its arguments to "argv.log" there, one start a line, each argument
// followed by a tab. The count is kept in the folder's "count" file, so starts must not overlap.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace {

void write_all(int fd, const std::string& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
        if (n <= 0) return;
        at += static_cast<std::size_t>(n);
    }
}

std::string unescape(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char next = text[++i];
        if (next == 'n') {
            out += '\n';
        } else if (next == 'r') {
            out += '\r';
        } else if (next == 'x' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += next;
        }
    }
    return out;
}

void on_term(int) {
    static const char text[] = "TERM\n";
    [[maybe_unused]] auto n = ::write(2, text, sizeof text - 1);
    ::_exit(143);
}

void on_term_ignored(int) {
    static const char text[] = "TERM ignored\n";
    [[maybe_unused]] auto n = ::write(2, text, sizeof text - 1);
}

void install(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
}

// Sleeps the whole time even when a signal interrupts it.
void pause_for(double seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) std::this_thread::sleep_until(until);
}

// The script of this start in a sequence folder, after counting the start and logging its arguments.
std::string next_in_sequence(const std::string& folder, int argc, char** argv) {
    int count = 0;
    std::ifstream(folder + "/count") >> count;
    ++count;
    std::ofstream(folder + "/count", std::ios::trunc) << count << '\n';
    std::ofstream log(folder + "/argv.log", std::ios::app);
    for (int i = 1; i < argc; ++i) log << argv[i] << '\t';
    log << '\n';
    return folder + "/" + std::to_string(count);
}

}  // namespace

int main(int argc, char** argv) {
    install(on_term);
    std::string script_path;
    if (const char* sequence = std::getenv("CORVANE_STANDIN_SEQUENCE")) {
        script_path = next_in_sequence(sequence, argc, argv);
    } else if (const char* single = std::getenv("CORVANE_STANDIN_SCRIPT")) {
        script_path = single;
    } else {
        return 0;
    }
    std::ifstream script(script_path);
    for (std::string line; std::getline(script, line);) {
        const auto space = line.find(' ');
        const std::string step = line.substr(0, space);
        const std::string rest = space == std::string::npos ? std::string() : line.substr(space + 1);
        if (step == "out") {
            write_all(1, unescape(rest) + "\n");
        } else if (step == "raw") {
            write_all(1, unescape(rest));
        } else if (step == "err") {
            write_all(2, unescape(rest));
        } else if (step == "sleep") {
            pause_for(std::stod(rest));
        } else if (step == "ignore-term") {
            install(on_term_ignored);
        } else if (step == "argv") {
            std::ofstream out(rest);
            for (int i = 1; i < argc; ++i) out << argv[i] << '\n';
        } else if (step == "write") {
            const auto gap = rest.find(' ');
            std::ofstream(rest.substr(0, gap), std::ios::binary | std::ios::trunc)
                << (gap == std::string::npos ? std::string() : unescape(rest.substr(gap + 1)));
        } else if (step == "pid") {
            std::ofstream(rest) << ::getpid() << '\n';
        } else if (step == "exit") {
            return std::stoi(rest);
        }
    }
    return 0;
}
