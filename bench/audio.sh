#!/usr/bin/env bash
# Audio track throughput: one "putTrack mp3" of a long MP3 file over loopback into the
# spool of a running Zorvel, finished by "closeSession" (the track decoded to WAV and
# its header written), against mpg123 decoding the same file into a file. Prints both
# throughputs in MB of MP3 per second and their ratio (Zorvel / baseline, higher is
# better; the aim is 0.9 or more).
#
#   bench/audio.sh [build folder] [minutes of audio] [rounds]
#
# The MP3 (stereo, 44.1 kHz, 128 kbit/s, 60 minutes by default) is made while the
# script runs, with sox and lame. Needs root (as the daemon's tests do), mpg123, sox,
# lame and the virtual drive of the build. The best of the rounds counts for each
# side. Not run by CI.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
minutes=${2:-60}
rounds=${3:-3}
. "$top/bench/lib.sh"

for tool in sox lame mpg123; do
  command -v "$tool" >/dev/null || { echo "bench/audio.sh: $tool is missing (apt-get install $tool)" >&2; exit 1; }
done
cmake --build "$build" --target Zorvel vdrive audio_upload >/dev/null

bench_workdir audio
now() { date +%s.%N; }

# --- the fixture: a tone on each channel over pink noise, so that every frame carries data ---
echo "making a ${minutes}-minute MP3 ..."
sox -n -r 44100 -c 2 -b 16 -t wav - synth "$((minutes * 60))" sine 440 sine 554 synth pinknoise mix vol 0.5 2>/dev/null |
  lame --silent -q 7 -b 128 - "$work/long.mp3"
mp3_bytes=$(stat -c %s "$work/long.mp3")

# --- the daemon, configured as the integration tests do, with room for the track ---
port=$(free_port)
wav_mb=$(( minutes * 60 * 176400 / 1048576 + 64 ))
bench_config "$port" <<CONF
audioCDSupport = on
removeSessions = off
maxMBytesPerSession = $wav_mb
maxMBytesInSpoolDir = $(( wav_mb * 2 ))
reservedMBytes = 10
CONF
bench_add_writer 0,0,0 name=/dev/sr0 dvd=yes
bench_start_daemon "$build/bin/Zorvel" "$port" "$work/daemon.log"

baseline_times=()
zorvel_times=()
for round in $(seq "$rounds"); do
  # Baseline: the decoder alone, from the file into a file beside the spool.
  start=$(now)
  mpg123 -q -s "$work/long.mp3" > "$work/baseline.raw"
  end=$(now)
  baseline_times+=("$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')")
  raw_bytes=$(stat -c %s "$work/baseline.raw")
  rm -f "$work/baseline.raw"

  # Zorvel: the same file as one audio track; the track must hold the same audio.
  read -r total stored track_bytes < <(PATH="$build/bin:$PATH" audio_upload "$port" "$work/long.mp3" "$work/spool")
  if [ "$track_bytes" != "$(( raw_bytes + 44 ))" ]; then
    echo "the stored track has $track_bytes bytes, the decoder made $raw_bytes (+44 header)" >&2
    exit 1
  fi
  zorvel_times+=("$total")
  echo "round $round: baseline ${baseline_times[-1]} s, zorvel $total s (putTrack reply after $stored s)"
done

b=$(printf '%s\n' "${baseline_times[@]}" | best)
z=$(printf '%s\n' "${zorvel_times[@]}" | best)
awk -v b="$b" -v z="$z" -v s="$mp3_bytes" -v m="$minutes" 'BEGIN {
  printf "MP3: %d minutes, %.1f MB\n", m, s / 1048576
  printf "baseline (mpg123 file -> file):     %.3f s, %.2f MB/s of MP3\n", b, s / b / 1048576
  printf "zorvel putTrack + closeSession:     %.3f s, %.2f MB/s of MP3\n", z, s / z / 1048576
  printf "throughput ratio zorvel/baseline:   %.2f (aim >= 0.90)\n", b / z
}'
