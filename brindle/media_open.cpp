#include "brindle/media_open.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

#include "brindle/wav_header.hpp"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

namespace brindle::media_open {
namespace {

// FFmpeg's reads of its input: one buffer of this size at a time, as its own file protocol reads.
constexpr int READ_BUFFER_BYTES = 32768;

struct Input {
    int fd = -1;
};

int read_input(void* opaque, uint8_t* buffer, int size) {
    const int fd = static_cast<Input*>(opaque)->fd;
    ssize_t got = 0;
    do got = ::read(fd, buffer, static_cast<size_t>(size));
    while (got < 0 && errno == EINTR);
    if (got < 0) return AVERROR(errno);
    if (got == 0) return AVERROR_EOF;
    return static_cast<int>(got);
}

int64_t seek_input(void* opaque, int64_t offset, int whence) {
    const int fd = static_cast<Input*>(opaque)->fd;
    if (whence & AVSEEK_SIZE) {
        struct stat info {};
        return ::fstat(fd, &info) == 0 ? static_cast<int64_t>(info.st_size) : AVERROR(errno);
    }
    const off_t at = ::lseek(fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : static_cast<int64_t>(at);
}

}  // namespace

Presence presence(const std::string& path) {
    if (path.empty() || path.find('\0') != std::string::npos) return Presence::absent;
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status)) return Presence::absent;
    return std::filesystem::is_regular_file(status) ? Presence::regular : Presence::not_regular;
}

Screening screen(const std::string& path) {
    // Only a folder on the way that may not be entered makes looking at a path fail so: what it
    // hides is not missing, and a drive to connect or a file to bring back would not help.
    struct stat info {};
    if (!path.empty() && path.find('\0') == std::string::npos && ::stat(path.c_str(), &info) != 0 &&
        errno == EACCES)
        return {true, NO_FOLDER_PERMISSION};
    switch (presence(path)) {
        case Presence::absent:
            return {};
        case Presence::not_regular:
            return {true, NOT_REGULAR};
        case Presence::regular:
            break;
    }
    // The system is asked rather than the mode read: the superuser reads a file of mode 000, and
    // access lists and security modules refuse files whose mode allows them.
    if (::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) == 0) return {true, ""};
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) return {};  // gone since it was looked at
    if (error == EACCES) return {true, NO_PERMISSION};
    std::string reason = std::generic_category().message(error);
    if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    return {true, reason};
}

std::string refusal(const std::string& path) {
    if (path.empty()) return "no file named";
    if (path.find('\0') != std::string::npos) return "the name holds a NUL byte";
    if (!std::filesystem::path(path).is_absolute()) return "not an absolute path";
    // Said as the engine screens media: a file behind a folder that may not be entered is not
    // missing, and one that may not be read says so.
    const Screening found = screen(path);
    if (!found.there) return "file not found";
    return found.unreadable;
}

namespace {

// Why the system refused to open a file that looked openable.
std::string refused_open(int error) {
    if (error == ENOENT || error == ENOTDIR) return "file not found";
    if (error == EACCES) return NO_PERMISSION;
    std::string reason = std::generic_category().message(error);
    if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    return reason;
}

}  // namespace

int open_regular(const std::string& path, std::string& why, int* error) {
    if (error) *error = 0;
    why = refusal(path);
    if (!why.empty()) return -1;
    // The name may have been given to a pipe since it was looked at: opening without waiting
    // returns at once whatever it names now, and the descriptor says what was opened.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int refused = errno;
        if (error) *error = refused;
        why = refused_open(refused);
        return -1;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        why = NOT_REGULAR;
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

AVFormatContext* open_format(const std::string& path, std::string& why, int* error) {
    if (error) *error = 0;
    const int fd = open_regular(path, why);
    if (fd < 0) return nullptr;
    // A WAV header FFmpeg would believe to its cost (a chunk that claims gigabytes the file does
    // not hold is read into memory that size) is refused before FFmpeg sees it.
    if (std::string refused = wav_header::read(fd).refused; !refused.empty()) {
        ::close(fd);
        why = std::move(refused);
        return nullptr;
    }
    auto* input = new Input{fd};
    auto* buffer = static_cast<unsigned char*>(av_malloc(READ_BUFFER_BYTES));
    AVIOContext* io =
        buffer ? avio_alloc_context(buffer, READ_BUFFER_BYTES, 0, input, read_input, nullptr, seek_input)
               : nullptr;
    AVFormatContext* format = io ? avformat_alloc_context() : nullptr;
    if (!format) {
        if (io)
            av_freep(&io->buffer);
        else
            av_free(buffer);
        avio_context_free(&io);
        ::close(fd);
        delete input;
        why = "cannot be read (out of memory)";
        if (error) *error = AVERROR(ENOMEM);
        return nullptr;
    }
    format->pb = io;
    AVDictionary* options = nullptr;
    // Whatever a demuxer might open besides this file stays a local file too.
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set(&options, "format_whitelist", ALLOWED_FORMATS, 0);
    // The name is given for the demuxers that look at the extension; the bytes come from `fd`.
    const int err = avformat_open_input(&format, ("file:" + path).c_str(), nullptr, &options);
    av_dict_free(&options);
    if (err < 0) {
        // A failed open frees the context but leaves our input to us.
        av_freep(&io->buffer);
        avio_context_free(&io);
        ::close(fd);
        delete input;
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(err, text, sizeof text);
        why = (err == AVERROR_INVALIDDATA || err == AVERROR(EINVAL))
                  ? "not a sound or video file"
                  : "cannot be read (" + std::string(text) + ")";
        if (error) *error = err;
        return nullptr;
    }
    return format;
}

void close_format(AVFormatContext* format) {
    if (!format) return;
    AVIOContext* io = (format->flags & AVFMT_FLAG_CUSTOM_IO) ? format->pb : nullptr;
    avformat_close_input(&format);
    if (!io) return;
    auto* input = static_cast<Input*>(io->opaque);
    av_freep(&io->buffer);
    avio_context_free(&io);
    if (input) {
        ::close(input->fd);
        delete input;
    }
}

}  // namespace brindle::media_open
