# SPDX-License-Identifier: MIT
# GNOME Shell for the end-to-end tests: headless on Wayland, on the session
# bus the test runs in (dbus-run-session), with a second private bus as the
# system bus (the shell exits without one). Source it after `set -euo
# pipefail` with `name` set; it sources desktop_lib.sh.
#   start_gnome_shell [EXTENSION...]
#                               the shell on a 1280x800 virtual monitor, no
#                               X server, the prefix's launcher on
#                               XDG_DATA_DIRS, the overview closed, the
#                               extensions named (UUIDs) enabled; with
#                               TINKO_GNOME_XWAYLAND=1 as a GNOME session
#                               runs it, with Xwayland, its DISPLAY exported;
#                               TINKO_GNOME_MONITOR=WxH: another monitor size
#   js CODE                     the value of a JavaScript expression in the shell
#   windows                     shown windows, top first: "title|x y w h|role",
#                               role "main" (a resizable window of its own),
#                               "over TITLE" (transient for TITLE; "over
#                               main" for the main window) or "-"
#   focused_is TITLE            the focus is on a window so titled
#   notice_focused              the focus is on a Tinko window that is another's transient
#   centred_over_main LIST      the top window of a `windows` LIST is centred across the main window
#   focus_report                where the focus is, for a failure's report
#   dialog_up                   a Tinko window other than the main window shows
#   geometry LINE               "x y w h" of a line of `windows`
#   keys KEY...                 key presses on a virtual keyboard: X keysym
#                               names, "Alt_L+f" for chords
#   type_text TEXT              the letters and digits of TEXT typed
#   click X Y BUTTON COUNT      clicks of a virtual pointer
#   shot NAME                   a screenshot, $work/shot-NAME.png

# The shell and everything it activates live on a session bus of their own:
# the test runs itself again inside dbus-run-session, before anything starts.
if [[ -z ${TINKO_GNOME_SESSION:-} ]]; then
  command -v dbus-run-session >/dev/null || { echo "$name: dbus-run-session missing (scripts/install-deps test)"; exit 1; }
  exec env TINKO_GNOME_SESSION=1 dbus-run-session -- bash "$0" "$@" 2>&1
fi

source "$(dirname "${BASH_SOURCE[0]}")/desktop_lib.sh"
need gnome-shell dbus-daemon gdbus /usr/bin/python3

logs+=(shell.log)
on_cleanup() {
  if [[ -n ${TINKO_TEST_SHOTS:-} ]]; then
    mkdir -p "$TINKO_TEST_SHOTS"
    for f in "$work"/shot-*.png; do [[ -e $f ]] && cp "$f" "$TINKO_TEST_SHOTS/$name-${f##*/shot-}"; done
  fi
  return 0
}

start_gnome_shell() {
  mkdir -p "$work/run" "$work/home"
  chmod 700 "$work/run"
  export XDG_RUNTIME_DIR=$work/run HOME=$work/home
  export XDG_DATA_DIRS=$prefix/share:/usr/local/share:/usr/share PATH=$prefix/bin:$PATH
  export XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=GNOME
  # Settings in a file of the private home: a dconf service activated on
  # the session bus would have the bus's environment, the real home's.
  export GSETTINGS_BACKEND=keyfile
  unset DISPLAY WAYLAND_DISPLAY XDG_CONFIG_DIRS
  # No sound card: tones go to a file, as the program's own tests do.
  printf 'pcm.!default { type file slave.pcm { type null } file "%s/tone.raw" format "raw" }\n' "$work" >"$work/alsa.conf"
  export ALSA_CONFIG_PATH=$work/alsa.conf
  dbus-daemon --session --nofork --address="unix:path=$work/run/system_bus" >/dev/null 2>&1 &
  pids+=($!)
  until_ok test -S "$work/run/system_bus" || fail "the system bus did not start"
  export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$work/run/system_bus
  if (($#)); then
    local list
    list=$(printf "'%s'," "$@")
    gsettings set org.gnome.shell enabled-extensions "[${list%,}]" || fail "could not enable $*"
  fi
  local no_x11=--no-x11
  [[ -n ${TINKO_GNOME_XWAYLAND:-} ]] && no_x11=
  gnome-shell --headless --wayland $no_x11 --virtual-monitor "${TINKO_GNOME_MONITOR:-1280x800}" --unsafe-mode >"$work/shell.log" 2>&1 &
  pids+=($!)
  until_deadline 90 js "Main.layoutManager._startingUp ? '' : 'up'" || fail "GNOME Shell did not come up"
  # The pointer starts at the top left corner, where the shell's hot corner
  # opens the overview whenever the pointer is seen again (a window mapping
  # under it will do): it is moved to the bottom right, as a user's hand
  # would have it, away from the windows the tests open.
  js "(() => {
        const Clutter = imports.gi.Clutter, GLib = imports.gi.GLib;
        const pointer = Clutter.get_default_backend().get_default_seat()
          .create_virtual_device(Clutter.InputDeviceType.POINTER_DEVICE);
        pointer.notify_absolute_motion(GLib.get_monotonic_time(), 1200, 780);
        global._tinkoPointer = pointer;
        return 'ok';
      })()" >/dev/null || fail "could not move the pointer"
  until_deadline 10 eval '[[ $(js "global.get_pointer()[0] + \",\" + global.get_pointer()[1]") == 1200,780 ]]' ||
    fail "the pointer did not move: $(js "global.get_pointer().slice(0, 2).join()")"
  # The shell opens its overview once started; asked too early, it stays,
  # and GNOME Shell 48 may open it again a moment after it closed: closed
  # until it stays closed for 2 s (an open overview takes the focus from
  # every window).
  overview_closed() {
    [[ $(js "Main.overview.hide(); Main.overview.visible || Main.overview.animationInProgress") == false ]] &&
      holds_for 2 eval '[[ $(js "Main.overview.visible || Main.overview.animationInProgress") == false ]]'
  }
  until_deadline 60 overview_closed || fail "the overview did not stay closed"
  # Banners (the shell warns of a session run by root) would hide windows.
  js "Main.messageTray.getSources().forEach(s => s.destroy()); 'ok'" >/dev/null
  export WAYLAND_DISPLAY=wayland-0
  # Mutter starts Xwayland on the first free display and sets DISPLAY and
  # XAUTHORITY in its own environment, which the programs it launches inherit.
  if [[ -z $no_x11 ]]; then
    until_deadline 30 eval '[[ -n $(js "imports.gi.GLib.getenv(\"DISPLAY\") || \"\"") ]]' ||
      fail "no Xwayland display"
    DISPLAY=$(js "imports.gi.GLib.getenv('DISPLAY')")
    XAUTHORITY=$(js "imports.gi.GLib.getenv('XAUTHORITY') || ''")
    export DISPLAY XAUTHORITY
  fi
  # Made now: keys sent while a new keyboard is still being set up get lost.
  keys Shift_L
}

# The value of the last expression of CODE, strings unquoted; fails when the
# shell refuses or the code throws.
js() {
  # Handed over as a GVariant string literal, so that gdbus takes it as it is.
  local code=${1//$'\n'/ } out
  code=${code//\\/\\\\}
  code=${code//\'/\\\'}
  # UTF-8 whatever the caller's locale: under C, gdbus and Python turn the
  # program's Japanese texts into question marks.
  out=$(LC_ALL=C.UTF-8 gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell \
    --method org.gnome.Shell.Eval "'$code'" 2>/dev/null) ||
    return 1
  [[ $out == "(true, "* ]] || return 1
  # (true, 'JSON') with the JSON quoted as a GVariant string.
  LC_ALL=C.UTF-8 /usr/bin/python3 -c 'import ast, json, sys
v = json.loads(ast.literal_eval(sys.argv[1][7:-1]) or "null")
print(v if isinstance(v, str) else json.dumps(v))' "$out"
}

windows() {
  js "global.get_window_actors().map(a => a.meta_window).filter(w => !w.minimized && !w.is_override_redirect() && w.showing_on_its_workspace())
      .reverse().map(w => {
        const r = w.get_frame_rect(), p = w.get_transient_for();
        const main = x => x.get_title() == 'Tinko' && !x.get_transient_for() && x.allows_resize();
        const role = p ? 'over ' + (main(p) ? 'main' : p.get_title()) : main(w) ? 'main' : '-';
        return [w.get_title(), [r.x, r.y, r.width, r.height].join(' '), role].join('|');
      }).join('\n')"
}

focused_is() {
  [[ $(js "global.display.focus_window ? global.display.focus_window.get_title() : ''") == "$1" ]]
}

# The top window of a `windows` list is centred across the main window, to a
# few pixels of the title bars' own margins, and inside it (GNOME
# places a dialog's top a third of the way down, and a dialog attached to
# its window at the window's top).
centred_over_main() {
  local tx ty tw th mx my mw mh
  read -r tx ty tw th < <(geometry "$(sed -n 1p <<<"$1")")
  read -r mx my mw mh < <(geometry "$(grep '|main$' <<<"$1")")
  local d=$(( (tx + tw / 2) - (mx + mw / 2) ))
  (( d >= -8 && d <= 8 && ty >= my && ty + th <= my + mh ))
}

# The focus is on a window of the program's that stands over another one.
notice_focused() {
  [[ $(js "const w = global.display.focus_window; w && w.get_title() == 'Tinko' && w.get_transient_for() ? 'yes' : 'no'") == yes ]]
}

# Where the focus is, for a failure's report: the window, the overview, the
# launches the shell still waits for.
focus_report() {
  js "const w = global.display.focus_window;
      let launches = '?';
      try { launches = global.display.get_startup_notification().get_sequences().length; } catch (e) {}
      'focus: ' + (w ? w.get_title() + (w.get_transient_for() ? ' (transient)' : '') : 'none') +
      ', overview ' + (Main.overview.visible ? 'shown' : 'hidden') +
      ', key focus on ' + global.stage.get_key_focus() +
      ', launches pending: ' + launches + ', pointer at ' + global.get_pointer().slice(0, 2).join()" || echo "focus: the shell did not answer"
}

dialog_up() {
  windows | grep '^Tinko|' | grep -qv '|main$'
}

geometry() {
  cut -d'|' -f2 <<<"$1"
}

keys() {
  local list
  list=$(printf "'%s'," "$@")
  js "(() => {
        const Clutter = imports.gi.Clutter, GLib = imports.gi.GLib;
        if (!global._tinkoKeyboard)
          global._tinkoKeyboard = Clutter.get_default_backend().get_default_seat()
            .create_virtual_device(Clutter.InputDeviceType.KEYBOARD_DEVICE);
        const kb = global._tinkoKeyboard;
        for (const chord of [${list%,}]) {
          const syms = chord.split('+').map(n => Clutter['KEY_' + n]);
          if (syms.some(s => s === undefined))
            throw new Error('unknown key ' + chord);
          for (const s of syms)
            kb.notify_keyval(GLib.get_monotonic_time(), s, Clutter.KeyState.PRESSED);
          for (const s of syms.reverse())
            kb.notify_keyval(GLib.get_monotonic_time(), s, Clutter.KeyState.RELEASED);
        }
        return 'ok';
      })()" >/dev/null || fail "could not type $*"
}

type_text() {
  local text=$1 i
  local list=()
  for ((i = 0; i < ${#text}; i++)); do list+=("${text:i:1}"); done
  keys "${list[@]}"
}

# Clicks of a virtual pointer at X,Y: BUTTON (1 left, 3 right), COUNT times.
click() {
  js "(() => {
        const Clutter = imports.gi.Clutter, GLib = imports.gi.GLib;
        if (!global._tinkoPointer)
          global._tinkoPointer = Clutter.get_default_backend().get_default_seat()
            .create_virtual_device(Clutter.InputDeviceType.POINTER_DEVICE);
        const p = global._tinkoPointer;
        p.notify_absolute_motion(GLib.get_monotonic_time(), $1, $2);
        for (let i = 0; i < $4; ++i) {
          p.notify_button(GLib.get_monotonic_time(), $3, Clutter.ButtonState.PRESSED);
          p.notify_button(GLib.get_monotonic_time(), $3, Clutter.ButtonState.RELEASED);
        }
        return 'ok';
      })()" >/dev/null || fail "could not click at $1,$2"
}

shot() {
  gdbus call --session --dest org.gnome.Shell.Screenshot --object-path /org/gnome/Shell/Screenshot \
    --method org.gnome.Shell.Screenshot.Screenshot false false "$work/shot-$1.png" >/dev/null ||
    fail "no screenshot $1"
}
