# Shared by the end-to-end desktop tests: a work folder removed at the end
# with every server the test started, and the servers themselves, each on a
# private address. Source it after `set -euo pipefail`; set `name` first.
#   need CMD...           stop when a command is missing
#   until_ok CMD...       wait up to 20 s for a command to succeed
#   until_deadline SECS CMD...
#                         wait up to SECS seconds for a command to succeed
#   install_program BUILD_DIR
#                         cmake --install into a scratch prefix ($prefix);
#                         the installed copy's data folder is $data
#   fail TEXT             print TEXT and the logs named in `logs`, stop
#   start_xvfb            an X server 1280 x 800, DISPLAY set
#   start_openbox         a window manager on it
#   start_session_bus HELPER
#                         a private session bus with the tests' own
#                         StatusNotifierWatcher (HELPER watch) on it
# A test may define on_cleanup to keep something before the folder goes.

need() {
  for c in "$@"; do
    command -v "$c" >/dev/null || { echo "$name: $c missing (scripts/install-deps)"; exit 1; }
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

until_ok() { for _ in $(seq 200); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done; return 1; }

until_deadline() {
  local end=$((SECONDS + $1))
  shift
  while ((SECONDS < end)); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.2
  done
  "$@" >/dev/null 2>&1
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

start_openbox() {
  openbox --sm-disable >/dev/null 2>&1 &
  pids+=($!)
  until_ok wmctrl -m || fail "no window manager"
}

start_session_bus() {
  local helper=$1
  dbus-daemon --session --nofork --address="unix:path=$XDG_RUNTIME_DIR/bus" >/dev/null 2>&1 &
  pids+=($!)
  until_ok test -S "$XDG_RUNTIME_DIR/bus" || fail "dbus-daemon did not start"
  export DBUS_SESSION_BUS_ADDRESS=unix:path=$XDG_RUNTIME_DIR/bus
  logs+=(watcher.log)
  "$helper" watch >"$work/watcher.log" 2>&1 &
  pids+=($!)
  until_ok grep -q '^watching' "$work/watcher.log" || fail "the test watcher did not take its name"
}
