#!/usr/bin/env bash
# Requests per second for /status.html: Zorvel renders the page from its templates on
# every request; nginx serves the same rendered bytes as a static file. One request
# per connection ("Connection: close", as the daemon always answers), at 1 and at 50
# connections at once, by the same load generator (bench/page_load.cpp) for both.
# Both sides run in every round, in turns: odd rounds start with Zorvel, even ones
# with nginx, so that neither always gets the machine after a rest. The ratio of a
# round is Zorvel's rate / nginx's rate (higher is better). Prints every round, the
# min / median / max of the per-round ratios, the load average before and after, and
# the daemon's memory.
#
#   bench/status_page.sh [build-dir] [seconds-per-run] [rounds]
#
# Needs nginx and curl (apt-get install nginx curl) and a built tree.
# ZORVEL_BIN names another daemon binary to measure.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)
build=$(realpath "${1:-build}")
seconds=${2:-5}
rounds=${3:-3}
bin=${ZORVEL_BIN:-$build/bin/Zorvel}
. "$top/bench/lib.sh"
for tool in nginx curl; do
  command -v "$tool" >/dev/null || { echo "missing $tool (apt-get install nginx curl)" >&2; exit 1; }
done
[ -x "$bin" ] || { echo "no daemon at $bin: build first" >&2; exit 1; }

bench_workdir status
g++ -O2 -std=c++20 -Wall -Wextra -pthread -o "$work/page_load" "$top/bench/page_load.cpp"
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
user root;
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
rate() { "$work/page_load" "$1" /status.html "$2" "$seconds"; }

size=$(stat -c %s "$work/www/status.html")
served=$(curl -s -o /dev/null -w '%{size_download}' "http://127.0.0.1:$nport/status.html")
[ "$served" = "$size" ] || { echo "nginx serves $served bytes, not the $size rendered" >&2; exit 1; }
rss_idle=$(rss)
echo "status.html: $size bytes rendered; ${seconds}s per run; one request per connection; $rounds rounds"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
rate "$zport" 4 >/dev/null  # warm-up of both, also of the page cache
rate "$nport" 4 >/dev/null
peak=0
zorvel_rate() {
  ( while kill -0 "$daemon_pid" 2>/dev/null; do rss; sleep 0.2; done ) >"$work/rss" &
  local sampler=$!
  z=$(rate "$zport" "$1")
  kill "$sampler" 2>/dev/null || true
  wait "$sampler" 2>/dev/null || true
  local p
  p=$(sort -n "$work/rss" | tail -1)
  [ "${p:-0}" -gt "$peak" ] && peak=$p
  return 0
}
for connections in 1 50; do
  ratios=()
  for round in $(seq "$rounds"); do
    if [ $((round % 2)) -eq 1 ]; then
      zorvel_rate "$connections"
      n=$(rate "$nport" "$connections")
      order="Zorvel first"
    else
      n=$(rate "$nport" "$connections")
      zorvel_rate "$connections"
      order="nginx first"
    fi
    ratios+=("$(ratio "$z" "$n")")
    echo "  $connections connections, round $round ($order): Zorvel $z req/s, nginx $n req/s, ratio ${ratios[-1]}"
  done
  ratio_line "status page, $connections connections (Zorvel / nginx)" "${ratios[@]}"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "Zorvel RSS: ${rss_idle} kB idle, ${peak} kB peak"
