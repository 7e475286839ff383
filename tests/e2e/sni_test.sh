#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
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
name=sni_test
source "$(dirname "$0")/desktop_lib.sh"
need Xvfb openbox dbus-daemon xdotool wmctrl

start_xvfb
start_openbox
mkdir -p "$work/app" "$work/run" "$work/home"
chmod 700 "$work/run"
export XDG_RUNTIME_DIR=$work/run HOME=$work/home QT_QPA_PLATFORM=xcb
start_session_bus "$helper"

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
until_ok ended $tinko || fail "the menu's exit did not end the program"
wait $tinko || fail "exit status $?"
[[ $(stat -c %i "$work/app/Tinko.dat") != "$dat_inode" ]] || fail "Tinko.dat was not written"
grep -qx 'Show=1' "$work/app/Tinko.ini" || fail "Tinko.ini not written: $(cat "$work/app/Tinko.ini" 2>&1)"
until_ok grep -q '^unregistered' "$work/watcher.log" || fail "the icon stayed registered after the end"
echo "ok: the menu's exit ends the program, files written, icon gone"
