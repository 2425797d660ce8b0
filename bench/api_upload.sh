#!/usr/bin/env bash
# Upload by HTTP against upload by the writer protocol: one client stores the same
# bytes into a spool session of a running Zorvel, once as a PUT of the job API and
# once as a "putFile" of the writer protocol, over loopback. Both run in every round,
# one after the other (the order alternates); the ratio of a round is protocol time /
# HTTP time (higher is better, 1.0 is as fast as the writer protocol). Prints min /
# median / max of the per-round ratios.
#
#   bench/api_upload.sh [build folder] [MB per upload] [rounds]
#
# Defaults: 1024 MB, 5 rounds. Needs root (as the daemon's tests do), g++ and the
# virtual drive of the build. Not run by CI.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
mb=${2:-1024}
rounds=${3:-5}
. "$top/bench/lib.sh"

[ -x "$build/bin/Zorvel" ] || { echo "bench/api_upload.sh: no $build/bin/Zorvel" >&2; exit 1; }

bench_workdir api-upload
g++ -O2 -std=c++20 -Wall -Wextra -o "$work/upload_client" "$top/bench/upload_client.cpp"
g++ -O2 -std=c++20 -Wall -Wextra -o "$work/api_upload_client" "$top/bench/api_upload_client.cpp"

port=$(free_port)
bench_config "$port" <<CONF
maxMBytesPerSession = $(( mb + 64 ))
maxMBytesInSpoolDir = $(( mb * 3 + 64 ))
maxOpenSessions = 4
reservedMBytes = 10
removeSessions = on
CONF
bench_add_writer 0,0,0 name=/dev/sr0 dvd=yes
bench_start_daemon "$build/bin/Zorvel" "$port" "$work/daemon.log"
bytes=$(( mb * 1048576 ))

# Each upload leaves its session behind; it goes before the next round.
clean_spool() { rm -rf "$work"/spool/*/ 2>/dev/null || true; }

echo "api upload: $mb MB per upload, $rounds rounds"
ratios=()
for round in $(seq "$rounds"); do
  if (( round % 2 )); then
    p=$("$work/upload_client" zorvel "$port" "$bytes"); clean_spool
    h=$("$work/api_upload_client" "$port" "$bytes"); clean_spool
  else
    h=$("$work/api_upload_client" "$port" "$bytes"); clean_spool
    p=$("$work/upload_client" zorvel "$port" "$bytes"); clean_spool
  fi
  p=${p%% *}  # the client also prints when its bytes were stored
  ratios+=("$(ratio "$p" "$h")")
  echo "  round $round: writer protocol $p s, HTTP PUT $h s, ratio ${ratios[-1]}"
done
ratio_line "upload by HTTP (protocol time / HTTP time)" "${ratios[@]}"
