#!/usr/bin/env bash
# Many small files: COUNT files of SIZE bytes uploaded into one session, every reply
# awaited, against `tar c | socat | tar x` moving the same folder over loopback into
# a folder beside the spool. Two Zorvel sides, in the same round as tar:
#   client    the shipped command-line client (zorvel-burn data --no-burn), which
#             sends further files while earlier replies are still to come; its time
#             is the whole run (greeting, login, upload, session closed)
#   one-by-one  one "putFile" at a time, each reply awaited before the next is sent
# The ratio of a round is the tar time / the Zorvel time (higher is better). The
# order of the sides alternates from round to round. Prints min / median / max of
# the per-round ratios.
#
#   bench/small_files.sh [build folder] [count] [size] [rounds]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
count=${2:-10000}
size=${3:-1024}
rounds=${4:-5}
. "$top/bench/lib.sh"
command -v socat >/dev/null || { echo "bench/small_files.sh: socat is missing" >&2; exit 1; }
for program in Zorvel zorvel-burn; do
  [ -x "$build/bin/$program" ] || { echo "bench/small_files.sh: no $build/bin/$program" >&2; exit 1; }
done

bench_workdir files
g++ -O2 -std=c++20 -Wall -Wextra -o "$work/protocol_client" "$top/bench/protocol_client.cpp"
# The account's password arrives by mail: a stand-in for the mail program keeps it.
mkdir -p "$work/fakebin"
printf '#!/bin/sh\ncat >> "%s/mailbox"\n' "$work" > "$work/fakebin/mail"
chmod 755 "$work/fakebin/mail"
port=$(free_port)
bench_config "$port" <<CONF
maxOpenSessions = 4
reservedMBytes = 10
CONF
bench_add_writer 0,0,0 name=/dev/sr0 dvd=yes
PATH="$work/fakebin:$PATH" bench_start_daemon "$build/bin/Zorvel" "$port" "$work/daemon.log"

client() { "$build/bin/zorvel-burn" --server "127.0.0.1:$port" "$@"; }
client new-account bench bench@example.org >/dev/null
password=$(sed -n 's/^User: bench, Password: //p' "$work/mailbox" | tail -1)
[ -n "$password" ] || { echo "bench/small_files.sh: no password was mailed" >&2; exit 1; }

mkdir -p "$work/source"
head -c "$(( count * size ))" /dev/urandom | split -a 5 -d -b "$size" - "$work/source/f"

tar_side() {
  rm -rf "$work/copy"; mkdir -p "$work/copy"
  local bport start receiver
  bport=$(free_port)
  start=$(now)
  ( socat -u "TCP-LISTEN:$bport,bind=127.0.0.1,reuseaddr" - | tar x -C "$work/copy" ) &
  receiver=$!
  until tar c -C "$work/source" . 2>/dev/null | socat -u - "TCP:127.0.0.1:$bport" 2>/dev/null; do sleep 0.01; done
  wait "$receiver"
  t=$(since "$start")
  [ "$(ls "$work/copy" | wc -l)" = "$count" ] || { echo "tar copied a wrong number of files" >&2; exit 1; }
}
client_side() {
  local start
  start=$(now)
  ZORVEL_PASSWORD=$password client --user bench data --session "r$1" --no-burn "$work/source" > "$work/client.out" ||
    { echo "bench/small_files.sh: the client failed:" >&2; cat "$work/client.out" >&2; exit 1; }
  c=$(since "$start")
}
single_side() {
  s=$("$work/protocol_client" files "$port" "$work/source")
  # Its session ends with the connection: the next side starts once it is removed.
  for _ in $(seq 400); do
    ls "$work/spool" | grep -q '^:' || break
    sleep 0.05
  done
}

client_ratios=()
single_ratios=()
for round in $(seq "$rounds"); do
  if (( round % 2 )); then
    tar_side; client_side "$round"; single_side
  else
    single_side; client_side "$round"; tar_side
  fi
  client_ratios+=("$(ratio "$t" "$c")")
  single_ratios+=("$(ratio "$t" "$s")")
  echo "  round $round: tar | socat | tar $t s, client $c s (${client_ratios[-1]}), one-by-one $s s (${single_ratios[-1]})"
done
echo "$count files of $size bytes, tar time / Zorvel time:"
ratio_line "  client (replies pipelined)" "${client_ratios[@]}"
ratio_line "  one-by-one (each reply awaited first)" "${single_ratios[@]}"
