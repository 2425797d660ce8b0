#!/usr/bin/env bash
# Requests per second for /status.html: Zorvel renders the page from its templates
# on every request; nginx serves the same rendered bytes as a static file. Both on
# this machine, in this run, one request per connection ("Connection: close", as the
# daemon always answers). Prints the ratio and the daemon's memory under load.
#
#   bench/status_page.sh [build-dir] [seconds-per-run]
#
# Needs wrk and nginx (apt-get install wrk nginx), the helpers in /usr/bin
# (cmake --install <build> --prefix /usr --component helpers) and a built tree.
# ZORVEL_BIN names another daemon binary to measure.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)
build=$(realpath "${1:-build}")
seconds=${2:-10}
bin=${ZORVEL_BIN:-$build/bin/Zorvel}
. "$top/bench/lib.sh"
for tool in wrk nginx curl; do
  command -v "$tool" >/dev/null || { echo "missing $tool (apt-get install wrk nginx curl)" >&2; exit 1; }
done
[ -x "$bin" ] || { echo "no daemon at $bin: build first" >&2; exit 1; }

bench_workdir status
wait_port() {
  for _ in $(seq 100); do
    curl -s -o /dev/null "http://127.0.0.1:$1/favicon.ico" && return 0
    sleep 0.1
  done
  echo "nothing answers on port $1" >&2
  return 1
}

# The daemon on the virtual drive with the installed web root.
zport=$(free_port)
bench_config "$zport" </dev/null
mkdir -p "$work/www"
cp -r "$top/webroot/." "$work/etc/"
bench_add_writer 1,0,0 vendor=OPTIDRV "model=DVDRW OD-4816A" revision=1.07
bench_start_daemon "$bin" "$zport" "$work/daemon.out"
wait_port "$zport"
grep -q 'CD-writer used' "$work/daemon.out" ||
  echo "warning: the daemon reports a configuration error; its page retries the configuration on every view" >&2

# nginx with the bytes the daemon renders.
curl -s "http://127.0.0.1:$zport/status.html" -o "$work/www/status.html"
nport=$(free_port)
cat > "$work/nginx.conf" <<CONF
daemon off;
worker_processes auto;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 1024; }
http {
  access_log off;
  keepalive_timeout 0;
  default_type text/html;
  client_body_temp_path $work/nginx-tmp;
  proxy_temp_path $work/nginx-tmp;
  fastcgi_temp_path $work/nginx-tmp;
  uwsgi_temp_path $work/nginx-tmp;
  scgi_temp_path $work/nginx-tmp;
  server { listen 127.0.0.1:$nport; root $work/www; }
}
CONF
nginx -c "$work/nginx.conf" -p "$work" &
bench_pids+=($!)
wait_port "$nport" || true
curl -s -o /dev/null -w '' "http://127.0.0.1:$nport/status.html"

rss() { rss_kb "$daemon_pid"; }
# wrk's requests/sec for a port, threads and connections.
rate() {
  wrk -t"$2" -c"$3" -d"${seconds}s" -H 'Connection: close' "http://127.0.0.1:$1/status.html" |
    awk '/^Requests\/sec:/ {print $2}'
}

size=$(stat -c %s "$work/www/status.html")
threads=$(( $(nproc) < 4 ? $(nproc) : 4 ))
rss_idle=$(rss)
echo "status.html: $size bytes rendered; ${seconds}s per run; one request per connection"
printf '%-12s %14s %14s %8s\n' connections 'Zorvel req/s' 'nginx req/s' ratio
peak=0
for connections in 1 50; do
  t=$(( connections == 1 ? 1 : threads ))
  rate "$zport" "$t" "$connections" >/dev/null  # warm-up, also of the page cache
  if [ "$connections" -gt 1 ]; then
    ( while kill -0 "$daemon_pid" 2>/dev/null; do rss; sleep 0.2; done ) >"$work/rss" &
    sampler=$!
  fi
  z=$(rate "$zport" "$t" "$connections")
  if [ "$connections" -gt 1 ]; then
    kill "$sampler" 2>/dev/null || true
    wait "$sampler" 2>/dev/null || true
    peak=$(sort -n "$work/rss" | tail -1)
  fi
  n=$(rate "$nport" "$t" "$connections")
  ratio=$(awk -v z="$z" -v n="$n" 'BEGIN { printf "%.2f", (n > 0 ? z / n : 0) }')
  printf '%-12s %14s %14s %8s\n' "$connections" "$z" "$n" "$ratio"
done
echo "Zorvel RSS: ${rss_idle} kB idle, ${peak} kB peak under 50 connections"
