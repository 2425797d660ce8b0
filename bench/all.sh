#!/usr/bin/env bash
# Runs every benchmark of this folder one after the other with its defaults and
# prints, after each script's own output, the lines that sum up its ratios; at the
# end all those lines again, with the load average before and after each script.
#
#   bench/all.sh [build folder] [scripts...]
#
# Default: every script (upload, audio, replies, small_files, burn, status_page,
# manifest, api_upload). Run it on an otherwise quiet machine: the ratios compare two
# sides in the same round, but a busy machine still widens their spread. Needs what
# each script needs (root, socat, nginx, curl, genisoimage, the decoders). Not run by CI.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
shift || true
scripts=("$@")
[ ${#scripts[@]} -gt 0 ] || scripts=(upload audio replies small_files burn status_page manifest api_upload)

summary=$(mktemp)
trap 'rm -f "$summary"' EXIT
for name in "${scripts[@]}"; do
  before=$(cut -d' ' -f1-3 /proc/loadavg)
  echo "=== bench/$name.sh (load average $before)"
  output=$("$top/bench/$name.sh" "$build" 2>&1)
  status=$?
  echo "$output"
  {
    echo "bench/$name.sh  (load average before: $before, after: $(cut -d' ' -f1-3 /proc/loadavg))"
    if [ $status -ne 0 ]; then
      echo "  failed with status $status"
    else
      echo "$output" | grep -E 'min / median / max' | sed 's/^/  /'
    fi
  } >> "$summary"
done
echo
echo "=== summary"
cat "$summary"
