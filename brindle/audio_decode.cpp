#include "brindle/audio_decode.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <optional>
#include <string_view>

#include "brindle/audio_ffmpeg.hpp"
#include "brindle/audio_mix.hpp"
#include "brindle/audio_open.hpp"
#include "brindle/wav_header.hpp"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace brindle::audio::detail {
namespace {

// A frame that starts this much later than the sound before it ends marks lost packets (time
// stamps of sound frames are exact to well under this).
constexpr double GAP_MIN_S = 0.01;

// Channel signs and the divisor are decided on this much of a file's start.
constexpr double MIX_DECISION_S = 30.0;

// Packets of WAV sound once the mix is decided: a quarter of a second of 48 kHz stereo 24-bit.
constexpr int WAV_PACKET_BYTES = 1 << 16;

// Decoded sound kept behind a stream's resampler until the mix is decided, so that a resampler
// of the mix started that far back has the whole history of its filter (a few hundred samples)
// by the time it takes over. Between one and two times this is kept.
constexpr double TAIL_S = 1.0;

// Source sound is given to a mixing resampler at most this many samples at a time.
constexpr int MIX_CHUNK = 4096;

// The latest decoded sound of a stream as it went into its resampler: input samples
// [from, from + samples), counted from the resampler's first.
struct KeptSound {
    std::vector<std::vector<uint8_t>> planes;  // one per channel, or one of all channels interleaved
    int64_t from = 0;
    int64_t samples = 0;
};

// One sound stream: its decoder and a resampler that keeps the channels apart, or, once the
// stream's gains are known, one that mixes the channels by them and resamples the mix.
struct StreamDecoder {
    int index = 0;
    AVStream* stream = nullptr;
    CodecPtr codec;
    SwrPtr swr;
    SwrPtr mixer;  // once mixing: the channels weighted by `gains` into one, at the source rate
    int channels = 0;
    size_t first_channel = 0;  // of all channels of the file
    int64_t next_pos = -1;     // output sample position of the next resampled sample; -1: unknown
    int in_format = -1;        // what the resampler was made for
    int in_rate = 0;
    int64_t next_in = 0;         // input sample position where the next frame should start
    bool tracking = false;       // next_in is known
    int64_t fed = 0;             // input samples given to the resampler since it was made
    int64_t resampler_pos = -1;  // output sample position of the resampler's first sample
    bool keeping = false;        // source sound goes to `kept` as well
    KeptSound kept;
    std::vector<float> gains;  // of the stream's channels, once they are mixed before resampling
    int64_t given_from = -1;   // resampled samples before this position were given already
};

// Bytes of `count` samples in one plane of `format` with `channels` channels.
size_t plane_bytes(AVSampleFormat format, int channels, int64_t count) {
    const size_t per_sample = size_t(av_get_bytes_per_sample(format));
    return size_t(count) * per_sample * (av_sample_fmt_is_planar(format) ? 1 : size_t(channels));
}

int plane_count(AVSampleFormat format, int channels) {
    return av_sample_fmt_is_planar(format) ? channels : 1;
}

// Samples that are not numbers become silence, so that one damaged sample cannot spread
// through the resampler's filter.
void zero_non_finite(float* data, int count) {
    // A float is not a number (or infinite) when its exponent bits are all set; adding one to
    // the exponent then carries into the sign bit. Eight at a time, which compiles to vector
    // code: this runs over every sample of every float stream.
    constexpr uint32_t EXPONENT = 0x7f800000, EXPONENT_ONE = 0x00800000, CARRY = 0x80000000;
    uint32_t carries = 0;
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        uint32_t bits[8];
        std::memcpy(bits, data + i, sizeof bits);
        for (uint32_t b : bits) carries |= (b & EXPONENT) + EXPONENT_ONE;
    }
    bool any = (carries & CARRY) != 0;
    for (; i < count; ++i) any |= !std::isfinite(data[i]);
    if (any)
        for (int k = 0; k < count; ++k) data[k] = finite_or_zero(data[k]);
}

// A resampler from `in_channels` in `in_format` at `in_rate` to `out_channels` of planar float
// at `out_rate`. With `gains` (one per input channel) its one output channel is the input's
// channels weighted by them; without, the output keeps the input's channels one for one (the
// same layout on both sides, so no remixing matrix is applied). Null when FFmpeg refuses.
SwrPtr make_swr(int in_channels, AVSampleFormat in_format, int in_rate, int out_channels, int out_rate,
                const std::vector<float>& gains) {
    AVChannelLayout in_layout{}, out_layout{};
    av_channel_layout_default(&in_layout, in_channels);
    av_channel_layout_default(&out_layout, out_channels);
    SwrContext* raw = nullptr;
    const int err = swr_alloc_set_opts2(&raw, &out_layout, AV_SAMPLE_FMT_FLTP, out_rate, &in_layout,
                                        in_format, in_rate, 0, nullptr);
    av_channel_layout_uninit(&in_layout);
    av_channel_layout_uninit(&out_layout);
    SwrPtr swr(raw);
    if (err < 0 || !swr) return nullptr;
    if (!gains.empty()) {
        const std::vector<double> matrix(gains.begin(), gains.end());
        if (swr_set_matrix(raw, matrix.data(), in_channels) < 0) return nullptr;
    }
    if (swr_init(raw) < 0) return nullptr;
    return swr;
}

}  // namespace

class Decoding::Decoder {
  public:
    Decoder(const std::string& path, int rate) : path_(path), rate_(rate), format_(open_or_throw(path)) {
        if (rate <= 0) fail(path, "invalid sample rate " + std::to_string(rate));
        // What the container states is checked before anything is decoded, and what the
        // decoders find after.
        refuse_impossible_rates();
        int err = avformat_find_stream_info(format_.get(), nullptr);
        if (err < 0) fail(path, "cannot be read (" + error_text(err) + ")");
        refuse_impossible_rates();
        // The file's time zero is where its streams start (a transport stream's clock starts
        // anywhere), but never before 0: a stamp below zero marks a codec's priming (Matroska
        // stamps an Opus stream's delay so), which the decoder drops and nothing presents.
        origin_ = format_->start_time == AV_NOPTS_VALUE
                      ? 0.0
                      : std::max(0.0, double(format_->start_time) / AV_TIME_BASE);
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
        size_t widest = 0;
        for (const auto& d : decoders_) widest = std::max(widest, size_t(d.channels));
        chunk_.resize(widest);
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

    void keep_source() {
        for (auto& d : decoders_) {
            if (d.channels < 2) continue;  // resampled as it is and mixed after: nothing to gain
            d.keeping = true;
            d.kept = KeptSound{};
            d.kept.planes.resize(size_t(plane_count(AVSampleFormat(d.in_format), d.channels)));
        }
    }

    void mix_before_resampling(std::vector<float> gains) { mix_gains_ = std::move(gains); }

    // See Decoding::run.
    bool run(const BlockSink& sink, const std::function<bool()>& enough) {
        if (!mix_gains_.empty()) start_mixing(sink);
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
    // A sound stream at a rate no sound file has is damage: a resampler built for it would cost
    // seconds and gigabytes before a sample came out.
    void refuse_impossible_rates() const {
        for (unsigned i = 0; i < format_->nb_streams; ++i) {
            const AVCodecParameters* par = format_->streams[i]->codecpar;
            if (par->codec_type != AVMEDIA_TYPE_AUDIO) continue;
            if (const std::string why = wav_header::rate_refusal(par->sample_rate); !why.empty())
                fail(path_, why);
        }
    }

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

    // A new resampler for the stream's current input; what the old one still held is dropped.
    bool reset_resampler(StreamDecoder& d) {
        d.fed = 0;
        d.resampler_pos = -1;
        if (d.keeping) {  // what went into the old resampler is of no use to a new one
            d.kept = KeptSound{};
            d.kept.planes.resize(size_t(plane_count(AVSampleFormat(d.in_format), d.channels)));
        }
        return make_resampler(d, AVSampleFormat(d.in_format), d.in_rate);
    }

    // A resampler that keeps the stream's channels apart or, once mixing, a mixer at the source
    // rate and a resampler of the mix alone. (FFmpeg's resampler would resample every channel
    // before it mixes when it makes fewer channels at a lower rate, so the mix is made apart.)
    bool make_resampler(StreamDecoder& d, AVSampleFormat in_format, int in_rate) {
        if (d.gains.empty()) {
            d.swr = make_swr(d.channels, in_format, in_rate, d.channels, rate_, {});
            return bool(d.swr);
        }
        d.mixer = make_swr(d.channels, in_format, in_rate, 1, in_rate, d.gains);
        d.swr = make_swr(1, AV_SAMPLE_FMT_FLT, in_rate, 1, rate_, {});
        return d.mixer && d.swr;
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
            convert(d, sink, frame_data(f, skip), f->nb_samples - skip);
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
    const uint8_t** frame_data(const AVFrame* f, int skip) {
        const auto format = AVSampleFormat(f->format);
        const int channels = f->ch_layout.nb_channels;
        const size_t step = plane_bytes(format, channels, skip);
        frame_planes_.resize(size_t(plane_count(format, channels)));
        for (size_t p = 0; p < frame_planes_.size(); ++p) frame_planes_[p] = f->extended_data[p] + step;
        return frame_planes_.data();
    }

    // Resamples `in_count` samples of the stream in its own format (none: drains the
    // resampler) and gives what comes out to `sink`. Returns the samples given.
    int convert(StreamDecoder& d, const BlockSink& sink, const uint8_t** in, int in_count) {
        if (!d.gains.empty()) return convert_mixed(d, sink, AVSampleFormat(d.in_format), in, in_count);
        if (in) {
            if (d.fed == 0) d.resampler_pos = std::max<int64_t>(d.next_pos, 0);
            d.fed += in_count;
            if (d.keeping) keep(d, in, in_count);
        }
        if (!d.swr) return 0;
        const int room = swr_get_out_samples(d.swr.get(), in_count);
        if (room <= 0 && !in) return 0;
        if (buffer_.size() < size_t(d.channels) * size_t(std::max(room, 1)))
            buffer_.resize(size_t(d.channels) * size_t(std::max(room, 1)));
        for (int c = 0; c < d.channels; ++c)
            planes_[c] = buffer_.data() + size_t(c) * size_t(std::max(room, 1));
        int got = swr_convert(d.swr.get(), reinterpret_cast<uint8_t**>(planes_.data()), std::max(room, 1), in,
                              in_count);
        if (got <= 0) return 0;
        if (d.next_pos < 0) d.next_pos = 0;
        sink(Block{d.first_channel, d.channels, d.next_pos, planes_.data(), got});
        d.next_pos += got;
        if (!mix_gains_.empty()) start_mixing(sink);
        return got;
    }

    // Input samples of one resampler cycle: a resampler started a multiple of this into the
    // input meets every input sample with the filter phase the first one met it with.
    int64_t period(const StreamDecoder& d) const { return d.in_rate / std::gcd(d.in_rate, rate_); }

    void keep(StreamDecoder& d, const uint8_t** in, int in_count) {
        KeptSound& kept = d.kept;
        const auto format = AVSampleFormat(d.in_format);
        const size_t bytes = plane_bytes(format, d.channels, in_count);
        for (size_t p = 0; p < kept.planes.size(); ++p)
            kept.planes[p].insert(kept.planes[p].end(), in[p], in[p] + bytes);
        kept.samples += in_count;
        // Keep a whole number of cycles, at least TAIL_S of them.
        const int64_t cycle = period(d);
        const int64_t tail = (int64_t(std::ceil(TAIL_S * d.in_rate)) + cycle - 1) / cycle * cycle;
        if (kept.samples < 2 * tail) return;
        const int64_t drop = (kept.samples - tail) / cycle * cycle;
        const size_t drop_bytes = plane_bytes(format, d.channels, drop);
        for (auto& plane : kept.planes) plane.erase(plane.begin(), plane.begin() + ptrdiff_t(drop_bytes));
        kept.from += drop;
        kept.samples -= drop;
    }

    // The stream's channels, mixed by its gains and resampled, in chunks.
    int convert_mixed(StreamDecoder& d, const BlockSink& sink, AVSampleFormat format,
                      const uint8_t* const* in, int64_t in_count) {
        if (!in) return resample_mixed(d, sink, nullptr, 0);
        if (!d.mixer) return 0;
        const auto packed = av_get_packed_sample_fmt(format);
        const bool may_be_non_finite = packed == AV_SAMPLE_FMT_FLT || packed == AV_SAMPLE_FMT_DBL;
        const int planes = plane_count(format, d.channels);
        mix_.resize(MIX_CHUNK);
        int given = 0;
        for (int64_t from = 0; from < in_count; from += MIX_CHUNK) {
            const int n = int(std::min<int64_t>(MIX_CHUNK, in_count - from));
            const size_t offset = plane_bytes(format, d.channels, from);
            for (int p = 0; p < planes; ++p) chunk_[size_t(p)] = in[p] + offset;
            // At one rate the mixer holds nothing back: all `n` come out at once.
            uint8_t* out = reinterpret_cast<uint8_t*>(mix_.data());
            const int mixed = swr_convert(d.mixer.get(), &out, n, chunk_.data(), n);
            if (mixed <= 0) continue;
            if (may_be_non_finite) zero_non_finite(mix_.data(), mixed);
            const auto* mix = reinterpret_cast<const uint8_t*>(mix_.data());
            given += resample_mixed(d, sink, &mix, mixed);
        }
        return given;
    }

    int resample_mixed(StreamDecoder& d, const BlockSink& sink, const uint8_t** in, int count) {
        if (!d.swr) return 0;
        const int room = std::max(swr_get_out_samples(d.swr.get(), count), 1);
        if (mixed_.size() < size_t(room)) mixed_.resize(size_t(room));
        float* out = mixed_.data();
        int got = swr_convert(d.swr.get(), reinterpret_cast<uint8_t**>(&out), room, in, count);
        if (got <= 0) return 0;
        if (d.next_pos < 0) d.next_pos = 0;
        const int given = int(std::clamp<int64_t>(d.given_from - d.next_pos, 0, got));
        float* from = out + given;
        if (given < got)
            sink(Block{d.first_channel, d.channels, d.next_pos + given, &from, got - given, true});
        d.next_pos += got;
        return got;
    }

    // Every kept stream takes its gains and goes on, mixed, from where its channels were: a
    // resampler of the mix is started on the kept sound, a whole number of cycles into the
    // channels' resampler's input and far enough back to have its filter's whole history, and
    // what it makes before that position is dropped.
    void start_mixing(const BlockSink& sink) {
        const std::vector<float> gains = std::move(mix_gains_);
        mix_gains_.clear();
        // WAV is read 4 KB a packet unless told otherwise, and each packet costs a decode call,
        // a frame and resampler calls that for PCM outweigh the copying itself. Only from here
        // on: the sound the gains were decided on came in the packets it always came in.
        if (std::string_view(format_->iformat->name) == "wav" && format_->iformat->priv_class)
            av_opt_set_int(format_->priv_data, "max_size", WAV_PACKET_BYTES, 0);
        for (auto& d : decoders_) {
            if (!d.keeping) continue;
            d.keeping = false;
            d.gains.assign(gains.begin() + ptrdiff_t(d.first_channel),
                           gains.begin() + ptrdiff_t(d.first_channel) + d.channels);
            const KeptSound kept = std::move(d.kept);
            d.kept = KeptSound{};
            const auto format = AVSampleFormat(d.in_format);
            make_resampler(d, format, d.in_rate);
            if (d.resampler_pos < 0 || kept.samples == 0) continue;  // nothing resampled yet
            d.given_from = d.next_pos;
            d.next_pos = d.resampler_pos + kept.from / period(d) * (rate_ / std::gcd(d.in_rate, rate_));
            std::vector<const uint8_t*> at;
            for (const auto& plane : kept.planes) at.push_back(plane.data());
            convert_mixed(d, sink, format, at.data(), kept.samples);
        }
    }

    void drain_resampler(StreamDecoder& d, const BlockSink& sink) {
        if (d.next_pos < 0) return;  // nothing went in
        for (int i = 0; i < 64; ++i)
            if (convert(d, sink, nullptr, 0) <= 0) break;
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
    std::vector<float> mix_, mixed_;  // at the source rate, resampled
    std::vector<const uint8_t*> chunk_, frame_planes_;
    std::vector<float> mix_gains_;  // asked for, not yet taken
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

void Decoding::keep_source() {
    decoder_->keep_source();
}

void Decoding::mix_before_resampling(std::vector<float> gains) {
    decoder_->mix_before_resampling(std::move(gains));
}

std::vector<float> decode_whole(const std::string& path, int rate, std::atomic<double>* part_read) {
    Decoding decoding(path, rate);
    // A stream of several channels is resampled channel by channel only until the gains are
    // decided, then as one mix.
    decoding.keep_source();
    Mixer mixer(decoding.channels(), size_t(MIX_DECISION_S * rate));
    // Room for the length the container states, but never more than twice the file's bytes in
    // samples: a damaged header must not make us allocate gigabytes up front.
    std::error_code ec;
    const double bytes = double(std::filesystem::file_size(path, ec));
    mixer.reserve(size_t(std::min(decoding.duration() * rate + rate, ec ? 0.0 : 2.0 * bytes)));
    bool mixing = false;
    const double expected = decoding.duration() * rate;
    decoding.run(
        [&](const Block& block) {
            if (part_read && expected > 0)
                part_read->store(std::clamp(double(block.pos + int64_t(block.count)) / expected, 0.0, 1.0),
                                 std::memory_order_relaxed);
            if (block.mixed) return mixer.add_mixed(block.pos, block.planes[0], block.count);
            for (int c = 0; c < block.channels; ++c)
                mixer.add(block.first_channel + size_t(c), block.pos, block.planes[c], block.count);
            if (mixer.decided() && !mixing) {
                decoding.mix_before_resampling(mixer.gains());
                mixing = true;
            }
        },
        [] { return false; });
    return mixer.finish();
}

}  // namespace brindle::audio::detail
