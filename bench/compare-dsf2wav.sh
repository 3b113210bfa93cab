#!/bin/sh
# Side-by-side run of dsf2wav and ffmpeg on one test DSF (a 60 s two-tone file made by
# the engine's PCM-to-DSD unit): wall time of each (best of three), their ratio, and the
# level, passband and in-band SNR of both outputs at 88.2 and 176.4 kHz, 24 bits; the
# one-pass time of dsf2wav (--threads 1) is shown beside its default (every core).
# Usage: bench/compare-dsf2wav.sh [build folder, default build/release] [seconds, default 60]
# Skips (exit 0) when ffmpeg is not installed.
set -eu

if ! command -v ffmpeg >/dev/null 2>&1; then
    echo "compare-dsf2wav: ffmpeg is not installed; comparison skipped"
    exit 0
fi
build=${1:-build/release}
seconds=${2:-60}
for tool in dsf2wav dsf2wav_tone dsf2wav_measure; do
    if [ ! -x "$build/bench/$tool" ]; then
        echo "compare-dsf2wav: $build/bench/$tool is missing (build the bench targets first)" >&2
        exit 1
    fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

now() { date +%s.%N; }
# Best wall time of three runs of the command given as arguments.
best_of_three() {
    best=""
    for _ in 1 2 3; do
        start=$(now)
        "$@"
        t=$(awk -v a="$start" -v b="$(now)" 'BEGIN { print b - a }')
        best=$(awk -v t="$t" -v b="$best" 'BEGIN { print (b == "" || t < b) ? t : b }')
    done
    printf '%.3f' "$best"
}

echo "making a ${seconds} s test file ..."
"$build/bench/dsf2wav_tone" "$work/in.dsf" "$seconds"

for rate in 88200 176400; do
    single=$(best_of_three "$build/bench/dsf2wav" --threads 1 "$work/in.dsf" "$work/ours.wav" "$rate" 24)
    ours=$(best_of_three "$build/bench/dsf2wav" "$work/in.dsf" "$work/ours.wav" "$rate" 24)
    theirs=$(best_of_three ffmpeg -nostdin -loglevel error -y -i "$work/in.dsf" -c:a pcm_s24le -ar "$rate" \
        "$work/ffmpeg.wav")
    ratio=$(awk -v a="$theirs" -v b="$ours" 'BEGIN { print a / b }')
    echo "== $rate Hz, 24 bits, ${seconds} s of DSD64 stereo"
    printf 'dsf2wav %8s s   %s\n' "$ours" "$("$build/bench/dsf2wav_measure" "$work/ours.wav")"
    printf '        (one pass, --threads 1: %s s)\n' "$single"
    printf 'ffmpeg  %8s s   %s\n' "$theirs" "$("$build/bench/dsf2wav_measure" "$work/ffmpeg.wav")"
    printf 'ffmpeg time / dsf2wav time: %.2f (target at least 2)\n' "$ratio"
done
echo "(levels are against the -12 dBFS tones: dsf2wav takes 50 % modulation as full scale)"
