#include "media.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "brindle/media_open.hpp"
#include "streams.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace harvel {
namespace {

std::string av_text(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// A span of samples at the stream's rate, [first, end).
struct SampleSpan {
    std::int64_t first = 0;
    std::int64_t end = 0;
};

class MediaFile {
  public:
    explicit MediaFile(const std::string& input) : input_(input) {
        // The engine's rule: only a local regular file (never a pipe that would hold the tool on
        // open, nor a network address), only the demuxers of self-contained media (never a
        // playlist or an image sequence, which would open other files than the one named).
        std::string why;
        int rc = 0;
        format_ = brindle::media_open::open_format(local_path(input), why, &rc);
        // A file not opened at all (not there, not to be read, behind a closed folder) is said in
        // the opening rule's words; one FFmpeg refused, in FFmpeg's.
        if (!format_) fail("cannot read " + input + ": " + (rc != 0 ? av_text(rc) : why));
        if ((rc = avformat_find_stream_info(format_, nullptr)) < 0)
            fail("cannot read " + input + ": " + av_text(rc));
        for (unsigned i = 0; i < format_->nb_streams; ++i) {
            AVStream* candidate = format_->streams[i];
            if (!stream_ && candidate->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
                stream_ = candidate;
            else
                candidate->discard = AVDISCARD_ALL;
        }
        if (!stream_) fail("no audio track in " + input);
        packet_ = av_packet_alloc();
        frame_ = av_frame_alloc();
    }

    ~MediaFile() {
        swr_free(&swr_);
        av_frame_free(&frame_);
        av_packet_free(&packet_);
        avcodec_free_context(&codec_);
        brindle::media_open::close_format(format_);
    }
    MediaFile(const MediaFile&) = delete;
    MediaFile& operator=(const MediaFile&) = delete;

    int rate() const { return stream_->codecpar->sample_rate; }

    double duration_seconds() const {
        if (stream_->duration != AV_NOPTS_VALUE && stream_->duration > 0)
            return static_cast<double>(stream_->duration) * av_q2d(stream_->time_base);
        if (format_->duration != AV_NOPTS_VALUE && format_->duration > 0)
            return static_cast<double>(format_->duration) / AV_TIME_BASE;
        return 0.0;
    }

    void open_decoder() {
        const AVCodec* decoder = avcodec_find_decoder(stream_->codecpar->codec_id);
        if (!decoder)
            fail("cannot start reading: no decoder for " +
                 std::string(avcodec_get_name(stream_->codecpar->codec_id)));
        avcodec_free_context(&codec_);
        codec_ = avcodec_alloc_context3(decoder);
        int rc = codec_ ? avcodec_parameters_to_context(codec_, stream_->codecpar) : AVERROR(ENOMEM);
        if (rc >= 0) rc = avcodec_open2(codec_, decoder, nullptr);
        if (rc < 0) fail("cannot start reading: " + av_text(rc));
    }

    // Writes the samples of `span` (all of the stream when none) and returns the bytes written.
    // A span that starts at or after the end of the previous one goes on from where that one
    // stopped; any other is decoded afresh (see `seeks_exactly`).
    std::int64_t decode(std::optional<SampleSpan> span) {
        SampleSpan want = span.value_or(SampleSpan{0, INT64_MAX});
        want.first = std::max<std::int64_t>(want.first, 0);
        if (want.end <= want.first) return 0;
        written_ = 0;
        want_ = want;
        const bool exact = seeks_exactly();
        const bool can_go_on = !fresh_ && position_ && want.first >= held_from_;
        bool more = true;
        if (can_go_on && (!exact || want.first <= *position_ + rate())) {
            // The last frame's samples past the previous span, then what the decoder still holds.
            more = emit_held() && receive();
        } else if (want.first > 0 && exact) {
            seek_near(want.first);
        } else if (!fresh_) {
            rewind();
        } else {
            position_ = 0;
        }
        fresh_ = false;
        while (more) {
            int rc = av_read_frame(format_, packet_);
            if (rc == AVERROR_EOF) break;
            if (rc < 0) fail("decode failed: " + av_text(rc));
            if (packet_->stream_index == stream_->index) more = send(packet_);
            av_packet_unref(packet_);
        }
        if (more) {
            send(nullptr);
            drain_resampler();
        }
        return written_;
    }

    // True when the stream yields at least one sample; reads from the start.
    bool any_sample() {
        counting_only_ = true;
        decode(SampleSpan{0, 1});
        counting_only_ = false;
        return written_ > 0;
    }

  private:
    // Whether a span is reached by a seek: only in containers whose seeks land on packets with exact
    // timestamps (an index of every packet, or fixed-size PCM blocks) in ticks no longer than a
    // sample, and only for lossless codecs whose packets decode alone (PCM, FLAC, ALAC; FFmpeg
    // calls every packet of AAC or MP3 "intra" too, so that mark alone does not do). Elsewhere a seek may
    // land on an estimate (byte-rate guesses in MP3 or ADTS) or a rounded time (Matroska counts
    // milliseconds); and decoders that carry state from packet to packet give the whole file's
    // samples only when they have decoded every packet before: AAC's noise substitution and AC-3's
    // dither draw from a generator that runs from the first frame on, so no pre-roll is long
    // enough. Those spans are decoded from the start with a fresh decoder and samples counted.
    bool seeks_exactly() const {
        static constexpr std::string_view exact[] = {"mov", "wav", "w64", "aiff", "flac", "caf"};
        std::string_view names = format_->iformat->name;  // such as "mov,mp4,m4a,3gp,3g2,mj2"
        std::string_view first = names.substr(0, names.find(','));
        const AVRational tick = stream_->time_base;
        const AVCodecDescriptor* codec = avcodec_descriptor_get(stream_->codecpar->codec_id);
        return std::find(std::begin(exact), std::end(exact), first) != std::end(exact) &&
               static_cast<std::int64_t>(tick.num) * rate() <= tick.den && codec &&
               (codec->props & AV_CODEC_PROP_INTRA_ONLY) && (codec->props & AV_CODEC_PROP_LOSSLESS);
    }

    void seek_near(std::int64_t sample) {
        std::int64_t start = stream_->start_time == AV_NOPTS_VALUE ? 0 : stream_->start_time;
        std::int64_t timestamp = start + av_rescale_q(sample, AVRational{1, rate()}, stream_->time_base);
        if (av_seek_frame(format_, stream_->index, timestamp, AVSEEK_FLAG_BACKWARD) < 0) {
            rewind();
            return;
        }
        avcodec_flush_buffers(codec_);  // packets that decode alone leave nothing else behind
        swr_free(&swr_);
        held_count_ = 0;
        position_.reset();  // taken from the first frame's timestamp
    }

    void rewind() {
        int rc = avformat_seek_file(format_, stream_->index, INT64_MIN, INT64_MIN, INT64_MIN,
                                    AVSEEK_FLAG_BACKWARD);
        if (rc < 0) rc = av_seek_frame(format_, -1, 0, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_BYTE);
        if (rc < 0) fail("decode failed: cannot go back to the start of " + input_ + ": " + av_text(rc));
        // A new decoder, not a flushed one: a flush keeps state such as the noise generator, and
        // the samples would differ from those of the same stretch decoded with the whole file.
        open_decoder();
        swr_free(&swr_);
        held_count_ = 0;
        position_ = 0;
    }

    // Feeds one packet (nullptr: the end) and takes every frame it gives; false once the span is done.
    bool send(AVPacket* packet) {
        int rc = avcodec_send_packet(codec_, packet);
        if (rc < 0 && rc != AVERROR_EOF) fail("decode failed: " + av_text(rc));
        return receive();
    }

    // Takes the frames the decoder holds; false once the span is done (frames may be left, for
    // a span that goes on from here).
    bool receive() {
        int rc;
        while ((rc = avcodec_receive_frame(codec_, frame_)) >= 0) {
            bool more = take(frame_);
            av_frame_unref(frame_);
            if (!more) return false;
        }
        if (rc != AVERROR(EAGAIN) && rc != AVERROR_EOF) fail("decode failed: " + av_text(rc));
        return true;
    }

    bool take(AVFrame* frame) {
        if (!position_) {
            std::int64_t pts = frame->best_effort_timestamp;
            if (pts == AV_NOPTS_VALUE) {
                // No timestamp to place the frame by: go back to the start and count from there.
                rewind();
                return true;
            }
            std::int64_t start = stream_->start_time == AV_NOPTS_VALUE ? 0 : stream_->start_time;
            position_ = av_rescale_q(pts - start, stream_->time_base, AVRational{1, rate()});
        }
        configure_resampler(frame);
        std::uint8_t* out[] = {nullptr};
        int capacity = swr_get_out_samples(swr_, frame->nb_samples);
        mono_.resize(static_cast<std::size_t>(std::max(capacity, 0)));
        out[0] = reinterpret_cast<std::uint8_t*>(mono_.data());
        int got = swr_convert(swr_, out, capacity, const_cast<const std::uint8_t**>(frame->extended_data),
                              frame->nb_samples);
        if (got < 0) fail("decode failed: " + av_text(got));
        return emit(got);
    }

    void configure_resampler(const AVFrame* frame) {
        if (swr_ && frame->sample_rate == in_rate_ && frame->format == in_format_ &&
            av_channel_layout_compare(&frame->ch_layout, &in_layout_) == 0)
            return;
        drain_resampler();
        swr_free(&swr_);
        av_channel_layout_uninit(&in_layout_);
        if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
            av_channel_layout_default(&in_layout_, frame->ch_layout.nb_channels);
        else
            av_channel_layout_copy(&in_layout_, &frame->ch_layout);
        AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
        int rc =
            swr_alloc_set_opts2(&swr_, &mono, AV_SAMPLE_FMT_S16, rate(), &in_layout_,
                                static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
        if (rc >= 0 && frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
            // Channels without names (a recorder's poly WAV of separate tracks) are all equal: the
            // surround downmix of a guessed layout would weigh them unevenly and drop the fourth
            // of six as if it were the LFE channel, which on a recorder may hold the boom.
            std::vector<double> mean(static_cast<std::size_t>(frame->ch_layout.nb_channels),
                                     1.0 / frame->ch_layout.nb_channels);
            rc = swr_set_matrix(swr_, mean.data(), frame->ch_layout.nb_channels);
        }
        if (rc >= 0) rc = swr_init(swr_);
        if (rc < 0) fail("decode failed: cannot convert the sound of " + input_ + ": " + av_text(rc));
        // Compare against the frame's own layout next time, not the defaulted one.
        if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
            av_channel_layout_uninit(&in_layout_);
            av_channel_layout_copy(&in_layout_, &frame->ch_layout);
        }
        in_rate_ = frame->sample_rate;
        in_format_ = frame->format;
    }

    // A resampler converting between rates holds samples back; they are due at the end.
    void drain_resampler() {
        if (!swr_ || in_rate_ == rate()) return;
        mono_.resize(static_cast<std::size_t>(std::max(swr_get_out_samples(swr_, 0), 0)));
        std::uint8_t* out[] = {reinterpret_cast<std::uint8_t*>(mono_.data())};
        int got = swr_convert(swr_, out, static_cast<int>(mono_.size()), nullptr, 0);
        if (got > 0) emit(got);
    }

    // Writes the part of the `got` converted samples that lies in the span; false once it is done.
    // The samples stay held, for a next span that begins among them.
    bool emit(int got) {
        held_from_ = *position_;
        held_count_ = got;
        *position_ += got;
        return emit_held();
    }

    bool emit_held() {
        std::int64_t from = std::max(want_.first, held_from_);
        std::int64_t to = std::min(want_.end, held_from_ + held_count_);
        if (to > from) {
            if (!counting_only_)
                write_samples(std::span<const std::int16_t>(mono_.data() + (from - held_from_),
                                                            static_cast<std::size_t>(to - from)));
            written_ += 2 * (to - from);
        }
        return *position_ < want_.end;
    }

    std::string input_;
    AVFormatContext* format_ = nullptr;
    AVStream* stream_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    SwrContext* swr_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVChannelLayout in_layout_{};
    int in_rate_ = 0;
    int in_format_ = -1;
    bool fresh_ = true;                     // nothing read yet: the demuxer stands at the start
    std::optional<std::int64_t> position_;  // sample index of the next converted sample
    std::int64_t held_from_ = 0;            // the last converted samples, in mono_: their first index
    std::int64_t held_count_ = 0;           // and how many
    bool counting_only_ = false;            // count the span's samples without writing them
    SampleSpan want_;
    std::int64_t written_ = 0;
    std::vector<std::int16_t> mono_;
};

// Writes `count` zero samples and returns their size in bytes.
std::int64_t write_silence(std::int64_t count) {
    static const std::vector<std::int16_t> zeros(48000, 0);
    for (std::int64_t left = count; left > 0;) {
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(left, std::ssize(zeros)));
        write_samples(std::span<const std::int16_t>(zeros.data(), n));
        left -= static_cast<std::int64_t>(n);
    }
    return 2 * count;
}

}  // namespace

void mediaMain(const std::string& input, const std::vector<std::string>& range_args) {
    av_log_set_level(AV_LOG_QUIET);  // standard error carries only this tool's own lines
    MediaFile media(input);
    if (media.rate() <= 0) fail("unknown sample rate in " + input);
    write_err("rate " + rate_text(media.rate()) + "\nduration " + describe_double(media.duration_seconds()) +
              "\n");
    const std::vector<RangeArg> ranges = parse_ranges(range_args);
    media.open_decoder();
    std::int64_t written = 0;
    if (ranges.empty()) {
        written = media.decode(std::nullopt);
    } else {
        for (std::size_t i = 0; i < ranges.size(); ++i) {
            std::int64_t first = seconds_to_samples(ranges[i].start, media.rate());
            std::int64_t length = seconds_to_samples(ranges[i].duration, media.rate());
            std::int64_t end = length > 0 && first > INT64_MAX - length ? INT64_MAX : first + length;
            // Before the start of the sound there is silence, as in an MXF file: a range keeps
            // its place in time whatever the container.
            const std::int64_t silence =
                write_silence(std::max<std::int64_t>(0, std::min<std::int64_t>(end, 0) - first));
            const std::int64_t bytes = media.decode(SampleSpan{std::max<std::int64_t>(first, 0), end});
            written += bytes;
            write_err("range " + std::to_string(i) + " " + std::to_string(silence + bytes) + "\n");
        }
    }
    // A stream that gives not one sample (a file cut short before its sound) is no success.
    if (written == 0 && (ranges.empty() || !media.any_sample())) fail("no whole sample of sound in " + input);
    std::exit(0);
}

}  // namespace harvel
