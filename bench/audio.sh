#!/usr/bin/env bash
# Audio conversion: the tracks of one session uploaded with "putTrack" over loopback
# into a running Zorvel and finished by "closeSession" (decoded to WAV, headers
# written), against the same decoder command the daemon runs for the type, alone,
# decoding the same files into files beside the spool. For MP3, Ogg, WAV in CD format
# (44.1 kHz, 16-bit, stereo) and WAV at 48 kHz, each as one long track and as ten
# short ones of the same total length. Both sides run in every round; the ratio of a
# round is the decoder's time / Zorvel's time (higher is better; 1.0 is the decoder's
# own speed). Prints min / median / max of the per-round ratios.
#
# A WAV whose samples are CD audio already is stored by the daemon without running
# the decoder; its baseline is still the decoder (sox), which is what the upload
# would cost otherwise. The 48 kHz WAV goes through sox on both sides.
#
# In the first round the tracks Zorvel stored are compared with the decoder's output
# (byte for byte; in size only for the 48 kHz WAV, whose resampler dithers at random).
#
#   bench/audio.sh [build folder] [minutes of audio] [rounds] [types]
#
# types: any of "mp3 ogg wav wav48" (all four by default).
#
# The sources (a tone on each channel over pink noise, stereo) are made while the
# script runs, with sox, lame and oggenc. Needs root (as the daemon's tests do),
# mpg123, vorbis-tools, sox, lame and the virtual drive of the build. Not run by CI.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
minutes=${2:-20}
rounds=${3:-3}
types=${4:-mp3 ogg wav wav48}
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
wants() { case " $types " in *" $1 "*) return 0 ;; esac; return 1; }
for f in "$work"/src/*.wav; do
  if wants mp3; then lame --silent -q 7 -b 128 "$f" "${f%.wav}.mp3"; fi
  if wants ogg; then oggenc -Q -q 3 -o "${f%.wav}.ogg" "$f"; fi
  if wants wav48; then sox "$f" -r 48000 -t wav "${f%.wav}.wav48"; fi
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
    wav | wav48) sox -t .wav - -t .raw -r 44100 -b 16 -e signed-integer -c 2 - < "$2" > "$3" ;;
  esac
}
# The decoder's outputs stay until the next round: the first round compares them.
baseline() {
  local type=$1; shift
  rm -f "$work"/out*.raw
  local start f n=0; start=$(now)
  for f in "$@"; do n=$(( n + 1 )); decode "$type" "$f" "$work/out$n.raw"; done
  since "$start"
}

for type in $types; do
  upload_type=$type compare=--compare
  [ "$type" = wav48 ] && upload_type=wav compare=--compare-size
  for shape in long short; do
    if [ "$shape" = long ]; then files=("$work/src/long.$type"); else files=("$work"/src/short*."$type"); fi
    ratios=()
    for round in $(seq "$rounds"); do
      b=$(baseline "$type" "${files[@]}")
      check=()
      [ "$round" -eq 1 ] && check=("$compare" "$work/out")
      read -r z stored < <(PATH="$build/bin:$PATH" audio_upload "$port" "$upload_type" "$work/spool" "${check[@]}" "${files[@]}")
      [ "${stored:-0}" -gt 0 ] || { echo "bench/audio.sh: no track stored" >&2; exit 1; }
      ratios+=("$(ratio "$b" "$z")")
      echo "  $type, $shape, round $round: decoder $b s, Zorvel $z s, ratio ${ratios[-1]}"
    done
    ratio_line "audio $type, ${#files[@]} track(s) (decoder / Zorvel)" "${ratios[@]}"
  done
done
rm -f "$work"/out*.raw
