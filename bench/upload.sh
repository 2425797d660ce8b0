#!/usr/bin/env bash
# Upload throughput: one "putFile" of SIZE bytes over loopback into the spool of a
# running Zorvel, against socat copying the same bytes from a TCP socket into a
# file on the same file system. Prints both times, the ratio of the throughputs
# (Zorvel / baseline, higher is better; the aim is 0.9 or more) and how much the
# daemon's resident memory grew during the upload (the aim is under 10 MB).
#
#   bench/upload.sh [build folder] [size in bytes] [rounds]
#
# Needs root (as the daemon's tests do), socat and the virtual drive of the build.
# The best of the rounds counts for each side. Not run by CI.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
size=${2:-1073741824}
rounds=${3:-3}
. "$top/bench/lib.sh"

command -v socat >/dev/null || { echo "bench/upload.sh: socat is missing (apt-get install socat)" >&2; exit 1; }
[ -x "$build/bin/Zorvel" ] || { echo "bench/upload.sh: no $build/bin/Zorvel" >&2; exit 1; }

bench_workdir upload

g++ -O2 -std=c++20 -Wall -Wextra -o "$work/upload_client" "$top/bench/upload_client.cpp"

# --- the daemon, configured as the integration tests do, with room for the upload ---
port=$(free_port)
mb=$(( (size >> 20) + 64 ))
bench_config "$port" <<CONF
maxMBytesPerSession = $mb
maxMBytesInSpoolDir = $(( mb * 2 ))
reservedMBytes = 10
CONF
bench_add_writer 0,0,0 name=/dev/sr0 dvd=yes
bench_start_daemon "$build/bin/Zorvel" "$port" "$work/daemon.log"

baseline_times=()
zorvel_times=()
rss_growth=0
for round in $(seq "$rounds"); do
  # Baseline: socat from a socket into a file beside the spool.
  bport=$(free_port)
  socat -u "TCP-LISTEN:$bport,bind=127.0.0.1,reuseaddr" "OPEN:$work/baseline.bin,creat,trunc" &
  socat_pid=$!
  for _ in $(seq 100); do ss -ltn | grep -q ":$bport " && break; sleep 0.05; done
  baseline_times+=("$("$work/upload_client" raw "$bport" "$size")")
  wait "$socat_pid"
  [ "$(stat -c %s "$work/baseline.bin")" = "$size" ] || { echo "baseline stored a wrong size" >&2; exit 1; }
  rm -f "$work/baseline.bin"

  # Zorvel: one putFile; the resident size is sampled while the bytes arrive.
  before=$(rss_kb "$daemon_pid")
  ( peak=$before
    while kill -0 "$daemon_pid" 2>/dev/null && [ ! -e "$work/done" ]; do
      now=$(rss_kb "$daemon_pid"); [ "$now" -gt "$peak" ] && peak=$now
      echo "$peak" > "$work/peak"; sleep 0.02
    done ) &
  sampler=$!
  zorvel_times+=("$("$work/upload_client" zorvel "$port" "$size")")
  touch "$work/done"; wait "$sampler"; rm -f "$work/done"
  growth=$(( $(cat "$work/peak") - before ))
  [ "$growth" -gt "$rss_growth" ] && rss_growth=$growth
  echo "round $round: baseline ${baseline_times[-1]} s, zorvel ${zorvel_times[-1]} s, rss +${growth} kB"
done

b=$(printf '%s\n' "${baseline_times[@]}" | best)
z=$(printf '%s\n' "${zorvel_times[@]}" | best)
awk -v b="$b" -v z="$z" -v s="$size" -v r="$rss_growth" 'BEGIN {
  printf "baseline (socat socket -> file): %.3f s, %.0f MB/s\n", b, s / b / 1048576
  printf "zorvel putFile into the spool:   %.3f s, %.0f MB/s\n", z, s / z / 1048576
  printf "throughput ratio zorvel/baseline: %.2f (aim >= 0.90)\n", b / z
  printf "daemon RSS growth during upload: %d kB (aim < 10240)\n", r
}'
