#!/usr/bin/env bash
# The cost of the manifest of a data burn: a folder of SIZE bytes (many files of a
# few sizes) uploaded and burnt onto a DVD+R of the virtual drive with the
# command-line client, once by a daemon that keeps manifests (the default) and once
# by one with "burnManifests = off". Prints the ratio of their times
# (with / without, the aim is 1.05 or less) as min / median / max over the rounds,
# the same for the daemon's processor time (with its children), and both for a burn
# that also writes SHA256SUMS onto the disc.
#
#   bench/manifest.sh [build folder] [size in bytes] [rounds]
#
# Needs root (as the daemon's tests do), genisoimage and the virtual drive of the
# build. Each round runs both sides on the same folder; the ratios of the rounds are
# summed up as min / median / max. Not run by CI.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
size=${2:-1073741824}
rounds=${3:-3}
. "$top/bench/lib.sh"

for tool in genisoimage; do
  command -v "$tool" >/dev/null || { echo "bench/manifest.sh: $tool is missing" >&2; exit 1; }
done
[ -x "$build/bin/Zorvel" ] || { echo "bench/manifest.sh: no $build/bin/Zorvel" >&2; exit 1; }
[ -x "$build/bin/zorvel-burn" ] || { echo "bench/manifest.sh: no $build/bin/zorvel-burn" >&2; exit 1; }

bench_workdir manifest

# --- the folder: a quarter in 64 MB files, the rest in files of 1 MB and 64 kB ---
src="$work/src"
mkdir -p "$src/big" "$src/mid" "$src/small"
big=$(( size / 4 / 67108864 )); [ "$big" -lt 1 ] && big=1
head -c $(( 1 << 20 )) /dev/urandom > "$work/seed"
made=0; n=0
while [ "$n" -lt "$big" ]; do head -c 67108864 /dev/urandom > "$src/big/f$n"; made=$(( made + 67108864 )); n=$(( n + 1 )); done
n=0
while [ "$made" -lt $(( size * 3 / 4 )) ]; do
  { cat "$work/seed"; echo "$n"; } > "$src/mid/f$n"; made=$(( made + (1 << 20) )); n=$(( n + 1 ))
done
n=0
while [ "$made" -lt "$size" ]; do
  { head -c 65536 "$work/seed"; echo "$n"; } > "$src/small/f$n"; made=$(( made + 65536 )); n=$(( n + 1 ))
done
echo "folder: $(du -sb "$src" | cut -f1) bytes in $(find "$src" -type f | wc -l) files"

mb=$(( (size >> 20) + 256 ))
run_daemon() {  # run_daemon on|off: sets $port
  [ -n "$daemon_pid" ] && { kill "$daemon_pid"; wait "$daemon_pid" 2>/dev/null || true; daemon_pid=; }
  rm -rf "$work/spool" "$work/log" "$work/vdrive"
  port=$(free_port)
  bench_config "$port" <<CONF
maxMBytesPerSession = $mb
maxMBytesInSpoolDir = $(( mb * 2 ))
reservedMBytes = 10
removeSessions = on
ejectOnDone = off
ejectOnReservation = off
burnManifests = $1
CONF
  bench_add_writer 0,0,0 name=/dev/sr0 dvd=yes
  bench_start_daemon "$build/bin/Zorvel" "$port" "$work/daemon-$1.log"
}

# The daemon's processor time with its children's, in clock ticks.
daemon_ticks() { awk '{ print $14 + $15 + $16 + $17 }' "/proc/$daemon_pid/stat"; }

burn_once() {  # burn_once [client options]: prints "<seconds> <daemon ticks>"
  PATH="$build/bin:$PATH" "$build/bin/vdrive" remove /dev/sr0 >/dev/null 2>&1 || true
  PATH="$build/bin:$PATH" "$build/bin/vdrive" insert /dev/sr0 DVD+R >/dev/null
  local start ticks
  ticks=$(daemon_ticks)
  start=$(now)
  "$build/bin/zorvel-burn" --server "127.0.0.1:$port" --medium DVD+R "$@" data "$src" > "$work/client.log" 2>&1 ||
    { echo "the burn failed:" >&2; cat "$work/client.log" >&2; exit 1; }
  echo "$(since "$start") $(( $(daemon_ticks) - ticks ))"
}

wall=(); cpu=(); wall_disc=(); cpu_disc=()
for round in $(seq "$rounds"); do
  run_daemon off
  read -r t0 c0 < <(burn_once)
  run_daemon on
  read -r t1 c1 < <(burn_once)
  read -r t2 c2 < <(burn_once --manifest-on-disc)
  wall+=("$(ratio "$t1" "$t0")"); cpu+=("$(ratio "$c1" "$c0")")
  wall_disc+=("$(ratio "$t2" "$t0")"); cpu_disc+=("$(ratio "$c2" "$c0")")
  echo "round $round: without ${t0} s (${c0} ticks), with ${t1} s (${c1}), with SHA256SUMS on the disc ${t2} s (${c2})"
done

ratio_line "time with/without the manifest (aim <= 1.05)" "${wall[@]}"
ratio_line "daemon CPU with/without" "${cpu[@]}"
ratio_line "time with SHA256SUMS on the disc/without" "${wall_disc[@]}"
ratio_line "daemon CPU with SHA256SUMS on the disc/without" "${cpu_disc[@]}"
