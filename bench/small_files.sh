#!/usr/bin/env bash
# Many small files: COUNT files of SIZE bytes, each one "putFile" with its reply
# awaited (as the command-line client sends them), against `tar c | socat | tar x`
# moving the same folder over loopback into a folder beside the spool. The ratio of
# a round is the tar time / the Zorvel time (higher is better). Prints min / median /
# max of the per-round ratios.
#
#   bench/small_files.sh [build folder] [count] [size] [rounds]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
count=${2:-10000}
size=${3:-1024}
rounds=${4:-3}
. "$top/bench/lib.sh"
command -v socat >/dev/null || { echo "bench/small_files.sh: socat is missing" >&2; exit 1; }
[ -x "$build/bin/Zorvel" ] || { echo "bench/small_files.sh: no $build/bin/Zorvel" >&2; exit 1; }

bench_workdir files
g++ -O2 -std=c++20 -Wall -Wextra -o "$work/protocol_client" "$top/bench/protocol_client.cpp"
port=$(free_port)
bench_config "$port" <<CONF
maxOpenSessions = 4
reservedMBytes = 10
CONF
bench_add_writer 0,0,0 name=/dev/sr0 dvd=yes
bench_start_daemon "$build/bin/Zorvel" "$port" "$work/daemon.log"

mkdir -p "$work/source"
head -c "$(( count * size ))" /dev/urandom | split -a 5 -d -b "$size" - "$work/source/f"

ratios=()
for round in $(seq "$rounds"); do
  rm -rf "$work/copy"; mkdir -p "$work/copy"
  bport=$(free_port)
  start=$(now)
  ( socat -u "TCP-LISTEN:$bport,bind=127.0.0.1,reuseaddr" - | tar x -C "$work/copy" ) &
  receiver=$!
  until tar c -C "$work/source" . 2>/dev/null | socat -u - "TCP:127.0.0.1:$bport" 2>/dev/null; do sleep 0.01; done
  wait "$receiver"
  b=$(since "$start")
  [ "$(ls "$work/copy" | wc -l)" = "$count" ] || { echo "tar copied a wrong number of files" >&2; exit 1; }
  z=$("$work/protocol_client" files "$port" "$work/source")
  ratios+=("$(ratio "$b" "$z")")
  echo "  round $round: tar | socat | tar $b s, Zorvel $z s, ratio ${ratios[-1]}"
done
ratio_line "$count files of $size bytes (tar time / Zorvel)" "${ratios[@]}"
