#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The program on a real X desktop: Xvfb with a window manager (openbox) and a
# tray host (trayer). Starts with no Tinko.ini, so the window opens at the
# default place; the close button hides it to the tray; a double click on the
# tray icon brings it back; a second start raises it; the tray menu's exit
# ends it and writes the placement. A window maximised when closed comes back
# maximised; a start whose task file is missing has its tray icon up while
# the report stands.
#   desktop_test.sh PATH/TO/tinko
set -euo pipefail
exe=$1
name=desktop_test
source "$(dirname "$0")/desktop_lib.sh"
need Xvfb openbox trayer xdotool wmctrl xwininfo xprop

start_xvfb
start_openbox
trayer --edge top --align right --widthtype pixel --width 60 --heighttype pixel --height 24 >/dev/null 2>&1 &
pids+=($!)
until_ok xdotool search --class trayer || fail "no tray host"

mkdir -p "$work/app" "$work/run" "$work/home"
chmod 700 "$work/run"
cp "$exe" "$work/app/tinko"
printf '\0\0\0\0' > "$work/app/Tinko.dat"
export XDG_RUNTIME_DIR=$work/run HOME=$work/home QT_QPA_PLATFORM=xcb
unset DBUS_SESSION_BUS_ADDRESS

visible() { xdotool search --onlyvisible --name '^Tinko$' 2>/dev/null | head -n1; }
shown() { [[ -n $(visible) ]]; }
hidden() { [[ -z $(visible) ]]; }
# Frame (outer) position and client size of the main window, "x y w h".
placement() {
  local id; id=$(visible)
  local info; info=$(xwininfo -id "$id")
  local x y w h
  x=$(awk '/Absolute upper-left X/ { print $4 }' <<<"$info"); y=$(awk '/Absolute upper-left Y/ { print $4 }' <<<"$info")
  w=$(awk '/Width:/ { print $2 }' <<<"$info"); h=$(awk '/Height:/ { print $2 }' <<<"$info")
  # left, right, top, bottom of the window manager's frame
  local ext; ext=$(xprop -id "$id" _NET_FRAME_EXTENTS | sed -n 's/.*= //p' | tr -d ' ')
  local l t; l=$(cut -d, -f1 <<<"$ext"); t=$(cut -d, -f3 <<<"$ext")
  echo "$((x - ${l:-0})) $((y - ${t:-0})) $w $h"
}
# The tray icon: the program's window embedded in trayer's panel.
tray_click() {
  local icon= panel
  for panel in $(xdotool search --class trayer); do
    icon=$(xwininfo -tree -id "$panel" | awk '/"Tinko"/ { print $1; exit }')
    [[ -n $icon ]] && break
  done
  [[ -n $icon ]] || return 1
  local info; info=$(xwininfo -id "$icon")
  local x y w h
  x=$(awk '/Absolute upper-left X/ { print $4 }' <<<"$info"); y=$(awk '/Absolute upper-left Y/ { print $4 }' <<<"$info")
  w=$(awk '/Width:/ { print $2 }' <<<"$info"); h=$(awk '/Height:/ { print $2 }' <<<"$info")
  xdotool mousemove $((x + w / 2)) $((y + h / 2)) "$@"
}

"$work/app/tinko" >"$work/tinko.log" 2>&1 &
tinko=$!
pids+=($tinko)
until_ok shown || fail "main window did not appear"
until_ok eval '[[ $(placement) == "100 200 720 240" ]]' ||
  fail "first start placement: $(placement), expected 100 200 720 240"
echo "ok: opens at 100,200 720x240"

until_ok tray_click || fail "no tray icon in the tray host"
wmctrl -i -c "$(visible)"
until_ok hidden || fail "the close button did not hide the window"
kill -0 $tinko || fail "the close button ended the program"
echo "ok: close button hides"

tray_click click 1
holds_for 0.6 hidden || fail "a single click on the tray icon showed the window"
tray_click click --repeat 2 --delay 80 1
until_ok shown || fail "a double click on the tray icon did not restore the window"
echo "ok: single click does nothing, double click restores"

wmctrl -i -c "$(visible)"
until_ok hidden || fail "hide again"
"$work/app/tinko" >/dev/null 2>&1 || fail "the second start did not end with status 0"
until_ok shown || fail "a second start did not bring the window back"
shown_at=$(usec_now)
kill -0 $tinko || fail "the first copy ended"
echo "ok: second start raises the first copy"

# A restore's first half second ignores the iconic state the server hands
# back; the restore began before the window showed.
after 0.5 "$shown_at"
xdotool windowminimize "$(visible)"
until_ok hidden || fail "minimising did not hide the window"
tray_click click --repeat 2 --delay 80 1
until_ok shown || fail "a double click did not restore a minimised window"
echo "ok: minimise hides, double click restores"

maximised() { xprop -id "$(visible)" _NET_WM_STATE | grep -q '_NET_WM_STATE_MAXIMIZED_VERT.*_NET_WM_STATE_MAXIMIZED_HORZ\|_NET_WM_STATE_MAXIMIZED_HORZ.*_NET_WM_STATE_MAXIMIZED_VERT'; }
wide() { [[ $(xwininfo -id "$(visible)" | awk '/Width:/ { print $2 }') -gt 1000 ]]; }
wmctrl -i -r "$(visible)" -b add,maximized_vert,maximized_horz
until_ok maximised || fail "the window manager did not maximise the window"
until_ok wide || fail "maximised, yet narrow"
wmctrl -i -c "$(visible)"
until_ok hidden || fail "the close button did not hide the maximised window"
tray_click click --repeat 2 --delay 80 1
until_ok shown || fail "a double click did not restore the maximised window"
until_ok eval 'maximised && wide' || fail "restored from the tray at $(placement), not maximised"
wmctrl -i -r "$(visible)" -b remove,maximized_vert,maximized_horz
until_ok eval '! maximised' || fail "the window manager did not restore the window"
echo "ok: maximised, closed, restored from the tray: maximised again"

wmctrl -i -r "$(visible)" -e 0,150,250,600,300
until_ok eval '[[ $(placement) == "150 250 600 300" ]]' || fail "the window manager put the window at $(placement)"
wmctrl -i -c "$(visible)"
until_ok hidden || fail "hide before exit"
# The tray menu: a popup of the program's, wider than the icon.
menu() {
  local w info
  for w in $(xdotool search --onlyvisible --pid "$tinko" 2>/dev/null); do
    info=$(xwininfo -id "$w")
    grep -q 'Override Redirect State: yes' <<<"$info" || continue
    (($(awk '/Width:/ { print $2 }' <<<"$info") > 60)) && { echo "$w"; return 0; }
  done
  return 1
}
# A right click lost on a loaded machine (seen once beside a full build: no
# menu within 20 s) is given once more, as a user would; the test says so.
tray_click click 3
if ! until_deadline 8 menu; then
  echo "note: no menu 8 s after a right click on the tray icon; clicking again"
  tray_click click 3
  until_ok menu || fail "no menu on the tray icon's right click, twice"
fi
# Its second and last item ends the program.
info=$(xwininfo -id "$(menu)")
x=$(awk '/Absolute upper-left X/ { print $4 }' <<<"$info"); y=$(awk '/Absolute upper-left Y/ { print $4 }' <<<"$info")
w=$(awk '/Width:/ { print $2 }' <<<"$info"); h=$(awk '/Height:/ { print $2 }' <<<"$info")
xdotool mousemove $((x + w / 2)) $((y + h * 3 / 4)) click 1
until_ok ended $tinko || fail "the tray menu's exit did not end the program"
wait $tinko || fail "exit status $?"
ini=$(cat "$work/app/Tinko.ini")
for key in Show=2 Left=150 Top=250 Width=600 Height=300; do
  grep -qx "$key" <<<"$ini" || fail "Tinko.ini lacks $key:"$'\n'"$ini"
done
echo "ok: tray exit writes Show=2 and the normal rectangle"

# A first start with no task file reports it before the main window shows;
# the tray icon is already there while the report stands. Its saved window,
# wider than the screen and off it, comes up on the screen.
mkdir -p "$work/app2"
cp "$exe" "$work/app2/tinko"
printf '[Window]\nShow=1\nLeft=5000\nTop=-3000\nWidth=20000\nHeight=240\n' > "$work/app2/Tinko.ini"
"$work/app2/tinko" >"$work/tinko.log" 2>&1 &
tinko=$!
pids+=($tinko)
until_ok shown || fail "no report of the missing task file"
report=$(visible)
until_ok tray_click || fail "no tray icon while the start-up report stands"
[[ $(xdotool search --onlyvisible --name '^Tinko$' | wc -l) -eq 1 ]] || fail "more than the report shown"
echo "ok: tray icon present while the start-up report stands"
xdotool windowactivate --sync "$report" key Return
until_ok eval '[[ -n $(visible) && $(visible) != "$report" ]]' || fail "the main window did not follow the report"
# Placed by the window manager: the same twice in a row.
settled() {
  local a; a=$(placement)
  sleep 0.2
  [[ $a == "$(placement)" ]]
}
until_ok settled || fail "the main window kept moving"
read -r x y w h < <(placement)
(( w <= 1280 && x >= 0 && x < 1280 && y >= 0 && y < 800 )) || fail "window at $x,$y ${w}x$h on a 1280x800 screen"
kill -TERM $tinko
until_ok ended $tinko || fail "SIGTERM did not end the program"
wait $tinko || fail "exit status $?"
[[ -f $work/app2/Tinko.dat ]] || fail "no task file written after the report"
ini=$(cat "$work/app2/Tinko.ini")
for key in Left=$x Top=$y Width=$w Height=$h; do
  grep -qx "$key" <<<"$ini" || fail "Tinko.ini lacks $key, the window's own:"$'\n'"$ini"
done
echo "ok: after the report the main window shows on the screen; the end writes its real rectangle"
