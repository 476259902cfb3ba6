#include "brindle/audio.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <numbers>
#include <numeric>
#include <span>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

namespace brindle::audio {

// 8 kHz keeps speech and transients up to 4 kHz, which is where sync cues live, at a sixth of
// the samples of 48 kHz sound.
const int ANALYSIS_RATE = 8000;

namespace {

// Sound decoded from before a requested range and thrown away, so that a decoder that needs
// history (AAC, MP3) has settled when the range begins.
constexpr double SEEK_PREROLL_S = 1.0;

// How far the container may run past a range before a stream that has not reached the range's
// end is taken to have stopped. Interleaving in camera files is well under a second.
constexpr double STREAM_LAG_S = 5.0;

// Channels quieter than this, relative to the loudest (-60 dB in power), count as silent.
constexpr double SILENT_CHANNEL_RATIO = 1e-6;

// How far past the container's stated length a stream's first time stamp may lie before it is
// taken as damaged.
constexpr double MAX_STAMP_OVERRUN_S = 60.0;

// A frame that starts this much later than the sound before it ends marks lost packets (time
// stamps of sound frames are exact to well under this).
constexpr double GAP_MIN_S = 0.01;

// A channel within this power ratio of the loudest (-6 dB) may set the mix's polarity.
constexpr double REFERENCE_CHANNEL_RATIO = 0.25;

// Channel signs and the divisor are decided on this much of a file's start.
constexpr double MIX_DECISION_S = 30.0;

struct FormatCloser {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecCloser {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct SwrCloser {
    void operator()(SwrContext* c) const { swr_free(&c); }
};
struct FrameCloser {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketCloser {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using FormatPtr = std::unique_ptr<AVFormatContext, FormatCloser>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecCloser>;
using SwrPtr = std::unique_ptr<SwrContext, SwrCloser>;
using FramePtr = std::unique_ptr<AVFrame, FrameCloser>;
using PacketPtr = std::unique_ptr<AVPacket, PacketCloser>;

// The file's name for a message: control characters (a NUL would end the text) become '?'.
std::string file_name(const std::string& path) {
    std::string name = std::filesystem::path(path).filename().string();
    if (name.empty()) name = path;
    for (char& c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return name;
}

std::string error_text(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

[[noreturn]] void fail(const std::string& path, const std::string& why) {
    throw LoadError(file_name(path) + ": " + why);
}

void quiet_ffmpeg() {
    // FFmpeg's own warnings would land among the engine's lines for a person; its failures
    // reach the caller as LoadError texts instead.
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

// Why `path` may not be opened, or "" when it may.
std::string refusal(const std::string& path) {
    if (path.empty()) return "no file named";
    if (path.find('\0') != std::string::npos) return "the name holds a NUL byte";
    if (!std::filesystem::path(path).is_absolute()) return "not an absolute path";
    std::error_code ec;
    auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status)) return "file not found";
    if (!std::filesystem::is_regular_file(status)) return "not a regular file";
    return "";
}

// Opens a local media file under the rules in the header. On failure `why` says what went wrong.
FormatPtr open_local(const std::string& path, std::string& why) {
    quiet_ffmpeg();
    why = refusal(path);
    if (!why.empty()) return nullptr;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set(&options, "format_whitelist", ALLOWED_FORMATS, 0);
    AVFormatContext* raw = nullptr;
    int err = avformat_open_input(&raw, ("file:" + path).c_str(), nullptr, &options);
    av_dict_free(&options);
    if (err < 0) {
        why = (err == AVERROR_INVALIDDATA || err == AVERROR(EINVAL))
                  ? "not a sound or video file"
                  : "cannot be read (" + error_text(err) + ")";
        return nullptr;
    }
    return FormatPtr(raw);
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

// ---------------------------------------------------------------------------------------------
// Mixing

// Per-channel gains of the polarity-aligned average (see the header), over sound read in pieces:
// channel c is pieces[0][c] followed by pieces[1][c] and so on; every piece holds all channels,
// equally long.
std::vector<float> mix_gains(const std::vector<std::vector<std::span<const float>>>& pieces, size_t n) {
    std::vector<double> power(n, 0.0);
    for (const auto& piece : pieces)
        for (size_t c = 0; c < n; ++c)
            for (float x : piece[c]) power[c] += double(x) * x;
    const double loudest = n > 0 ? *std::max_element(power.begin(), power.end()) : 0.0;
    std::vector<float> gains(n, 1.0f / float(std::max<size_t>(n, 1)));
    if (n <= 1 || loudest <= 0.0) return gains;
    int sounding = 0;
    for (size_t c = 0; c < n; ++c)
        if (power[c] > loudest * SILENT_CHANNEL_RATIO) ++sounding;
    // The reference is the first channel within 6 dB of the loudest, so that the mix keeps the
    // polarity of the file's own first channels when they are about equally loud.
    size_t reference = 0;
    while (power[reference] < loudest * REFERENCE_CHANNEL_RATIO) ++reference;
    for (size_t c = 0; c < n; ++c) {
        double dot = 0.0;
        for (const auto& piece : pieces) {
            const auto& ref = piece[reference];
            const size_t m = std::min(ref.size(), piece[c].size());
            for (size_t i = 0; i < m; ++i) dot += double(ref[i]) * piece[c][i];
        }
        gains[c] = (dot < 0.0 ? -1.0f : 1.0f) / float(sounding);
    }
    return gains;
}

std::vector<float> mix_gains(const std::vector<std::span<const float>>& channels) {
    return mix_gains(std::vector<std::vector<std::span<const float>>>{channels}, channels.size());
}

float finite_or_zero(float x) {
    return std::isfinite(x) ? x : 0.0f;
}

// Gathers channels placed at sample positions and mixes them to mono: the first
// `decide_after` samples are kept per channel until the gains are decided, the rest is mixed
// as it arrives.
class Mixer {
  public:
    Mixer(size_t channels, size_t decide_after)
        : pending_(channels), decide_after_(std::max<size_t>(decide_after, 1)) {}

    void reserve(size_t samples) { out_.reserve(samples); }

    void add(size_t channel, int64_t pos, const float* data, int64_t count) {
        if (pos < 0) {  // samples before the file's time zero
            data -= pos;
            count += pos;
            pos = 0;
        }
        if (count <= 0) return;
        if (!decided_) {
            auto& buf = pending_[channel];
            if (buf.size() < size_t(pos + count)) buf.resize(size_t(pos + count), 0.0f);
            std::copy(data, data + count, buf.begin() + pos);
            if (buf.size() >= decide_after_) decide();
            return;
        }
        mix_in(gains_[channel], pos, data, count);
    }

    std::vector<float> finish() {
        if (!decided_) decide();
        return std::move(out_);
    }

  private:
    void decide() {
        std::vector<std::span<const float>> views(pending_.begin(), pending_.end());
        gains_ = mix_gains(views);
        decided_ = true;
        for (size_t c = 0; c < pending_.size(); ++c) {
            mix_in(gains_[c], 0, pending_[c].data(), int64_t(pending_[c].size()));
            std::vector<float>().swap(pending_[c]);
        }
    }

    void mix_in(float gain, int64_t pos, const float* data, int64_t count) {
        if (out_.size() < size_t(pos + count)) out_.resize(size_t(pos + count), 0.0f);
        float* dst = out_.data() + pos;
        for (int64_t i = 0; i < count; ++i) dst[i] += gain * finite_or_zero(data[i]);
    }

    std::vector<std::vector<float>> pending_;
    size_t decide_after_;
    bool decided_ = false;
    std::vector<float> gains_;
    std::vector<float> out_;
};

// ---------------------------------------------------------------------------------------------
// Decoding

// One sound stream: its decoder and a resampler that keeps the channels apart.
struct StreamDecoder {
    int index = 0;
    AVStream* stream = nullptr;
    CodecPtr codec;
    SwrPtr swr;
    int channels = 0;
    size_t first_channel = 0;  // of all channels of the file
    int64_t next_pos = -1;     // output sample position of the next resampled sample; -1: unknown
    int in_format = -1;        // what the resampler was made for
    int in_rate = 0;
    int64_t next_in = 0;    // input sample position where the next frame should start
    bool tracking = false;  // next_in is known
};

class Decoding {
  public:
    Decoding(const std::string& path, int rate) : path_(path), rate_(rate), format_(open_or_throw(path)) {
        if (rate <= 0) fail(path, "invalid sample rate " + std::to_string(rate));
        int err = avformat_find_stream_info(format_.get(), nullptr);
        if (err < 0) fail(path, "cannot be read (" + error_text(err) + ")");
        origin_ = format_->start_time == AV_NOPTS_VALUE ? 0.0 : double(format_->start_time) / AV_TIME_BASE;
        bool any_audio = false;
        for (unsigned i = 0; i < format_->nb_streams; ++i) {
            AVStream* st = format_->streams[i];
            if (st->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
            any_audio = true;
            if (auto decoder = open_decoder(st)) {
                decoder->first_channel = channel_count_;
                channel_count_ += size_t(decoder->channels);
                decoders_.push_back(std::move(*decoder));
            }
        }
        if (!any_audio) fail(path, "has no sound");
        if (decoders_.empty()) fail(path, "its sound cannot be decoded");
        for (unsigned i = 0; i < format_->nb_streams; ++i) format_->streams[i]->discard = AVDISCARD_ALL;
        for (auto& d : decoders_) d.stream->discard = AVDISCARD_DEFAULT;
        packet_.reset(av_packet_alloc());
        frame_.reset(av_frame_alloc());
        planes_.resize(channel_count_);
    }

    size_t channels() const { return channel_count_; }
    double duration() const {
        return format_->duration == AV_NOPTS_VALUE ? 0.0 : double(format_->duration) / AV_TIME_BASE;
    }
    const std::vector<StreamDecoder>& decoders() const { return decoders_; }

    // Seeks every stream to just before `seconds` of the file's time and resets the decoders.
    // False when the container cannot seek.
    bool seek(double seconds) {
        const double target = std::max(0.0, seconds) + origin_;
        const int64_t ts = int64_t(std::floor(target * AV_TIME_BASE));
        if (av_seek_frame(format_.get(), -1, ts, AVSEEK_FLAG_BACKWARD) < 0) return false;
        for (auto& d : decoders_) {
            avcodec_flush_buffers(d.codec.get());
            reset_resampler(d);
            d.next_pos = -1;
        }
        eof_ = false;
        last_packet_s_ = -1e300;
        return true;
    }

    // File time (seconds) of the latest packet read, to stop at a stream that never gets there.
    double last_packet_s() const { return last_packet_s_; }

    // Decodes until `enough()` says so or the file ends; every resampled block goes to `sink`
    // as (decoder, output sample position, channel planes, sample count). Returns false once
    // the file has ended.
    template <typename Sink, typename Enough>
    bool run(Sink&& sink, Enough&& enough) {
        while (!eof_) {
            if (enough()) return true;
            int err = av_read_frame(format_.get(), packet_.get());
            if (err == AVERROR(EAGAIN)) continue;
            if (err < 0) {
                eof_ = true;
                break;
            }
            StreamDecoder* d = decoder_of(packet_->stream_index);
            if (d && packet_->pts != AV_NOPTS_VALUE)
                last_packet_s_ = double(packet_->pts) * av_q2d(d->stream->time_base) - origin_;
            if (d) {
                // A damaged packet is skipped; the decoder picks up again at the next one.
                if (avcodec_send_packet(d->codec.get(), packet_.get()) >= 0) receive(*d, sink);
            }
            av_packet_unref(packet_.get());
        }
        for (auto& d : decoders_) {
            avcodec_send_packet(d.codec.get(), nullptr);
            receive(d, sink);
            drain_resampler(d, sink);
        }
        return false;
    }

  private:
    std::optional<StreamDecoder> open_decoder(AVStream* st) {
        const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
        if (!codec) return std::nullopt;
        StreamDecoder d;
        d.index = st->index;
        d.stream = st;
        d.codec.reset(avcodec_alloc_context3(codec));
        if (!d.codec || avcodec_parameters_to_context(d.codec.get(), st->codecpar) < 0) return std::nullopt;
        d.codec->thread_count = 1;  // files are decoded in parallel one level up
        d.codec->pkt_timebase = st->time_base;
        if (avcodec_open2(d.codec.get(), codec, nullptr) < 0) return std::nullopt;
        if (d.codec->ch_layout.nb_channels <= 0 || d.codec->sample_rate <= 0) return std::nullopt;
        d.channels = d.codec->ch_layout.nb_channels;
        d.in_format = d.codec->sample_fmt;
        d.in_rate = d.codec->sample_rate;
        if (!reset_resampler(d)) return std::nullopt;
        return d;
    }

    bool reset_resampler(StreamDecoder& d) {
        // The output keeps the input's channels one for one: the same layout on both sides, so
        // no remixing matrix is applied.
        AVChannelLayout layout{};
        av_channel_layout_default(&layout, d.channels);
        SwrContext* raw = nullptr;
        int err = swr_alloc_set_opts2(&raw, &layout, AV_SAMPLE_FMT_FLTP, rate_, &layout,
                                      AVSampleFormat(d.in_format), d.in_rate, 0, nullptr);
        av_channel_layout_uninit(&layout);
        if (err < 0 || !raw) {
            swr_free(&raw);
            return false;
        }
        d.swr.reset(raw);
        return swr_init(raw) >= 0;
    }

    StreamDecoder* decoder_of(int stream_index) {
        for (auto& d : decoders_)
            if (d.index == stream_index) return &d;
        return nullptr;
    }

    template <typename Sink>
    void receive(StreamDecoder& d, Sink& sink) {
        while (avcodec_receive_frame(d.codec.get(), frame_.get()) >= 0) {
            AVFrame* f = frame_.get();
            if (f->ch_layout.nb_channels != d.channels) {  // cannot be placed among the channels
                av_frame_unref(f);
                continue;
            }
            if (f->format != d.in_format || f->sample_rate != d.in_rate) {
                // The stream changed its sample format or rate midway: follow it.
                d.in_format = f->format;
                d.in_rate = f->sample_rate;
                d.tracking = false;
                if (!reset_resampler(d)) {
                    av_frame_unref(f);
                    continue;
                }
            }
            int skip = 0;
            if (d.next_pos < 0) {
                const auto start = start_of(d, f);
                if (start.skip >= f->nb_samples) {
                    av_frame_unref(f);
                    continue;
                }
                d.next_pos = start.pos;
                d.next_in = start.index + f->nb_samples;
                d.tracking = true;
                skip = start.skip;
            } else {
                keep_time(d, f, sink);
            }
            convert(d, sink, frame_data(f, skip).data(), f->nb_samples - skip);
            av_frame_unref(f);
        }
    }

    struct Start {
        int skip;       // input samples of the frame to drop
        int64_t pos;    // output position of the first sample kept
        int64_t index;  // input sample position of the frame's start
    };

    // Input sample position of a frame by its time stamp; nothing without a usable one.
    std::optional<int64_t> input_index(const StreamDecoder& d, const AVFrame* f) const {
        int64_t pts = f->best_effort_timestamp;
        if (pts == AV_NOPTS_VALUE) pts = f->pts;
        if (pts == AV_NOPTS_VALUE) return std::nullopt;
        const double seconds = double(pts) * av_q2d(d.stream->time_base) - origin_;
        if (!std::isfinite(seconds) || (duration() > 0 && seconds > duration() + MAX_STAMP_OVERRUN_S))
            return std::nullopt;
        return std::llround(seconds * d.in_rate);
    }

    // Keeps the sound on the file's time axis across packets that could not be decoded (or were
    // never written): when a frame starts later than the sound so far ends, the gap is filled
    // with silence, so that what follows is not pulled earlier.
    template <typename Sink>
    void keep_time(StreamDecoder& d, const AVFrame* f, Sink& sink) {
        const auto index = input_index(d, f);
        if (index && !d.tracking) {  // after a change of rate: count from here
            d.next_in = *index;
            d.tracking = true;
        }
        if (index && d.tracking && *index - d.next_in > int64_t(GAP_MIN_S * d.in_rate)) {
            fill_silence(d, sink, *index - d.next_in);
            d.next_in = *index;
        }
        d.next_in += f->nb_samples;
    }

    template <typename Sink>
    void fill_silence(StreamDecoder& d, Sink& sink, int64_t count) {
        constexpr int CHUNK = 4096;
        const auto format = AVSampleFormat(d.in_format);
        uint8_t** data = nullptr;
        int linesize = 0;
        if (av_samples_alloc_array_and_samples(&data, &linesize, d.channels, CHUNK, format, 0) < 0) return;
        av_samples_set_silence(data, 0, CHUNK, d.channels, format);
        for (; count > 0; count -= CHUNK)
            convert(d, sink, const_cast<const uint8_t**>(data), int(std::min<int64_t>(count, CHUNK)));
        av_freep(&data[0]);
        av_freep(&data);
    }

    // Where the resampler starts on a stream's first frame (at the file's start or after a
    // seek). It starts only on an input sample that falls exactly on an output sample, so that
    // every start sees the same filter phases: a ranged read then gives the very samples of a
    // whole read, and the time axis has no sub-sample shift.
    Start start_of(const StreamDecoder& d, const AVFrame* f) const {
        int64_t pts = f->best_effort_timestamp;
        if (pts == AV_NOPTS_VALUE) pts = f->pts;
        if (pts == AV_NOPTS_VALUE) return {0, 0, 0};
        // A stream stamped far beyond the container's length is damaged: lay it from the start.
        const int64_t index = input_index(d, f).value_or(0);
        const int64_t period = d.in_rate / std::gcd(int64_t(d.in_rate), int64_t(rate_));
        const int64_t skip = ((period - index % period) % period + period) % period;
        return {int(std::min<int64_t>(skip, INT32_MAX)),
                (index + skip) / period * (rate_ / std::gcd(d.in_rate, rate_)), index};
    }

    // The frame's sample pointers, `skip` samples in.
    std::vector<const uint8_t*> frame_data(const AVFrame* f, int skip) const {
        const auto format = AVSampleFormat(f->format);
        const int bytes = av_get_bytes_per_sample(format);
        const bool planar = av_sample_fmt_is_planar(format);
        const int planes = planar ? f->ch_layout.nb_channels : 1;
        const size_t step = size_t(skip) * size_t(bytes) * size_t(planar ? 1 : f->ch_layout.nb_channels);
        std::vector<const uint8_t*> data(static_cast<size_t>(planes));
        for (int p = 0; p < planes; ++p) data[size_t(p)] = f->extended_data[p] + step;
        return data;
    }

    template <typename Sink>
    void convert(StreamDecoder& d, Sink& sink, const uint8_t** in, int in_count) {
        const int room = swr_get_out_samples(d.swr.get(), in_count);
        if (room <= 0 && !in) return;
        if (buffer_.size() < size_t(d.channels) * size_t(std::max(room, 1)))
            buffer_.resize(size_t(d.channels) * size_t(std::max(room, 1)));
        for (int c = 0; c < d.channels; ++c)
            planes_[c] = buffer_.data() + size_t(c) * size_t(std::max(room, 1));
        int got = swr_convert(d.swr.get(), reinterpret_cast<uint8_t**>(planes_.data()), std::max(room, 1), in,
                              in_count);
        if (got <= 0) return;
        if (d.next_pos < 0) d.next_pos = 0;
        sink(d, d.next_pos, planes_.data(), got);
        d.next_pos += got;
    }

    template <typename Sink>
    void drain_resampler(StreamDecoder& d, Sink& sink) {
        if (d.next_pos < 0) return;  // nothing went in
        for (int i = 0; i < 64; ++i) {
            const int64_t before = d.next_pos;
            convert(d, sink, nullptr, 0);
            if (d.next_pos == before) break;
        }
    }

    std::string path_;
    int rate_;
    FormatPtr format_;
    double origin_ = 0.0;
    std::vector<StreamDecoder> decoders_;
    size_t channel_count_ = 0;
    PacketPtr packet_;
    FramePtr frame_;
    std::vector<float> buffer_;
    std::vector<float*> planes_;
    bool eof_ = false;
    double last_packet_s_ = -1e300;
};

std::vector<float> decode_whole(const std::string& path, int rate) {
    Decoding decoding(path, rate);
    Mixer mixer(decoding.channels(), size_t(MIX_DECISION_S * rate));
    // Room for the length the container states, but never more than twice the file's bytes in
    // samples: a damaged header must not make us allocate gigabytes up front.
    std::error_code ec;
    const double bytes = double(std::filesystem::file_size(path, ec));
    mixer.reserve(size_t(std::min(decoding.duration() * rate + rate, ec ? 0.0 : 2.0 * bytes)));
    decoding.run(
        [&](const StreamDecoder& d, int64_t pos, float* const* planes, int count) {
            for (int c = 0; c < d.channels; ++c)
                mixer.add(d.first_channel + size_t(c), pos, planes[c], count);
        },
        [] { return false; });
    return mixer.finish();
}

// Sorted, non-overlapping [start, end) sample ranges, cut at time zero.
std::vector<std::pair<int64_t, int64_t>> sample_ranges(const std::vector<std::pair<double, double>>& ranges,
                                                       int rate) {
    std::vector<std::pair<int64_t, int64_t>> spans;
    for (auto [start, length] : ranges) {
        if (!std::isfinite(start) || !std::isfinite(length) || length <= 0.0) continue;
        const double end = start + length;
        if (end <= 0.0) continue;
        const auto a = int64_t(std::floor(std::max(start, 0.0) * rate));
        const auto b = int64_t(std::ceil(end * rate));
        if (b > a) spans.emplace_back(a, b);
    }
    std::sort(spans.begin(), spans.end());
    std::vector<std::pair<int64_t, int64_t>> merged;
    for (auto span : spans) {
        if (!merged.empty() && span.first <= merged.back().second)
            merged.back().second = std::max(merged.back().second, span.second);
        else
            merged.push_back(span);
    }
    return merged;
}

// ---------------------------------------------------------------------------------------------
// Cache

// One entry: magic, key length and key, value count, values, then a checksum over the key and
// the values. An entry that is short, long, of another key or with a wrong checksum is ignored.
// Decoded sound and the levels derived from it are kept the same way under their own magics.
constexpr char SOUND_MAGIC[8] = {'C', 'V', 'A', 'U', 'D', '0', '0', '1'};
constexpr char LEVELS_MAGIC[8] = {'C', 'V', 'L', 'V', 'L', '0', '0', '1'};

uint64_t fnv1a(const void* data, size_t size, uint64_t h = 14695981039346656037ull) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

// A fast checksum over whole 64-bit words (with the tail bytes folded in); enough to tell a
// truncated or damaged entry, not meant against tampering. Fed piece by piece, every piece but
// the last a whole number of words, it gives the sum of the whole.
class Checksum {
  public:
    explicit Checksum(const std::string& key) : h_(fnv1a(key.data(), key.size())) {}

    void add(const float* values, size_t count) {
        const size_t bytes = count * sizeof(float);
        const auto* p = reinterpret_cast<const unsigned char*>(values);
        size_t i = 0;
        for (; i + 8 <= bytes; i += 8) {
            uint64_t w;
            std::memcpy(&w, p + i, 8);
            h_ = (h_ ^ w) * 0x9E3779B97F4A7C15ull;
            h_ ^= h_ >> 29;
        }
        h_ = fnv1a(p + i, bytes - i, h_);
    }
    uint64_t value() const { return h_; }

  private:
    uint64_t h_;
};

struct CacheKey {
    std::string text;  // path, size, modification time and rate (and what was derived, if so)
    std::filesystem::path file;
};

CacheKey named_key(const std::filesystem::path& folder, std::string text, const char* extension) {
    char name[40];
    std::snprintf(name, sizeof name, "%016llx.%s", static_cast<unsigned long long>(fnv1a(text.data(), text.size())),
                  extension);
    return CacheKey{std::move(text), folder / name};
}

std::optional<CacheKey> cache_key(const std::string& path, int rate) {
    const auto folder = cache_folder();
    if (folder.empty()) return std::nullopt;
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) return std::nullopt;
    const auto modified = std::filesystem::last_write_time(path, ec);
    if (ec) return std::nullopt;
    return named_key(folder,
                     path + '\n' + std::to_string(size) + '\n' +
                         std::to_string(modified.time_since_epoch().count()) + '\n' + std::to_string(rate),
                     "f32");
}

// The entry of values derived from the sound of `path` at `rate`: the sound's key and the
// name of what was derived, so that it goes stale exactly when the sound's entry does.
std::optional<CacheKey> derived_key(const std::string& path, int rate, const std::string& what) {
    auto key = cache_key(path, rate);
    if (!key) return std::nullopt;
    return named_key(key->file.parent_path(), key->text + '\n' + what, "lvl");
}

// Closes a file descriptor when it goes out of scope.
struct OpenFile {
    int fd;
    ~OpenFile() {
        if (fd >= 0) ::close(fd);
    }
};

bool read_all(int fd, void* data, size_t size) {
    auto* p = static_cast<char*>(data);
    while (size > 0) {
        ssize_t n = ::read(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

// The values of an entry, read once: each piece passes through a small buffer, where it is
// summed while still in the processor's cache, and is appended to the result, which is sized
// once and never zero-filled. (Plain reads rather than a mapping: an entry cut short by someone
// else while being read then fails the read instead of killing the process.)
std::optional<std::vector<float>> read_cached(const CacheKey& key, const char* magic) {
    const OpenFile file{::open(key.file.c_str(), O_RDONLY | O_CLOEXEC)};
    const int fd = file.fd;
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    char stored_magic[8];
    uint32_t key_size = 0;
    if (!read_all(fd, stored_magic, 8) || std::memcmp(stored_magic, magic, 8) != 0) return std::nullopt;
    if (!read_all(fd, &key_size, 4) || key_size != key.text.size()) return std::nullopt;
    std::string stored(key_size, '\0');
    if (!read_all(fd, stored.data(), key_size) || stored != key.text) return std::nullopt;
    uint64_t count = 0;
    if (!read_all(fd, &count, 8)) return std::nullopt;
    const uint64_t header = 8 + 4 + uint64_t(key_size) + 8;
    if (count > (uint64_t(st.st_size) - header) / sizeof(float) ||
        uint64_t(st.st_size) != header + count * sizeof(float) + 8)
        return std::nullopt;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    constexpr size_t PIECE = 16384;  // values: 64 KiB, a whole number of checksum words
    std::vector<float> piece(std::min<uint64_t>(count, PIECE));
    std::vector<float> values;
    values.reserve(count);
    Checksum sum(key.text);
    for (uint64_t done = 0; done < count;) {
        const size_t n = size_t(std::min<uint64_t>(count - done, PIECE));
        if (!read_all(fd, piece.data(), n * sizeof(float))) return std::nullopt;
        sum.add(piece.data(), n);
        values.insert(values.end(), piece.begin(), piece.begin() + std::ptrdiff_t(n));
        done += n;
    }
    uint64_t stored_sum = 0;
    if (!read_all(fd, &stored_sum, 8) || stored_sum != sum.value()) return std::nullopt;
    return values;
}

bool write_all(int fd, const void* data, size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

// Written to a temporary file beside the entry and renamed over it, so that readers see either
// no entry or a whole one. Failures leave the cache as it was: it only saves time.
void write_cached(const CacheKey& key, const char* magic, std::span<const float> values) {
    std::error_code ec;
    std::filesystem::create_directories(key.file.parent_path(), ec);
    if (ec) return;
    std::string temp = key.file.string() + ".XXXXXX";
    int fd = ::mkstemp(temp.data());
    if (fd < 0) return;
    const auto key_size = uint32_t(key.text.size());
    const auto count = uint64_t(values.size());
    Checksum sum(key.text);
    sum.add(values.data(), values.size());
    const uint64_t sum_value = sum.value();
    bool ok = write_all(fd, magic, 8) && write_all(fd, &key_size, 4) &&
              write_all(fd, key.text.data(), key.text.size()) && write_all(fd, &count, 8) &&
              write_all(fd, values.data(), values.size() * sizeof(float)) && write_all(fd, &sum_value, 8);
    ok = (::close(fd) == 0) && ok;
    if (!ok || std::rename(temp.c_str(), key.file.c_str()) != 0) ::unlink(temp.c_str());
}

// ---------------------------------------------------------------------------------------------
// Levels

// A second-order Butterworth section (bilinear transform), fed one sample at a time.
struct Biquad {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double z1 = 0, z2 = 0;

    static Biquad make(double cutoff_hz, int rate, bool highpass) {
        const double fc = std::min(cutoff_hz, 0.45 * rate);
        const double k = std::tan(std::numbers::pi * fc / rate);
        const double q = std::numbers::sqrt2 / 2.0;
        const double norm = 1.0 / (1.0 + k / q + k * k);
        Biquad f;
        if (highpass) {
            f.b0 = norm;
            f.b1 = -2.0 * norm;
        } else {
            f.b0 = k * k * norm;
            f.b1 = 2.0 * f.b0;
        }
        f.b2 = f.b0;
        f.a1 = 2.0 * (k * k - 1.0) * norm;
        f.a2 = (1.0 - k / q + k * k) * norm;
        return f;
    }

    float step(float v) {
        const double in = v;
        const double out = b0 * in + z1;
        z1 = b1 * in - a1 * out + z2;
        z2 = b2 * in - a2 * out;
        return float(out);
    }
};

constexpr double LOW_MID_HZ = 300.0;
constexpr double MID_HIGH_HZ = 2500.0;

// Sample bounds of step i when `per_second` steps a second are cut from sound at `rate`.
int64_t step_bound(int64_t i, int rate, int per_second) {
    return i * rate / per_second;
}

size_t step_count(size_t samples, int rate, int per_second) {
    return size_t((int64_t(samples) * per_second + rate - 1) / rate);
}

float level_of(double power, size_t samples) {
    return float(std::clamp(std::sqrt(2.0 * power / double(samples)), 0.0, 1.0));
}

constexpr int PEAKS_PER_SECOND = 10;

}  // namespace

std::filesystem::path cache_folder() {
    if (const char* own = std::getenv("CORVANE_AUDIO_CACHE")) return own;
#ifdef __APPLE__
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::filesystem::path(home) / "Library/Caches/Corvane/audio";
#else
    if (const char* xdg = std::getenv("XDG_CACHE_HOME");
        xdg && *xdg && std::filesystem::path(xdg).is_absolute())
        return std::filesystem::path(xdg) / "Corvane/audio";
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::filesystem::path(home) / ".cache/Corvane/audio";
#endif
    return {};
}

std::vector<float> load_audio(const std::string& path, int rate) {
    if (const std::string why = refusal(path); !why.empty()) fail(path, why);
    if (rate <= 0) fail(path, "invalid sample rate " + std::to_string(rate));
    const auto key = cache_key(path, rate);
    if (key) {
        if (auto cached = read_cached(*key, SOUND_MAGIC)) return std::move(*cached);
    }
    std::vector<float> sound = decode_whole(path, rate);
    if (key) write_cached(*key, SOUND_MAGIC, sound);
    return sound;
}

std::vector<float> Stretches::slice(int64_t from, int64_t count) const {
    std::vector<float> out(size_t(std::max<int64_t>(count, 0)), 0.0f);
    for (const auto& part : parts) {
        const int64_t a = std::max(from, part.first);
        const int64_t b = std::min(from + count, part.first + int64_t(part.samples.size()));
        if (b > a)
            std::copy(part.samples.begin() + (a - part.first), part.samples.begin() + (b - part.first),
                      out.begin() + (a - from));
    }
    return out;
}

std::vector<float> windowed(const std::string& path, const std::vector<std::pair<double, double>>& ranges,
                            int rate) {
    const Stretches read = windowed_stretches(path, ranges, rate);
    return read.slice(0, read.length);
}

Stretches windowed_stretches(const std::string& path, const std::vector<std::pair<double, double>>& ranges,
                             int rate) {
    if (const std::string why = refusal(path); !why.empty()) fail(path, why);
    if (rate <= 0) fail(path, "invalid sample rate " + std::to_string(rate));
    auto spans = sample_ranges(ranges, rate);
    Decoding decoding(path, rate);
    // Nothing is read past the file's end, so no room is made there either.
    if (decoding.duration() > 0) {
        const auto limit = int64_t(std::ceil((decoding.duration() + MAX_STAMP_OVERRUN_S) * rate));
        std::erase_if(spans, [&](const auto& span) { return span.first >= limit; });
        for (auto& span : spans) span.second = std::min(span.second, limit);
    }
    Stretches result;
    result.rate = rate;
    if (spans.empty()) return result;
    const size_t channels = decoding.channels();

    // Each range is gathered per channel, so that the mix is decided over all that was read.
    struct Piece {
        int64_t start, end;
        std::vector<std::vector<float>> channels;
        int64_t filled = 0;  // samples of the range the file really holds
    };
    std::vector<Piece> pieces;
    for (auto [a, b] : spans) pieces.push_back({a, b, std::vector<std::vector<float>>(channels), 0});

    bool seekable = true;
    bool ended = false;
    for (size_t r = 0; r < pieces.size() && !ended; ++r) {
        Piece& piece = pieces[r];
        for (auto& ch : piece.channels) ch.assign(size_t(piece.end - piece.start), 0.0f);
        const double from = double(piece.start) / rate - SEEK_PREROLL_S;
        if (seekable && !decoding.seek(from)) {
            seekable = false;
            if (r > 0) decoding = Decoding(path, rate);  // read on from the start instead
        }
        auto sink = [&](const StreamDecoder& d, int64_t pos, float* const* planes, int count) {
            const int64_t a = std::max(pos, piece.start);
            const int64_t b = std::min(pos + count, piece.end);
            if (b <= a) return;
            for (int c = 0; c < d.channels; ++c)
                std::copy(planes[c] + (a - pos), planes[c] + (b - pos),
                          piece.channels[d.first_channel + size_t(c)].begin() + (a - piece.start));
            piece.filled = std::max(piece.filled, b - piece.start);
        };
        // Done when every stream is past the range, or the container is well past it (a stream
        // that stopped early must not make us read to the end of a long file).
        const double end_s = double(piece.end) / rate;
        auto enough = [&] {
            if (decoding.last_packet_s() > end_s + STREAM_LAG_S) return true;
            for (const auto& d : decoding.decoders())
                if (d.next_pos < piece.end) return false;
            return true;
        };
        ended = !decoding.run(sink, enough);
    }

    // The gains are decided over all that was read, piece by piece, without joining the pieces.
    std::vector<std::vector<std::span<const float>>> all;
    for (const auto& piece : pieces) {
        auto& views = all.emplace_back();
        for (const auto& ch : piece.channels)
            views.emplace_back(ch.data(), size_t(std::min<int64_t>(piece.filled, int64_t(ch.size()))));
    }
    const auto gains = mix_gains(all, channels);
    all.clear();

    for (auto& piece : pieces) {
        if (piece.filled <= 0) continue;
        Stretches::Part part{piece.start, std::vector<float>(size_t(piece.filled), 0.0f)};
        for (size_t c = 0; c < channels; ++c) {
            for (int64_t i = 0; i < piece.filled; ++i)
                part.samples[size_t(i)] += gains[c] * finite_or_zero(piece.channels[c][size_t(i)]);
            std::vector<float>().swap(piece.channels[c]);
        }
        result.length = std::max(result.length, piece.start + piece.filled);
        result.parts.push_back(std::move(part));
    }
    return result;
}

std::optional<MediaInfo> probe(const std::string& path) {
    std::string why;
    FormatPtr format = open_local(path, why);
    if (!format) return std::nullopt;
    MediaInfo info;
    info.format = format->iformat->name;
    if (format->duration != AV_NOPTS_VALUE && format->duration > 0)
        info.duration = double(format->duration) / AV_TIME_BASE;
    for (unsigned i = 0; i < format->nb_streams && info.duration <= 0.0; ++i) {
        const AVStream* st = format->streams[i];
        if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
            info.duration = double(st->duration) * av_q2d(st->time_base);
    }
    const AVDictionaryEntry* tag = nullptr;
    while ((tag = av_dict_get(format->metadata, "", tag, AV_DICT_IGNORE_SUFFIX)))
        info.tags.emplace(tag->key, tag->value);
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* st = format->streams[i];
        if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            if (!info.has_audio) info.sample_rate = st->codecpar->sample_rate;
            info.has_audio = true;
        } else if (is_moving_picture(st)) {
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

bool is_media(const std::string& path) {
    const auto info = probe(path);
    return info && (info->has_audio || info->has_video);
}

bool has_video(const std::string& path) {
    const auto info = probe(path);
    return info && info->has_video;
}

std::vector<float> peaks(std::span<const float> sound, int rate) {
    if (rate <= 0) throw std::invalid_argument("peaks: invalid sample rate");
    const size_t n = step_count(sound.size(), rate, PEAKS_PER_SECOND);
    std::vector<float> out(n, 0.0f);
    for (size_t i = 0; i < n; ++i) {
        const auto a = size_t(step_bound(int64_t(i), rate, PEAKS_PER_SECOND));
        const auto b = std::min(sound.size(), size_t(step_bound(int64_t(i) + 1, rate, PEAKS_PER_SECOND)));
        float peak = 0.0f;
        for (size_t k = a; k < b; ++k) peak = std::max(peak, std::fabs(finite_or_zero(sound[k])));
        out[i] = std::min(peak, 1.0f);
    }
    return out;
}

// One pass over the sound: the three bands are filtered sample by sample and their power summed
// per step, so that no band is ever held whole.
Bands bands(std::span<const float> sound, int rate, int per_second) {
    if (rate <= 0 || per_second <= 0) throw std::invalid_argument("bands: invalid rate");
    Biquad low = Biquad::make(LOW_MID_HZ, rate, false);
    Biquad mid_high_pass = Biquad::make(LOW_MID_HZ, rate, true);
    Biquad mid_low_pass = Biquad::make(MID_HIGH_HZ, rate, false);
    Biquad high = Biquad::make(MID_HIGH_HZ, rate, true);
    const size_t n = step_count(sound.size(), rate, per_second);
    Bands out{std::vector<float>(n, 0.0f), std::vector<float>(n, 0.0f), std::vector<float>(n, 0.0f)};
    for (size_t i = 0; i < n; ++i) {
        const auto a = size_t(step_bound(int64_t(i), rate, per_second));
        const auto b = std::min(sound.size(), size_t(step_bound(int64_t(i) + 1, rate, per_second)));
        if (b <= a) continue;
        double low_power = 0.0, mid_power = 0.0, high_power = 0.0;
        for (size_t k = a; k < b; ++k) {
            const float x = finite_or_zero(sound[k]);
            const float l = low.step(x);
            const float m = mid_low_pass.step(mid_high_pass.step(x));
            const float h = high.step(x);
            low_power += double(l) * l;
            mid_power += double(m) * m;
            high_power += double(h) * h;
        }
        out.low[i] = level_of(low_power, b - a);
        out.mid[i] = level_of(mid_power, b - a);
        out.high[i] = level_of(high_power, b - a);
    }
    return out;
}

std::vector<float> file_peaks(const std::string& path, std::span<const float> sound, int rate) {
    const auto key = derived_key(path, rate, "peaks");
    if (key) {
        auto cached = read_cached(*key, LEVELS_MAGIC);
        if (cached && cached->size() == step_count(sound.size(), rate, PEAKS_PER_SECOND)) return std::move(*cached);
    }
    std::vector<float> values = peaks(sound, rate);
    if (key) write_cached(*key, LEVELS_MAGIC, values);
    return values;
}

// The entry holds the three bands one after the other.
Bands file_bands(const std::string& path, std::span<const float> sound, int rate, int per_second) {
    const auto key = derived_key(path, rate, "bands " + std::to_string(per_second));
    const size_t n = step_count(sound.size(), rate, per_second);
    if (key) {
        if (const auto cached = read_cached(*key, LEVELS_MAGIC); cached && cached->size() == 3 * n) {
            const auto at = [&](size_t band) { return cached->begin() + std::ptrdiff_t(band * n); };
            return {std::vector<float>(at(0), at(1)), std::vector<float>(at(1), at(2)),
                    std::vector<float>(at(2), at(3))};
        }
    }
    Bands values = bands(sound, rate, per_second);
    if (key) {
        std::vector<float> joined;
        joined.reserve(3 * n);
        for (const auto* band : {&values.low, &values.mid, &values.high})
            joined.insert(joined.end(), band->begin(), band->end());
        write_cached(*key, LEVELS_MAGIC, joined);
    }
    return values;
}

}  // namespace brindle::audio
