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
# Best of two runs each, output to /dev/null: the speed of reading, not of the disk under the output.
best() {
    local best_time=""
    for _ in 1 2; do
        local t0 t1
        t0=$(now); "$@" 2>/dev/null >/dev/null; t1=$(now)
        local t; t=$(echo "$t1 - $t0" | bc)
        if [[ -z "$best_time" ]] || (( $(echo "$t < $best_time" | bc) )); then best_time=$t; fi
    done
    echo "$best_time"
}
h=$(best "$harvel" "$mxf")
f=$(best ffmpeg -hide_banner -loglevel error -nostdin -y -i "$mxf" -map 0:a -ac 1 -f s16le -)
r=$(best "$harvel" "$mxf" 1800:60 3000:120)

awk -v s="$seconds" -v h="$h" -v f="$f" -v r="$r" 'BEGIN {
    printf "sound: %d s of 48 kHz stereo 24-bit in OP1a MXF\n", s
    printf "harvel: %.2f s wall, %.0f s of sound per second\n", h, s / h
    printf "ffmpeg: %.2f s wall, %.0f s of sound per second\n", f, s / f
    printf "harvel, two ranges (3 min) in the second half: %.3f s\n", r
}'
