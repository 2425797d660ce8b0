#!/usr/bin/env bash
# Upload throughput: clients that each send one "putFile" over loopback into the spool
# of a running Zorvel, against the same number of `socat -b 131072` processes, each
# copying the same bytes from a TCP socket into a file on the same file system. Both
# sides run in every round, one after the other (the order alternates); the ratio of
# a round is baseline time / Zorvel time from starting the clients until the last of
# them knows its bytes are stored (socat closed the connection after writing them;
# Zorvel replied "OK file stored"). The clients quit (and the daemon removes their
# temporary sessions) only when all of them have their reply, and that is not timed,
# as the baseline's file removal is not; the next run starts when the sessions are gone. Higher is better, 1.0 is as fast as socat. Prints min / median / max of the per-round ratios for each
# number of clients.
#
#   bench/upload.sh [build folder] [MB in all per round] [rounds] [client counts]
#
# Defaults: 1024 MB, 3 rounds, clients "1 4 16"; the bytes are split among the clients.
# Needs root (as the daemon's tests do), socat and the virtual drive of the build.
# Not run by CI.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
total_mb=${2:-1024}
rounds=${3:-3}
counts=${4:-1 4 16}
. "$top/bench/lib.sh"

command -v socat >/dev/null || { echo "bench/upload.sh: socat is missing (apt-get install socat)" >&2; exit 1; }
[ -x "$build/bin/Zorvel" ] || { echo "bench/upload.sh: no $build/bin/Zorvel" >&2; exit 1; }

bench_workdir upload
g++ -O2 -std=c++20 -Wall -Wextra -o "$work/upload_client" "$top/bench/upload_client.cpp"

port=$(free_port)
bench_config "$port" <<CONF
maxMBytesPerSession = $(( total_mb + 64 ))
maxMBytesInSpoolDir = $(( total_mb * 3 + 64 ))
maxOpenConnections = 64
maxOpenSessions = 64
reservedMBytes = 10
CONF
bench_add_writer 0,0,0 name=/dev/sr0 dvd=yes
bench_start_daemon "$build/bin/Zorvel" "$port" "$work/daemon.log"
mkdir -p "$work/baseline"

# until_last_stored START: seconds from START to the latest "stored" time the clients
# printed into $work/out.*, which are removed.
until_last_stored() {
  ! grep -q failed "$work"/out.* || { echo "an upload failed" >&2; exit 1; }
  awk -v start="$1" '{ if ($2 > last) last = $2 } END { printf "%.4f", last - start }' "$work"/out.*
  rm -f "$work"/out.*
}

# baseline CLIENTS BYTES: seconds for CLIENTS socat copies of BYTES each.
baseline() {
  local clients=$1 bytes=$2 pids=() ports=() n p
  for n in $(seq "$clients"); do
    p=$(free_port)
    ports+=("$p")
    socat -b 131072 -u "TCP-LISTEN:$p,bind=127.0.0.1,reuseaddr" "OPEN:$work/baseline/$n,creat,trunc" &
    pids+=($!)
  done
  for p in "${ports[@]}"; do
    for _ in $(seq 200); do ss -ltn | grep -q ":$p " && break; sleep 0.02; done
  done
  local start; start=$(now)
  n=0
  for p in "${ports[@]}"; do "$work/upload_client" raw "$p" "$bytes" > "$work/out.$((n += 1))" & done
  wait "${pids[@]}"
  wait
  until_last_stored "$start"
  for n in $(seq "$clients"); do
    [ "$(stat -c %s "$work/baseline/$n")" = "$bytes" ] || { echo "baseline stored a wrong size" >&2; exit 1; }
  done
  rm -f "$work/baseline/"*
}

# zorvel CLIENTS BYTES: seconds for CLIENTS uploads of BYTES each, replies awaited.
zorvel() {
  local clients=$1 bytes=$2 n start
  rm -f "$work/release"
  start=$(now)
  for n in $(seq "$clients"); do "$work/upload_client" zorvel "$port" "$bytes" "$work/release" > "$work/out.$n" & done
  while [ "$(cat "$work"/out.* 2>/dev/null | wc -l)" -lt "$clients" ]; do sleep 0.01; done
  touch "$work/release"
  wait
  until_last_stored "$start"
  # The daemon removes a temporary session after its client quit; the next run starts
  # once that is done, as the baseline's files are removed before its next run.
  for _ in $(seq 6000); do
    [ -z "$(find "$work/spool" -mindepth 1 -maxdepth 1 -type d)" ] && break
    sleep 0.01
  done
}

echo "upload: $total_mb MB in all per round, split among the clients; $rounds rounds"
for clients in $counts; do
  bytes=$(( total_mb * 1048576 / clients ))
  ratios=()
  for round in $(seq "$rounds"); do
    if (( round % 2 )); then b=$(baseline "$clients" "$bytes"); z=$(zorvel "$clients" "$bytes")
    else z=$(zorvel "$clients" "$bytes"); b=$(baseline "$clients" "$bytes"); fi
    ratios+=("$(ratio "$b" "$z")")
    echo "  $clients clients, round $round: socat $b s, Zorvel $z s, ratio ${ratios[-1]}"
  done
  ratio_line "upload, $clients clients (socat time / Zorvel)" "${ratios[@]}"
done
