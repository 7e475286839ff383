// SPDX-License-Identifier: MIT
// The task list view and the main window, driven offscreen.

#include "alarm/BeepSequence.h"
#include "app/TinkoApp.h"
#include "dialogs/TinkoDialog.h"
#include "dialogs/TinkoDialogCancel.h"
#include "frame/MainFrame.h"
#include "platform/Exceptions.h"
#include "platform/ProfileStore.h"
#include "support/AccessibleEvents.h"
#include "support/MessageBoxAnswerer.h"
#include "support/QtOffscreen.h"
#include "support/ScopedTz.h"
#include "support/TempDir.h"
#include "tasks/TinkoDoc.h"
#include "ui/Settings.h"
#include "view/TaskListAccessible.h"
#include "view/TaskModel.h"
#include "view/TinkoView.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOptionViewItem>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// Drives the real main frame, its task list view and their document through selections, menu
// actions, keys and posted messages, then checks the window, the task file and the profile. Start
// writes tasks into a temporary folder, builds the frame over the fixture's document and runs
// OnInitialUpdate, which brings the tasks in from the file. Modal boxes and dialogs block the call
// that opens them, so an answerer or a timer has to be in place before the action. Saves after a
// change run on the document's writer thread, so the file is polled rather than read once.
CTask MakeTask(const char* name, int enable = 1) {
    CTask t;
    t.m_bEnable = enable;
    t.m_strName = name;
    // Local time in the zone in force at the call: the fixture's tz sets Asia/Tokyo before a test
    // body runs, and the expected "07:05:00" and "2010/05/03" rest on it.
    t.m_timeAlarm = LocalTime(2010, 5, 3, 7, 5, 0);
    t.m_nDayMode = 0;
    // The flags start the week on Sunday, the day text on Monday: flags 0, 3 and 6 are Sunday,
    // Wednesday and Saturday and read "水土日", Sunday last.
    t.m_bWeek = {1, 0, 0, 1, 0, 0, 1};
    t.m_timeDate = LocalTime(2010, 5, 3, 0, 0, 0);
    // The tone column shows pitch 48 as "C6".
    t.m_nPitch = 48;
    t.m_nCount = 3;
    t.m_nLength = 500;
    t.m_nInterval = 500;
    return t;
}

// A data folder, a document that keeps its tasks there, and a frame.
class ViewTest : public ::testing::Test {
protected:
    // The frame was built on plain pointers to doc and profile, so it has to go while both still
    // stand.
    void TearDown() override { frame.reset(); }
    // Saves the tasks as the task file, then builds and starts the window.
    void Start(std::vector<CTask> tasks, bool writeFile = true) {
        // With writeFile false the tasks argument is ignored and the folder stays as the test left
        // it, with a damaged file or none.
        if (writeFile) {
            // A second document writes the file, so the fixture's own document gets its tasks by
            // loading them and not by AddTask.
            CTinkoDoc seed(dir.Path());
            for (const CTask& t : tasks)
                seed.AddTask(t);
            // This save has written the file by the time it returns; the tests that damage the
            // file read its bytes straight after the same call.
            seed.SaveTasks();
        }
        // Destroys the profile that an earlier frame may still point to, so a test that calls
        // Start again drops its frame first, as the menu rule test does.
        profile = std::make_unique<CProfileStore>(dir.File("Tinko.ini"));
        frame = std::make_unique<CMainFrame>(&doc, profile.get());
        // The task file is read within Start, and a missing or damaged one raises a message box
        // there. A test that expects one creates its MessageBoxAnswerer before calling Start.
        view()->OnInitialUpdate();
        frame->show();
        QApplication::processEvents();
    }
    // Needs a frame, which is null until Start or the test itself has made one. A pointer kept
    // from here belongs to that frame and is stale once the frame is replaced.
    CTinkoView* view() { return frame->GetView(); }
    // Whether the task file comes to hold tasks that pass the check: saves
    // after a change run on the document's writer thread. A file that a save
    // holds at the moment is looked at again.
    bool FileComesTo(const std::function<bool(const CTinkoDoc&)>& check) {
        // qWaitFor keeps this thread's events running between the rounds and gives up after its
        // default five seconds, so false means that no round satisfied the check.
        return QTest::qWaitFor([&] {
            // Read from a copy: the document's own read would hold the file
            // (a shared lock) and make a save at that moment fail.
            TempDir copy;
            // The error code keeps a failed copy from throwing, for example while the file is
            // missing. Such a round goes on with an empty folder and is settled by the load below.
            std::error_code ec;
            std::filesystem::copy_file(dir.File("Tinko.dat"), copy.File("Tinko.dat"), ec);
            CTinkoDoc reread(copy.Path());
            try {
                reread.LoadTasks();
            } catch (const CException&) {
                // A load that throws counts as "not yet", so the next round makes a fresh copy
                // instead of failing the test.
                return false;
            }
            return check(reread);
        });
    }
    // Names in the order the document holds them in memory; what reached the file is checked
    // through FileComesTo instead.
    std::vector<std::string> Names() {
        std::vector<std::string> names;
        for (int i = 0; i < doc.GetTaskCount(); ++i)
            names.push_back(doc.GetTask(i).m_strName);
        return names;
    }
    // Compares the whole text, with the access key's & and the shortcut after the tab, so any
    // change to a menu text has to be made here too. The first match among the frame's actions is
    // returned.
    QAction* Find(const char* text) {
        for (QAction* a : frame->findChildren<QAction*>())
            if (a->text() == QString::fromUtf8(text))
                return a;
        ADD_FAILURE() << "no action " << text;
        return nullptr;
    }
    // These four look the action up at each call, because a test may have replaced the frame, and
    // its actions with it, since the last one.
    QAction* Edit() { return Find("タスクの変更(&E)\tCtrl+E"); }
    QAction* Delete() { return Find("タスクの削除(&D)\tDel"); }
    QAction* Up() { return Find("上へ移動(&U)\tCtrl+↑"); }
    QAction* Down() { return Find("下へ移動(&D)\tCtrl+↓"); }

    // The order of the members matters. The zone is set before anything computes a time and
    // restored last, the folder exists before the document that takes its path, and the frame is
    // destroyed before the profile and the document it points to.
    ScopedTz tz{"Asia/Tokyo"};
    TempDir dir;
    CTinkoDoc doc{dir.Path()};
    std::unique_ptr<CProfileStore> profile;
    std::unique_ptr<CMainFrame> frame;
};

// Edit and delete need a selected row, up needs a row above it and down one below. With n=3 and
// s=2 up is on and down is off; with n=1 and s=0 both are off. Adding needs no row and stays on
// even in an empty list.
TEST_F(ViewTest, MenuRuleFollowsTheSelection) {
    struct Case {
        int n;
        int s;
        bool edit, del, up, down;
    } cases[] = {
        {0, -1, false, false, false, false}, {3, -1, false, false, false, false}, {3, 0, true, true, false, true},
        {1, 0, true, true, false, false},    {3, 2, true, true, true, false},     {3, 1, true, true, true, true},
    };
    for (const Case& c : cases) {
        // The old window goes first, so no view looks at the document while its tasks are deleted
        // below.
        frame.reset();
        // The document outlives the frames of all six cases; emptying it keeps one case's tasks
        // out of the next.
        while (doc.GetTaskCount() > 0)
            doc.DeleteTask(0);
        std::vector<CTask> tasks;
        for (int i = 0; i < c.n; ++i)
            tasks.push_back(MakeTask("t"));
        Start(tasks);
        // A row of -1 clears the selection, and GetSelectedRow gives the same -1 back.
        view()->Reselect(c.s);
        SCOPED_TRACE(testing::Message() << "n=" << c.n << " s=" << c.s);
        EXPECT_EQ(view()->GetSelectedRow(), c.s);
        EXPECT_EQ(Edit()->isEnabled(), c.edit);
        EXPECT_EQ(Delete()->isEnabled(), c.del);
        EXPECT_EQ(Up()->isEnabled(), c.up);
        EXPECT_EQ(Down()->isEnabled(), c.down);
        EXPECT_TRUE(Find("新規タスクの追加(&N)\tCtrl+N")->isEnabled());
    }
}

TEST_F(ViewTest, GrayedShortcutDoesNothing) {
    Start({MakeTask("A")});
    view()->Reselect(0);
    // Qt matches shortcuts in the active window. The frame is activated so that the grayed
    // actions, and not a lack of focus, are what stops the two keys.
    frame->activateWindow();
    view()->setFocus();
    QTest::keyClick(view(), Qt::Key_Down, Qt::ControlModifier);
    QTest::keyClick(view(), Qt::Key_Up, Qt::ControlModifier);
    // A single row has nowhere to go either way: neither move may wrap round, drop the task or
    // lose the selection.
    EXPECT_EQ(Names(), std::vector<std::string>{"A"});
    EXPECT_EQ(view()->GetSelectedRow(), 0);
}

TEST_F(ViewTest, MovesAndDeletesKeepTheSelectionAndSave) {
    Start({MakeTask("A"), MakeTask("B"), MakeTask("C")});
    view()->Reselect(1);
    // The selection follows the task and not the row number: B moves from row 1 to row 2 and stays
    // selected, and moving it up brings both back to 1.
    Down()->trigger();
    EXPECT_EQ(Names(), (std::vector<std::string>{"A", "C", "B"}));
    EXPECT_EQ(view()->GetSelectedRow(), 2);
    Up()->trigger();
    EXPECT_EQ(Names(), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(view()->GetSelectedRow(), 1);

    {
        // The question is modal and blocks trigger() until it is answered, so the answerer has to
        // exist first. Its block ends it before the next one, with the other answer, takes over.
        MessageBoxAnswerer no(QMessageBox::No);
        Delete()->trigger();
        ASSERT_EQ(no.messages.size(), 1u);
        EXPECT_EQ(no.messages[0].text, QStringLiteral("タスクを削除しますか？"));
        EXPECT_EQ(no.messages[0].title, QStringLiteral("Tinko"));
        EXPECT_EQ(no.messages[0].icon, QMessageBox::Warning);
    }
    EXPECT_EQ(Names().size(), 3u);
    EXPECT_EQ(view()->GetSelectedRow(), 1);

    {
        MessageBoxAnswerer yes(QMessageBox::Yes);
        Delete()->trigger();  // B: the row now shows C
    }
    EXPECT_EQ(Names(), (std::vector<std::string>{"A", "C"}));
    EXPECT_EQ(view()->GetSelectedRow(), 1);
    {
        MessageBoxAnswerer yes(QMessageBox::Yes);
        // C was the last row and no row moves up into its place, so the selection becomes -1 and
        // does not fall back to row 0. Edit is then grayed as in an empty list.
        Delete()->trigger();  // the last: nothing selected after
    }
    EXPECT_EQ(Names(), std::vector<std::string>{"A"});
    EXPECT_EQ(view()->GetSelectedRow(), -1);
    EXPECT_FALSE(Edit()->isEnabled());

    // Every change goes to the file at once, through the document's writer.
    EXPECT_TRUE(FileComesTo([](const CTinkoDoc& d) { return d.GetTaskCount() == 1 && d.GetTask(0).m_strName == "A"; }));
}

TEST_F(ViewTest, CheckBoxSwitchesTheTaskGraysTheRowAndSaves) {
    Start({MakeTask("A"), MakeTask("B", 0)});
    CTaskModel* model = view()->GetModel();
    const QModelIndex checkA = model->index(0, CTaskModel::ColCheck);
    EXPECT_EQ(model->data(checkA, Qt::CheckStateRole).toInt(), Qt::Checked);
    // No foreground value means that the row is drawn in the palette's own text colour; the model
    // gives a brush for switched-off rows.
    EXPECT_FALSE(model->data(model->index(0, CTaskModel::ColName), Qt::ForegroundRole).isValid());
    const QColor gray = model->data(model->index(1, CTaskModel::ColTime), Qt::ForegroundRole).value<QBrush>().color();
    EXPECT_EQ(gray, QColor(160, 160, 160));

    view()->Reselect(1);  // selecting changes no flag
    EXPECT_EQ(doc.GetTask(1).m_bEnable, 0);

    // Qt's standard delegate switches a box through this same setData call and role, so the
    // document, the colour and the file are checked behind the path a click takes.
    ASSERT_TRUE(model->setData(checkA, Qt::Unchecked, Qt::CheckStateRole));
    EXPECT_EQ(doc.GetTask(0).m_bEnable, 0);
    EXPECT_EQ(model->data(model->index(0, CTaskModel::ColName), Qt::ForegroundRole).value<QBrush>().color(), gray);
    EXPECT_TRUE(FileComesTo([](const CTinkoDoc& d) { return d.GetTask(0).m_bEnable == 0; }));

    ASSERT_TRUE(model->setData(checkA, Qt::Checked, Qt::CheckStateRole));
    EXPECT_EQ(doc.GetTask(0).m_bEnable, 1);
    EXPECT_FALSE(model->data(model->index(0, CTaskModel::ColName), Qt::ForegroundRole).isValid());
}

TEST_F(ViewTest, SpaceSwitchesTheFocusedRow) {
    Start({MakeTask("A"), MakeTask("B"), MakeTask("C", 0)});
    CTaskModel* model = view()->GetModel();
    // A valid foreground brush stands for "switched off" here, as the check box test above
    // establishes.
    const auto grayed = [&](int row) {
        return model->data(model->index(row, CTaskModel::ColName), Qt::ForegroundRole).isValid();
    };
    // Whether the file comes to hold the flag (the writer saves off this thread).
    const auto saved = [this](int row, int flag) {
        return FileComesTo([&](const CTinkoDoc& d) { return d.GetTask(row).m_bEnable == flag; });
    };
    view()->setFocus();
    view()->Reselect(0);
    // The plain Down key moves the current row as a user would, so the Space that follows must act
    // on the row reached by keyboard and not on the one set by Reselect.
    QTest::keyClick(view(), Qt::Key_Down);
    ASSERT_EQ(view()->GetSelectedRow(), 1);

    QTest::keyClick(view(), Qt::Key_Space);
    EXPECT_EQ(doc.GetTask(1).m_bEnable, 0);
    EXPECT_TRUE(grayed(1));
    EXPECT_TRUE(saved(1, 0));
    EXPECT_EQ(view()->GetSelectedRow(), 1) << "the row stays selected";
    EXPECT_EQ(doc.GetTask(0).m_bEnable, 1) << "no other row changes";

    // A second Space has to undo the first in the document, the colour and the file alike.
    QTest::keyClick(view(), Qt::Key_Space);
    EXPECT_EQ(doc.GetTask(1).m_bEnable, 1);
    EXPECT_FALSE(grayed(1));
    EXPECT_TRUE(saved(1, 1));

    QTest::keyClick(view(), Qt::Key_Down);
    // Task C starts switched off, so the same key must switch it on here: Space inverts the flag
    // and does not set a fixed value.
    QTest::keyClick(view(), Qt::Key_Space);
    EXPECT_EQ(doc.GetTask(2).m_bEnable, 1);
    EXPECT_TRUE(saved(2, 1));
    // Space with a modifier is not a toggle.
    QTest::keyClick(view(), Qt::Key_Space, Qt::ControlModifier);
    EXPECT_EQ(doc.GetTask(2).m_bEnable, 1);
}

// The list as a screen reader reads it: the table named; each check cell
// with no name of its own (its column header names it), checkable, checked
// as its task is on, and with the "toggle" action screen readers look for;
// the other cells with the texts the eye reads.
TEST_F(ViewTest, ScreenReadersReadEachRowAndItsState) {
    Start({MakeTask("A"), MakeTask("B", 0)});
    // The interface belongs to Qt's accessibility cache and is not deleted here.
    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(view());
    ASSERT_TRUE(table && table->tableInterface());
    EXPECT_EQ(table->role(), QAccessible::Table);
    EXPECT_EQ(table->text(QAccessible::Name), QStringLiteral("タスク一覧"));
    QAccessibleTableInterface* cells = table->tableInterface();
    // Headers are not counted: two tasks give two rows, and the columns are exactly the model's.
    EXPECT_EQ(cells->rowCount(), 2);
    EXPECT_EQ(cells->columnCount(), CTaskModel::ColumnCount);
    struct Row {
        int row;
        bool checked;
        const char* name;
    } rows[] = {{0, true, "A"}, {1, false, "B"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        QAccessibleInterface* check = cells->cellAt(r.row, CTaskModel::ColCheck);
        ASSERT_TRUE(check);
        EXPECT_EQ(check->role(), QAccessible::Cell);
        EXPECT_EQ(check->text(QAccessible::Name), QString());
        EXPECT_TRUE(check->state().checkable);
        EXPECT_EQ(check->state().checked, r.checked);
        ASSERT_TRUE(check->actionInterface());
        // The list must match as a whole, so a further action on the cell would fail the test as
        // well.
        EXPECT_EQ(check->actionInterface()->actionNames(), QStringList{QStringLiteral("toggle")});
        const QList<QAccessibleInterface*> headers = check->tableCellInterface()->columnHeaderCells();
        ASSERT_EQ(headers.size(), 1);
        EXPECT_EQ(headers[0]->text(QAccessible::Name), QStringLiteral("有効"));
        // CTaskListAccessible::ChildIndex has to number cells as the table itself does. The next
        // test uses it to pick out the events of a single cell, and a different numbering would
        // look there for the wrong child.
        EXPECT_EQ(table->indexOfChild(check),
                  CTaskListAccessible::ChildIndex(view()->GetModel()->index(r.row, CTaskModel::ColCheck)));
        const struct {
            int column;
            const char* text;
        } texts[] = {{CTaskModel::ColName, r.name},
                     {CTaskModel::ColDay, "水土日"},
                     {CTaskModel::ColTime, "07:05:00"},
                     {CTaskModel::ColTone, "C6"}};
        for (const auto& t : texts) {
            QAccessibleInterface* cell = cells->cellAt(r.row, t.column);
            ASSERT_TRUE(cell);
            EXPECT_EQ(cell->text(QAccessible::Name), QString::fromUtf8(t.text)) << t.column;
            EXPECT_FALSE(cell->state().checkable) << t.column;
            // These cells do have an action interface, which is used here without a check; it just
            // offers nothing.
            EXPECT_TRUE(cell->actionInterface()->actionNames().isEmpty()) << t.column;
        }
    }
    // The action switches the task, as a click does.
    cells->cellAt(1, CTaskModel::ColCheck)->actionInterface()->doAction(QStringLiteral("toggle"));
    EXPECT_EQ(doc.GetTask(1).m_bEnable, 1);
    // The cell is asked for again after the switch, and its state must follow the document without
    // a new selection or repaint.
    EXPECT_TRUE(cells->cellAt(1, CTaskModel::ColCheck)->state().checked);
}

// What screen readers are told: the focused row as the list takes the focus
// (they say the task's name, state, days and time), and the check cell's
// state change at each switch, by Space or by the mouse, with the focus on
// that cell so that the change is spoken.
TEST_F(ViewTest, ScreenReadersHearTheFocusedRowAndEachSwitch) {
    Start({MakeTask("A"), MakeTask("B", 0)});
    CTaskModel* model = view()->GetModel();
    // A child index stays good for the whole test because no row is added, moved or removed.
    const int checkB = CTaskListAccessible::ChildIndex(model->index(1, CTaskModel::ColCheck));
    const int nameB = CTaskListAccessible::ChildIndex(model->index(1, CTaskModel::ColName));
    view()->Reselect(1);
    // The list must lose the focus first, or setting it below would change nothing and report
    // nothing. The events are run so that what this step causes is over before the recorder
    // starts.
    view()->clearFocus();
    QApplication::processEvents();
    AccessibleEvents events;

    frame->activateWindow();
    view()->setFocus(Qt::ActiveWindowFocusReason);
    QApplication::processEvents();
    ASSERT_TRUE(view()->hasFocus());
    // After the table's own: screen readers stay with the last one.
    const QList<AccessibleEvents::Event> focus = events.Of(QAccessible::Focus, view());
    ASSERT_FALSE(focus.isEmpty());
    // The last focus event has to name the cell with the task's name, not the check cell and not
    // the table.
    EXPECT_EQ(focus.back().child, nameB) << "the row under the focus";

    events.Clear();
    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(view());
    // The id is taken before the switch. If the model's change made the table drop its cells and
    // build new ones, the id would differ and a screen reader would hold a cell that is gone.
    const QAccessible::Id checkId = QAccessible::uniqueId(table->child(checkB));
    QTest::keyClick(view(), Qt::Key_Space);
    ASSERT_EQ(doc.GetTask(1).m_bEnable, 1);
    EXPECT_EQ(QAccessible::uniqueId(table->child(checkB)), checkId) << "the same cell, as a screen reader holds it";
    const QList<AccessibleEvents::Event> changes = events.Of(QAccessible::StateChanged, view(), checkB);
    // Exactly one: a second event for the same switch could be spoken twice.
    ASSERT_EQ(changes.size(), 1);
    // In a state change event this bit says that "checked" changed, not what it is now; the new
    // value is read from the cell further down.
    EXPECT_TRUE(changes[0].changed.checked);
    EXPECT_EQ(events.Of(QAccessible::Focus, view(), checkB).size(), 1) << "the switched cell";
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(view())->child(checkB)->state().checked);

    // A click on the box: the cell it is on has the focus already.
    events.Clear();
    const QModelIndex box = model->index(1, CTaskModel::ColCheck);
    // Works out where the style draws the box, since a click elsewhere in the cell need not hit
    // it. Without HasCheckIndicator the style would reserve no room for a box and the rectangle
    // would be empty.
    QStyleOptionViewItem option;
    option.initFrom(view());
    option.rect = view()->visualRect(box);
    option.features |= QStyleOptionViewItem::HasCheckIndicator;
    const QRect indicator = view()->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, view());
    // visualRect and so the indicator are in the viewport's coordinates, which is why the click
    // goes to the viewport and not to the view.
    QTest::mouseClick(view()->viewport(), Qt::LeftButton, {}, indicator.center());
    ASSERT_EQ(doc.GetTask(1).m_bEnable, 0);
    // The box was on after Space, so the click switches it off, again with a single event.
    ASSERT_EQ(events.Of(QAccessible::StateChanged, view(), checkB).size(), 1);
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(view())->child(checkB)->state().checked);
}

// The lightest and darkest pixel of a cell as drawn.
std::pair<int, int> LightnessRange(QTableView* view, const QModelIndex& index) {
    // The viewport is grabbed because visualRect counts from its corner. Cell coordinates serve
    // directly as pixel coordinates, which holds at a device pixel ratio of 1.
    const QImage image = view->viewport()->grab().toImage();
    // Clipping to the image keeps a cell that is partly out of view from being read past the edge.
    const QRect cell = view->visualRect(index).intersected(image.rect());
    // The limits start crossed over. A cell with no visible pixel returns {255, 0}, whose
    // difference of -255 fails the contrast checks below instead of passing by chance.
    int lo = 255, hi = 0;
    for (int y = cell.top(); y <= cell.bottom(); ++y)
        for (int x = cell.left(); x <= cell.right(); ++x) {
            const int l = QColor(image.pixel(x, y)).lightness();
            lo = std::min(lo, l);
            hi = std::max(hi, l);
        }
    return {lo, hi};
}

TEST_F(ViewTest, BoxesAndGrayRowsStayVisibleInAnyPalette) {
    Start({MakeTask("WWWW", 0), MakeTask("WWWW", 1)});
    // Fusion takes its colours from the palette. setStyle does not take ownership, so the pointer
    // here keeps the style alive while the view uses it.
    std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    view()->setStyle(fusion.get());
    CTaskModel* model = view()->GetModel();
    // The highlight of a selected row would change the colours that are measured.
    view()->clearSelection();

    // Dark: an unticked box is drawn well apart from its ground.
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x2d, 0x2d, 0x30));
    dark.setColor(QPalette::WindowText, QColor(0xe6, 0xe6, 0xe6));
    dark.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    dark.setColor(QPalette::Text, QColor(0xe6, 0xe6, 0xe6));
    view()->setPalette(dark);
    const auto [darkLo, darkHi] = LightnessRange(view(), model->index(0, CTaskModel::ColCheck));
    // The ground 0x1e has a lightness of 30, so something in the cell must reach about 110. A cell
    // drawn as bare ground would give a range of 0.
    EXPECT_GE(darkHi - darkLo, 80) << "unticked box barely shows";
    // The switched-off row keeps the list's gray, readable on dark.
    const auto [grayLo, grayHi] = LightnessRange(view(), model->index(0, CTaskModel::ColName));
    // The list's gray is 160; the limit of 140 leaves room for strokes that smoothing has
    // darkened.
    EXPECT_GE(grayHi, 140);

    // A palette whose ground is that gray itself: the text must still show.
    QPalette mid = dark;
    // The ground of 150 is only 10 away from the gray of 160, so text left in that gray would give
    // a range of about 10, well short of the 50 asked for below.
    mid.setColor(QPalette::Base, QColor(150, 150, 150));
    mid.setColor(QPalette::Text, Qt::black);
    view()->setPalette(mid);
    const auto [midLo, midHi] = LightnessRange(view(), model->index(0, CTaskModel::ColName));
    EXPECT_GE(midHi - midLo, 50) << "switched-off row vanished into the ground";
    // Takes the style off the view before the pointer above destroys it; the view lives on until
    // TearDown.
    view()->setStyle(nullptr);
}

TEST_F(ViewTest, ColumnTexts) {
    struct Case {
        std::array<std::int32_t, 7> week;
        int mode;
        const char* day;
    } cases[] = {
        {{1, 0, 0, 1, 0, 0, 1}, 0, "水土日"},     {{1, 1, 1, 1, 1, 1, 1}, 0, "月火水木金土日"},
        {{0, 0, 0, 0, 0, 0, 0}, 0, ""},           {{2, 0, 0, 0, 0, 0, 0}, 0, ""},  // only a flag of exactly 1 counts
        {{1, 1, 1, 1, 1, 1, 1}, 1, "2010/05/03"}, {{1, 1, 1, 1, 1, 1, 1}, 2, ""},
    };
    // Mode 0 lists the weekdays and mode 1 shows the date whatever the flags say. Mode 2 gives an
    // empty text even with all seven flags set.
    for (const Case& c : cases) {
        CTask t = MakeTask("x");
        t.m_bWeek = c.week;
        t.m_nDayMode = c.mode;
        EXPECT_EQ(CTaskModel::GetDayText(t), c.day);
    }
    Start({MakeTask("名前")});
    CTaskModel* model = view()->GetModel();
    auto text = [&](int col) { return model->data(model->index(0, col), Qt::DisplayRole).toString(); };
    EXPECT_EQ(text(CTaskModel::ColName), QStringLiteral("名前"));
    EXPECT_EQ(text(CTaskModel::ColDay), QStringLiteral("水土日"));
    EXPECT_EQ(text(CTaskModel::ColTime), QStringLiteral("07:05:00"));
    EXPECT_EQ(text(CTaskModel::ColTone), QStringLiteral("C6"));
    EXPECT_EQ(text(CTaskModel::ColCount), QStringLiteral("3"));
    EXPECT_EQ(text(CTaskModel::ColLength), QStringLiteral("500"));
    // The view answers the same texts for a task index, and refuses one out of range.
    EXPECT_EQ(view()->GetDayText(0), QStringLiteral("水土日"));
    EXPECT_EQ(view()->GetPitchText(0), QStringLiteral("C6"));
    // With one task, 1 is the first index past the end and -1 the first before the start; both
    // must throw rather than return an empty text.
    EXPECT_THROW(view()->GetDayText(1), CInvalidArgException);
    EXPECT_THROW(view()->GetPitchText(-1), CInvalidArgException);
    EXPECT_EQ(model->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("タスク名"));
    EXPECT_EQ(model->headerData(7, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("間隔"));
}

TEST_F(ViewTest, WidthsAndPlacementReadWithDefaultsAndWrittenAtTheEnd) {
    // The file sets one width and one coordinate, so all other values have to come from defaults.
    // The negative Left has to be read, used and written back without being pulled to 0.
    dir.Write("Tinko.ini", "[ListWidth]\nTaskName=123\n[Window]\nLeft=-50\n");
    Start({});
    const int expected[8] = {25, 123, 100, 100, 60, 40, 40, 40};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(view()->columnWidth(i), expected[i]) << i;
    EXPECT_EQ(frame->pos().x(), -50);
    EXPECT_EQ(frame->pos().y(), 200);
    EXPECT_EQ(frame->size(), QSize(720, 240));

    // Only this column changes after the start: its default of 100 must be written as 77, while
    // the untouched columns are written with the values they started with.
    view()->setColumnWidth(2, 77);
    // The frame and the view put their values into the profile in memory; Flush then writes the
    // file, which a second store reads so that the check covers what is on disk.
    frame->OnDestroy();
    view()->OnDestroy();
    ASSERT_NO_THROW(profile->Flush());
    CProfileStore written(dir.File("Tinko.ini"));
    const int widths[8] = {25, 123, 77, 100, 60, 40, 40, 40};
    for (int i = 0; i < 8; ++i) {
        const settings::Key& key = settings::kColumnWidths[i];
        // The fallback -999 is none of the expected values, so a key that was not written cannot
        // pass for one that was.
        EXPECT_EQ(written.GetProfileInt(key.section, key.name, -999), widths[i]) << key.name;
    }
    EXPECT_EQ(written.GetProfileInt("Window", "Show", -999), 1);
    EXPECT_EQ(written.GetProfileInt("Window", "Left", -999), -50);
    EXPECT_EQ(written.GetProfileInt("Window", "Top", -999), 200);
    EXPECT_EQ(written.GetProfileInt("Window", "Width", -999), 720);
    EXPECT_EQ(written.GetProfileInt("Window", "Height", -999), 240);
}

TEST_F(ViewTest, DamagedTaskFileIsKeptAsideBeforeAnySave) {
    CTinkoDoc seed(dir.Path());
    seed.AddTask(MakeTask("A"));
    seed.AddTask(MakeTask("B"));
    seed.SaveTasks();
    std::string bytes = dir.Read("Tinko.dat");
    bytes.resize(bytes.size() - 10);  // the second record cut short
    dir.Write("Tinko.dat", bytes);
    {
        // Has to stand before Start, because the message comes up while the list is being loaded.
        MessageBoxAnswerer ok(QMessageBox::Ok);
        Start({}, false);
        ASSERT_EQ(ok.messages.size(), 1u);
        EXPECT_TRUE(ok.messages[0].text.contains(QStringLiteral("Tinko.dat.bak"))) << ok.messages[0].text.toStdString();
        EXPECT_EQ(ok.messages[0].icon, QMessageBox::Critical);
        EXPECT_EQ(ok.messages[0].title, QStringLiteral("Tinko"));
    }
    EXPECT_EQ(dir.Read("Tinko.dat.bak"), bytes);
    EXPECT_EQ(Names(), std::vector<std::string>{"A"});  // the complete record is kept
    // The end of the view saves the one task that was read. The copy must still hold the damaged
    // bytes afterwards, and the task file itself must load without an error.
    view()->OnDestroy();
    EXPECT_EQ(dir.Read("Tinko.dat.bak"), bytes);
    CTinkoDoc reread(dir.Path());
    reread.LoadTasks();
    EXPECT_EQ(reread.GetTaskCount(), 1);
}

TEST_F(ViewTest, MissingTaskFileIsReportedAndListStartsEmpty) {
    MessageBoxAnswerer ok(QMessageBox::Ok);
    Start({}, false);
    ASSERT_EQ(ok.messages.size(), 1u);
    EXPECT_EQ(ok.messages[0].icon, QMessageBox::Critical);
    // There was no file, so there is nothing to keep aside.
    EXPECT_FALSE(std::filesystem::exists(dir.File("Tinko.dat.bak")));
    EXPECT_EQ(view()->GetModel()->rowCount(), 0);
    view()->OnDestroy();
    // An empty list is saved as a four-byte count of zero. The length is given because a string
    // built from the literal alone would end at its first zero byte.
    EXPECT_EQ(dir.Read("Tinko.dat"), std::string("\0\0\0\0", 4));
}

TEST_F(ViewTest, ViewWithoutInitialUpdateWritesNothing) {
    // Not a valid task file: had the view saved its empty list here, these bytes would be gone.
    dir.Write("Tinko.dat", "precious");
    // Built by hand and not through Start, which would call OnInitialUpdate. Without that call the
    // view has loaded nothing, so its end has nothing of the user's to write.
    profile = std::make_unique<CProfileStore>(dir.File("Tinko.ini"));
    frame = std::make_unique<CMainFrame>(&doc, profile.get());
    view()->OnDestroy();
    EXPECT_FALSE(profile->IsDirty());
    EXPECT_EQ(dir.Read("Tinko.dat"), "precious");
}

TEST_F(ViewTest, MissingSoundDeviceIsToldWithoutStoppingTheProgram) {
    Start({MakeTask("a")});
    view()->PostSoundUnavailable();
    QApplication::processEvents();
    QMessageBox* box = nullptr;
    // The view gives no access to this box in the test, so it is looked for among the visible
    // top-level windows; not being modal, it leaves the test running while it stands.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible())
            box = b;
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(),
              QStringLiteral("サウンドデバイスを開けないため、アラーム音を鳴らせません。通知の表示は続けます。"));
    EXPECT_EQ(box->icon(), QMessageBox::Warning);
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Tinko"));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "the alarms must go on";
    box->close();
}

TEST_F(ViewTest, AlarmsPassedOverAreToldInOneMessageThatGrows) {
    // Tokyo: 2024-03-30 07:30:00 is 1711751400. Two alarms of one sleep, then
    // one of the next while the message still stands; a long sleep's list is
    // cut after the first twenty.
    Start({MakeTask("a")});
    // The second alarm is 3615 seconds after 07:30:00, which gives 08:30:15. The lines keep the
    // order of the list passed in.
    view()->PostAlarmsMissed({{"朝の薬", 1711751400}, {"会議", 1711751400 + 3600 + 15}});
    QApplication::processEvents();
    QMessageBox* box = view()->GetMissedMessage();
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(box->isVisible());
    const QString head = QStringLiteral(
        "次のアラームは、コンピューターのスリープ中か時計の変更で時刻が過ぎたため、鳴りませんでした。\n");
    EXPECT_EQ(box->text(), head + QStringLiteral("\n2024/03/30 07:30:00  朝の薬\n2024/03/30 08:30:15  会議"));
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Tinko"));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "the alarms must go on";

    // 41400 seconds, or eleven and a half hours, after the first alarm: 19:00:00 on the same day,
    // added below the lines already shown.
    view()->PostAlarmsMissed({{"夜", 1711792800}});
    QApplication::processEvents();
    EXPECT_EQ(view()->GetMissedMessage(), box) << "one message, not a second";
    EXPECT_TRUE(box->text().endsWith(QStringLiteral("会議\n2024/03/30 19:00:00  夜")));
    box->close();
    // Lets the closing finish, so that the next alarms start a new list instead of joining the old
    // one.
    QApplication::processEvents();

    std::vector<SMissedAlarm> many;
    // Twenty-three alarms, one a day; Tokyo has no daylight saving time, so steps of 86400 seconds
    // stay at 07:30:00. The twentieth falls 19 days after 30 March, on 18 April, and the remaining
    // three are given as a count.
    for (int day = 0; day < 23; ++day)
        many.push_back({"毎朝", 1711751400 + day * 86400});
    view()->PostAlarmsMissed(many);
    QApplication::processEvents();
    // The message is asked for again, because the pointer to the closed box may no longer be good.
    ASSERT_NE(view()->GetMissedMessage(), nullptr);
    const QString text = view()->GetMissedMessage()->text();
    EXPECT_TRUE(text.startsWith(head + QStringLiteral("\n2024/03/30 07:30:00  毎朝")))
        << "the closed message's alarms are gone";
    EXPECT_TRUE(text.contains(QStringLiteral("2024/04/18 07:30:00  毎朝\nほか 3 件"))) << text.toStdString();
    view()->GetMissedMessage()->close();
}

// Every menu command runs from the keyboard: through the menus' access keys
// as their texts give them (the two D's of the task menu take turns, Return
// runs the one reached), and through the shortcuts.
TEST_F(ViewTest, EveryMenuCommandRunsFromTheKeyboard) {
    Start({MakeTask("a"), MakeTask("b"), MakeTask("c")});
    frame->activateWindow();
    // Access keys and shortcuts both need the active window, so the test stops here if the frame
    // does not become active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame.get()));
    view()->setFocus();
    view()->Reselect(1);  // every task command enabled
    const struct {
        const char* action;
        std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>> keys;
    } cases[] = {
        {"終了(&X)", {{Qt::Key_F, Qt::AltModifier}, {Qt::Key_X, {}}}},
        {"新規タスクの追加(&N)\tCtrl+N", {{Qt::Key_T, Qt::AltModifier}, {Qt::Key_N, {}}}},
        {"タスクの変更(&E)\tCtrl+E", {{Qt::Key_T, Qt::AltModifier}, {Qt::Key_E, {}}}},
        {"タスクの削除(&D)\tDel", {{Qt::Key_T, Qt::AltModifier}, {Qt::Key_D, {}}, {Qt::Key_Return, {}}}},
        {"上へ移動(&U)\tCtrl+↑", {{Qt::Key_T, Qt::AltModifier}, {Qt::Key_U, {}}}},
        {"下へ移動(&D)\tCtrl+↓",
         {{Qt::Key_T, Qt::AltModifier}, {Qt::Key_D, {}}, {Qt::Key_D, {}}, {Qt::Key_Return, {}}}},
        {"Tinko ヘルプ(&H)\tF1", {{Qt::Key_H, Qt::AltModifier}, {Qt::Key_H, {}}}},
        {"バージョン情報(&A)", {{Qt::Key_H, Qt::AltModifier}, {Qt::Key_A, {}}}},
        {"新規タスクの追加(&N)\tCtrl+N", {{Qt::Key_N, Qt::ControlModifier}}},
        {"タスクの変更(&E)\tCtrl+E", {{Qt::Key_E, Qt::ControlModifier}}},
        {"タスクの削除(&D)\tDel", {{Qt::Key_Delete, {}}}},
        {"上へ移動(&U)\tCtrl+↑", {{Qt::Key_Up, Qt::ControlModifier}}},
        {"下へ移動(&D)\tCtrl+↓", {{Qt::Key_Down, Qt::ControlModifier}}},
        {"Tinko ヘルプ(&H)\tF1", {{Qt::Key_F1, {}}}},
    };
    // Counted, not run: the commands themselves open windows of their own.
    std::map<QAction*, int> runs;
    for (QAction* a : frame->findChildren<QAction*>()) {
        // With no receiver named, this cuts all connections of the signal, so no command runs. The
        // actions belong to this test's frame and are not used elsewhere.
        QObject::disconnect(a, &QAction::triggered, nullptr, nullptr);
        QObject::connect(a, &QAction::triggered, [&runs, a] { ++runs[a]; });
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        QAction* action = Find(c.action);
        ASSERT_TRUE(action);
        runs.clear();
        for (const auto& [key, modifiers] : c.keys) {
            // While a menu is open the keys belong to the popup. For Alt+T, N the first key goes
            // to the focused list and opens the menu, and the second has to be sent to that menu.
            QWidget* target =
                QApplication::activePopupWidget() ? QApplication::activePopupWidget() : QApplication::focusWidget();
            ASSERT_TRUE(target);
            QTest::keyClick(target, key, modifiers);
        }
        // Reading runs[action] adds an entry of zero if the action did not run, so this line
        // catches a silent key. The size on the next line then exceeds 1 if another action ran
        // too.
        EXPECT_EQ(runs[action], 1);
        EXPECT_EQ(runs.size(), 1u) << "one command, no other";
        // A menu left open would take the first key of the next case.
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    }
}

// The messages that stand beside the alarms (a sleep passed some over, no
// sound device) are read by screen readers as they appear, whatever has the
// focus: alerts, announced as one, their text among their children.
TEST_F(ViewTest, MessagesBesideTheAlarmsAreAlerts) {
    Start({MakeTask("a")});
    // The recorder starts before the messages are posted, since an alert is reported as its box
    // appears.
    AccessibleEvents events;
    view()->PostAlarmsMissed({{"朝の薬", 1711751400}});
    view()->PostSoundUnavailable();
    QApplication::processEvents();
    QList<QMessageBox*> boxes;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
            boxes.append(box);
    // Both boxes stand at the same time, which also shows that neither holds up the other.
    ASSERT_EQ(boxes.size(), 2);
    for (QMessageBox* box : boxes) {
        SCOPED_TRACE(box->text().toStdString());
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(box);
        ASSERT_TRUE(iface);
        EXPECT_EQ(iface->role(), QAccessible::AlertMessage);
        EXPECT_EQ(events.Of(QAccessible::Alert, box).size(), 1);
        bool bTextRead = false;
        // The text is looked for among the children because an alert is read out through them; the
        // name of the box itself would not show that the message is reached.
        for (int i = 0; i < iface->childCount(); ++i)
            bTextRead = bTextRead || iface->child(i)->text(QAccessible::Name) == box->text();
        EXPECT_TRUE(bTextRead);
        box->close();
    }
}

TEST_F(ViewTest, NoticeStandsUntilEverySequenceItCoversHasFinished) {
    Start({});
    auto first = std::make_shared<CBeepSequence>(48, 3, 500, 500, 0);
    auto second = std::make_shared<CBeepSequence>(30, 1, 100, 0, 1);
    // openAfterBoth and joined start with the value that fails, so a timer that did not run shows
    // up in the checks below.
    bool openAfterFirst = true, openAfterBoth = true, joined = false;
    // Runs inside the notice's modal loop, as the messages of real sequences would.
    QTimer::singleShot(30, [&] {
        view()->PostBeepStarted(second, 1);  // joins the open notice
        view()->PostBeepFinished(first);
        // The posted messages are handled by the event loop, so the state is looked at 30 ms later
        // and not straight after posting.
        QTimer::singleShot(30, [&] {
            // The active modal window must be the same notice: the second sequence has joined it
            // and not opened one on top.
            joined = QApplication::activeModalWidget() == view()->GetNotice();
            openAfterFirst = view()->GetNotice()->isVisible();
            view()->PostBeepFinished(second);
            QTimer::singleShot(30, [&] { openAfterBoth = view()->GetNotice()->isVisible(); });
        });
    });
    view()->PostBeepStarted(first, 0);
    // The posted start opens the modal notice inside this wait. The three timers end after about
    // 90 ms, well within the 200.
    QTest::qWait(200);  // the notice's loop runs the timers above, then closes
    EXPECT_TRUE(joined);
    EXPECT_TRUE(openAfterFirst);
    EXPECT_FALSE(openAfterBoth);
    EXPECT_FALSE(view()->GetNotice()->isVisible());
    // Finishing closes the notice without cancelling the sequence.
    EXPECT_FALSE(first->IsCancelled());

    // A FINISHED with no notice open changes nothing.
    view()->PostBeepFinished(first);
    QTest::qWait(20);
    EXPECT_FALSE(view()->GetNotice()->isVisible());
}

TEST_F(ViewTest, EditorsTestReportsToTheViewWithoutRaisingIt) {
    // The view hands its target to the editor's Test engine: the Test's
    // sequence opens the view's notice, marked as a test (no raise).
    Start({MakeTask("A")});
    view()->Reselect(0);
    int raised = 0;
    QObject::connect(view(), &CTinkoView::alarmStarted, [&] { ++raised; });
    bool noticeShown = false;
    // A repeating timer goes on firing in the nested loops of the editor and the notice. Its ticks
    // press Test once, then cancel the notice when it is on top, and close the editor once the
    // notice has been seen.
    QTimer poll;
    QElapsedTimer since;
    since.start();
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* editor = qobject_cast<CTinkoDialog*>(QApplication::activeModalWidget());
        // The five-second limit is the way out if no notice comes: the tick then falls through to
        // closing the editor, so trigger() returns and the check on noticeShown fails instead of
        // the test hanging.
        if (editor && !noticeShown && since.elapsed() < 5000) {
            if (QPushButton* test = editor->findChild<QPushButton*>("IDC_TEST"); test && test->isEnabled()) {
                // One press: the notice comes as an event; the next tick
                // finds it standing over the editor.
                if (!editor->property("pressed").toBool()) {
                    // The mark on the editor keeps later ticks from pressing Test again while the
                    // notice is still on its way.
                    editor->setProperty("pressed", true);
                    QTest::mouseClick(test, Qt::LeftButton);
                }
            }
            return;
        }
        if (QApplication::activeModalWidget() == view()->GetNotice()) {
            noticeShown = true;
            view()->GetNotice()->reject();  // Cancel: the sequence stops
            return;
        }
        if (editor)
            editor->reject();
    });
    poll.start(10);
    Edit()->trigger();  // returns once the editor is closed
    poll.stop();
    EXPECT_TRUE(noticeShown) << "the Test's sequence never reached the view";
    // alarmStarted is the signal counted here; a sequence marked as a test must open the notice
    // without emitting it.
    EXPECT_EQ(raised, 0) << "a Test does not raise the main window";
    EXPECT_EQ(Names(), std::vector<std::string>{"A"});
}

TEST_F(ViewTest, TrayIconComesUpJustAfterTheFirstShowing) {
    // Show values 1 and 2 give a visible window and 0 a hidden one; the tray icon has to appear in
    // all three cases, or a hidden window could not be reached.
    for (int show : {1, 0, 2}) {
        profile = std::make_unique<CProfileStore>(dir.File("Tinko.ini"));
        frame = std::make_unique<CMainFrame>(&doc, profile.get());
        EXPECT_FALSE(frame->GetTrayIcon()->isVisible()) << show;
        frame->ShowFirst(show);
        EXPECT_EQ(frame->isVisible(), show != 0) << show;
        // The icon is still hidden before ShowFirst and is expected once the events have run, not
        // necessarily when ShowFirst returns.
        QApplication::processEvents();
        EXPECT_TRUE(frame->GetTrayIcon()->isVisible()) << show;
        EXPECT_EQ(frame->GetTrayIcon()->toolTip(), QStringLiteral("Tinko"));
    }
}

TEST_F(ViewTest, CloseButtonOnlyMinimises) {
    Start({});
    ASSERT_TRUE(frame->isVisible());
    bool exit = false;
    QObject::connect(frame.get(), &CMainFrame::exitRequested, [&] { exit = true; });
    // close() returns false because the window refuses the close event.
    EXPECT_FALSE(frame->close());  // what the close button and Alt+F4 send
    QApplication::processEvents();
    EXPECT_FALSE(exit);
    // Either outcome is accepted, minimised or hidden to the tray; the show command must be 2 in
    // both, and 1 again once the window is opened from the tray.
    EXPECT_TRUE(frame->isMinimized() || frame->IsHiddenToTray());
    EXPECT_EQ(frame->GetShowCommand(), 2);
    EXPECT_EQ(frame->windowTitle(), QStringLiteral("Tinko"));

    frame->OnTrayOpen();
    QApplication::processEvents();
    EXPECT_TRUE(frame->isVisible());
    EXPECT_FALSE(frame->isMinimized());
    EXPECT_EQ(frame->GetShowCommand(), 1);
}

TEST_F(ViewTest, FileExitAsksAndOnlyYesEnds) {
    Start({});
    int exits = 0;
    // Leaving is just a signal here: nothing in the test acts on it, so the window stays and the
    // count can go on.
    QObject::connect(frame.get(), &CMainFrame::exitRequested, [&] { ++exits; });
    {
        MessageBoxAnswerer no(QMessageBox::No);
        frame->GetExitAction()->trigger();
        ASSERT_EQ(no.messages.size(), 1u);
        EXPECT_EQ(no.messages[0].text, QStringLiteral("Tinkoを終了しますか？"));
        EXPECT_EQ(no.messages[0].title, QStringLiteral("Tinko"));
        EXPECT_EQ(no.messages[0].icon, QMessageBox::Warning);
    }
    EXPECT_EQ(exits, 0);
    EXPECT_TRUE(frame->isVisible());
    {
        MessageBoxAnswerer yes(QMessageBox::Yes);
        frame->GetExitAction()->trigger();
    }
    EXPECT_EQ(exits, 1);

    // The tray's exit asks nothing.
    QList<QAction*> tray = frame->GetTrayMenu()->actions();
    ASSERT_EQ(tray.size(), 2);
    EXPECT_EQ(tray[0]->text(), QStringLiteral("タスク一覧ウインドウを開く(&T)"));
    EXPECT_EQ(tray[1]->text(), QStringLiteral("Tinkoの終了(&X)"));
    // Nothing should be asked, but if a question did come up it would be answered and recorded
    // here instead of blocking the test.
    MessageBoxAnswerer none(QMessageBox::No);
    tray[1]->trigger();
    EXPECT_TRUE(none.messages.empty());
    // One exit came from the File menu and one from the tray.
    EXPECT_EQ(exits, 2);
    EXPECT_EQ(frame->GetTrayIcon()->toolTip(), QStringLiteral("Tinko"));
}

TEST_F(ViewTest, PlacementWrittenForNormalMaximisedAndMinimised) {
    Start({});
    // Fixes the normal rectangle before the window is maximised or minimised, so that a
    // screen-sized or iconic geometry written by mistake would differ from it.
    frame->move(30, 40);
    frame->resize(500, 300);
    QApplication::processEvents();
    struct Case {
        std::function<void()> act;
        int show;
    } cases[] = {
        {[&] { frame->showNormal(); }, 1},
        {[&] { frame->showMaximized(); }, 3},
        {[&] { frame->showMinimized(); }, 2},
    };
    for (const Case& c : cases) {
        c.act();
        QApplication::processEvents();
        // Called once for each case on the same living frame; the values are read from the profile
        // in memory, without a flush.
        frame->OnDestroy();
        EXPECT_EQ(profile->GetProfileInt("Window", "Show", -1), c.show);
        // Always the normal rectangle.
        EXPECT_EQ(profile->GetProfileInt("Window", "Left", -1), 30);
        EXPECT_EQ(profile->GetProfileInt("Window", "Top", -1), 40);
        EXPECT_EQ(profile->GetProfileInt("Window", "Width", -1), 500);
        EXPECT_EQ(profile->GetProfileInt("Window", "Height", -1), 300);
    }
}

TEST_F(ViewTest, EndingWithTheEditorOpenCancelsItAndSaves) {
    Start({MakeTask("A")});
    view()->Reselect(0);
    bool closed = false;
    // Set before the editor is opened, since trigger() below blocks. It fires inside the editor's
    // own modal loop, as a request to end the program would.
    QTimer::singleShot(50, [&] {
        // Records that the editor really was open, so the test cannot pass when there was nothing
        // to close.
        closed = qobject_cast<CTinkoDialog*>(QApplication::activeModalWidget()) != nullptr;
        CTinkoApp::CloseOpenDialogs();
    });
    Edit()->trigger();  // returns once the editor is closed
    EXPECT_TRUE(closed);
    EXPECT_EQ(Names(), std::vector<std::string>{"A"});
    EXPECT_EQ(view()->GetSelectedRow(), 0);
    view()->OnDestroy();
    CTinkoDoc reread(dir.Path());
    reread.LoadTasks();
    EXPECT_EQ(reread.GetTaskCount(), 1);
}

// Saves after a change fail (Tinko.dat turned into a folder): the user hears
// of it once, however many changes follow, and again only after a save has
// gone through in between.
TEST_F(ViewTest, FailedSavesAreReportedOnceUntilOneWorks) {
    Start({MakeTask("A"), MakeTask("B")});
    // One answerer serves the whole test, so the message counts below add up: 1 after the first
    // failure, 2 after the next one that is told.
    MessageBoxAnswerer ok(QMessageBox::Ok);
    std::filesystem::remove(dir.File("Tinko.dat"));
    // A folder under the file's name makes the save fail even for root, whom file modes would not
    // stop.
    std::filesystem::create_directory(dir.File("Tinko.dat"));
    view()->Reselect(0);
    Down()->trigger();
    // The failure happens on the writer thread and reaches the user later, so it is waited for.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ok.messages.size() == 1; }));
    EXPECT_EQ(ok.messages[0].text,
              QString::fromStdString(CFileException(CFileException::accessDenied, "Tinko.dat").GetErrorMessage()));
    Up()->trigger();
    Down()->trigger();
    // Here running out of time is the success: the two further failed saves get half a second to
    // raise a message, and none may come.
    EXPECT_FALSE(QTest::qWaitFor([&] { return ok.messages.size() > 1; }, 500));

    std::filesystem::remove(dir.File("Tinko.dat"));
    Up()->trigger();
    // Waits until a good save has really reached the file. Breaking the file again too early could
    // leave no successful save in between, and the second message would rightly stay away.
    EXPECT_TRUE(FileComesTo([](const CTinkoDoc& d) { return d.GetTaskCount() == 2; }));
    std::filesystem::remove(dir.File("Tinko.dat"));
    std::filesystem::create_directory(dir.File("Tinko.dat"));
    Down()->trigger();
    EXPECT_TRUE(QTest::qWaitFor([&] { return ok.messages.size() == 2; }));
    std::filesystem::remove(dir.File("Tinko.dat"));
}

// A damaged file that could not be kept aside is never replaced; the end
// tells the user that this run's changes were not written, and where the
// untouched file is.
TEST_F(ViewTest, WithheldSavesAreToldAtTheEnd) {
    // The count takes four bytes with the lowest first, so this reads as 5. The length is given
    // because the string contains zero bytes.
    dir.Write("Tinko.dat", std::string("\x05\0\0\0", 4));          // five tasks promised, none there
    std::filesystem::create_directory(dir.File("Tinko.dat.bak"));  // no copy can be kept
    {
        MessageBoxAnswerer ok(QMessageBox::Ok);
        Start({}, false);
        ASSERT_EQ(ok.messages.size(), 1u);
    }
    EXPECT_TRUE(doc.SavesWithheld());
    // Added after the load, so there is something unsaved for the end to report.
    doc.AddTask(MakeTask("new"));  // a change of this run
    // The answerer for the load has ended with its block, so this one counts just the message of
    // the end.
    MessageBoxAnswerer ok(QMessageBox::Ok);
    view()->OnDestroy();
    ASSERT_EQ(ok.messages.size(), 1u);
    EXPECT_TRUE(ok.messages[0].text.contains(QStringLiteral("この実行中の変更は保存していません")));
    EXPECT_TRUE(ok.messages[0].text.contains(QString::fromStdString(dir.File("Tinko.dat"))));
    // The file is compared byte for byte: neither the load nor the end may have touched it.
    EXPECT_EQ(dir.Read("Tinko.dat"), std::string("\x05\0\0\0", 4));
}

}  // namespace
