#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The tray icon through a real StatusNotifierItem host: GNOME Shell (Wayland,
# headless) with the AppIndicator extension, as Ubuntu's default desktop
# has it. The installed program, launched from the shell, shows its icon in
# the top bar; the close box hides the window; a double click on the icon
# brings it back in front; the icon's menu (right button) offers the
# open and exit commands, and its exit ends the program with both files
# written. Then the extension comes after the program, as it does seconds
# after a login: enabled 8 s after the launch, the icon shows; disabled and
# enabled again (the shell does so at every screen lock), the icon comes
# back, and a double click on it brings the window back with the focus.
#   gnome_tray_test.sh BUILD_DIR
# Exit status 77 (skipped) when gnome-shell or the extension is not installed.
# TINKO_TEST_SHOTS=DIR keeps the screenshots there.
set -euo pipefail
build=$1
name=gnome_tray_test
extension=ubuntu-appindicators@ubuntu.com
command -v gnome-shell >/dev/null || { echo "SKIP: gnome-shell is not installed (scripts/install-deps test)"; exit 77; }
[[ -d /usr/share/gnome-shell/extensions/$extension ]] ||
  { echo "SKIP: gnome-shell-extension-appindicator is not installed (scripts/install-deps test)"; exit 77; }
source "$(dirname "$0")/gnome_lib.sh"

install_program "$build"
printf '\0\0\0\0' >"$data/Tinko.dat"
dat_inode=$(stat -c %i "$data/Tinko.dat")
printf '[Window]\nShow=1\nWidth=640\nHeight=300\n' >"$data/Tinko.ini"
start_gnome_shell "$extension"
until_deadline 30 eval '[[ $(js "Main.extensionManager.lookup(\"$extension\")?.state") == 1 ]]' ||
  fail "the AppIndicator extension is not enabled"
# The host's watcher is up before the program starts: Qt asks for it once.
until_deadline 30 eval 'gdbus call --session --dest org.freedesktop.DBus --object-path / \
  --method org.freedesktop.DBus.NameHasOwner org.kde.StatusNotifierWatcher | grep -q true' ||
  fail "no StatusNotifierWatcher from the extension"

# The program launched from the shell, its process id in $tinko.
launch() {
  js "Shell.AppSystem.get_default().lookup_app('io.tinko.Tinko.desktop').activate_full(-1, global.display.get_current_time_roundtrip()); 'ok'" >/dev/null ||
    fail "the shell does not know the launcher"
  # (Whether the launch takes the focus is the business of gnome_test.sh.)
  until_deadline 60 eval 'windows | grep -q "|main$"' || fail "the launched window did not show"
  tinko=$(js "global.display.get_tab_list(0, null).find(w => w.get_title() == 'Tinko').get_pid()")
  pids+=($tinko)
}
launch

# The icon in the top bar: "x y w h" of the panel button whose item is titled Tinko.
icon() {
  js "Object.entries(Main.panel.statusArea).filter(([k, i]) => k.startsWith('appindicator') && i &&
        i._indicator && i._indicator.title == 'Tinko' && i.visible).map(([k, i]) => {
        const [x, y] = i.get_transformed_position(), [w, h] = i.get_transformed_size();
        return [x, y, w, h].map(Math.round).join(' '); })[0] || ''"
}
# GNOME Shell 48's extension now and then keeps an item that registered
# while the shell was still starting without ever adding its button (seen in
# about one run in four, never on GNOME 43). Where our item is registered
# with the watcher, that part is the program's and has been done: the
# extension is enabled once more, as the shell does at every unlock, and the
# icon must come then.
if ! until_deadline 30 eval '[[ -n $(icon) ]]'; then
  registered=$(gdbus call --session --dest org.kde.StatusNotifierWatcher --object-path /StatusNotifierWatcher \
    --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierWatcher RegisteredStatusNotifierItems 2>&1) ||
    fail "no Tinko icon in the top bar, and the watcher does not answer: $registered"
  [[ $registered == *"/StatusNotifierItem"* ]] ||
    fail "no Tinko icon in the top bar, and no item registered with the watcher: $registered"
  echo "NOTE: the item is registered ($registered) but the extension shows no button: enabling it again"
  js "Main.extensionManager.disableExtension('$extension')" >/dev/null || fail "could not disable the extension"
  js "Main.extensionManager.enableExtension('$extension')" >/dev/null || fail "could not enable the extension"
  until_deadline 30 eval '[[ -n $(icon) ]]' || fail "no Tinko icon in the top bar, even after the extension was enabled again"
fi
read -r ix iy iw ih < <(icon)
(( iy + ih <= 40 )) || fail "the icon at $ix,$iy is not in the top bar"
shot icon
echo "ok: the icon stands in the top bar"

js "global.display.get_tab_list(0, null).find(w => w.get_title() == 'Tinko').delete(global.get_current_time()); 'ok'" >/dev/null
until_deadline 20 eval '! grep -q "|main$" <<<"$(windows)"' || fail "the close box did not hide the window"
kill -0 "$tinko" || fail "the close box ended the program"
click $((ix + iw / 2)) $((iy + ih / 2)) 1 2
until_deadline 30 eval 'windows | head -n1 | grep -q "|main$"' ||
  fail "a double click on the icon did not bring the window back in front:"$'\n'"$(windows)"
# The item's Activate carries no activation token, so the focus is the
# shell's to give on the window's mapping: here it sometimes stays with the
# panel's button.
echo "ok: the close box hides; a double click on the icon brings the window back in front" \
  "($(focused_is Tinko && echo with || echo without) the focus)"

# The icon's menu: its items as the panel shows them, "label@x y w h".
menu_items() {
  js "(() => { const i = Object.entries(Main.panel.statusArea).find(([k, i]) => k.startsWith('appindicator') &&
        i && i._indicator && i._indicator.title == 'Tinko')[1];
        if (!i.menu.isOpen) return '';
        return i.menu._getMenuItems().filter(m => m.label).map(m => {
          const [x, y] = m.get_transformed_position(), [w, h] = m.get_transformed_size();
          return m.label.text + '@' + [x, y, w, h].map(Math.round).join(' '); }).join('\n'); })()"
}
# The panel's AppIndicator buttons, for a failure's report.
indicators() {
  js "Object.entries(Main.panel.statusArea).filter(([k, i]) => k.startsWith('appindicator') && i).map(([k, i]) =>
        k + ': ' + (i._indicator ? i._indicator.title : '-') + (i.visible ? ', shown' : ', not shown') +
        (i.menu && i.menu.isOpen ? ', menu open' : '') + ', ' + (i.menu && i.menu._getMenuItems ? i.menu._getMenuItems().length : 0) +
        ' items').join('\n')"
}
# The icon's menu opened with the right button, both commands checked, its
# exit clicked: the program ends. SHOT: the screenshot's name, or none.
exit_from_menu() {
  read -r ix iy iw ih < <(icon)
  click $((ix + iw / 2)) $((iy + ih / 2)) 3 1
  until_deadline 20 eval '[[ -n $(menu_items) ]]' ||
    fail "the right button did not open the icon's menu; the panel's indicators:"$'\n'"$(indicators)"
  items=$(menu_items)
  [[ -z ${1:-} ]] || shot "$1"
  [[ $(cut -d@ -f1 <<<"$items") == $'タスク一覧ウインドウを開く(T)\nTinkoの終了(X)' ]] ||
    fail "the icon's menu reads:"$'\n'"$items"
  read -r mx my mw mh < <(grep '^Tinkoの終了' <<<"$items" | cut -d@ -f2)
  click $((mx + mw / 2)) $((my + mh / 2)) 1 1
  until_deadline 20 eval '! kill -0 $tinko' || fail "the menu's exit did not end the program"
}
exit_from_menu menu
echo "ok: the icon's menu offers open and exit; exit ends the program"

[[ $(stat -c %i "$data/Tinko.dat") != "$dat_inode" ]] || fail "Tinko.dat was not written"
grep -qx 'Show=1' "$data/Tinko.ini" || fail "Tinko.ini not written: $(cat "$data/Tinko.ini")"
until_deadline 10 eval '[[ -z $(icon) ]]' || fail "the icon stayed in the top bar after the end"
echo "ok: both files written, the icon gone"

# The extension comes 8 s after the program, then goes and comes back.
extension_state() { js "Main.extensionManager.lookup(\"$extension\")?.state"; }
watcher_owned() {
  gdbus call --session --dest org.freedesktop.DBus --object-path / \
    --method org.freedesktop.DBus.NameHasOwner org.kde.StatusNotifierWatcher | grep -q true
}
js "Main.extensionManager.disableExtension('$extension')" >/dev/null || fail "could not disable the extension"
until_deadline 30 eval '! watcher_owned' || fail "the extension's watcher stayed after it was disabled"
launched=$(usec_now)
launch
after 8 "$launched"
js "Main.extensionManager.enableExtension('$extension')" >/dev/null || fail "could not enable the extension"
enabled=$(usec_now)
until_deadline 30 watcher_owned || fail "no StatusNotifierWatcher 30 s after the extension was enabled"
watching=$(usec_now)
until_deadline 30 eval '[[ -n $(icon) ]]' ||
  fail "no Tinko icon in the top bar 30 s after the extension was enabled, 8 s after the launch"
shot late-icon
echo "ok: the extension enabled 8 s after the launch: the icon shows" \
  "(its watcher $(( (watching - enabled) / 1000 )) ms after the enabling, the icon" \
  "$(( ($(usec_now) - watching) / 1000 )) ms after the watcher, these checks' polling included)"

js "Main.extensionManager.disableExtension('$extension')" >/dev/null || fail "could not disable the extension"
until_deadline 30 eval '[[ -z $(icon) ]] && ! watcher_owned' || fail "the icon stayed with the extension disabled"
js "Main.extensionManager.enableExtension('$extension')" >/dev/null || fail "could not enable the extension"
enabled=$(usec_now)
until_deadline 30 eval '[[ -n $(icon) ]]' || fail "the icon did not come back with the extension enabled again"
echo "ok: the extension disabled and enabled again: the icon comes back" \
  "($(( ($(usec_now) - enabled) / 1000 )) ms after, this check's polling included)"

js "global.display.get_tab_list(0, null).find(w => w.get_title() == 'Tinko').delete(global.get_current_time()); 'ok'" >/dev/null
until_deadline 20 eval '! grep -q "|main$" <<<"$(windows)"' || fail "the close box did not hide the window"
read -r ix iy iw ih < <(icon)
click $((ix + iw / 2)) $((iy + ih / 2)) 1 2
until_deadline 30 eval 'windows | head -n1 | grep -q "|main$"' ||
  fail "a double click on the late icon did not bring the window back in front:"$'\n'"$(windows)"
# The extension hands our item an activation token before Activate: the
# window takes the focus.
until_deadline 10 focused_is Tinko || fail "the late icon brought the window back without the focus: $(focus_report)"
exit_from_menu late-menu
until_deadline 10 eval '[[ -z $(icon) ]]' || fail "the late icon stayed in the top bar after the end"
echo "ok: the late icon brings the window back in front, with the focus; its menu's exit ends the program"
