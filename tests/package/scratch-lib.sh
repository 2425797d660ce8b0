# shellcheck shell=bash
# Sourced by the checks that scratch-install runs inside a throw-away copy of
# the system: failure counting, polling and the state of a machine that never
# had the package.
if [ ! -e /.zorvel-scratch ]; then
  echo "${0##*/}: not inside a scratch system, refusing to run" >&2
  exit 1
fi
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
die() {
  fail "$*"
  exit 1
}
# wait_for SECONDS WHAT COMMAND...: polls COMMAND until it succeeds.
wait_for() {
  local seconds=$1 what=$2
  shift 2
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    if [ "$SECONDS" -ge "$deadline" ]; then
      fail "no $what within ${seconds}s"
      return 1
    fi
    sleep 0.2
  done
}
expect_stat() {
  local actual
  actual=$(stat -c '%U:%G %a' "$1" 2>/dev/null || echo missing)
  [ "$actual" = "$2" ] || fail "$1 is '$actual', expected '$2'"
}
no_override() {
  if dpkg-statoverride --list "$1" >/dev/null; then
    dpkg-statoverride --remove "$1"
  fi
}
# status_page PORT: the daemon answers GET /status.html with 200.
status_page() {
  (
    exec 3<>"/dev/tcp/127.0.0.1/$1"
    printf 'GET /status.html HTTP/1.0\r\n\r\n' >&3
    IFS= read -r -t 10 line <&3
    [[ $line == "HTTP/1.0 200 OK"* ]]
  ) 2>/dev/null
}
# dpkg_step WHAT ARGS...: runs dpkg, showing its output only when it fails.
dpkg_step() {
  local what=$1
  shift
  if ! dpkg "$@" > /tmp/dpkg.out 2>&1; then
    cat /tmp/dpkg.out >&2
    die "$what failed"
  fi
}
# This copy of the host may hold the package or the account already.
make_fresh() {
  if dpkg-query -W zorvel >/dev/null 2>&1; then
    dpkg --purge zorvel >/dev/null
  fi
  if getent passwd cdwriter >/dev/null; then deluser --system cdwriter >/dev/null; fi
  if getent group cdwriter >/dev/null; then delgroup --system cdwriter >/dev/null; fi
  rm -rf /etc/Zorvel /var/spool/Zorvel /var/log/Zorvel /home/Zorvel
  no_override /usr/bin/setScheduler
  no_override /usr/bin/Kestrify
}
# finish MESSAGE: the exit status of the checks.
finish() {
  if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
  fi
  echo "$1"
  exit 0
}
