#!/usr/bin/env bash
# Whole jobs side by side: each of the program's own routes (bench/loomjob: the
# conversion controller, the sound pool's import, Devrix's renders (the master chain's
# four built-in effects among them, alone: no tool runs them), the peak file; the
# resampler's quality types through bench/wavrate; the program's start to its first
# window, and on to a new project's Step 1) as a whole process, beside the tool a user
# would pick instead (ffmpeg, sox, mpg123) on the same input and to the same output, on
# generated inputs of tone and noise. Each pair runs RUNS times (default 3) in turns, the
# order swapped every round so that neither side always follows the other, pinned to one
# core ("1 thread", taskset) and free on every core ("all"); medians of wall and CPU
# seconds (user + system) and the larger of the peak resident sizes. "x rt" is audio
# seconds per CPU second of ours, "CPU ratio" the peer's CPU over ours (above 1: we spend
# less), "wall ratio" the same of wall time; the machine's one-minute load is printed at
# the end of each pair. The peer column names the tool and, where it matters, the mode
# it runs in ("sox -v": sox's very high quality rate).
# Outputs are removed before each run, outside its timing.
#
# What the DSD rows run: "dsf2wav" is the decimators alone (bench/dsf2wav, its own workers); the
# conversion and the DSF import are the program's routes over the same decimators; every
# DSD track render ("unity", "fades", "gain") goes through the gain mixer, which
# re-modulates every bit at any gain, and then through the decimators. The closing note
# sets those rows against each other: the routes' CPU over dsf2wav's, and the track
# renders' real time per CPU second and in wall time (a track render decimates on a
# second core behind the mixer's loop, so on every core its wall time is shorter than
# its CPU time).
#
# Usage: bench/compare-jobs.sh [build folder, default build/rel] [minutes ...]
#   minutes: lengths of the inputs (default 1 10 60; fractions too); QUICK=1 is 1 minute only.
# Exits 1 when a run of either side failed (its row says so), 0 otherwise.
#   JOBS=<regular expression> runs only the jobs whose names (as the table prints them) match.
#   PINS="1 all" (the default), "1" or "all": the rows of one core, of every core, or both.
#   CORE=<n> pins the one-core rows to core n (default: the last core).
set -euo pipefail

build=${1:-build/rel}
shift || true
if [ "$#" -gt 0 ]; then lengths=("$@"); elif [ "${QUICK:-0}" != 0 ]; then lengths=(1); else lengths=(1 10 60); fi
runs=${RUNS:-3}
only=${JOBS:-}
pins=${PINS:-1 all}
bin=$build/bench
for tool in loomjob dsf2wav dsf2wav_tone wavrate; do
    [ -x "$bin/$tool" ] || { echo "compare-jobs: $bin/$tool is missing (build the bench targets)" >&2; exit 1; }
done
for tool in ffmpeg sox mpg123 taskset; do
    command -v "$tool" >/dev/null || { echo "compare-jobs: $tool is not installed; comparison skipped"; exit 0; }
done
[ -x /usr/bin/time ] || { echo "compare-jobs: GNU time (/usr/bin/time) is missing" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/compare-jobs.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
core=${CORE:-$(( $(nproc) - 1 ))}

failures=0
load() { cut -d' ' -f1 /proc/loadavg; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
maximum() { sort -n | tail -1; }

# One timed run: "wall cpu maxrss_kB" of the command, or "fail".
measure() {
    local out=$work/time.txt
    if /usr/bin/time -f '%e %U %S %M' -o "$out" "$@" >/dev/null 2>"$work/err.txt"; then
        awk '{ printf "%.3f %.3f %d\n", $1, $2 + $3, $4 }' "$out"
    else
        echo fail
    fi
}

printf '%s\n' "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg) at the start; $runs runs of each side, medians"
header() {
    printf '%-28s %4s %5s | %8s %8s %6s %7s | %-7s %8s %8s %6s | %6s %6s | %5s\n' \
        job min thr "wall s" "CPU s" "MB" "x rt" peer "wall s" "CPU s" "MB" "CPU" "wall" load
    printf '%-28s %4s %5s | %8s %8s %6s %7s | %-7s %8s %8s %6s | %6s %6s | %5s\n' \
        "" "" "" "ours" "" "" "" "" "" "" "" ratio ratio ""
}

# pair <name> <minutes> <audio seconds> <outputs to clear> -- <ours...> -- <peer name> <peer...>
pair() {
    local name=$1 minutes=$2 audio=$3 clear=$4
    shift 4
    [ -z "$only" ] || [[ "$name" =~ $only ]] || return 0
    [ "$1" = -- ] && shift
    local ours=() peer=() peername
    while [ "$1" != -- ]; do ours+=("$1"); shift; done
    shift
    peername=$1
    shift
    peer=("$@")
    local pin
    for pin in $pins; do
        local prefix=()
        [ "$pin" = 1 ] && prefix=(taskset -c "$core")
        local o=() p=() r t
        for r in $(seq "$runs"); do
            for t in $(( r % 2 )) $(( (r + 1) % 2 )); do
                # shellcheck disable=SC2086
                rm -rf $clear
                if [ "$t" = 1 ]; then o+=("$(measure "${prefix[@]}" "${ours[@]}")")
                else p+=("$(measure "${prefix[@]}" "${peer[@]}")"); fi
            done
        done
        if printf '%s\n' "${o[@]}" "${p[@]}" | grep -q fail; then
            printf '%-28s %4s %5s | failed: %s\n' "$name" "$minutes" "$pin" "$(head -c 300 "$work/err.txt")"
            failures=$((failures + 1))
            continue
        fi
        col() { printf '%s\n' "${@:3}" | awk -v c="$1" '{ print $c }' | $2; }
        local ow oc om pw pc pm
        ow=$(col 1 median "${o[@]}") oc=$(col 2 median "${o[@]}") om=$(col 3 maximum "${o[@]}")
        pw=$(col 1 median "${p[@]}") pc=$(col 2 median "${p[@]}") pm=$(col 3 maximum "${p[@]}")
        awk -v n="$name" -v m="$minutes" -v t="$pin" -v ow="$ow" -v oc="$oc" -v om="$om" -v a="$audio" \
            -v pn="$peername" -v pw="$pw" -v pc="$pc" -v pm="$pm" -v l="$(load)" 'BEGIN {
            rt = a == "-" ? "-" : sprintf("%.1f", a / oc)
            if (pn == "-")
                printf "%-28s %4s %5s | %8.2f %8.2f %6.0f %7s | %-7s %8s %8s %6s | %6s %6s | %5s\n",
                    n, m, t, ow, oc, om / 1024, rt, "-", "", "", "", "", "", l
            else
                printf "%-28s %4s %5s | %8.2f %8.2f %6.0f %7s | %-7s %8.2f %8.2f %6.0f | %6.2f %6.2f | %5s\n",
                    n, m, t, ow, oc, om / 1024, rt, pn, pw, pc, pm / 1024, pc / oc, pw / ow, l }'
        printf '%s|%s|%s|%s|%s|%s|%s\n' "$name" "$minutes" "$pin" "$oc" "$pc" "$audio" "$ow" >>"$work/figures.txt"
    done
}

# ours alone (no peer does the same work): the same table row without the peer's side.
alone() {
    local name=$1 minutes=$2 audio=$3 clear=$4
    shift 4
    pair "$name" "$minutes" "$audio" "$clear" -- "$@" -- - true
}

# The program's start to its first window, off screen, in a home of its own that sees no
# sound device: with the home empty (the first start) and kept from an earlier start.
if [ -x "$bin/loomstart" ] && [ -x "$build/bin/QVLD" ] &&
   { [ -z "$only" ] || [[ "start to window, New to Step 1, new project to Step 1" =~ $only ]]; }; then
    echo
    echo "== the program's start"
    header
    cp "$bin/loomstart" "$build/bin/loomstart"
    trap 'rm -f "$build/bin/loomstart"; rm -rf "$work"' EXIT INT TERM
    home=$work/home
    mkdir -p "$work/run"
    chmod 700 "$work/run"
    : >"$work/alsa.conf"
    start=(env HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share"
           XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$work/run" QVLD_REGISTRY_USER_DIR="$home/.config/registry"
           QVLD_REGISTRY_MACHINE_DIR="$work/machine" ALSA_CONFIG_PATH="$work/alsa.conf"
           JACK_DEFAULT_SERVER="compare-jobs-none-$$" QT_QPA_PLATFORM=offscreen timeout 120 "$build/bin/loomstart")
    alone "first start to window" - - "$home" "${start[@]}"
    "${start[@]}" >/dev/null 2>&1 || true
    alone "start to window" - - "" "${start[@]}"
    # Then New on the opening screen, to the first paint of the new project's Step 1: the
    # whole run (its start to the window included), then the click to that paint as the
    # run itself times it, each with the home empty.
    alone "first start, New to Step 1" - - "$home" "${start[@]}" new
    if [ -z "$only" ] || [[ "new project to Step 1" =~ $only ]]; then
        for pin in $pins; do
            prefix=()
            [ "$pin" = 1 ] && prefix=(taskset -c "$core")
            took=()
            for r in $(seq "$runs"); do
                rm -rf "$home"
                # A run that fails (or times out) leaves no figure, and its row says so.
                out=$("${prefix[@]}" "${start[@]}" new 2>/dev/null || true)
                took+=("$(printf '%s\n' "$out" | sed -n 's/^new project to Step 1: \([0-9.]*\) s$/\1/p')")
            done
            if printf '%s\n' "${took[@]}" | grep -qv '^[0-9.]\+$'; then
                printf '%-28s %4s %5s | failed\n' "new project to Step 1" - "$pin"
                failures=$((failures + 1))
            else
                printf '%-28s %4s %5s | %8.3f s (median of %d; slowest %.3f s) | load %s\n' "new project to Step 1" - "$pin" \
                    "$(printf '%s\n' "${took[@]}" | median)" "$runs" "$(printf '%s\n' "${took[@]}" | maximum)" "$(load)"
            fi
        done
    fi
fi

for minutes in "${lengths[@]}"; do
    seconds=$(awk -v m="$minutes" 'BEGIN { s = m * 60; printf "%g", s < 1 ? 1 : s }')
    echo
    echo "== inputs of $minutes min: making them ..."
    in=$work/in
    mkdir -p "$in"
    # DSD64 stereo: two tones and white noise at -30 dBFS, through the engine's modulator.
    "$bin/dsf2wav_tone" "$in/tone.dsf" "$seconds" noise
    # PCM: two tones and white noise, 96 kHz 24 bits and 44.1 kHz 16 bits; the MP3 at 192k.
    sox -q -n -r 96000 -b 24 -c 2 "$in/tone96.wav" synth "$seconds" sine 997 sine 1499 synth "$seconds" whitenoise mix gain -6
    sox -q -n -r 44100 -b 16 -c 2 "$in/tone44.wav" synth "$seconds" sine 997 sine 1499 synth "$seconds" whitenoise mix gain -6
    ffmpeg -nostdin -loglevel error -y -i "$in/tone44.wav" -c:a libmp3lame -b:a 192k "$in/tone.mp3"
    rm -f "$in/tone44.wav"
    header
    o=$work/ours p=$work/peer.wav
    # What every row of ours includes besides the job: the process's start and end.
    alone "loomjob start and end" "$minutes" - "$o" "$bin/loomjob" none - "$o"
    fade=0.1 gain=0.5
    ff=(ffmpeg -nostdin -loglevel error -y -i "$in/tone.dsf")
    pair "dsf2wav -> 88.2k/24" "$minutes" "$seconds" "$o.wav $p" -- \
        "$bin/dsf2wav" "$in/tone.dsf" "$o.wav" 88200 24 -- ffmpeg "${ff[@]}" -c:a pcm_s24le -ar 88200 "$p"
    pair "DSD project -> 88.2k/24" "$minutes" "$seconds" "$o $p" -- \
        "$bin/loomjob" convert-dsd "$in/tone.dsf" "$o" 88200 24 -- ffmpeg "${ff[@]}" -c:a pcm_s24le -ar 88200 "$p"
    pair "DSF import -> 88.2k/24" "$minutes" "$seconds" "$o $p" -- \
        "$bin/loomjob" import "$in/tone.dsf" "$o" pcm 2 24 88200 -- ffmpeg "${ff[@]}" -c:a pcm_s24le -ar 88200 "$p"
    pair "DSD unity -> 88.2k/24" "$minutes" "$seconds" "$o $p" -- \
        "$bin/loomjob" render-dsd "$in/tone.dsf" "$o" 0 1 -- ffmpeg "${ff[@]}" -c:a pcm_s24le -ar 88200 "$p"
    pair "DSD fades -> 88.2k/24" "$minutes" "$seconds" "$o $p" -- \
        "$bin/loomjob" render-dsd "$in/tone.dsf" "$o" 4410 1 -- ffmpeg "${ff[@]}" \
        -af "afade=t=in:d=$fade,afade=t=out:st=$(awk -v s="$seconds" -v f="$fade" 'BEGIN { print s - f }'):d=$fade" \
        -c:a pcm_s24le -ar 88200 "$p"
    pair "DSD gain 0.5 -> 88.2k/24" "$minutes" "$seconds" "$o $p" -- \
        "$bin/loomjob" render-dsd "$in/tone.dsf" "$o" 0 "$gain" -- ffmpeg "${ff[@]}" -af "volume=$gain" \
        -c:a pcm_s24le -ar 88200 "$p"
    pair "MP3 import -> 44.1k/16" "$minutes" "$seconds" "$o $p" -- \
        "$bin/loomjob" import "$in/tone.mp3" "$o" pcm 2 16 44100 -- mpg123 mpg123 -q -w "$p" "$in/tone.mp3"
    pair "import 96k -> 44.1k/24" "$minutes" "$seconds" "$o $p" -- \
        "$bin/loomjob" import "$in/tone96.wav" "$o" pcm 2 24 44100 -- sox sox "$in/tone96.wav" -b 24 "$p" rate 44100
    for type in 3 4; do
        pair "resample type $type 96k->44.1k" "$minutes" "$seconds" "$o.wav $p" -- \
            "$bin/wavrate" "$in/tone96.wav" "$o.wav" 44100 "$type" -- "sox -v" sox "$in/tone96.wav" -b 24 "$p" rate -v 44100
    done
    # Devrix's WAVE target with the noise-shaped reduction to 16 bits (no disc is written).
    pair "WAVE render 96k/24->44.1k/16" "$minutes" "$seconds" "$o $p" -- \
        "$bin/loomjob" render-wave16 "$in/tone96.wav" "$o" -- sox sox "$in/tone96.wav" -b 16 "$p" rate 44100 dither -s
    # No tool runs the four built-in effects, so this row has no peer: real time per CPU
    # second of the song's master chain with all four on a 96 kHz 24-bit project.
    alone "master chain 4 fx 96k/24" "$minutes" "$seconds" "$o" "$bin/loomjob" render-master "$in/tone96.wav" "$o"
    pair "peak file 96k/24" "$minutes" "$seconds" "$o" -- \
        "$bin/loomjob" peaks "$in/tone96.wav" "$o" -- sox sox "$in/tone96.wav" -n stat
    rm -rf "$in" "$o" "$o.wav" "$p"
done

# The closing note: the DSD rows against each other, from the medians above.
if [ -s "$work/figures.txt" ] && grep -q '^\(dsf2wav\|DSD\|DSF\) ' "$work/figures.txt"; then
    echo
    echo "== closing note (load $(cut -d' ' -f1-3 /proc/loadavg) at the end)"
    awk -F'|' '
        { cpu[$1 "|" $2 "|" $3] = $4; peer[$1 "|" $2 "|" $3] = $5; audio[$1 "|" $2 "|" $3] = $6; wall[$1 "|" $2 "|" $3] = $7
          if (!($2 in seen)) { seen[$2] = 1; order[++n] = $2 }
          if (!($3 in pinseen)) { pinseen[$3] = 1; pins[++np] = $3 } }
        function line(what, job, m, t,    k, d, z) {
            k = job "|" m "|" t; d = "dsf2wav -> 88.2k/24|" m "|" t
            if (!(k in cpu)) return
            z = "loomjob start and end|" m "|" t
            if (what == "route" && (d in cpu) && cpu[d] > 0)
                printf "%-28s %4s min %4s: CPU %.2fx dsf2wav'"'"'s (%.2fx without loomjob'"'"'s own start and end); ffmpeg'"'"'s CPU %.2fx ours\n",
                    job, m, t, cpu[k] / cpu[d], (cpu[k] - cpu[z]) / cpu[d], peer[k] / cpu[k]
            else if (what == "track" && cpu[k] > 0 && wall[k] > 0)
                printf "%-28s %4s min %4s: %.1fx real time per CPU second, %.1fx in wall time; ffmpeg'"'"'s CPU %.2fx ours\n",
                    job, m, t, audio[k] / cpu[k], audio[k] / wall[k], peer[k] / cpu[k]
        }
        END {
            for (i = 1; i <= n; ++i) for (j = 1; j <= np; ++j) {
                m = order[i]; t = pins[j]
                line("track", "dsf2wav -> 88.2k/24", m, t)
                line("route", "DSD project -> 88.2k/24", m, t)
                line("route", "DSF import -> 88.2k/24", m, t)
                line("track", "DSD unity -> 88.2k/24", m, t)
                line("track", "DSD fades -> 88.2k/24", m, t)
                line("track", "DSD gain 0.5 -> 88.2k/24", m, t)
            }
        }' "$work/figures.txt"
fi
[ "$failures" = 0 ]
