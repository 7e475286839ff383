#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The tray icon as a StatusNotifierItem, the way KDE's panel and GNOME's
# AppIndicator extension show it: a private session bus with a watcher of the
# tests' own, and an X desktop (Xvfb, openbox) for the window. The watcher
# comes 10 s after the program, as a panel does after an autostart: until
# then the close button minimises the window (no tray to hide it to); once it
# is there the icon registers, and the close button hides. The icon's
# activation brings the hidden window back in front; a watcher restarted
# gets the icon again, and, like Plasma's watcher, answers "no host" until
# its panel registers: the close button minimises until then and hides
# after. The menu's open command shows the window and its exit ends the
# program with both files written. Then a watcher without a host is there
# before the program starts (Qt 6.8 makes its own item for it, Qt 6.4 an
# XEmbed icon and ours): no tray until a host registers; then the close
# button hides, and the icon's activation brings the window back.
#   sni_test.sh PATH/TO/tinko PATH/TO/tinko_sni_helper
set -euo pipefail
exe=$1
helper=$2
name=sni_test
source "$(dirname "$0")/desktop_lib.sh"
need Xvfb openbox dbus-daemon xdotool wmctrl xprop

start_xvfb
start_openbox
mkdir -p "$work/app" "$work/run" "$work/home"
chmod 700 "$work/run"
export XDG_RUNTIME_DIR=$work/run HOME=$work/home QT_QPA_PLATFORM=xcb
start_session_bus

cp "$exe" "$work/app/tinko"
printf '\0\0\0\0' > "$work/app/Tinko.dat"
dat_inode=$(stat -c %i "$work/app/Tinko.dat")
started=$(usec_now)
"$work/app/tinko" >"$work/tinko.log" 2>&1 &
tinko=$!
pids+=($tinko)

visible() { xdotool search --onlyvisible --name '^Tinko$' 2>/dev/null | head -n1; }
shown() { [[ -n $(visible) ]]; }
hidden() { [[ -z $(visible) ]]; }
in_front() { local w; w=$(visible); [[ -n $w && $(xdotool getactivewindow 2>/dev/null) == "$w" ]]; }
# Minimised (still in the taskbar) rather than hidden.
iconic() { xprop -id "$win" WM_STATE 2>/dev/null | grep -q 'window state: Iconic'; }

until_ok shown || fail "main window did not appear"
win=$(visible)
wmctrl -i -c "$win"
until_ok iconic || fail "with no tray, the close button did not minimise the window"
"$work/app/tinko" >"$work/second.log" 2>&1 || fail "the second start did not end with status 0"
until_ok in_front || fail "with no tray, a second start did not bring the window back"
echo "ok: with no tray the close button minimises; a second start brings the window back"

after 10 "$started"
up=$(usec_now)
start_watcher "$helper"
until_ok grep -q '^registered ' "$work/watcher.log" ||
  fail "the tray icon did not register with a StatusNotifierWatcher that came after the program"
echo "ok: the icon registers with a watcher that comes 10 s after the program" \
  "($(( ($(usec_now) - up) / 1000 )) ms after the watcher, this check's polling included)"

# The close button hides once the icon shows; the host's answer comes just
# after the registration.
until_ok eval 'wmctrl -i -c "$win"; sleep 0.5; hidden && ! iconic' ||
  fail "with the icon there, the close button did not hide the window"
"$helper" activate || fail "Activate was refused"
until_ok in_front || fail "the icon's activation did not bring the window back in front"
echo "ok: activation restores and raises the window"

# The watcher restarted (a desktop that crashed, a screen lock on GNOME):
# the icon registers with the new one, shown once a host comes.
kill "$watcher"
wait "$watcher" 2>/dev/null || true
start_watcher "$helper" --no-host
until_ok grep -q '^registered ' "$work/watcher.log" || fail "the icon did not register with a restarted watcher"
# (Closed again should the close come within the half second after a
# restore in which the frame takes a minimise for the window system's.)
until_ok eval 'wmctrl -i -c "$win"; sleep 0.5; iconic' ||
  fail "with a watcher but no host, the close button did not minimise the window"
"$work/app/tinko" >"$work/second.log" 2>&1 || fail "the second start did not end with status 0"
until_ok in_front || fail "a second start did not bring the minimised window back"
logs+=(host.log)
"$helper" host >"$work/host.log" 2>&1 &
host=$!
pids+=($host)
until_ok grep -q '^host ' "$work/watcher.log" || fail "the tests' host did not register"
until_ok eval 'wmctrl -i -c "$win"; sleep 0.5; hidden && ! iconic' ||
  fail "with the host there, the close button did not hide the window"
echo "ok: a restarted watcher gets the icon again; the close button hides once its host is there"
"$helper" menu "タスク一覧ウインドウを開く(T)" || fail "no open command in the icon's menu"
until_ok in_front || fail "the menu's open command did not bring the window back in front"
echo "ok: the menu's open command restores the window"

"$helper" menu "Tinkoの終了(X)" || fail "no exit command in the icon's menu"
until_ok ended $tinko || fail "the menu's exit did not end the program"
wait $tinko || fail "exit status $?"
[[ $(stat -c %i "$work/app/Tinko.dat") != "$dat_inode" ]] || fail "Tinko.dat was not written"
grep -qx 'Show=1' "$work/app/Tinko.ini" || fail "Tinko.ini not written: $(cat "$work/app/Tinko.ini" 2>&1)"
until_ok grep -q '^unregistered' "$work/watcher.log" || fail "the icon stayed registered after the end"
echo "ok: the menu's exit ends the program, files written, icon gone"

# A watcher with no host before the program starts.
kill "$watcher" "$host"
wait "$watcher" "$host" 2>/dev/null || true
start_watcher "$helper" --no-host
"$work/app/tinko" >"$work/tinko.log" 2>&1 &
tinko=$!
pids+=($tinko)
until_ok shown || fail "main window did not appear the second time"
win=$(visible)
until_ok grep -q '^registered ' "$work/watcher.log" || fail "the icon did not register with the watcher there at the start"
until_ok eval 'wmctrl -i -c "$win"; sleep 0.5; iconic' ||
  fail "with a watcher there from the start but no host, the close button did not minimise the window"
"$work/app/tinko" >"$work/second.log" 2>&1 || fail "the second start did not end with status 0"
until_ok in_front || fail "a second start did not bring the minimised window back"
"$helper" host >"$work/host.log" 2>&1 &
pids+=($!)
until_ok grep -q '^host ' "$work/watcher.log" || fail "the tests' host did not register"
until_ok eval 'wmctrl -i -c "$win"; sleep 0.5; hidden && ! iconic' ||
  fail "with the host there, the close button did not hide the window"
"$helper" activate || fail "Activate was refused"
until_ok in_front || fail "the icon's activation did not bring the window back in front"
kill -TERM $tinko
until_ok ended $tinko || fail "SIGTERM did not end the program"
wait $tinko || fail "exit status $?"
echo "ok: a watcher there from the start counts once its host is: the close button minimises until then, hides after"
