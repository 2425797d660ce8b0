# Pieces the benchmark scripts share: a scratch folder removed at exit, a free port,
# and a daemon on the virtual drive configured as the integration tests do.
# Sourced by the scripts after "set -euo pipefail"; they set $build first.

# bench_workdir NAME: makes $work; at exit the daemon and every pid in $bench_pids
# are stopped and $work is removed.
bench_workdir() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/zorvel-bench-$1.XXXXXX")
  daemon_pid=
  bench_pids=()
  trap bench_cleanup EXIT
}
bench_cleanup() {
  local pid
  for pid in "$daemon_pid" "${bench_pids[@]}"; do
    [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }
now() { date +%s.%N; }
# Seconds from the time stamp $1 until now.
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.4f", b - a }'; }
# ratio A B: A / B with three decimals.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", (b > 0 ? a / b : 0) }'; }
# ratio_line LABEL RATIO...: "LABEL  min / median / max  (n rounds)" of the ratios.
ratio_line() {
  local label=$1; shift
  printf '%s\n' "$@" | sort -n | awk -v label="$label" '
    { r[NR] = $1 }
    END {
      m = (NR % 2) ? r[(NR + 1) / 2] : (r[NR / 2] + r[NR / 2 + 1]) / 2
      printf "%-44s %5.2f / %5.2f / %5.2f  (min / median / max of %d rounds)\n", label, r[1], m, r[NR], NR
    }'
}

# bench_config PORT: the folders below $work and $work/etc/config for a simulating
# daemon on PORT; lines on standard input are added to the configuration.
bench_config() {
  mkdir -p "$work"/{etc,log,spool,home,export,vdrive}
  {
    cat <<CONF
portNo = $1
logDir = $work/log
spoolDir = $work/spool
homeDir = $work/home
exportDir = $work/export
user = root
group = root
simulation = on
logLevel = 1
CONF
    cat
  } > "$work/etc/config"
}

# bench_add_writer ID [KEY=VALUE ...]: a writer of the build's virtual drive, kept
# below $work/vdrive.
bench_add_writer() {
  export ZORVEL_VDRIVE_DIR="$work/vdrive"
  PATH="$build/bin:$PATH" "$build/bin/vdrive" add-writer "$@" >/dev/null
}

# bench_start_daemon BINARY PORT LOG: runs the daemon on $work/etc/config in the
# foreground, its output into LOG, sets $daemon_pid and waits (10 s at the most)
# until PORT takes connections. Ends the script when the daemon ends first.
bench_start_daemon() {
  local bin=$1 port=$2 log=$3
  ZorvelConfig="$work/etc/config" pidFile="$work/Zorvel.pid" PATH="$build/bin:$PATH" \
    "$bin" --fg --stdout > "$log" 2>&1 &
  daemon_pid=$!
  for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && return 0
    kill -0 "$daemon_pid" 2>/dev/null || { echo "the daemon ended:" >&2; cat "$log" >&2; exit 1; }
    sleep 0.1
  done
}
