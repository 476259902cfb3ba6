#include "BrindleKit/AudioDecoder.hpp"

#include "brindle/media_open.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <vector>

namespace brindlekit {

namespace {

// Sound decoded from before a seek target and dropped, so that decoders that need history (AAC,
// MP3) have settled when the target is reached.
constexpr double SEEK_PREROLL_S = 0.2;

// A forward move shorter than this decodes on instead of seeking: cheaper, and exact.
constexpr int64_t DECODE_ON_FRAMES = PLAYBACK_RATE / 2;

struct FormatCloser {
    void operator()(AVFormatContext* f) const { brindle::media_open::close_format(f); }
};
struct CodecCloser {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct SwrCloser {
    void operator()(SwrContext* s) const { swr_free(&s); }
};
struct PacketCloser {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameCloser {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FormatPtr = std::unique_ptr<AVFormatContext, FormatCloser>;

// The file's container opened and its header read, nothing more.
FormatPtr openHeader(const QString& path) {
    static const bool quiet = [] {
        av_log_set_level(AV_LOG_QUIET);
        return true;
    }();
    (void)quiet;
    // The engine's own rule: a local regular file in an allowed format, never waiting on open (a
    // named pipe in an AAF would otherwise hold a worker, and the window, for ever).
    std::string why;
    return FormatPtr(brindle::media_open::open_format(path.toStdString(), why));
}

// The container with every stream's parameters found, reading and decoding ahead as far as it
// takes: what a decoder needs.
FormatPtr openLocal(const QString& path) {
    FormatPtr format = openHeader(path);
    if (!format) return nullptr;
    if (avformat_find_stream_info(format.get(), nullptr) < 0) return nullptr;
    return format;
}

int firstAudioStream(const AVFormatContext* format) {
    for (unsigned i = 0; i < format->nb_streams; ++i)
        if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) return int(i);
    return -1;
}

// Whether the stream's rate and channels are known.
bool described(const AVStream* stream) {
    return stream->codecpar->sample_rate > 0 && stream->codecpar->ch_layout.nb_channels > 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Probe cache

std::optional<SourceInfo> AudioSourceCache::track(const QString& path) {
    {
        std::lock_guard lock(mutex_);
        if (auto it = tracks_.find(path); it != tracks_.end()) return it->second;
        ++probes_;
    }
    // Probing reads the file: done outside the lock so other paths proceed meanwhile. Most
    // containers (wave, QuickTime, MXF) say in their header what their sound is; finding the
    // stream info reads and decodes ahead, for a short clip the whole file, so only a file whose
    // header leaves its sound undescribed (a transport stream, raw AAC) pays for it. Every file
    // of a day is probed when its plan is first built.
    FormatPtr format = openHeader(path);
    if (!format) return std::nullopt;
    int index = firstAudioStream(format.get());
    if (index < 0 || !described(format->streams[index])) {
        if (avformat_find_stream_info(format.get(), nullptr) < 0) return std::nullopt;
        index = firstAudioStream(format.get());
    }
    if (index < 0) return std::nullopt;
    const AVStream* st = format->streams[index];
    SourceInfo info;
    info.stream_index = index;
    info.sample_rate = st->codecpar->sample_rate;
    info.channels = st->codecpar->ch_layout.nb_channels;
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
        info.duration_s = double(st->duration) * av_q2d(st->time_base);
    else if (format->duration > 0)
        info.duration_s = double(format->duration) / AV_TIME_BASE;
    if (info.sample_rate <= 0) return std::nullopt;
    std::lock_guard lock(mutex_);
    tracks_.emplace(path, info);
    return info;
}

int AudioSourceCache::probes() const {
    std::lock_guard lock(mutex_);
    return probes_;
}

std::unique_ptr<SampleSource> AudioSourceCache::takeReader(const QString& path, const SourceInfo& info) {
    {
        std::lock_guard lock(mutex_);
        // The one kept last: the likeliest to be where it is wanted next.
        for (auto it = kept_.rbegin(); it != kept_.rend(); ++it) {
            if (it->path != path) continue;
            auto reader = std::move(it->reader);
            kept_.erase(std::next(it).base());
            return reader;
        }
        ++opens_;
    }
    return AudioFileReader::open(path, info);
}

void AudioSourceCache::giveBack(const QString& path, std::unique_ptr<SampleSource> reader) {
    if (!reader) return;
    std::vector<Kept> closing;  // closed outside the lock
    std::lock_guard lock(mutex_);
    kept_.push_back({path, std::move(reader)});
    while (kept_.size() > KEPT_READERS) {
        closing.push_back(std::move(kept_.front()));
        kept_.erase(kept_.begin());
    }
}

int AudioSourceCache::opens() const {
    std::lock_guard lock(mutex_);
    return opens_;
}

// ---------------------------------------------------------------------------------------------
// Reader

struct AudioFileReader::Impl {
    FormatPtr format;
    std::unique_ptr<AVCodecContext, CodecCloser> codec;
    std::unique_ptr<SwrContext, SwrCloser> swr;
    std::unique_ptr<AVPacket, PacketCloser> packet{av_packet_alloc()};
    std::unique_ptr<AVFrame, FrameCloser> frame{av_frame_alloc()};
    int stream = -1;
    AVRational time_base{1, 1};
    int in_rate = 0;
    int64_t origin_pts = 0;  // timestamp of the first sample, the file's frame 0

    std::vector<float> buffer;  // converted frames, interleaved stereo
    int64_t buffer_start = 0;   // file frame of buffer[0]
    int64_t buffer_used = 0;    // frames of the buffer already consumed or dropped
    int64_t next_out = 0;       // file frame the next converted sample stands for
    bool resync = true;         // take next_out from the next decoded frame's timestamp
    bool draining = false;      // the demuxer is exhausted; the decoder is being flushed
    bool finished = false;      // no more sound

    int64_t bufferFrames() const { return int64_t(buffer.size() / PLAYBACK_CHANNELS); }
    int64_t cursor() const { return buffer_start + buffer_used; }
    int64_t available() const { return bufferFrames() - buffer_used; }

    bool resetResampler() {
        SwrContext* s = nullptr;
        AVChannelLayout out_layout = AV_CHANNEL_LAYOUT_STEREO;
        AVChannelLayout in_layout{};
        if (codec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || codec->ch_layout.nb_channels <= 0)
            av_channel_layout_default(&in_layout, std::max(1, codec->ch_layout.nb_channels));
        else
            av_channel_layout_copy(&in_layout, &codec->ch_layout);
        const int err = swr_alloc_set_opts2(&s, &out_layout, AV_SAMPLE_FMT_FLT, PLAYBACK_RATE, &in_layout,
                                            codec->sample_fmt, in_rate, 0, nullptr);
        const int in_channels = in_layout.nb_channels;
        av_channel_layout_uninit(&in_layout);
        if (err < 0 || !s) return false;
        swr.reset(s);
        if (in_channels == 1) {
            // A mono recording is heard at full level on both sides, not panned down by 3 dB.
            const double both[2] = {1.0, 1.0};
            swr_set_matrix(s, both, 1);
        }
        return swr_init(s) >= 0;
    }

    // Where a decoded frame starts, in samples of the file's own rate counted from frame 0, or
    // -1 when it carries no timestamp.
    int64_t inputStart(const AVFrame* f) const {
        const int64_t ts = f->best_effort_timestamp;
        if (ts == AV_NOPTS_VALUE) return -1;
        return av_rescale_q(ts - origin_pts, time_base, AVRational{1, in_rate});
    }

    // Input samples per stretch that maps onto a whole number of output frames (147 at 44.1 kHz,
    // which make 160 at 48 kHz). Starting the resampler on such a boundary puts its output on the
    // same sample grid as a read from the start of the file, so a seek gives the very samples
    // continuous playback gives, not ones shifted by a fraction of a sample.
    int64_t alignPeriod() const { return in_rate / std::gcd(in_rate, PLAYBACK_RATE); }

    // Decodes the next frame into `frame`; false at the end of the sound.
    bool decodeFrame() {
        while (true) {
            const int got = avcodec_receive_frame(codec.get(), frame.get());
            if (got == 0) return true;
            if (got == AVERROR_EOF) return false;
            if (got != AVERROR(EAGAIN)) return false;
            if (draining) return false;
            const int r = av_read_frame(format.get(), packet.get());
            if (r < 0) {
                draining = true;
                avcodec_send_packet(codec.get(), nullptr);
                continue;
            }
            if (packet->stream_index == stream) avcodec_send_packet(codec.get(), packet.get());
            av_packet_unref(packet.get());
        }
    }

    void append(const uint8_t** in, int in_frames) {
        const int room = swr_get_out_samples(swr.get(), in_frames);
        if (room <= 0) return;
        std::vector<float> out(size_t(room) * PLAYBACK_CHANNELS);
        uint8_t* out_planes[1] = {reinterpret_cast<uint8_t*>(out.data())};
        const int got = swr_convert(swr.get(), out_planes, room, in, in_frames);
        if (got <= 0) return;
        out.resize(size_t(got) * PLAYBACK_CHANNELS);
        // What is left of the old buffer was consumed: start a new one.
        buffer = std::move(out);
        buffer_start = next_out;
        buffer_used = 0;
        next_out += got;
    }

    // Brings the next converted chunk into the buffer; false when the sound has ended.
    bool refill() {
        while (!finished) {
            if (decodeFrame()) {
                int skip = 0;
                if (resync) {
                    const int64_t start = inputStart(frame.get());
                    if (start >= 0) {
                        const int64_t period = alignPeriod();
                        const int64_t aligned = (start + period - 1) / period * period;
                        skip = int(aligned - start);
                        if (skip >= frame->nb_samples) {
                            av_frame_unref(frame.get());
                            continue;
                        }
                        next_out =
                            aligned / period * (int64_t(PLAYBACK_RATE) / std::gcd(in_rate, PLAYBACK_RATE));
                    }
                    resync = false;
                }
                const uint8_t* planes[AV_NUM_DATA_POINTERS] = {};
                const auto fmt = AVSampleFormat(frame->format);
                const int bytes = av_get_bytes_per_sample(fmt);
                const bool planar = av_sample_fmt_is_planar(fmt);
                const int nplanes = planar ? frame->ch_layout.nb_channels : 1;
                const int step = planar ? bytes : bytes * frame->ch_layout.nb_channels;
                if (nplanes > AV_NUM_DATA_POINTERS) {  // more planes than we can hand on: skip
                    av_frame_unref(frame.get());
                    continue;
                }
                for (int p = 0; p < nplanes; ++p)
                    planes[p] = frame->extended_data[p] + size_t(skip) * size_t(step);
                append(planes, frame->nb_samples - skip);
                av_frame_unref(frame.get());
                if (available() > 0) return true;
                continue;
            }
            // The decoder is empty: what the resampler still holds is the last of the sound.
            finished = true;
            append(nullptr, 0);
            return available() > 0;
        }
        return false;
    }

    void seekTo(int64_t target) {
        const double seconds = std::max(0.0, double(target) / PLAYBACK_RATE - SEEK_PREROLL_S);
        const int64_t ts = origin_pts + int64_t(std::floor(seconds / av_q2d(time_base)));
        av_seek_frame(format.get(), stream, ts, AVSEEK_FLAG_BACKWARD);
        avcodec_flush_buffers(codec.get());
        resetResampler();
        buffer.clear();
        buffer_used = 0;
        buffer_start = 0;
        resync = true;
        draining = false;
        finished = false;
    }
};

std::unique_ptr<AudioFileReader> AudioFileReader::open(const QString& path, const SourceInfo& info) {
    auto impl = std::make_unique<Impl>();
    impl->format = openLocal(path);
    if (!impl->format || info.stream_index < 0 || unsigned(info.stream_index) >= impl->format->nb_streams)
        return nullptr;
    AVStream* st = impl->format->streams[info.stream_index];
    if (st->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) return nullptr;
    const AVCodec* decoder = avcodec_find_decoder(st->codecpar->codec_id);
    if (!decoder) return nullptr;
    impl->codec.reset(avcodec_alloc_context3(decoder));
    if (!impl->codec || avcodec_parameters_to_context(impl->codec.get(), st->codecpar) < 0) return nullptr;
    impl->codec->pkt_timebase = st->time_base;
    if (avcodec_open2(impl->codec.get(), decoder, nullptr) < 0) return nullptr;
    for (unsigned i = 0; i < impl->format->nb_streams; ++i)
        if (int(i) != info.stream_index) impl->format->streams[i]->discard = AVDISCARD_ALL;
    impl->stream = info.stream_index;
    impl->time_base = st->time_base;
    impl->in_rate = impl->codec->sample_rate > 0 ? impl->codec->sample_rate : info.sample_rate;
    if (impl->in_rate <= 0 || !impl->resetResampler()) return nullptr;

    // Frame 0 is the first sample the decoder gives from the start of the file (after any
    // priming it drops), as the engine counts it.
    if (impl->decodeFrame()) {
        const int64_t ts = impl->frame->best_effort_timestamp;
        impl->origin_pts = ts != AV_NOPTS_VALUE ? ts : 0;
        av_frame_unref(impl->frame.get());
    }
    impl->seekTo(0);
    return std::unique_ptr<AudioFileReader>(new AudioFileReader(std::move(impl)));
}

AudioFileReader::AudioFileReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

AudioFileReader::~AudioFileReader() = default;

void AudioFileReader::seek(int64_t frame) {
    frame = std::max<int64_t>(frame, 0);
    const int64_t cursor = impl_->cursor();
    const bool near_ahead = frame >= cursor && frame - cursor < DECODE_ON_FRAMES && !impl_->resync;
    const bool in_buffer =
        frame >= impl_->buffer_start && frame < impl_->buffer_start + impl_->bufferFrames();
    if (in_buffer && !impl_->resync) {
        impl_->buffer_used = frame - impl_->buffer_start;
    } else if (!near_ahead) {
        impl_->seekTo(frame);
    }
    position_ = frame;
}

bool AudioFileReader::refill() {
    return impl_->refill();
}

void AudioFileReader::read(float* dst, int64_t frames) {
    Impl& d = *impl_;
    while (frames > 0) {
        if (d.available() > 0 && d.cursor() < position_) {
            // Decoded sound before the position (after a seek, or decoding on): dropped.
            d.buffer_used += std::min(d.available(), position_ - d.cursor());
            continue;
        }
        if (d.available() > 0 && d.cursor() > position_) {
            // The stream has a hole here (or the seek landed late): silence until it resumes.
            const int64_t n = std::min(frames, d.cursor() - position_);
            std::fill_n(dst, size_t(n) * PLAYBACK_CHANNELS, 0.0f);
            dst += n * PLAYBACK_CHANNELS;
            frames -= n;
            position_ += n;
            continue;
        }
        if (d.available() > 0) {
            const int64_t n = std::min(frames, d.available());
            std::memcpy(dst, d.buffer.data() + d.buffer_used * PLAYBACK_CHANNELS,
                        size_t(n) * PLAYBACK_CHANNELS * sizeof(float));
            d.buffer_used += n;
            dst += n * PLAYBACK_CHANNELS;
            frames -= n;
            position_ += n;
            continue;
        }
        if (!refill()) {
            // Past the end of the sound: silence, as a piece longer than its media plays.
            std::fill_n(dst, size_t(frames) * PLAYBACK_CHANNELS, 0.0f);
            position_ += frames;
            return;
        }
    }
}

}  // namespace brindlekit
