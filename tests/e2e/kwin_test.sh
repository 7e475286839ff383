#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The installed program under KDE Plasma's compositor, KWin on Wayland
# (headless, --virtual), its windows read through KWin's scripting D-Bus
# interface: a script prints the window list (top first, the active window
# and each window's transient parent) into KWin's log. Covers: the start (in
# front and active); an alarm while another program's window is active: the
# notice in front and active, the main window's, and the main window raised
# above the other window; the notice's close box (its Cancel); the close box
# hides the main window; a second start brings it back in front; SIGTERM
# ends the program with both files written.
#   kwin_test.sh BUILD_DIR PATH/TO/tinko_desktop_helper
# Exit status 77 (skipped) when kwin_wayland is not installed.
# TINKO_TEST_SHOTS=DIR keeps the screenshots there.
set -euo pipefail
build=$1
helper=$2
name=kwin_test
command -v kwin_wayland >/dev/null || { echo "SKIP: kwin_wayland is not installed (scripts/install-deps test)"; exit 77; }
if [[ -z ${TINKO_KWIN_SESSION:-} ]]; then
  command -v dbus-run-session >/dev/null || { echo "$name: dbus-run-session missing (scripts/install-deps test)"; exit 1; }
  exec env TINKO_KWIN_SESSION=1 dbus-run-session -- bash "$0" "$@" 2>&1
fi
source "$(dirname "$0")/desktop_lib.sh"
need gdbus cmake jq
on_cleanup() {
  if [[ -n ${TINKO_TEST_SHOTS:-} ]]; then
    mkdir -p "$TINKO_TEST_SHOTS"
    for f in "$work"/shot-*.png; do [[ -e $f ]] && cp "$f" "$TINKO_TEST_SHOTS/$name-${f##*/shot-}"; done
  fi
  return 0
}
# KWin's screenshots come from its screenshot effect, which needs OpenGL
# compositing. KWin 6's virtual backend composites with OpenGL only on a DRM
# render node and otherwise with QPainter (KWin 5.27's took EGL without
# one): with no GPU there is no /org/kde/KWin/ScreenShot2, and no picture.
shot() {
  if ! gdbus introspect --session --dest org.kde.KWin --object-path /org/kde/KWin/ScreenShot2 2>/dev/null |
    grep -q org.kde.KWin.ScreenShot2; then
    echo "note: no screenshot $1: KWin composites without OpenGL here ($(grep -m1 -io 'qpainter\|opengl' "$work/kwin.log" || echo unknown)), and its screenshot effect needs it"
    return 0
  fi
  "$helper" kwin-shot "$work/shot-$1.png" || fail "no screenshot $1"
}

install_program "$build"
printf '[Window]\nShow=1\nWidth=640\nHeight=300\n' >"$data/Tinko.ini"
mkdir -p "$work/run" "$work/home"
chmod 700 "$work/run"
export XDG_RUNTIME_DIR=$work/run HOME=$work/home XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=KDE
unset DISPLAY WAYLAND_DISPLAY
printf 'pcm.!default { type file slave.pcm { type null } file "%s/tone.raw" format "raw" }\n' "$work" >"$work/alsa.conf"
export ALSA_CONFIG_PATH=$work/alsa.conf

# The installed binary carries file capabilities, which this kind of
# sandbox refuses to execute; a plain copy runs.
cp "$(command -v kwin_wayland)" "$work/kwin_wayland"
logs+=(kwin.log)
# Screenshots for anyone on the private bus.
KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1 QT_LOGGING_RULES='kwin_scripting.debug=true' "$work/kwin_wayland" --virtual --width 1280 --height 800 \
  --socket wl-tinko --no-lockscreen --no-global-shortcuts >"$work/kwin.log" 2>&1 &
pids+=($!)
until_deadline 60 test -S "$work/run/wl-tinko" || fail "KWin did not start"
until_deadline 30 gdbus introspect --session --dest org.kde.KWin --object-path /Scripting || fail "no KWin scripting"
export WAYLAND_DISPLAY=wl-tinko QT_QPA_PLATFORM=wayland

# KWin 6 renamed the scripting calls: workspace.windowList() and
# workspace.activeWindow for KWin 5's clientList() and activeClient.
kwin_windows='(workspace.windowList ? workspace.windowList() : workspace.clientList())'
kwin_active='(workspace.windowList ? workspace.activeWindow : workspace.activeClient)'

# Shown windows, top first: "caption|x y w h|active or -|over CAPTION or -|
# max or -" (max: KWin offers to maximise it).
# Each script and its line in the log get a tag of their own (the callers
# run in subshells, so no counter would survive).
windows() {
  local n=$BASHPID.$RANDOM
  cat >"$work/state.js" <<EOF
var list = $kwin_windows.filter(function (c) { return !c.minimized && !c.hidden; })
    .sort(function (a, b) { return b.stackingOrder - a.stackingOrder; });
print("STATE$n " + JSON.stringify(list.map(function (c) {
    var g = c.frameGeometry;
    return [c.caption, [g.x, g.y, g.width, g.height].join(" "), c === $kwin_active ? "active" : "-",
            c.transientFor ? "over " + c.transientFor.caption : "-", c.maximizable ? "max" : "-"].join("|");
})));
EOF
  gdbus call --session --dest org.kde.KWin --object-path /Scripting --method org.kde.kwin.Scripting.loadScript \
    "$work/state.js" "state$n" >/dev/null || return 1
  gdbus call --session --dest org.kde.KWin --object-path /Scripting --method org.kde.kwin.Scripting.start >/dev/null
  until_deadline 10 grep -q "STATE$n " "$work/kwin.log" || return 1
  gdbus call --session --dest org.kde.KWin --object-path /Scripting --method org.kde.kwin.Scripting.unloadScript \
    "state$n" >/dev/null
  grep -o "STATE$n .*" "$work/kwin.log" | head -n1 | cut -d' ' -f2- | jq -r '.[]'
}
# KWin marks a second window of the same caption "Tinko <2>".
active_is() { windows | grep -q "^$1\( <[0-9]*>\)\?|.*|active|"; }
dialog_up() { windows | grep -q '^Tinko.*|over Tinko|'; }
close_window() {  # the close box of the top window so captioned
  local n=$BASHPID.$RANDOM
  cat >"$work/close.js" <<EOF
var list = $kwin_windows.filter(function (c) { return c.caption.indexOf("$1") == 0 && !c.minimized; })
    .sort(function (a, b) { return b.stackingOrder - a.stackingOrder; });
if (list.length) list[0].closeWindow();
print("CLOSED$n " + list.length);
EOF
  gdbus call --session --dest org.kde.KWin --object-path /Scripting --method org.kde.kwin.Scripting.loadScript \
    "$work/close.js" "close$n" >/dev/null
  gdbus call --session --dest org.kde.KWin --object-path /Scripting --method org.kde.kwin.Scripting.start >/dev/null
  until_deadline 10 grep -q "CLOSED$n [1-9]" "$work/kwin.log" || fail "no window $1 to close"
  gdbus call --session --dest org.kde.KWin --object-path /Scripting --method org.kde.kwin.Scripting.unloadScript \
    "close$n" >/dev/null
}

"$helper" tasks "$data" 20 || fail "no task file"
dat_inode=$(stat -c %i "$data/Tinko.dat")
t0=$SECONDS
"$prefix/bin/tinko" >"$work/tinko.log" 2>&1 &
tinko=$!
pids+=($tinko)
until_deadline 60 active_is Tinko || fail "the main window did not come up active:"$'\n'"$(windows)"
echo "ok: started, in front and active"

"$helper" typist >"$work/typist.log" 2>&1 &
pids+=($!)
until_deadline 60 active_is Typist || fail "the other window did not become active:"$'\n'"$(windows)"
(( SECONDS - t0 < 18 )) || fail "too slow to set up before the alarm ($((SECONDS - t0)) s)"
echo "ok: another program's window active in front"

until_deadline 60 dialog_up || fail "no notice at the alarm:"$'\n'"$(windows)"
alarm_at=$SECONDS
until_deadline 10 eval 'windows | head -n1 | grep -q "^Tinko.*|active|over Tinko|"' ||
  fail "the notice is not in front and active:"$'\n'"$(windows)"
w=$(windows)
main=$(grep -n '^Tinko|[^|]*|[^|]*|-|' <<<"$w" | cut -d: -f1)
typist=$(grep -n '^Typist|' <<<"$w" | cut -d: -f1)
[[ -n $main && $main -lt $typist ]] || fail "the main window stayed under the other window:"$'\n'"$w"
# Its size is fixed: no maximise on KWin's title bar.
[[ $(head -n1 <<<"$w") == *'|-' ]] || fail "KWin offers to maximise the notice:"$'\n'"$w"
shot alarm
echo "ok: the notice in front and active, the main window raised above the other window"

close_window Tinko
until_deadline 10 eval '! dialog_up' || fail "the close box did not end the notice:"$'\n'"$(windows)"
(( SECONDS - alarm_at < 15 )) || fail "the notice ended by itself, not by its close box"
echo "ok: the notice's close box ends it"

close_window Tinko
until_deadline 20 eval '! windows | grep -q "^Tinko"' || fail "the close box did not hide the main window:"$'\n'"$(windows)"
kill -0 $tinko || fail "the close box ended the program"
"$prefix/bin/tinko" >"$work/second.log" 2>&1 || fail "the second start did not end with status 0"
until_deadline 30 eval 'windows | head -n1 | grep -q "^Tinko|[^|]*|active|-|"' ||
  fail "a second start did not bring the window back in front:"$'\n'"$(windows)"
echo "ok: the close box hides; a second start brings the window back in front"

kill -TERM $tinko
until_deadline 20 eval '! kill -0 $tinko' || fail "SIGTERM did not end the program"
wait $tinko || fail "exit status $?"
expect_files_written Show=1 Width=640 Height=300 Check=25
echo "ok: SIGTERM ends the program with both files written"
