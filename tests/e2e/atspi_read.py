# SPDX-License-Identifier: MIT
# Reads the running Tinko's tree from the accessibility bus, as a screen
# reader does, and checks it. Exit status 0 when the tree is as it should be.
#   atspi_read.py list    the task list: named, each row's check cell with
#                         its state and toggle action, the rows' texts
#   atspi_read.py notice  the alarm notice: an alert with its text and button
import sys
import time

import pyatspi


def app():
    for a in pyatspi.Registry.getDesktop(0):
        if a is not None and a.name == "Tinko":
            return a
    return None


def find(root, pred):
    if root is None:
        return None
    if pred(root):
        return root
    for i in range(root.childCount):
        found = find(root.getChildAtIndex(i), pred)
        if found is not None:
            return found
    return None


def actions(obj):
    try:
        a = obj.queryAction()
    except NotImplementedError:
        return []
    return [a.getName(i) for i in range(a.nActions)]


def check_list():
    table = find(app(), lambda o: o.getRole() == pyatspi.ROLE_TABLE)
    if table is None:
        return "no table"
    if table.name != "タスク一覧":
        return "the table is named %r" % table.name
    t = table.queryTable()
    if t.nRows != 3:
        return "%d rows" % t.nRows
    want = [("朝の薬", "月水金", "08:00:00", True), ("歯医者の予約", "2026/12/21", "14:30:00", False),
            ("アラーム", "月火水木金土日", None, True)]
    for row, (name, days, at, on) in enumerate(want):
        check = t.getAccessibleAt(row, 0)
        states = check.getState()
        if check.name != "":
            return "row %d: the check cell is named %r" % (row, check.name)
        if states.contains(pyatspi.STATE_CHECKED) != on:
            return "row %d: the check cell is %s" % (row, "checked" if not on else "not checked")
        if actions(check) != ["toggle"]:
            return "row %d: the check cell's actions are %r" % (row, actions(check))
        texts = [t.getAccessibleAt(row, c).name for c in (1, 2, 3)]
        if texts[:2] != [name, days] or (at is not None and texts[2] != at):
            return "row %d reads %r" % (row, texts)
        header = t.getColumnHeader(0)
        if header is None or header.name != "有効":
            return "the check column's header is %r" % (header and header.name)
    return None


def check_notice():
    alert = find(app(), lambda o: o.getRole() == pyatspi.ROLE_ALERT)
    if alert is None:
        return "no alert"
    label = find(alert, lambda o: o.getRole() == pyatspi.ROLE_LABEL)
    button = find(alert, lambda o: o.getRole() == pyatspi.ROLE_PUSH_BUTTON)
    if alert.name != "Tinko" or label is None or label.name != "設定時刻になりました":
        return "the alert reads %r, %r" % (alert.name, label and label.name)
    if button is None or button.name != "ｷｬﾝｾﾙ" or not button.getState().contains(pyatspi.STATE_FOCUSED):
        return "the alert's button: %r" % (button and (button.name, button.getState().getStates()))
    return None


check = {"list": check_list, "notice": check_notice}[sys.argv[1]]
end = time.monotonic() + float(sys.argv[2] if len(sys.argv) > 2 else 20)
while True:
    try:
        problem = check()
    except Exception as e:  # the tree changes under the reader
        problem = "%s: %s" % (type(e).__name__, e)
    if problem is None:
        print("ok: " + sys.argv[1])
        sys.exit(0)
    if time.monotonic() > end:
        print("FAIL: " + problem)
        sys.exit(1)
    time.sleep(0.3)
