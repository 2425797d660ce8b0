#!/usr/bin/env bash
# Audio conversion: the tracks of one session uploaded with "putTrack" over loopback
# into a running Zorvel and finished by "closeSession" (decoded to WAV, headers
# written), against the same decoder the daemon runs, alone, decoding the same files
# into files beside the spool. For MP3, Ogg and WAV, each as one long track and as
# ten short ones of the same total length. Both sides run in every round; the ratio
# of a round is the decoder's time / Zorvel's time (higher is better; 1.0 is the
# decoder's own speed). Prints min / median / max of the per-round ratios.
#
#   bench/audio.sh [build folder] [minutes of audio] [rounds]
#
# The sources (a tone on each channel over pink noise, stereo, 44.1 kHz) are made
# while the script runs, with sox, lame and oggenc. Needs root (as the daemon's tests
# do), mpg123, vorbis-tools, sox, lame and the virtual drive of the build. Not run by CI.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
minutes=${2:-20}
rounds=${3:-3}
. "$top/bench/lib.sh"

for tool in sox lame oggenc ogg123 mpg123; do
  command -v "$tool" >/dev/null || { echo "bench/audio.sh: $tool is missing" >&2; exit 1; }
done
cmake --build "$build" --target Zorvel vdrive audio_upload >/dev/null

bench_workdir audio
seconds=$(( minutes * 60 ))
echo "making the sources: $minutes minutes of audio, as one track and as ten ..."
mkdir -p "$work/src"
tone() { sox -n -r 44100 -c 2 -b 16 -t wav "$2" synth "$1" sine 440 sine 554 synth pinknoise mix vol 0.5 2>/dev/null; }
tone "$seconds" "$work/src/long.wav"
for n in $(seq 10); do tone "$(( seconds / 10 ))" "$work/src/short$n.wav"; done
for f in "$work"/src/*.wav; do
  lame --silent -q 7 -b 128 "$f" "${f%.wav}.mp3"
  oggenc -Q -q 3 -o "${f%.wav}.ogg" "$f"
done

port=$(free_port)
wav_mb=$(( seconds * 176400 / 1048576 + 64 ))
bench_config "$port" <<CONF
audioCDSupport = on
removeSessions = off
maxMBytesPerSession = $(( wav_mb * 2 ))
maxMBytesInSpoolDir = $(( wav_mb * 4 ))
reservedMBytes = 10
CONF
bench_add_writer 0,0,0 name=/dev/sr0 dvd=yes
bench_start_daemon "$build/bin/Zorvel" "$port" "$work/daemon.log"

# The daemon's own decoders, file to file.
decode() {
  case "$1" in
    mp3) mpg123 -q -r 44100 -s --stereo - < "$2" > "$3" ;;
    ogg) ogg123 -d au -f - -q - < "$2" 2>/dev/null |
           sox -t au - -t .raw -r 44100 -b 16 -e signed-integer -c 2 - > "$3" ;;
    wav) sox -t .wav - -t .raw -r 44100 -b 16 -e signed-integer -c 2 - < "$2" > "$3" ;;
  esac
}
baseline() {
  local type=$1; shift
  local start f n=0; start=$(now)
  for f in "$@"; do n=$(( n + 1 )); decode "$type" "$f" "$work/out$n.raw"; done
  since "$start"
  rm -f "$work"/out*.raw
}

for type in mp3 ogg wav; do
  for shape in long short; do
    if [ "$shape" = long ]; then files=("$work/src/long.$type"); else files=("$work"/src/short*."$type"); fi
    ratios=()
    for round in $(seq "$rounds"); do
      b=$(baseline "$type" "${files[@]}")
      read -r z stored < <(PATH="$build/bin:$PATH" audio_upload "$port" "$type" "$work/spool" "${files[@]}")
      [ "$stored" -gt 0 ] || { echo "no track stored" >&2; exit 1; }
      ratios+=("$(ratio "$b" "$z")")
      echo "  $type, $shape, round $round: decoder $b s, Zorvel $z s, ratio ${ratios[-1]}"
    done
    ratio_line "audio $type, ${#files[@]} track(s) (decoder / Zorvel)" "${ratios[@]}"
  done
done
