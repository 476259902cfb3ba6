#include "brindle/audio_decode.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numeric>
#include <optional>

#include "brindle/audio_ffmpeg.hpp"
#include "brindle/audio_mix.hpp"
#include "brindle/audio_open.hpp"

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace brindle::audio::detail {
namespace {

// A frame that starts this much later than the sound before it ends marks lost packets (time
// stamps of sound frames are exact to well under this).
constexpr double GAP_MIN_S = 0.01;

// Channel signs and the divisor are decided on this much of a file's start.
constexpr double MIX_DECISION_S = 30.0;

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

}  // namespace

class Decoding::Decoder {
  public:
    Decoder(const std::string& path, int rate) : path_(path), rate_(rate), format_(open_or_throw(path)) {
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

    double last_packet_s() const { return last_packet_s_; }

    // See Decoding::run.
    bool run(const BlockSink& sink, const std::function<bool()>& enough) {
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

    void receive(StreamDecoder& d, const BlockSink& sink) {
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
    void keep_time(StreamDecoder& d, const AVFrame* f, const BlockSink& sink) {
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

    void fill_silence(StreamDecoder& d, const BlockSink& sink, int64_t count) {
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

    void convert(StreamDecoder& d, const BlockSink& sink, const uint8_t** in, int in_count) {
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
        sink(Block{d.first_channel, d.channels, d.next_pos, planes_.data(), got});
        d.next_pos += got;
    }

    void drain_resampler(StreamDecoder& d, const BlockSink& sink) {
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


Decoding::Decoding(const std::string& path, int rate) : decoder_(std::make_unique<Decoder>(path, rate)) {}
Decoding::~Decoding() = default;
Decoding::Decoding(Decoding&&) noexcept = default;
Decoding& Decoding::operator=(Decoding&&) noexcept = default;

size_t Decoding::channels() const {
    return decoder_->channels();
}

double Decoding::duration() const {
    return decoder_->duration();
}

bool Decoding::seek(double seconds) {
    return decoder_->seek(seconds);
}

double Decoding::last_packet_s() const {
    return decoder_->last_packet_s();
}

bool Decoding::all_reached(int64_t pos) const {
    for (const auto& d : decoder_->decoders())
        if (d.next_pos < pos) return false;
    return true;
}

bool Decoding::run(const BlockSink& sink, const std::function<bool()>& enough) {
    return decoder_->run(sink, enough);
}

std::vector<float> decode_whole(const std::string& path, int rate) {
    Decoding decoding(path, rate);
    Mixer mixer(decoding.channels(), size_t(MIX_DECISION_S * rate));
    // Room for the length the container states, but never more than twice the file's bytes in
    // samples: a damaged header must not make us allocate gigabytes up front.
    std::error_code ec;
    const double bytes = double(std::filesystem::file_size(path, ec));
    mixer.reserve(size_t(std::min(decoding.duration() * rate + rate, ec ? 0.0 : 2.0 * bytes)));
    decoding.run(
        [&](const Block& block) {
            for (int c = 0; c < block.channels; ++c)
                mixer.add(block.first_channel + size_t(c), block.pos, block.planes[c], block.count);
        },
        [] { return false; });
    return mixer.finish();
}

}  // namespace brindle::audio::detail
