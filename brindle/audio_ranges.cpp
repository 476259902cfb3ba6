// Ranged reads: only some stretches of a file's sound, seeked to rather than decoded from the
// start, mixed by gains decided over all that was read.
#include <algorithm>
#include <cmath>

#include "brindle/audio.hpp"
#include "brindle/audio_decode.hpp"
#include "brindle/audio_mix.hpp"
#include "brindle/audio_open.hpp"

namespace brindle::audio {
namespace {

using detail::Block;
using detail::Decoding;
using detail::MAX_STAMP_OVERRUN_S;

// Sound decoded from before a requested range and thrown away, so that a decoder that needs
// history (AAC, MP3) has settled when the range begins.
constexpr double SEEK_PREROLL_S = 1.0;

// How far the container may run past a range before a stream that has not reached the range's
// end is taken to have stopped. Interleaving in camera files is well under a second.
constexpr double STREAM_LAG_S = 5.0;

using SampleRanges = std::vector<std::pair<int64_t, int64_t>>;

// Sorted, non-overlapping [start, end) sample ranges, cut at time zero.
SampleRanges sample_ranges(const std::vector<std::pair<double, double>>& ranges, int rate) {
    SampleRanges spans;
    for (auto [start, length] : ranges) {
        if (!std::isfinite(start) || !std::isfinite(length) || length <= 0.0) continue;
        const double end = start + length;
        if (end <= 0.0) continue;
        const auto a = int64_t(std::floor(std::max(start, 0.0) * rate));
        const auto b = int64_t(std::ceil(end * rate));
        if (b > a) spans.emplace_back(a, b);
    }
    std::sort(spans.begin(), spans.end());
    SampleRanges merged;
    for (auto span : spans) {
        if (!merged.empty() && span.first <= merged.back().second)
            merged.back().second = std::max(merged.back().second, span.second);
        else
            merged.push_back(span);
    }
    return merged;
}

// Nothing is read past the file's end, so no room is made there either.
void limit_to_file(SampleRanges& spans, const Decoding& decoding, int rate) {
    if (decoding.duration() <= 0) return;
    const auto limit = int64_t(std::ceil((decoding.duration() + MAX_STAMP_OVERRUN_S) * rate));
    std::erase_if(spans, [&](const auto& span) { return span.first >= limit; });
    for (auto& span : spans) span.second = std::min(span.second, limit);
}

// One range, gathered per channel, so that the mix is decided over all that was read.
struct Piece {
    int64_t start, end;
    std::vector<std::vector<float>> channels;
    int64_t filled = 0;  // samples of the range the file really holds
};

// Reads `piece` from `decoding`, which is positioned before it. False once the file has ended.
bool read_piece(Decoding& decoding, Piece& piece, int rate) {
    auto sink = [&](const Block& block) {
        const int64_t a = std::max(block.pos, piece.start);
        const int64_t b = std::min(block.pos + block.count, piece.end);
        if (b <= a) return;
        for (int c = 0; c < block.channels; ++c)
            std::copy(block.planes[c] + (a - block.pos), block.planes[c] + (b - block.pos),
                      piece.channels[block.first_channel + size_t(c)].begin() + (a - piece.start));
        piece.filled = std::max(piece.filled, b - piece.start);
    };
    // Done when every stream is past the range, or the container is well past it (a stream
    // that stopped early must not make us read to the end of a long file).
    const double end_s = double(piece.end) / rate;
    auto enough = [&] {
        return decoding.last_packet_s() > end_s + STREAM_LAG_S || decoding.all_reached(piece.end);
    };
    return decoding.run(sink, enough);
}

// Reads every piece in order, seeking to each; a file that cannot seek is read on from the start.
void read_pieces(const std::string& path, int rate, Decoding& decoding, std::vector<Piece>& pieces) {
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
        ended = !read_piece(decoding, piece, rate);
    }
}

// The pieces mixed to mono by gains decided over all that was read, piece by piece, without
// joining the pieces. The pieces' channels are released on the way.
Stretches mix_pieces(std::vector<Piece>& pieces, size_t channels, int rate) {
    std::vector<std::vector<std::span<const float>>> all;
    for (const auto& piece : pieces) {
        auto& views = all.emplace_back();
        for (const auto& ch : piece.channels)
            views.emplace_back(ch.data(), size_t(std::min<int64_t>(piece.filled, int64_t(ch.size()))));
    }
    const auto gains = detail::mix_gains(all, channels);
    all.clear();

    Stretches result;
    result.rate = rate;
    for (auto& piece : pieces) {
        if (piece.filled <= 0) continue;
        Stretches::Part part{piece.start, std::vector<float>(size_t(piece.filled), 0.0f)};
        for (size_t c = 0; c < channels; ++c) {
            for (int64_t i = 0; i < piece.filled; ++i)
                part.samples[size_t(i)] += gains[c] * detail::finite_or_zero(piece.channels[c][size_t(i)]);
            std::vector<float>().swap(piece.channels[c]);
        }
        result.length = std::max(result.length, piece.start + piece.filled);
        result.parts.push_back(std::move(part));
    }
    return result;
}

}  // namespace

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
    detail::check_request(path, rate);
    auto spans = sample_ranges(ranges, rate);
    Decoding decoding(path, rate);
    limit_to_file(spans, decoding, rate);
    if (spans.empty()) {
        Stretches nothing;
        nothing.rate = rate;
        return nothing;
    }
    const size_t channels = decoding.channels();
    std::vector<Piece> pieces;
    for (auto [a, b] : spans) pieces.push_back({a, b, std::vector<std::vector<float>>(channels), 0});
    read_pieces(path, rate, decoding, pieces);
    return mix_pieces(pieces, channels, rate);
}

}  // namespace brindle::audio
