# SPDX-License-Identifier: MIT
# Shared by the end-to-end desktop tests: a work folder removed at the end
# with every server the test started, and the servers themselves, each on a
# private address. Source it after `set -euo pipefail`; set `name` first.
#   need CMD...           stop when a command is missing
#   until_ok CMD...       wait up to 20 s for a command to succeed
#   ended PID             the process has ended
#   holds_for SECS CMD... a command keeps succeeding for SECS seconds (what
#                         must not happen, watched that long)
#   after SECS MARK       wait until SECS seconds have passed since MARK, a
#                         $(usec_now) taken earlier (for a time the program
#                         itself keeps)
#   until_deadline SECS CMD...
#                         wait up to SECS seconds for a command to succeed
#   expect_files_written KEY=VALUE...
#                         Tinko.dat replaced since $dat_inode was taken, and
#                         Tinko.ini holding each line given
#   install_program BUILD_DIR
#                         cmake --install into a scratch prefix ($prefix);
#                         the installed copy's data folder is $data
#   fail TEXT             print TEXT and the logs named in `logs`, stop
#   start_xvfb            an X server 1280 x 800, DISPLAY set
#   start_openbox         a window manager on it (its output in openbox.log)
#   start_session_bus [HELPER]
#                         a private session bus, with the tests' own
#                         StatusNotifierWatcher (HELPER watch) on it when
#                         HELPER is given
#   start_watcher HELPER [--no-host]
#                         the tests' watcher on the session bus, its output
#                         in watcher.log (a new one for each start), its
#                         process id in $watcher; with --no-host it reports
#                         a host only once one registers (HELPER host)
# A test may define on_cleanup to keep something before the folder goes.

need() {
  for c in "$@"; do
    command -v "$c" >/dev/null || { echo "$name: $c missing (scripts/install-deps test)"; exit 1; }
  done
}

work=$(mktemp -d)
pids=()
logs=(tinko.log)
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if declare -F on_cleanup >/dev/null; then on_cleanup; fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  for f in "${logs[@]}"; do [[ -f $work/$f ]] && { echo "--- $f"; tail -40 "$work/$f"; }; done
  exit 1
}

# Microseconds: now (the locale's decimal sign dropped), and of SECS given as 0.5 or 2.
usec_now() { echo "${EPOCHREALTIME//[.,]/}"; }
usecs() {
  local i=${1%%.*} f=
  [[ $1 == *.* ]] && f=${1#*.}
  f=${f}000000
  echo $((10#${i:-0} * 1000000 + 10#${f:0:6}))
}
until_ok() {
  local end=$(($(usec_now) + 20000000))
  until "$@" >/dev/null 2>&1; do
    (($(usec_now) < end)) || return 1
    sleep 0.1
  done
}
ended() { ! kill -0 "$1" 2>/dev/null; }
holds_for() {
  local end=$(($(usec_now) + $(usecs "$1")))
  shift
  while (($(usec_now) < end)); do
    "$@" >/dev/null 2>&1 || return 1
    sleep 0.05
  done
}
after() {
  local end=$(($2 + $(usecs "$1")))
  until_ok eval '(($(usec_now) >= '"$end"'))'
}

until_deadline() {
  local end=$((SECONDS + $1))
  shift
  while ((SECONDS < end)); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.2
  done
  "$@" >/dev/null 2>&1
}

# Tinko.dat replaced since $dat_inode was taken, and Tinko.ini holding each KEY=VALUE.
expect_files_written() {
  [[ $(stat -c %i "$data/Tinko.dat") != "$dat_inode" ]] || fail "Tinko.dat was not written"
  local ini key
  ini=$(cat "$data/Tinko.ini")
  for key in "$@"; do
    grep -qx "$key" <<<"$ini" || fail "Tinko.ini lacks $key:"$'\n'"$ini"
  done
}

install_program() {
  prefix=$work/prefix
  cmake --install "$1" --prefix "$prefix" >"$work/install.log" 2>&1 || fail "cmake --install failed: $(tail -5 "$work/install.log")"
  [[ -x $prefix/bin/tinko && -f $prefix/share/applications/io.tinko.Tinko.desktop ]] || fail "nothing installed in $prefix"
  # An installed copy outside /usr keeps its files beside itself.
  data=$prefix/bin
}

start_xvfb() {
  exec 3>"$work/display"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
  pids+=($!)
  until_ok test -s "$work/display" || fail "Xvfb did not start"
  export DISPLAY=:$(head -n1 "$work/display")
}

# On a machine loaded by other test runs Openbox once took over 20 s to be
# seen: a minute is allowed, and its own output is kept for the report.
start_openbox() {
  logs+=(openbox.log)
  openbox --sm-disable >"$work/openbox.log" 2>&1 &
  pids+=($!)
  until_deadline 60 wmctrl -m ||
    fail "no window manager (DISPLAY=$DISPLAY; the X server $(xdpyinfo >/dev/null 2>&1 && echo answers || echo does not answer))"
}

start_session_bus() {
  dbus-daemon --session --nofork --address="unix:path=$XDG_RUNTIME_DIR/bus" >/dev/null 2>&1 &
  pids+=($!)
  until_ok test -S "$XDG_RUNTIME_DIR/bus" || fail "dbus-daemon did not start"
  export DBUS_SESSION_BUS_ADDRESS=unix:path=$XDG_RUNTIME_DIR/bus
  if (($#)); then start_watcher "$1"; fi
}

start_watcher() {
  [[ " ${logs[*]} " == *" watcher.log "* ]] || logs+=(watcher.log)
  "$1" watch "${@:2}" >"$work/watcher.log" 2>&1 &
  watcher=$!
  pids+=($watcher)
  until_ok grep -q '^watching' "$work/watcher.log" || fail "the test watcher did not take its name"
}
