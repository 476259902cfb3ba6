// Within the audio module: FFmpeg's objects with owners, and the one way a media file is opened
// (under the rules in brindle/media_open.hpp). FFmpeg's types stay inside the audio module.
#pragma once

#include <memory>
#include <string>

#include "brindle/media_open.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
}

namespace brindle::audio::detail {

struct FormatCloser {
    void operator()(AVFormatContext* c) const { media_open::close_format(c); }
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

// FFmpeg's text for an error code.
std::string error_text(int code);

// Opens a local media file under the shared rule (brindle/media_open.hpp). On failure `why` says
// what went wrong.
FormatPtr open_local(const std::string& path, std::string& why);

// `open_local`, throwing LoadError on failure.
FormatPtr open_or_throw(const std::string& path);

// The stream is a moving picture: not cover art, not a single still frame.
bool is_moving_picture(const AVStream* st);

}  // namespace brindle::audio::detail
