#!/usr/bin/env bash
# The fixed costs of a data burn: a folder of SIZE bytes (default 600 MB) burnt on
# the fly onto a blank CD-R of the virtual drive in fast mode, against the image
# maker run with the burn's own arguments, writing the image through "cat" into a
# file. The burn's time runs from the client's "Uploaded" line (the upload is done,
# the burn request goes out) to its last line, read from the client's output stamped
# line by line. The virtual drive sleeps 0.3 s on purpose after "Last chance to
# quit"; the second ratio takes that pause off the burn.
#
#   bench/burn.sh [build folder] [size in bytes] [rounds]
#   BURN_EJECT=off bench/burn.sh ...   # the daemon's ejectOnReservation (default on)
#
# The baseline's arguments are the ones the burn's streaming mkisofs got, read from
# the daemon's log of that round (its working folder, the session's, replaced by the
# source folder, which holds the same files). Each round runs both sides, the order
# alternating, after a sync, so that neither pays for the other's writeback. Per
# round it prints where the burn's time went:
#   to writer   "Uploaded" to "Writing..." (the check, the reservation, the tray,
#               the medium inquiries, the size pass)
#   writer up   "Writing..." to the writer's first line ("Disc: ...")
#   write       from there to the last progress line (with the 0.3 s pause)
#   end         from there to the client's last line (fixating, the reply)
#
# Needs root (as the daemon's tests do), genisoimage and the virtual drive of the
# build. Not run by CI.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
size=${2:-629145600}
rounds=${3:-7}
eject=${BURN_EJECT:-on}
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
# logLevel 4 puts every tool's command line into the daemon's log.
bench_config "$port" <<CONF
maxMBytesPerSession = $mb
maxMBytesInSpoolDir = $(( mb * 2 ))
reservedMBytes = 10
removeSessions = on
imageOnTheFly = on
ejectOnDone = off
ejectOnReservation = $eject
burnManifests = off
CONF
sed -i 's/^logLevel = .*/logLevel = 4/' "$work/etc/config"
bench_add_writer 0,0,0 name=/dev/sr0
PATH="$build/bin:$PATH" "$build/bin/vdrive" set speed fast >/dev/null
bench_start_daemon "$build/bin/Zorvel" "$port" "$work/daemon.log"

# Burns the folder onto a fresh blank CD-R; the client's lines, stamped, in client.log.
burn_once() {
  PATH="$build/bin:$PATH" "$build/bin/vdrive" remove /dev/sr0 >/dev/null 2>&1 || true
  PATH="$build/bin:$PATH" "$build/bin/vdrive" insert /dev/sr0 CD-R >/dev/null
  logStart=$(( $(wc -l < "$work/daemon.log") + 1 ))
  sync
  "$build/bin/zorvel-burn" --server "127.0.0.1:$port" --medium CD-R data "$src" 2>&1 |
    while IFS= read -r line; do printf '%s %s\n' "$EPOCHREALTIME" "$line"; done > "$work/client.log"
  [ "${PIPESTATUS[0]}" = 0 ] || { echo "the burn failed:" >&2; cat "$work/client.log" >&2; exit 1; }
}

# "total toWriter writerUp write end" in seconds, from client.log.
burn_phases() {
  awk '
    / Uploaded / && !u { u = $1 }
    $2 == "Writing..." && !w { w = $1 }
    $2 == "Disc:" && !d { d = $1 }
    $2 == "Writing" && $4 == "of" { p = $1 }
    { e = $1 }
    END {
      if (!u || !w || !d || !p) { print "bench/burn.sh: the client did not show every step" > "/dev/stderr"; exit 1 }
      printf "%.4f %.4f %.4f %.4f %.4f\n", e - u, w - u, d - w, p - d, e - p
    }' "$work/client.log"
}

# The arguments of the burn's streaming mkisofs (the last one without -print-size),
# one a line, from the daemon's log.
mkisofs_args() {
  awk '
    function done() { if (inside && !size) { kept = n; for (i = 1; i <= n; i++) keep[i] = args[i] }; inside = 0 }
    / Process: </ { done(); inside = ($0 ~ /mkisofs[^\/]*>$/); n = 0; size = 0; next }
    inside && /^[0-9]+ T[0-9]+ L4 +[0-9]+: </ {
      a = $0; sub(/^[0-9]+ T[0-9]+ L4 +[0-9]+: </, "", a); sub(/>$/, "", a)
      if (a == "-print-size") size = 1
      args[++n] = a; next
    }
    { done() }
    END { done(); for (i = 1; i <= kept; i++) print keep[i] }' <(tail -n "+$logStart" "$work/daemon.log")
}

# The same image, made by genisoimage with the burn's arguments, through cat into a
# file; its messages into a file as the daemon reads them. Prints the seconds.
image_once() {
  local start
  sync
  start=$(now)
  (cd "$src" && genisoimage "${args[@]}" 2> "$work/image.messages" | cat > "$work/image.iso")
  since "$start"
  rm -f "$work/image.iso"
}

echo "burn of $(( size >> 20 )) MB, ejectOnReservation = $eject, $rounds rounds; $(uptime | sed 's/^ *//')"
printf '  %-6s %8s %8s  %9s %9s %8s %8s\n' round burn image "to writer" "writer up" write end
raw=(); net=(); fixed=(); args=(); logStart=1
for round in $(seq "$rounds"); do
  if [ $(( round % 2 )) = 0 ] && [ ${#args[@]} -gt 0 ]; then
    i=$(image_once); burn_once
  else
    burn_once; i=
  fi
  mapfile -t args < <(mkisofs_args)
  [ ${#args[@]} -gt 0 ] || { echo "bench/burn.sh: no mkisofs command line in the daemon's log" >&2; exit 1; }
  [ -n "$i" ] || i=$(image_once)
  read -r total toWriter writerUp write end < <(burn_phases)
  raw+=("$(ratio "$total" "$i")")
  net+=("$(ratio "$(awk -v b="$total" 'BEGIN { print b - 0.3 }')" "$i")")
  printf '  %-6s %8s %8s  %9s %9s %8s %8s\n' "$round" "$total" "$i" "$toWriter" "$writerUp" "$write" "$end"
  fixed+=("$(awk -v a="$toWriter" -v b="$writerUp" -v c="$end" 'BEGIN { printf "%.1f", (a + b + c) * 1000 }')")
done
echo "  image arguments: ${args[*]}"
ratio_line "burn / genisoimage | cat" "${raw[@]}"
ratio_line "burn less the drive's 0.3 s / genisoimage" "${net[@]}"
printf '%s\n' "${fixed[@]}" | sort -n | awk '
  { r[NR] = $1 }
  END {
    m = (NR % 2) ? r[(NR + 1) / 2] : (r[NR / 2] + r[NR / 2 + 1]) / 2
    printf "%-44s %5.1f / %5.1f / %5.1f ms\n", "fixed costs (to writer + writer up + end)", r[1], m, r[NR]
  }'
echo "  $(uptime | sed 's/^ *//')"
