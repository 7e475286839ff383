#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The program as a screen reader reads it: Xvfb with a window manager, a
# session bus of the test's own with the accessibility bus on it, and the
# tree read through AT-SPI (python3-pyatspi): the task list with each row's
# on/off state, then the alarm notice, read as an alert when it rings while
# the main window is shown. Skipped (77) only where at-spi2-core or pyatspi
# is not installed.
#   atspi_test.sh PATH/TO/tinko PATH/TO/tinko_desktop_helper
set -euo pipefail
exe=$1
helper=$2
name=atspi_test
launcher=/usr/libexec/at-spi-bus-launcher
if [[ ! -x $launcher ]] || ! /usr/bin/python3 -c 'import pyatspi' 2>/dev/null; then
  echo "$name: skipped: at-spi2-core or python3-pyatspi is not installed (scripts/install-deps test)"
  exit 77
fi
source "$(dirname "$0")/desktop_lib.sh"
need Xvfb openbox dbus-daemon gdbus wmctrl xdotool
logs+=(atspi.log)

mkdir -p "$work/app" "$work/run" "$work/home"
chmod 700 "$work/run"
export XDG_RUNTIME_DIR=$work/run HOME=$work/home QT_QPA_PLATFORM=xcb
unset QT_LINUX_ACCESSIBILITY_ALWAYS_ON QT_ACCESSIBILITY
start_xvfb
start_openbox
start_session_bus
"$launcher" --launch-immediately >"$work/atspi.log" 2>&1 &
pids+=($!)
until_ok gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus --method org.a11y.Bus.GetAddress ||
  fail "no accessibility bus"
# As a screen reader starting says it is there.
gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus \
  --method org.freedesktop.DBus.Properties.Set org.a11y.Status ScreenReaderEnabled '<true>' >/dev/null

cp "$exe" "$work/app/tinko"
# Two tasks, then one that rings 12 s from now.
"$helper" list "$work/app" 12 || fail "could not write the tasks"
"$work/app/tinko" >"$work/tinko.log" 2>&1 &
pids+=($!)
until_ok xdotool search --onlyvisible --name '^Tinko$' || fail "main window did not appear"

/usr/bin/python3 "$(dirname "$0")/atspi_read.py" list 20 || fail "the task list as read through AT-SPI"
/usr/bin/python3 "$(dirname "$0")/atspi_read.py" notice 30 || fail "the alarm notice as read through AT-SPI"
