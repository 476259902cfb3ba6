// What a container says of a file, read from its header without decoding.
#include <unistd.h>

#include "brindle/audio.hpp"
#include "brindle/audio_ffmpeg.hpp"
#include "brindle/media_open.hpp"
#include "brindle/wav_header.hpp"

namespace brindle::audio {

std::optional<MediaInfo> probe(const std::string& path) {
    std::string why;
    detail::FormatPtr format = detail::open_local(path, why);
    if (!format) return std::nullopt;
    MediaInfo info;
    info.format = format->iformat->name;
    // Counted in AV_TIME_BASE units, a million to the second: 2500000 gives 2.5 s.
    if (format->duration != AV_NOPTS_VALUE && format->duration > 0)
        info.duration = double(format->duration) / AV_TIME_BASE;
    // Without a container length, the first stream that states one supplies it, in its own time
    // base: 96000 ticks of 1/48000 s give 2 s.
    for (unsigned i = 0; i < format->nb_streams && info.duration <= 0.0; ++i) {
        const AVStream* st = format->streams[i];
        if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
            info.duration = double(st->duration) * av_q2d(st->time_base);
    }
    const AVDictionaryEntry* tag = nullptr;
    // Handing the previous entry back makes av_dict_get go on from it; null starts the walk and
    // also ends it.
    while ((tag = av_dict_get(format->metadata, "", tag, AV_DICT_IGNORE_SUFFIX)))
        info.tags.emplace(tag->key, tag->value);
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* st = format->streams[i];
        if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            // Rate and channel count describe the first audio stream; later ones leave them as
            // they are.
            if (!info.has_audio) {
                info.sample_rate = st->codecpar->sample_rate;
                info.audio_channels = st->codecpar->ch_layout.nb_channels;
            }
            info.has_audio = true;
        } else if (detail::is_moving_picture(st)) {
            // The average rate of the first moving picture is preferred, with r_frame_rate
            // standing in when the average is absent or zero. has_video must be set after both
            // tests, as they use it to recognise the first one.
            if (!info.has_video && st->avg_frame_rate.den > 0) info.frame_rate = av_q2d(st->avg_frame_rate);
            if (!info.has_video && info.frame_rate <= 0 && st->r_frame_rate.den > 0)
                info.frame_rate = av_q2d(st->r_frame_rate);
            info.has_video = true;
        }
        tag = nullptr;
        while ((tag = av_dict_get(st->metadata, "", tag, AV_DICT_IGNORE_SUFFIX)))
            info.tags.emplace(tag->key, tag->value);
    }
    return info;
}

// An empty result has several meanings: the file could not be opened, no header was read from it,
// or its data is not cut short.
std::optional<CutShort> cut_short(const std::string& path) {
    std::string why;
    const int fd = media_open::open_regular(path, why);
    if (fd < 0) return std::nullopt;
    const auto header = wav_header::read(fd).header;
    ::close(fd);
    if (!header || !header->cut_short()) return std::nullopt;
    return CutShort{header->data_held, header->data_stated};
}

// Opens and probes the file anew on each call, so a caller that needs more than one answer should
// keep the result of a single probe.
bool is_media(const std::string& path) {
    const auto info = probe(path);
    return info && (info->has_audio || info->has_video);
}

bool has_video(const std::string& path) {
    const auto info = probe(path);
    return info && info->has_video;
}

}  // namespace brindle::audio
