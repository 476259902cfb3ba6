// Opening media files: the one rule that the engine, the application's playback and harvel all
// open sound by. Only a local regular file is opened, and nothing that could block on open (a
// named pipe, a device) or name other files (a playlist, a network address): the path is checked
// before anything opens it, opened without waiting, checked again on the open descriptor, and
// FFmpeg reads through that descriptor, restricted to the demuxers of self-contained media.
#pragma once

#include <string>

struct AVFormatContext;

namespace brindle::media_open {

// FFmpeg demuxers that read sound from one self-contained file, by their short names; all the
// sound and video containers a shoot brings. Everything else is refused: playlist and
// concatenation demuxers (hls, dash, concat, imf) open other files, image demuxers read sequences
// of files, and script demuxers run code.
inline constexpr const char* ALLOWED_FORMATS =
    "wav,w64,aiff,caf,mov,mxf,mpegts,mpeg,matroska,avi,mp3,flac,ogg,aac,ac3,eac3,amr,wv,ape,dts,"
    "dv,flv,asf,au,tta,dsf,truehd,mlp,loas,mpc,mpc8,tak,xwma,nut,gxf";

// What a media path names, looked at without opening anything (links followed): a regular file,
// nothing (or nothing that can be looked at: an empty name, a NUL in it, a folder on the way that
// may not be searched), or an entry of another kind (a folder, a named pipe, a device, a socket),
// which is there but is never opened as media.
enum class Presence { regular, absent, not_regular };
Presence presence(const std::string& path);

// The words for a Presence::not_regular entry, wherever a file is reported for it.
inline constexpr const char* NOT_REGULAR = "not a regular file";

// The words for a regular file that this process is not allowed to read.
inline constexpr const char* NO_PERMISSION = "permission denied";

// The words for a path behind a folder that this process is not allowed to enter: whatever is
// there is hidden from it, and never read.
inline constexpr const char* NO_FOLDER_PERMISSION = "permission denied on its folder";

// A media path as the engine screens it before reading any of it: whether something is there, and
// when it is, why it may not be read as media. Opens nothing (links followed).
struct Screening {
    bool there = false;  // an entry of any kind is at the path
    // Why what is there is never read: NOT_REGULAR for an entry of another kind, NO_PERMISSION for
    // a regular file this process may not read, NO_FOLDER_PERMISSION for a path behind a folder it
    // may not enter (taken to be there: only the folder hides it), or the system's own reason; ""
    // when it may be read.
    std::string unreadable;

    bool readable() const { return there && unreadable.empty(); }
};
Screening screen(const std::string& path);

// Why `path` may not be opened, or "" when it may: it must be a non-empty absolute path without
// a NUL byte that names an existing regular file (links followed) that this process may read; the
// reasons are those of `screen` ("file not found" when nothing is there). Opens nothing.
std::string refusal(const std::string& path);

// A read-only descriptor (close-on-exec) of the regular file `path` names, or -1 with `why` set in
// the words of `refusal` (and `error` the errno when the system refused the open itself, else 0).
// Never waits on open.
int open_regular(const std::string& path, std::string& why, int* error = nullptr);

// An FFmpeg input over `path` opened by `open_regular`, reading only the allowed formats; null on
// failure, with `why` set and `error` FFmpeg's code for the failure (0 when the file could not be
// opened at all: `why` then says why, as `open_regular` does, or why its header is refused). A WAV
// file whose header cannot be believed (brindle/wav_header.hpp) is refused before FFmpeg reads
// any of it. Close it with `close_format`.
AVFormatContext* open_format(const std::string& path, std::string& why, int* error = nullptr);

// Closes an input from `open_format` with its descriptor; null does nothing.
void close_format(AVFormatContext* format);

}  // namespace brindle::media_open
