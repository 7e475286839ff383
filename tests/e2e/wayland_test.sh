#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The program as a native Wayland client: weston (its X11 backend, nested in
# Xvfb so that screenshots can be taken). First with no tray: the close button
# hides the window; a second start maps it again; SIGTERM ends the program
# with both files written, the position it was given written back unchanged
# (a Wayland client is never told where it is) and a too wide window limited
# to the screen. Then with a StatusNotifierItem tray (a private session bus
# and the tests' own watcher): close, the icon's activation shows the window
# again, the icon menu's exit ends the program.
#   wayland_test.sh PATH/TO/tinko PATH/TO/tinko_sni_helper
# TINKO_TEST_SHOTS=DIR keeps the screenshots there.
set -euo pipefail
exe=$1
helper=$2
name=wayland_test
source "$(dirname "$0")/desktop_lib.sh"
need Xvfb weston dbus-daemon xdotool xwininfo convert import
[[ -e /usr/lib/x86_64-linux-gnu/qt6/plugins/platforms/libqwayland-generic.so ]] ||
  ls /usr/lib/*/qt6/plugins/platforms/libqwayland-generic.so >/dev/null 2>&1 ||
  { echo "wayland_test: qt6-wayland missing (scripts/install-deps test)"; exit 1; }

logs+=(weston.log)
on_cleanup() {
  if [[ -n ${TINKO_TEST_SHOTS:-} ]]; then mkdir -p "$TINKO_TEST_SHOTS"; cp "$work"/shot-*.png "$TINKO_TEST_SHOTS"/ 2>/dev/null || true; fi
}

start_xvfb

mkdir -p "$work/app" "$work/run" "$work/home"
chmod 700 "$work/run"
export XDG_RUNTIME_DIR=$work/run HOME=$work/home
unset DBUS_SESSION_BUS_ADDRESS
# The output is 1000 x 700; the desktop shell's panel takes its top.
weston --backend=x11-backend.so --use-pixman --width=1000 --height=700 --socket=wl-tinko \
  --idle-time=0 --shell=desktop-shell.so >"$work/weston.log" 2>&1 &
pids+=($!)
until_ok test -S "$work/run/wl-tinko" || fail "weston did not start"
weston_up() { xwininfo -root -tree | grep -q 'Weston Compositor'; }
until_ok weston_up || fail "no weston window"
export WAYLAND_DISPLAY=wl-tinko QT_QPA_PLATFORM=wayland

shot() {  # a screenshot of the compositor's output, the pointer parked on the panel
  xdotool mousemove 990 8
  import -window root -crop 1000x700+0+0 +repage "$work/shot-$1.png"
  echo "$work/shot-$1.png"
}
# What differs from the empty desktop below the panel: "WxH+X+Y" in output
# coordinates, or nothing when no window is shown.
drawn() {
  local box
  box=$(convert "$empty" "$1" -compose difference -composite -crop 1000x667+0+33 +repage \
    -colorspace gray -threshold 8% -format '%@' info: 2>/dev/null) || true
  [[ $box =~ ^([0-9]+)x([0-9]+)\+([0-9]+)\+([0-9]+)$ ]] || return 1
  (( BASH_REMATCH[1] > 0 )) || return 1
  echo "${BASH_REMATCH[1]} ${BASH_REMATCH[2]} ${BASH_REMATCH[3]} $((BASH_REMATCH[4] + 33))"
}
window_shown() { drawn "$(shot "$1")" >/dev/null; }
window_gone() { ! drawn "$(shot "$1")" >/dev/null; }
# The window's box, in $settled, once two screenshots in a row agree on it:
# weston maps a window with an animation, and a busy machine was seen to
# show it half drawn (its title bar alone), so a click aimed from that box
# missed the close button.
window_settled() {
  local box
  box=$(drawn "$(shot "$1")") || { last_box=; return 1; }
  [[ $box == "$last_box" ]] && settled=$box && return 0
  last_box=$box
  return 1
}
settle() {
  last_box= settled=
  until_ok window_settled "$1" || fail "the window did not settle: last seen at ${last_box:-nothing}"
}

# weston's X11 backend places its pointer where the X pointer enters its
# window; until then it moves it by the X pointer's motion from where it
# guessed, so a pointer that starts inside the window clicks elsewhere.
# Every click enters the window anew.
click_at() {
  xdotool mousemove 1270 790 mousemove "$1" "$2" click 1
}
xdotool mousemove 1270 790 mousemove 990 8

# The shell draws its background and panel a moment after it starts: the
# empty desktop is a screenshot with both drawn (neither is the black of an
# output with nothing on it) that equals the one before it.
desktop_drawn() {
  local before=$empty
  # Counted out here: a count inside $(...) is lost with its subshell, and
  # every shot would have one name, compared with itself.
  empty_shots=$((empty_shots + 1))
  empty=$(shot "empty-$empty_shots")
  [[ $(convert "$empty" -crop 1000x33+0+0 +repage -format '%[fx:maxima>0]' info:) == 1 ]] || return 1
  [[ $(convert "$empty" -crop 1000x667+0+33 +repage -format '%[fx:maxima>0]' info:) == 1 ]] || return 1
  [[ -n $before ]] || return 1
  cmp -s <(convert "$before" -crop 1000x667+0+33 rgb:-) <(convert "$empty" -crop 1000x667+0+33 rgb:-)
}
empty= empty_shots=0
until_ok desktop_drawn || fail "the desktop shell did not draw its background and panel"

cp "$exe" "$work/app/tinko"
printf '\0\0\0\0' > "$work/app/Tinko.dat"
dat_inode=$(stat -c %i "$work/app/Tinko.dat")
# A position the compositor will not use, and a width wider than the output.
printf '[Window]\nShow=1\nLeft=123\nTop=-45\nWidth=20000\nHeight=260\n' > "$work/app/Tinko.ini"

"$work/app/tinko" >"$work/tinko.log" 2>&1 &
tinko=$!
pids+=($tinko)
until_ok window_shown start || fail "the main window did not appear under weston"
settle shown
read -r w h x y <<<"$settled"
# The client-side frame adds a few pixels on each side.
(( w <= 1000 )) || fail "window $w pixels wide on a 1000-pixel output"
echo "ok: shown natively on Wayland, ${w}x${h} at $x,$y"

# The close button of the client-side frame, at the right end of its title bar.
click_at $((x + w - 17)) $((y + 14))
until_ok window_gone closed || fail "the close button did not take the window away"
kill -0 $tinko || fail "the close button ended the program"
echo "ok: close button hides"

"$work/app/tinko" >"$work/second.log" 2>&1 || fail "the second start did not end with status 0"
until_ok window_shown second || fail "a second start did not bring the window back"
kill -0 $tinko || fail "the first copy ended"
echo "ok: second start shows the window again"

kill -TERM $tinko
until_ok ended $tinko || fail "SIGTERM did not end the program"
wait $tinko || fail "exit status $?"
[[ $(stat -c %i "$work/app/Tinko.dat") != "$dat_inode" ]] || fail "Tinko.dat was not written"
ini=$(cat "$work/app/Tinko.ini")
for key in Show=1 Left=123 Top=-45 Width=1000 Height=260 Check=25; do
  grep -qx "$key" <<<"$ini" || fail "Tinko.ini lacks $key:"$'\n'"$ini"
done
echo "ok: SIGTERM writes both files; the position as read, the width limited to the output"

# Now with a tray on a session bus of the test's own.
start_session_bus "$helper"
dat_inode=$(stat -c %i "$work/app/Tinko.dat")
"$work/app/tinko" >"$work/tinko.log" 2>&1 &
tinko=$!
pids+=($tinko)
until_ok window_shown tray-start || fail "the main window did not appear beside a tray"
until_ok grep -q '^registered ' "$work/watcher.log" || fail "the tray icon did not register"
settle tray-shown
read -r w h x y <<<"$settled"
click_at $((x + w - 17)) $((y + 14))
until_ok window_gone tray-closed || fail "the close button did not take the window away beside a tray"
"$helper" activate || fail "Activate was refused"
until_ok window_shown tray-activated || fail "the icon's activation did not bring the window back"
echo "ok: with a tray, close hides and the icon brings the window back"

settle tray-activated
read -r w h x y <<<"$settled"
click_at $((x + w - 17)) $((y + 14))
until_ok window_gone tray-closed-again || fail "the close button did not take the window away again"
"$work/app/tinko" >"$work/second.log" 2>&1 || fail "the second start did not end with status 0"
until_ok window_shown tray-second || fail "with a tray, a second start did not bring the window back"
echo "ok: with a tray, a second start brings the window back"

"$helper" menu "Tinkoの終了(X)" || fail "no exit command in the icon's menu"
until_ok ended $tinko || fail "the menu's exit did not end the program"
wait $tinko || fail "exit status $?"
[[ $(stat -c %i "$work/app/Tinko.dat") != "$dat_inode" ]] || fail "Tinko.dat was not written"
ini=$(cat "$work/app/Tinko.ini")
for key in Show=1 Left=123 Top=-45; do
  grep -qx "$key" <<<"$ini" || fail "Tinko.ini lacks $key:"$'\n'"$ini"
done
echo "ok: the tray's exit ends the program with both files written"
