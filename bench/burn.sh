#!/usr/bin/env bash
# The fixed costs of a data burn: a folder of SIZE bytes (default 600 MB) burnt on
# the fly onto a CD-R of the virtual drive in fast mode, against genisoimage with the
# same options writing the image through "cat" into a file. The burn's time runs
# from the client's burn request (the upload is done) to its end, read from the
# client's time-stamped output. The virtual drive sleeps 0.3 s on purpose after
# "Last chance to quit"; the second ratio takes that pause off the burn.
#
#   bench/burn.sh [build folder] [size in bytes] [rounds]
#
# Needs root (as the daemon's tests do), genisoimage and the virtual drive of the
# build. Not run by CI.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
size=${2:-629145600}
rounds=${3:-3}
. "$top/bench/lib.sh"

command -v genisoimage >/dev/null || { echo "bench/burn.sh: genisoimage is missing" >&2; exit 1; }
[ -x "$build/bin/Zorvel" ] || { echo "bench/burn.sh: no $build/bin/Zorvel" >&2; exit 1; }
[ -x "$build/bin/zorvel-burn" ] || { echo "bench/burn.sh: no $build/bin/zorvel-burn" >&2; exit 1; }

bench_workdir burn
src="$work/src"
mkdir -p "$src"
n=0; made=0
while [ "$made" -lt "$size" ]; do
  head -c 67108864 /dev/urandom > "$src/f$n"; made=$(( made + 67108864 )); n=$(( n + 1 ))
done
truncate -s $(( 67108864 - (made - size) )) "$src/f$(( n - 1 ))"

mb=$(( (size >> 20) + 256 ))
port=$(free_port)
bench_config "$port" <<CONF
maxMBytesPerSession = $mb
maxMBytesInSpoolDir = $(( mb * 2 ))
reservedMBytes = 10
removeSessions = on
imageOnTheFly = on
ejectOnDone = off
ejectOnReservation = off
burnManifests = off
CONF
bench_add_writer 0,0,0 name=/dev/sr0
PATH="$build/bin:$PATH" "$build/bin/vdrive" set speed fast >/dev/null
bench_start_daemon "$build/bin/Zorvel" "$port" "$work/daemon.log"

# Prints the seconds from the end of the upload (the client's "Uploaded" line) to
# the burn's end, from the client's output stamped line by line.
burn_once() {
  PATH="$build/bin:$PATH" "$build/bin/vdrive" remove /dev/sr0 >/dev/null 2>&1 || true
  PATH="$build/bin:$PATH" "$build/bin/vdrive" insert /dev/sr0 CD-R >/dev/null
  "$build/bin/zorvel-burn" --server "127.0.0.1:$port" --medium CD-R data "$src" 2>&1 |
    while IFS= read -r line; do printf '%s %s\n' "$EPOCHREALTIME" "$line"; done > "$work/client.log"
  [ "${PIPESTATUS[0]}" = 0 ] || { echo "the burn failed:" >&2; cat "$work/client.log" >&2; exit 1; }
  awk '/ Uploaded / && !b { b = $1 } { e = $1 } END { printf "%.4f", e - b }' "$work/client.log"
}

# The same image, as the burn's mkisofs makes it, written through cat into a file.
image_once() {
  local start
  start=$(now)
  (cd "$src" && genisoimage -input-charset utf-8 -quiet -joliet -follow-links -full-iso9660-filenames \
    -rational-rock -volid bench . | cat > "$work/image.iso")
  since "$start"
  rm -f "$work/image.iso"
}

raw=(); net=()
for round in $(seq "$rounds"); do
  b=$(burn_once)
  i=$(image_once)
  raw+=("$(ratio "$b" "$i")")
  net+=("$(ratio "$(awk -v b="$b" 'BEGIN { print b - 0.3 }')" "$i")")
  echo "  round $round: burn ${b} s, genisoimage | cat ${i} s"
done
ratio_line "burn / genisoimage | cat" "${raw[@]}"
ratio_line "burn less the drive's 0.3 s / genisoimage" "${net[@]}"
