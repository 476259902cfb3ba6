#include "brindle/audio_ffmpeg.hpp"

#include <mutex>

#include "brindle/audio.hpp"
#include "brindle/audio_open.hpp"

namespace brindle::audio::detail {
namespace {

void quiet_ffmpeg() {
    // FFmpeg's own warnings would land among the engine's lines for a person; its failures
    // reach the caller as LoadError texts instead.
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

}  // namespace

std::string error_text(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

FormatPtr open_local(const std::string& path, std::string& why) {
    quiet_ffmpeg();
    return FormatPtr(media_open::open_format(path, why));
}

FormatPtr open_or_throw(const std::string& path) {
    std::string why;
    FormatPtr format = open_local(path, why);
    if (!format) fail(path, why);
    return format;
}

bool is_moving_picture(const AVStream* st) {
    if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) return false;
    if (st->disposition & AV_DISPOSITION_ATTACHED_PIC) return false;  // cover art
    if (st->nb_frames == 1) return false;                             // a still in a container
    return true;
}

}  // namespace brindle::audio::detail
