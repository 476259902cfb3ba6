#!/usr/bin/env bash
# Speed of harvel's MXF path: seconds of sound written per second of wall time, for an OP1a file
# (one small picture track, stereo 24-bit 48 kHz sound) of MINUTES minutes, against ffmpeg writing
# the same raw 16-bit mono output. Not part of the test command.
#
#   bench/harvel/run.sh [path/to/harvel] [minutes]      (defaults: build/tools/harvel/harvel, 60)
set -euo pipefail
cd "$(dirname "$0")/../.."
harvel=${1:-build/tools/harvel/harvel}
minutes=${2:-60}
seconds=$((minutes * 60))
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mxf="$work/bench.mxf"
ffmpeg -hide_banner -loglevel error -nostdin -y \
    -f lavfi -i "color=size=64x64:rate=25:duration=$seconds" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$seconds" \
    -f lavfi -i "anoisesrc=r=48000:d=$seconds:a=0.2" \
    -filter_complex "[1][2]join=inputs=2:channel_layout=stereo[a]" -map 0:v -map "[a]" \
    -c:v mpeg2video -c:a pcm_s24le -f mxf "$mxf"
cat "$mxf" >/dev/null  # both readers start from a warm page cache

now() { date +%s.%N; }
t0=$(now); "$harvel" "$mxf" 2>/dev/null >"$work/harvel.raw"; t1=$(now)
ffmpeg -hide_banner -loglevel error -nostdin -y -i "$mxf" -map 0:a -ac 1 -f s16le "$work/ffmpeg.raw"; t2=$(now)
cmp -s "$work/harvel.raw" "$work/ffmpeg.raw" && same="identical" || same="different (within 1 LSB is expected)"
ranged0=$(now); "$harvel" "$mxf" 1800:60 3000:120 2>/dev/null >/dev/null; ranged1=$(now)

awk -v s="$seconds" -v h="$(echo "$t1 - $t0" | bc)" -v f="$(echo "$t2 - $t1" | bc)" \
    -v r="$(echo "$ranged1 - $ranged0" | bc)" -v same="$same" 'BEGIN {
    printf "sound: %d s of 48 kHz stereo 24-bit in OP1a MXF\n", s
    printf "harvel: %.2f s wall, %.0f s of sound per second\n", h, s / h
    printf "ffmpeg: %.2f s wall, %.0f s of sound per second\n", f, s / f
    printf "harvel, two ranges (3 min) in the second half: %.3f s\n", r
    printf "outputs: %s\n", same
}'
