#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The installed program under GNOME Shell (headless, software rendering),
# launched as the shell launches it: by default as a GNOME session runs the
# shell, with Xwayland, where the program is an X11 client and GNOME draws
# its title bars; with TINKO_GNOME_XWAYLAND empty, the shell without an X
# server (--no-x11), where it is a native Wayland client. The shell itself answers
# what is on the screen: its window list, the focus and the stacking order
# (org.gnome.Shell.Eval in unsafe mode), and types through a virtual
# keyboard. Covers: the launch (an X11 or a Wayland client as above,
# matched to its launcher, in front with the focus); an alarm while the user types in another
# program's window: the notice in front with the focus, the main window's,
# the caption whole, the user's keys no longer going there; the notice's
# Escape; close hides, launching again brings the window back in front; the
# editor centred over the main window; under X11 only the main window
# offered to be maximised or minimised; the exit question, the main window's, in front; No, then Yes by keyboard; both
# files written.
#   gnome_test.sh BUILD_DIR PATH/TO/tinko_desktop_helper
# Exit status 77 (skipped) when gnome-shell is not installed.
# TINKO_TEST_SHOTS=DIR keeps the screenshots there.
set -euo pipefail
build=$1
helper=$2
name=gnome_test
command -v gnome-shell >/dev/null || { echo "SKIP: gnome-shell is not installed (scripts/install-deps test)"; exit 77; }
export TINKO_GNOME_XWAYLAND=${TINKO_GNOME_XWAYLAND-1}
source "$(dirname "$0")/gnome_lib.sh"
x11=$TINKO_GNOME_XWAYLAND

install_program "$build"
printf '[Window]\nShow=1\nWidth=640\nHeight=300\n' >"$data/Tinko.ini"
start_gnome_shell
# Due once the program and the other window are up; long enough (20 s) to
# be ended by Escape rather than by itself.
"$helper" tasks "$data" 25 || fail "no task file"
dat_inode=$(stat -c %i "$data/Tinko.dat")
t0=$SECONDS

# Launched as the dash and the overview launch it, with the time of the
# user's click.
js "Shell.AppSystem.get_default().lookup_app('io.tinko.Tinko.desktop').activate_full(-1, global.display.get_current_time_roundtrip()); 'ok'" >/dev/null ||
  fail "the shell does not know the launcher io.tinko.Tinko.desktop"
until_deadline 60 focused_is Tinko ||
  fail "the launched window did not come in front with the focus ($((SECONDS - t0)) s after the launch):"$'\n'"$(windows)"$'\n'"$(focus_report)"
[[ $(js "Shell.WindowTracker.get_default().get_window_app(global.display.focus_window).get_id()") == io.tinko.Tinko.desktop ]] ||
  fail "the window is not matched to its launcher"
tinko=$(js "global.display.focus_window.get_pid()")
pids+=($tinko)
# Meta.WindowClientType: 0 Wayland, 1 X11.
if [[ -n $x11 ]]; then
  client=1 kind="an X11 client"
else
  client=0 kind="a Wayland client"
fi
[[ $(js "global.display.focus_window.get_client_type()") == "$client" ]] || fail "not $kind"
shot launched
echo "ok: launched from the shell, $kind in front with the focus, matched to its launcher"

# Under X11 GNOME draws the title bars from what the window allows: the top
# window of the program may be maximised and minimised only if it is the main
# window; every one may be closed.
buttons_fit() {
  [[ -z $x11 ]] && return 0
  [[ $(js "const w = global.display.focus_window;
      [w.decorated, w.can_close(), w.can_maximize(), w.can_minimize()].join(' ')") == "true true $1 $1" ]]
}
buttons_fit true || fail "the main window's title bar: $(js "const w = global.display.focus_window;
  'decorated ' + w.decorated + ', close ' + w.can_close() + ', maximise ' + w.can_maximize() + ', minimise ' + w.can_minimize()")"

# Another program's window in front, and the user typing in it.
QT_QPA_PLATFORM=wayland "$helper" typist >"$work/typist.log" 2>&1 &
pids+=($!)
until_deadline 60 focused_is Typist || fail "the other window did not take the focus:"$'\n'"$(windows)"
type_text abc
until_deadline 20 grep -qx 'text: abc' "$work/typist.log" || fail "typing did not reach the other window"
(( SECONDS - t0 < 22 )) || fail "too slow to set up before the alarm ($((SECONDS - t0)) s)"
echo "ok: the user types in another window"

# The alarm: the notice in front with the focus, the main window's.
until_deadline 60 dialog_up || fail "no notice at the alarm:"$'\n'"$(windows)"
alarm_at=$SECONDS
until_deadline 10 focused_is Tinko || fail "the notice did not take the focus:"$'\n'"$(windows)"
# The main window comes up under the notice, above the window the user was
# in, and the notice keeps the focus.
raised() {
  local w main typist
  w=$(windows)
  main=$(grep -n '|main$' <<<"$w" | cut -d: -f1)
  typist=$(grep -n '^Typist|' <<<"$w" | cut -d: -f1)
  [[ $(sed -n 1p <<<"$w") == Tinko*'|over main' && -n $main && -n $typist ]] && ((main < typist)) && notice_focused
}
until_deadline 10 raised ||
  fail "not the notice in front with the focus, the main window under it above the other window:"$'\n'"$(windows)"$'\n'"$(focus_report)"
shot alarm
w=$(windows)
read -r nx ny nw nh < <(geometry "$(sed -n 1p <<<"$w")")
# On Wayland Qt draws this title bar: the caption is centred and cut at the buttons.
[[ -n $x11 ]] || (( nw >= 200 )) || fail "the notice is $nw pixels wide: too narrow for its caption"
buttons_fit false || fail "the notice may be maximised or minimised"
centred_over_main "$w" || fail "the notice is not centred over the main window:"$'\n'"$w"
echo "ok: the notice in front with the focus, centred over the main window, which is above the other window"

# Keys reach the windows in order: once Escape has ended the notice, the
# letters before it have gone wherever the focus was.
type_text xyz
keys Escape
until_deadline 10 eval '! dialog_up' || fail "Escape did not end the notice:"$'\n'"$(windows)"
(( SECONDS - alarm_at < 15 )) || fail "the notice ended by itself, not by Escape"
grep -q 'text: abcx' "$work/typist.log" && fail "keys typed after the alarm still went to the other window"
echo "ok: Escape ends the notice; the keys typed meanwhile went to the notice"

# Close hides; launching again brings the window back in front.
until_deadline 10 focused_is Tinko || js "global.display.get_tab_list(0, null).find(w => w.get_title() == 'Tinko').activate(global.get_current_time()); 'ok'" >/dev/null
js "global.display.get_tab_list(0, null).find(w => w.get_title() == 'Tinko').delete(global.get_current_time()); 'ok'" >/dev/null
until_deadline 20 eval '! grep -q "|main$" <<<"$(windows)"' || fail "close did not hide the window:"$'\n'"$(windows)"
kill -0 "$tinko" || fail "close ended the program"
until_deadline 20 focused_is Typist || fail "the other window did not take the focus"
js "Shell.AppSystem.get_default().lookup_app('io.tinko.Tinko.desktop').activate_full(-1, global.display.get_current_time_roundtrip()); 'ok'" >/dev/null
until_deadline 30 focused_is Tinko || fail "launching again did not bring the window back with the focus:"$'\n'"$(windows)"
[[ $(windows | head -n1) == Tinko*'|main' ]] || fail "the window came back but not in front:"$'\n'"$(windows)"
kill -0 "$tinko" || fail "launching again replaced the running program"
shot launched-again
echo "ok: close hides; launching again brings the window back in front with the focus"

# The editor over the main window, Ctrl+N; Escape closes it.
editor='新規タスクの追加'
keys Control_L+n
until_deadline 20 eval '[[ $(windows | head -n1) == "$editor|"*"|over main" ]]' ||
  fail "Ctrl+N opened no editor of the main window's in front:"$'\n'"$(windows)"
until_deadline 10 focused_is "$editor" || fail "the editor has no focus:"$'\n'"$(focus_report)"
shot editor
w=$(windows)
# Taller than the main window: centred across it, its middle on it.
read -r ex ey ew eh < <(geometry "$(sed -n 1p <<<"$w")")
read -r mx my mw mh < <(geometry "$(grep '|main$' <<<"$w")")
(( ex + ew / 2 - mx - mw / 2 >= -8 && ex + ew / 2 - mx - mw / 2 <= 8 && ey + eh / 2 >= my && ey + eh / 2 <= my + mh )) ||
  fail "the editor is not centred over the main window:"$'\n'"$w"
buttons_fit false || fail "the editor may be maximised or minimised"
keys Escape
until_deadline 10 eval '! grep -q "^$editor|" <<<"$(windows)"' || fail "Escape did not close the editor:"$'\n'"$(windows)"
until_deadline 10 focused_is Tinko || fail "the main window did not take the focus back"
echo "ok: the editor is the main window's, in front with the focus and centred over it"

# The exit question over the main window: File > Exit from the keyboard. On
# a loaded machine the menu may not be up yet when the x comes: the keys
# are pressed again, after an Escape that closes a menu left open.
ask_exit() {
  local try
  for try in 1 2 3; do
    keys Alt_L+f x
    until_deadline 8 dialog_up && return 0
    keys Escape
  done
  return 1
}
ask_exit || fail "no exit question:"$'\n'"$(windows)"
until_deadline 10 focused_is Tinko || fail "the question has no focus"
shot question
w=$(windows)
[[ $(sed -n 1p <<<"$w") == Tinko*'|over main' ]] || fail "the question is not the main window's, in front:"$'\n'"$w"
centred_over_main "$w" || fail "the question is not centred over the main window:"$'\n'"$w"
buttons_fit false || fail "the question may be maximised or minimised"
keys n
until_deadline 10 eval '! dialog_up' || fail "No did not close the question"
kill -0 "$tinko" || fail "No ended the program"
ask_exit || fail "no exit question the second time"
keys y
until_deadline 20 eval '! kill -0 $tinko' || fail "Yes did not end the program"
echo "ok: the exit question is the main window's, in front and centred over it; No keeps, Yes ends the program"

expect_files_written Show=1 Width=640 Height=300 Check=25
echo "ok: both files written at the end"
