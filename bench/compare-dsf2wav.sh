#!/usr/bin/env bash
# Side-by-side run of dsf2wav and ffmpeg on one test DSF (a two-tone file made by the
# engine's PCM-to-DSD unit) at 88.2 and 176.4 kHz, 24 bits: wall and CPU time (user +
# system) of each as whole processes, the median of five runs taken in turn (so that a
# change of machine load touches all three alike), the ratios of ffmpeg's times to
# ours, and the level, passband and in-band SNR of both outputs. dsf2wav runs in one
# pass (--threads 1) and with THREADS workers (default: every core). Every run writes a new file:
# the last run's output is removed first, outside the timing, since freeing a file
# written moments before waits for the disk (all the longer where the file system
# discards freed blocks at once), and that wait would land in whichever program
# replaces the file, not in its conversion.
# Usage: bench/compare-dsf2wav.sh [build folder, default build/release] [seconds, default 60]
# Skips (exit 0) when ffmpeg is not installed.
set -euo pipefail

if ! command -v ffmpeg >/dev/null 2>&1; then
    echo "compare-dsf2wav: ffmpeg is not installed; comparison skipped"
    exit 0
fi
build=${1:-build/release}
seconds=${2:-60}
threads=${THREADS:-$(nproc)}
runs=5
for tool in dsf2wav dsf2wav_tone dsf2wav_measure; do
    if [ ! -x "$build/bench/$tool" ]; then
        echo "compare-dsf2wav: $build/bench/$tool is missing (build the bench targets first)" >&2
        exit 1
    fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

# "wall cpu" of one run of the command given as arguments.
measure() {
    local TIMEFORMAT='%R %U %S' t
    t=$( { time "$@" >/dev/null 2>&1; } 2>&1 )
    awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' <<<"$t"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

echo "making a ${seconds} s test file ..."
"$build/bench/dsf2wav_tone" "$work/in.dsf" "$seconds"
echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg); $runs runs each, medians"

for rate in 88200 176400; do
    one=() many=() ff=()
    ffmpeg_cmd=(ffmpeg -nostdin -loglevel error -y -i "$work/in.dsf" -c:a pcm_s24le -ar "$rate" "$work/ffmpeg.wav")
    for _ in $(seq "$runs"); do
        rm -f "$work/ours.wav"
        one+=("$(measure "$build/bench/dsf2wav" --threads 1 "$work/in.dsf" "$work/ours.wav" "$rate" 24)")
        rm -f "$work/ours.wav"
        many+=("$(measure "$build/bench/dsf2wav" --threads "$threads" "$work/in.dsf" "$work/ours.wav" "$rate" 24)")
        rm -f "$work/ffmpeg.wav"
        ff+=("$(measure "${ffmpeg_cmd[@]}")")
    done
    col() { printf '%s\n' "${@:2}" | awk -v c="$1" '{ print $c }' | median; }
    one_wall=$(col 1 "${one[@]}") one_cpu=$(col 2 "${one[@]}")
    many_wall=$(col 1 "${many[@]}") many_cpu=$(col 2 "${many[@]}")
    ff_wall=$(col 1 "${ff[@]}") ff_cpu=$(col 2 "${ff[@]}")
    echo "== $rate Hz, 24 bits, ${seconds} s of DSD64 stereo"
    printf 'dsf2wav, 1 thread   %7s s wall %7s s CPU   %s\n' "$one_wall" "$one_cpu" \
        "$("$build/bench/dsf2wav_measure" "$work/ours.wav")"
    printf 'dsf2wav, %s threads  %7s s wall %7s s CPU\n' "$threads" "$many_wall" "$many_cpu"
    printf 'ffmpeg              %7s s wall %7s s CPU   %s\n' "$ff_wall" "$ff_cpu" \
        "$("$build/bench/dsf2wav_measure" "$work/ffmpeg.wav")"
    awk -v f="$ff_wall" -v o="$one_wall" -v m="$many_wall" -v fc="$ff_cpu" -v mc="$many_cpu" -v t="$threads" 'BEGIN {
        printf "ffmpeg wall / dsf2wav wall: 1 thread %.2f (target at least 2), %d threads %.2f (target at least 6)\n", f / o, t, f / m
        printf "dsf2wav CPU with %d threads / ffmpeg CPU: %.2f (target at most 1)\n", t, mc / fc
    }'
done
echo "(levels are against the -12 dBFS tones: dsf2wav takes 50 % modulation as full scale)"
