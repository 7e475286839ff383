#!/usr/bin/env bash
# The tray icon as a StatusNotifierItem, the way KDE's panel and GNOME's
# AppIndicator extension show it: a private session bus with a watcher of the
# tests' own, and an X desktop (Xvfb, openbox) for the window. The icon
# registers; its activation brings the hidden window back in front; its
# menu's open command shows the window and its exit ends the program with
# both files written.
#   sni_test.sh PATH/TO/tinko PATH/TO/tinko_sni_helper
set -euo pipefail
exe=$1
helper=$2
for c in Xvfb openbox dbus-daemon xdotool wmctrl; do
  command -v $c >/dev/null || { echo "sni_test: $c missing (scripts/install-deps)"; exit 1; }
done

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  for f in tinko.log watcher.log; do [[ -f $work/$f ]] && { echo "--- $f"; cat "$work/$f"; }; done
  exit 1
}
# Waits up to 20 s for a command to succeed.
until_ok() { for _ in $(seq 200); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done; return 1; }

exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
until_ok test -s "$work/display" || fail "Xvfb did not start"
export DISPLAY=:$(head -n1 "$work/display")
openbox --sm-disable >/dev/null 2>&1 &
pids+=($!)
until_ok wmctrl -m || fail "no window manager"

mkdir -p "$work/app" "$work/run" "$work/home"
chmod 700 "$work/run"
export XDG_RUNTIME_DIR=$work/run HOME=$work/home QT_QPA_PLATFORM=xcb
dbus-daemon --session --nofork --address="unix:path=$work/run/bus" >/dev/null 2>&1 &
pids+=($!)
until_ok test -S "$work/run/bus" || fail "dbus-daemon did not start"
export DBUS_SESSION_BUS_ADDRESS=unix:path=$work/run/bus
"$helper" watch >"$work/watcher.log" 2>&1 &
pids+=($!)
until_ok grep -q '^watching' "$work/watcher.log" || fail "the test watcher did not take its name"

cp "$exe" "$work/app/tinko"
printf '\0\0\0\0' > "$work/app/Tinko.dat"
dat_inode=$(stat -c %i "$work/app/Tinko.dat")
"$work/app/tinko" >"$work/tinko.log" 2>&1 &
tinko=$!
pids+=($tinko)

visible() { xdotool search --onlyvisible --name '^Tinko$' 2>/dev/null | head -n1; }
shown() { [[ -n $(visible) ]]; }
hidden() { [[ -z $(visible) ]]; }
in_front() { local w; w=$(visible); [[ -n $w && $(xdotool getactivewindow 2>/dev/null) == "$w" ]]; }

until_ok shown || fail "main window did not appear"
until_ok grep -q '^registered ' "$work/watcher.log" ||
  fail "the tray icon did not register with the StatusNotifierWatcher"
echo "ok: the icon registers as a StatusNotifierItem"

wmctrl -i -c "$(visible)"
until_ok hidden || fail "the close button did not hide the window"
"$helper" activate || fail "Activate was refused"
until_ok in_front || fail "the icon's activation did not bring the window back in front"
echo "ok: activation restores and raises the window"

wmctrl -i -c "$(visible)"
until_ok hidden || fail "hide again"
"$helper" menu "タスク一覧ウインドウを開く(T)" || fail "no open command in the icon's menu"
until_ok in_front || fail "the menu's open command did not bring the window back in front"
echo "ok: the menu's open command restores the window"

"$helper" menu "Tinkoの終了(X)" || fail "no exit command in the icon's menu"
for _ in $(seq 200); do kill -0 $tinko 2>/dev/null || break; sleep 0.1; done
kill -0 $tinko 2>/dev/null && fail "the menu's exit did not end the program"
wait $tinko || fail "exit status $?"
[[ $(stat -c %i "$work/app/Tinko.dat") != "$dat_inode" ]] || fail "Tinko.dat was not written"
grep -qx 'Show=1' "$work/app/Tinko.ini" || fail "Tinko.ini not written: $(cat "$work/app/Tinko.ini" 2>&1)"
until_ok grep -q '^unregistered' "$work/watcher.log" || fail "the icon stayed registered after the end"
echo "ok: the menu's exit ends the program, files written, icon gone"
