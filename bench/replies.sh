#!/usr/bin/env bash
# Reply latency: COUNT "getSessionInfo" commands (two HINT lines and the final OK
# each), every reply awaited, from a client whose socket has TCP_NODELAY against one
# whose socket has not. Without TCP_NODELAY on the daemon's side the second pays a
# delayed acknowledgement (about 40 ms) per reply; with it both take the same time.
# The ratio of a round is the time with the option / the time without (1.0: no
# stall). Prints the milliseconds per reply of each kind and min / median / max of
# the per-round ratios.
#
#   bench/replies.sh [build folder] [count] [rounds]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
count=${2:-200}
rounds=${3:-3}
. "$top/bench/lib.sh"
[ -x "$build/bin/Zorvel" ] || { echo "bench/replies.sh: no $build/bin/Zorvel" >&2; exit 1; }

bench_workdir replies
g++ -O2 -std=c++20 -Wall -Wextra -o "$work/protocol_client" "$top/bench/protocol_client.cpp"
port=$(free_port)
bench_config "$port" </dev/null
bench_add_writer 0,0,0 name=/dev/sr0 dvd=yes
bench_start_daemon "$build/bin/Zorvel" "$port" "$work/daemon.log"

ratios=()
for round in $(seq "$rounds"); do
  with=$("$work/protocol_client" replies "$port" 1 "$count")
  without=$("$work/protocol_client" replies "$port" 0 "$count")
  ratios+=("$(ratio "$with" "$without")")
  awk -v r="$round" -v a="$with" -v b="$without" -v n="$count" 'BEGIN {
    printf "  round %d: %.3f ms per reply with TCP_NODELAY on the client, %.3f ms without\n", r, a * 1000 / n, b * 1000 / n }'
done
ratio_line "replies (client with / without TCP_NODELAY)" "${ratios[@]}"
