// SPDX-License-Identifier: MIT
// The task editor, the alarm notice, the about box and the help, driven
// offscreen as a user would, on a desktop whose locale is not Japanese.

#include "alarm/BeepSequence.h"
#include "alarm/MessageTarget.h"
#include "alarm/PitchScale.h"
#include "alarm/TinkoAlarm.h"
#include "app/AboutDlg.h"
#include "app/HelpWindow.h"
#include "app/Language.h"
#include "dialogs/TinkoDialog.h"
#include "dialogs/TinkoDialogCancel.h"
#include "platform/ToneOutput.h"
#include "support/AccessibleEvents.h"
#include "support/MessageBoxAnswerer.h"
#include "support/QtOffscreen.h"
#include "support/RecordingTarget.h"
#include "support/ScopedTz.h"
#include "tasks/TinkoDoc.h"
#include "ui/Icons.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTimeEdit>
#include <QTimer>
#include <QWindow>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <stdlib.h>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// The whole program runs as on a desktop set to LANG=C: set before the
// QApplication of QtOffscreen.h reads the locale.
const bool g_bCLocale = [] {
    // LANGUAGE is a list of preferred languages that can count before LANG, so it goes; LC_ALL
    // overrides the other LC_ variables and LANG.
    unsetenv("LANGUAGE");
    setenv("LC_ALL", "C", 1);
    setenv("LANG", "C", 1);
    // The value says nothing. The constant exists so that the lambda runs with the static
    // initialization of this file.
    return true;
}();

// Finds a control by type and object name, at whatever depth below the dialog. A missing one
// records a failure with its id and gives null, but the test goes on, so a caller that can do
// without the control has to check.
template <class T>
T* Find(QWidget& dlg, const char* id) {
    T* p = dlg.findChild<T*>(QLatin1String(id));
    if (!p)
        ADD_FAILURE() << "no control " << id;
    return p;
}

// What the view puts into the editor for a new task.
void SetNewTaskSound(CTinkoDialog& dlg) {
    // Pitches count semitones from 0 = C2. 48 is four octaves of 12 above it, so C6. Several tests
    // below rely on these four values as the ones a refused read leaves in place.
    dlg.m_nPitch = 48;
    dlg.m_nCount = 3;
    dlg.m_nLength = 500;
    dlg.m_nInterval = 500;
}

// The base of the editor tests: a dialog with new-task values, the view it reports to and a
// collector of message boxes. A test changes the members of dlg first, then calls Open, works the
// controls as a user would and reads the members back after PressOk. The fields are built in the
// order declared and destroyed in reverse, and that order matters.
class EditorTest : public ::testing::Test {
protected:
    void SetUp() override {
        dlg.m_bNewTask = true;
        SetNewTaskSound(dlg);
    }
    // Uses show, not exec, so control comes back to the test while the editor is open. The pending
    // events are handled here so that focus and layout have settled before the first check.
    void Open() {
        dlg.show();
        QApplication::processEvents();
    }
    QLineEdit* Edit(const char* id) { return Find<QLineEdit>(dlg, id); }
    // Presses OK; true when the dialog accepted and closed.
    bool PressOk() {
        // A refused field brings up its message box during this click; the test finds it in
        // watcher.messages afterwards.
        QTest::mouseClick(Find<QPushButton>(dlg, "IDOK"), Qt::LeftButton);
        QApplication::processEvents();
        // Both halves are needed: a refused OK leaves the dialog visible, and Escape hides it too
        // but with the result Rejected.
        return !dlg.isVisible() && dlg.result() == QDialog::Accepted;
    }

    // Declared first so that the zone is set before the dialog takes its times at construction,
    // and stays set until the dialog is gone.
    ScopedTz tz{"Asia/Tokyo"};
    // What the editor's Test sounds through; a fixture that records tones
    // sets it before any Test starts.
    std::shared_ptr<ToneOutputFactory> tones = std::make_shared<ToneOutputFactory>();
    // Has to stand before dlg, whose initializer calls target.Token().
    RecordingTarget target;  // the view the editor's Test engine reports to
    // The lambda copies the shared pointer, not the factory behind it, so a factory put into
    // *tones after construction is still found when Test runs. While *tones is empty it returns
    // null: no tone output.
    CTinkoDialog dlg{[tones = tones] { return *tones ? (*tones)() : nullptr; }, target.Token()};
    MessageBoxAnswerer watcher;
};

TEST_F(EditorTest, OpensForANewTask) {
    // Taken before the dialog opens, so that the time field is compared with the time the dialog
    // was made and not with a clock that has moved on.
    const CTime made = dlg.m_timeAlarm;
    Open();

    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("新規タスクの追加"));
    QLineEdit* name = Edit("IDC_TASKNAME");
    EXPECT_EQ(dlg.focusWidget(), name);
    EXPECT_EQ(name->text(), QStringLiteral("新規タスク"));
    // The whole default name is selected, so the first character typed replaces it.
    EXPECT_EQ(name->selectedText(), QStringLiteral("新規タスク"));

    EXPECT_TRUE(Find<QRadioButton>(dlg, "IDC_RADIO_DATE")->isChecked());
    EXPECT_FALSE(Find<QRadioButton>(dlg, "IDC_RADIO_WEEKDAY")->isChecked());
    auto* date = Find<QDateEdit>(dlg, "IDC_DATE");
    EXPECT_TRUE(date->isEnabled());
    EXPECT_EQ(date->date(), QDate::currentDate());
    // In date mode the weekday boxes are greyed out as well as unticked.
    for (const char* id : {"IDC_MON", "IDC_TUE", "IDC_WED", "IDC_THU", "IDC_FRI", "IDC_SAT", "IDC_SUN"}) {
        auto* box = Find<QCheckBox>(dlg, id);
        EXPECT_FALSE(box->isEnabled()) << id;
        EXPECT_FALSE(box->isChecked()) << id;
    }
    EXPECT_EQ(Find<QTimeEdit>(dlg, "IDC_TIME")->time(), QTime(made.GetHour(), made.GetMinute(), made.GetSecond()));

    EXPECT_EQ(Find<QSlider>(dlg, "IDC_PITCH")->value(), 48);
    EXPECT_EQ(Find<QLabel>(dlg, "IDC_PITCHNAME")->text(), QStringLiteral("C6"));
    EXPECT_EQ(Edit("IDC_COUNT")->text(), QStringLiteral("3"));
    EXPECT_EQ(Edit("IDC_LENGTH")->text(), QStringLiteral("500"));
    EXPECT_EQ(Edit("IDC_INTERVAL")->text(), QStringLiteral("500"));
    // The engine behind the Test button exists while the editor is open; closing the editor resets
    // the pointer to null.
    EXPECT_NE(dlg.m_pAlarm, nullptr);
    EXPECT_TRUE(watcher.messages.empty());
}

// Tab goes through the fields in the order the eye reads them, each once, in
// both day modes: of the two radio buttons the checked one, and no field
// that is greyed out.
TEST_F(EditorTest, TabFollowsTheScreenInBothDayModes) {
    // The expected chain is put together from three parts: these two fields, the ones of the day
    // mode and the sound fields with the buttons.
    const QStringList top = {"IDC_TASKNAME", "IDC_TIME"};
    const QStringList sound = {"IDC_PITCH", "IDC_COUNT", "IDC_LENGTH", "IDC_INTERVAL", "IDC_TEST", "IDOK", "IDCANCEL"};
    const QStringList week = {"IDC_RADIO_WEEKDAY", "IDC_MON", "IDC_TUE", "IDC_WED",
                              "IDC_THU",           "IDC_FRI", "IDC_SAT", "IDC_SUN"};
    // Day mode 1 is a single date, 0 is weekdays. The radio button that is not checked is missing
    // from both lists, and so are the greyed-out controls of the other mode.
    const struct {
        int nDayMode;
        QStringList days;
    } cases[] = {{1, {"IDC_RADIO_DATE", "IDC_DATE"}}, {0, week}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nDayMode);
        // A new editor for each mode, since the mode is read from the member when the dialog
        // opens.
        CTinkoDialog editor;
        SetNewTaskSound(editor);
        editor.m_nDayMode = c.nDayMode;
        editor.show();
        editor.activateWindow();
        // QApplication::focusWidget() is null until one of the program's windows is active, and
        // the lines below dereference it.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&editor));
        ASSERT_EQ(QApplication::focusWidget()->objectName(), QStringLiteral("IDC_TASKNAME"));
        QStringList chain;
        // The bound ends the walk if the focus never comes round. It must exceed the 17 stops of
        // the weekday mode, because a picker uses up several Tabs for one stop.
        for (int i = 0; i < 60; ++i) {
            const QString id = QApplication::focusWidget()->objectName();
            // A picker keeps the focus while Tab moves through its sections, so the same id in a
            // row counts once. An id seen earlier in the chain means the walk has come round; a
            // field reached twice would end the chain early and fail the comparison.
            if (chain.isEmpty() || chain.back() != id) {
                if (chain.contains(id))
                    break;
                chain << id;
            }
            // The time and date pickers take Tab for their own sections first.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        // Compares order and completeness at once: 2 + 2 + 7 = 11 stops for a date, 2 + 8 + 7 = 17
        // for weekdays.
        EXPECT_EQ(chain, top + c.days + sound);
        editor.reject();
    }
}

// The arrow keys move between the two radio buttons, and the tab stop with
// the check.
TEST_F(EditorTest, ArrowKeysSwitchTheDayModeAndItsTabStop) {
    Open();
    // Key focus needs an active window, so the test waits for it before moving the focus to the
    // radio button.
    dlg.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
    auto* date = Find<QRadioButton>(dlg, "IDC_RADIO_DATE");
    auto* weekday = Find<QRadioButton>(dlg, "IDC_RADIO_WEEKDAY");
    date->setFocus(Qt::TabFocusReason);
    // In a group of radio buttons an arrow key moves the focus and the check together.
    QTest::keyClick(date, Qt::Key_Down);
    EXPECT_TRUE(weekday->isChecked());
    // The pair has one tab stop, and it has to follow the check. If it stayed behind, Tab would
    // lead to the unchecked button.
    EXPECT_TRUE(weekday->focusPolicy() & Qt::TabFocus);
    EXPECT_FALSE(date->focusPolicy() & Qt::TabFocus);
    // The switch by key must enable the weekday boxes just as a click does.
    EXPECT_TRUE(Find<QCheckBox>(dlg, "IDC_MON")->isEnabled());
}

// The slider's value, to screen readers, is the note shown beside it.
TEST_F(EditorTest, PitchSliderSpeaksTheNoteShown) {
    Open();
    auto* slider = Find<QSlider>(dlg, "IDC_PITCH");
    auto* note = Find<QLabel>(dlg, "IDC_PITCHNAME");
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(slider);
    // Both pointers are checked first because the loop below calls through them.
    ASSERT_TRUE(iface && iface->valueInterface());
    EXPECT_EQ(iface->role(), QAccessible::Slider);
    EXPECT_EQ(iface->text(QAccessible::Name), QStringLiteral("音程:"));
    // The keys build on one another: Home gives 0 (C2), PageUp 12 (C3), Right 13 (C sharp 3) and
    // End 72 (C8). After each, the spoken text must match the label while the numeric value stays
    // the slider's position.
    for (Qt::Key key : {Qt::Key_Home, Qt::Key_PageUp, Qt::Key_Right, Qt::Key_End}) {
        QTest::keyClick(slider, key);
        EXPECT_EQ(iface->text(QAccessible::Value), note->text()) << key;
        EXPECT_EQ(iface->valueInterface()->currentValue().toInt(), slider->value()) << key;
    }
    EXPECT_EQ(iface->text(QAccessible::Value), QStringLiteral("C8"));
}

// Fonts and sizes come from the desktop, so the layout keeps the template's
// arrangement rather than its pixels: a control wholly left of another on the
// same line, or wholly above another that shares some of its columns, stands
// there on the screen too, and a group box holds what its rectangle holds.
TEST_F(EditorTest, LayoutKeepsTheTemplatesArrangement) {
    Open();
    // Finds the widget for a template entry. Entries with an id go by object name; captions and
    // group boxes without one go by their text, labels first.
    const auto widgetOf = [&](const CTinkoDialog::ControlSpec& c) -> QWidget* {
        if (c.id)
            return dlg.findChild<QWidget*>(QLatin1String(c.id));
        const QString text = QString::fromUtf16(c.text);
        for (QLabel* label : dlg.findChildren<QLabel*>())
            if (label->text() == text)
                return label;
        for (QGroupBox* group : dlg.findChildren<QGroupBox*>())
            if (group->title() == text)
                return group;
        return nullptr;
    };
    // One control in both worlds: its rectangle in the template's dialog units and its rectangle
    // in pixels on the screen. The two are never compared by size, just by how they lie to other
    // controls.
    struct Placed {
        QString name;
        QRect dlu, screen;
        bool group;
    };
    std::vector<Placed> placed;
    for (const CTinkoDialog::ControlSpec& c : CTinkoDialog::Template()) {
        QWidget* w = widgetOf(c);
        ASSERT_NE(w, nullptr) << (c.id ? c.id : QString::fromUtf16(c.text).toStdString());
        // mapTo gives the position within the dialog. A widget's own pos() is relative to its
        // parent, so controls with different parents could not be compared by it.
        placed.push_back({c.id ? QLatin1String(c.id) : QString::fromUtf16(c.text), QRect(c.x, c.y, c.w, c.h),
                          QRect(w->mapTo(&dlg, QPoint(0, 0)), w->size()), c.kind == CTinkoDialog::ControlSpec::Group});
    }
    // Guards the loops below, which would pass without checking a thing if the template were
    // empty.
    ASSERT_EQ(placed.size(), 29u);
    // Tells whether two half-open spans share a point. Spans that merely touch do not: for 0..10
    // and 10..20, 10 < 10 is false.
    const auto overlap = [](int a0, int a1, int b0, int b1) { return a0 < b1 && b0 < a1; };
    // Goes through the pairs in both orders, so testing "left of" and "above" covers right and
    // below as well.
    for (const Placed& a : placed)
        for (const Placed& b : placed) {
            const std::string pair = (a.name + QStringLiteral(" / ") + b.name).toStdString();
            const QRect& t = a.dlu;
            const QRect& u = b.dlu;
            // An edge that touches counts as left of: x 10 with width 20 ends at 30, where the
            // next may start. On the screen QRect::right() is x + width - 1, so with less-than the
            // widgets may touch there too but not overlap.
            if (t.x() + t.width() <= u.x() && overlap(t.y(), t.y() + t.height(), u.y(), u.y() + u.height())) {
                EXPECT_LT(a.screen.right(), b.screen.left()) << pair << " left of";
            }
            if (t.y() + t.height() <= u.y() && overlap(t.x(), t.x() + t.width(), u.x(), u.x() + u.width())) {
                EXPECT_LT(a.screen.bottom(), b.screen.top()) << pair << " above";
            }
            // A group box contains its own rectangle, hence the test for a different entry.
            if (a.group && &a != &b && t.contains(u)) {
                EXPECT_TRUE(a.screen.contains(b.screen)) << pair << " inside";
            }
        }
}

TEST_F(EditorTest, OpensForAChangedTaskAndReadsItBackUnchanged) {
    // With m_bNewTask false the dialog titles itself as a change of a task.
    dlg.m_bNewTask = false;
    dlg.m_strName = QStringLiteral("朝会");
    dlg.m_nDayMode = 0;
    // Each time holds a full date and time, but the editor shows one half of it: the clock time of
    // m_timeAlarm and the date of m_timeDate. The hidden halves differ, so mixing up the two
    // members would show.
    dlg.m_timeAlarm = LocalTime(2024, 4, 1, 9, 30, 15);
    dlg.m_timeDate = LocalTime(2023, 12, 24, 18, 5, 7);
    dlg.m_bMon = 1;
    dlg.m_bFri = 1;
    dlg.m_bSun = 2;  // a third state from an old file stays as it was
    dlg.m_bSat = 7;  // out of 0..2: written as 0
    // 21 = 12 + 9: one octave above C2 is C3, nine semitones more is A3.
    dlg.m_nPitch = 21;
    dlg.m_nCount = 1;
    dlg.m_nLength = 20;
    dlg.m_nInterval = 0;
    Open();

    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("タスクの変更"));
    EXPECT_EQ(Edit("IDC_TASKNAME")->text(), QStringLiteral("朝会"));
    EXPECT_TRUE(Find<QRadioButton>(dlg, "IDC_RADIO_WEEKDAY")->isChecked());
    // In weekday mode the date is greyed out but still shows the stored day, and it must come back
    // unchanged.
    EXPECT_FALSE(Find<QDateEdit>(dlg, "IDC_DATE")->isEnabled());
    EXPECT_EQ(Find<QDateEdit>(dlg, "IDC_DATE")->date(), QDate(2023, 12, 24));
    EXPECT_EQ(Find<QTimeEdit>(dlg, "IDC_TIME")->time(), QTime(9, 30, 15));
    EXPECT_TRUE(Find<QCheckBox>(dlg, "IDC_MON")->isEnabled());
    EXPECT_TRUE(Find<QCheckBox>(dlg, "IDC_MON")->isChecked());
    EXPECT_FALSE(Find<QCheckBox>(dlg, "IDC_TUE")->isChecked());
    // The member's 2 is the third state. Qt numbers its states differently (PartiallyChecked is 1,
    // Checked is 2), so a plain cast between the two would swap them.
    EXPECT_EQ(Find<QCheckBox>(dlg, "IDC_SUN")->checkState(), Qt::PartiallyChecked);
    EXPECT_FALSE(Find<QCheckBox>(dlg, "IDC_SAT")->isChecked());
    EXPECT_EQ(Find<QLabel>(dlg, "IDC_PITCHNAME")->text(), QStringLiteral("A3"));
    EXPECT_EQ(Edit("IDC_LENGTH")->text(), QStringLiteral("20"));

    ASSERT_TRUE(PressOk());
    EXPECT_EQ(dlg.m_strName, QStringLiteral("朝会"));
    EXPECT_EQ(dlg.m_nDayMode, 0);
    // The picker showed the clock time alone; the date half has to come from the old member value.
    EXPECT_EQ(dlg.m_timeAlarm, LocalTime(2024, 4, 1, 9, 30, 15));
    EXPECT_EQ(dlg.m_timeDate, LocalTime(2023, 12, 24, 18, 5, 7));
    EXPECT_EQ(dlg.m_bMon, 1);
    EXPECT_EQ(dlg.m_bFri, 1);
    EXPECT_EQ(dlg.m_bSun, 2);
    // The 7 opened as an unticked box, and reading that box gives 0.
    EXPECT_EQ(dlg.m_bSat, 0);
    EXPECT_EQ(dlg.m_bTue, 0);
    EXPECT_EQ(dlg.m_nPitch, 21);
    EXPECT_EQ(dlg.m_nCount, 1);
    EXPECT_EQ(dlg.m_nLength, 20);
    EXPECT_EQ(dlg.m_nInterval, 0);
    EXPECT_EQ(dlg.m_pAlarm, nullptr) << "closing deletes the Test engine";
}

TEST_F(EditorTest, PickersEditTheirOwnPartAndKeepTheOther) {
    dlg.m_timeAlarm = LocalTime(2024, 4, 1, 9, 30, 15);
    dlg.m_timeDate = LocalTime(2023, 12, 24, 18, 5, 7);
    Open();
    // Each picker changes one half of its member. The alarm keeps 1 April 2024 and takes 22:45:00;
    // the date member takes 2 January 2025 and keeps 18:05:07.
    Find<QTimeEdit>(dlg, "IDC_TIME")->setTime(QTime(22, 45, 0));
    Find<QDateEdit>(dlg, "IDC_DATE")->setDate(QDate(2025, 1, 2));
    ASSERT_TRUE(PressOk());
    EXPECT_EQ(dlg.m_timeAlarm, LocalTime(2024, 4, 1, 22, 45, 0));
    EXPECT_EQ(dlg.m_timeDate, LocalTime(2025, 1, 2, 18, 5, 7));
}

TEST_F(EditorTest, DatePickerRefusesDatesOutside1970To3000) {
    Open();
    auto* date = Find<QDateEdit>(dlg, "IDC_DATE");
    // A date outside the range is moved to the nearest end, not ignored: one day before 1970 gives
    // the first day of 1970.
    date->setDate(QDate(1969, 12, 31));
    EXPECT_EQ(date->date(), QDate(1970, 1, 1));
    date->setDate(QDate(3001, 1, 1));
    EXPECT_EQ(date->date(), QDate(3000, 12, 31));
    ASSERT_TRUE(PressOk());
    // The date read back is the one the picker settled on, not the one asked for.
    EXPECT_EQ(dlg.m_timeDate.GetYear(), 3000);
}

// One bad input and what the editor says to it. name becomes part of the test's name, so it must
// be unique and made of letters and digits; field is the object name of the line edit that gets
// text.
struct InvalidCase {
    const char* name;
    const char* field;
    QString text;
    QString message;
};

// Takes the parameter through WithParamInterface, because TestWithParam brings its own
// ::testing::Test base and EditorTest already has one.
class EditorValidationTest : public EditorTest, public ::testing::WithParamInterface<InvalidCase> {};

TEST_P(EditorValidationTest, ShowsTheMessageFocusesTheFieldAndStaysOpen) {
    const InvalidCase& c = GetParam();
    Open();
    // setText gets past the limit that holds for typing, so 51 kana reach the field and the check
    // at OK is what refuses them.
    Edit(c.field)->setText(c.text);
    EXPECT_FALSE(PressOk());

    EXPECT_TRUE(dlg.isVisible());
    // Stops here unless there is exactly one message, since the next lines index the list.
    ASSERT_EQ(watcher.messages.size(), 1u);
    EXPECT_EQ(watcher.messages[0].text, c.message);
    EXPECT_EQ(watcher.messages[0].title, QStringLiteral("Tinko"));
    EXPECT_EQ(watcher.messages[0].icon, QMessageBox::Warning);
    EXPECT_EQ(dlg.focusWidget(), Edit(c.field));
    // The refused text stays in the field and is selected, so typing replaces it.
    EXPECT_EQ(Edit(c.field)->selectedText(), c.text);
}

// Shown when the text has no integer at its start.
const QString kIntMessage = QStringLiteral("整数を入力してください。");
// Shown when there is an integer but it lies outside the limits, which both count as valid. A
// number too long for the integer type belongs here too and not under the message above.
const QString kRangeMessage = QStringLiteral("0 から 100000 までの整数を入力してください。");

// The cases sit at the borders of the two messages. A sign without digits and full-width digits
// are no integer. 4294967296 is 2 to the power 32: cut to 32 bits it would be 0 and pass the range
// check, so it has to be refused before it is narrowed.
INSTANTIATE_TEST_SUITE_P(
    Fields, EditorValidationTest,
    ::testing::Values(InvalidCase{"CountLetters", "IDC_COUNT", "abc", kIntMessage},
                      InvalidCase{"CountEmpty", "IDC_COUNT", "", kIntMessage},
                      InvalidCase{"CountSignAlone", "IDC_COUNT", "+", kIntMessage},
                      InvalidCase{"IntervalFullWidthDigits", "IDC_INTERVAL", "１２", kIntMessage},
                      InvalidCase{"LengthAboveRange", "IDC_LENGTH", "100001", kRangeMessage},
                      InvalidCase{"LengthNegative", "IDC_LENGTH", "-1", kRangeMessage},
                      InvalidCase{"IntervalBeyond32Bits", "IDC_INTERVAL", "4294967296", kRangeMessage},
                      InvalidCase{"IntervalBeyond64Bits", "IDC_INTERVAL", "-99999999999999999999", kRangeMessage},
                      // 51 kana: 102 bytes as narrow text
                      InvalidCase{"TaskNameTooLong", "IDC_TASKNAME", QString(51, QChar(0x3042)),
                                  QStringLiteral("100 文字以内で入力してください。")}),
    [](const ::testing::TestParamInfo<InvalidCase>& info) { return std::string(info.param.name); });

TEST_F(EditorTest, ReadStopsAtTheFirstFailingRow) {
    Open();
    // Two of the three rows are bad and the last is good. The rows are read in the order count,
    // length, interval, so just the count is reported and the 7 is not taken.
    Edit("IDC_COUNT")->setText("x");
    Edit("IDC_LENGTH")->setText("100001");
    Edit("IDC_INTERVAL")->setText("7");
    EXPECT_FALSE(PressOk());
    ASSERT_EQ(watcher.messages.size(), 1u);
    EXPECT_EQ(watcher.messages[0].text, kIntMessage);
    EXPECT_EQ(dlg.m_nCount, 3) << "no integer: the member keeps its value";
    EXPECT_EQ(dlg.m_nLength, 500) << "rows after the failure are not read";
    EXPECT_EQ(dlg.m_nInterval, 500);

    // Out of range: the value is stored before the range check fails.
    Edit("IDC_COUNT")->setText("4");
    // The count now reads as 4, so this pass gets as far as the length and stops there.
    EXPECT_FALSE(PressOk());
    EXPECT_EQ(dlg.m_nCount, 4);
    // The member holds the refused number while the editor stays open; the next read that gets
    // this far replaces it.
    EXPECT_EQ(dlg.m_nLength, 100001);
    EXPECT_EQ(dlg.focusWidget(), Edit("IDC_LENGTH"));
}

TEST_F(EditorTest, NumbersReadAsScanfReadsThem) {
    // White space in front is skipped, one sign is taken, then digits up to the first other
    // character: tab, plus, 7, blank, "ms" reads as 7. 100000 is the largest value still accepted.
    const struct {
        const char* text;
        int value;
    } cases[] = {{"12abc", 12}, {"  42", 42}, {"\t+7 ms", 7}, {"-0", 0}, {"0", 0}, {"100000", 100000}};
    for (const auto& c : cases) {
        // An accepted editor closes, so each text gets a new one. Its other fields keep their
        // defaults, which must be valid for OK to succeed.
        CTinkoDialog d;
        d.show();
        d.findChild<QLineEdit*>("IDC_COUNT")->setText(c.text);
        d.findChild<QPushButton*>("IDOK")->click();
        EXPECT_EQ(d.result(), QDialog::Accepted) << c.text;
        EXPECT_EQ(d.m_nCount, c.value) << c.text;
    }
    EXPECT_TRUE(watcher.messages.empty());
}

// Zero is the lower end of the range and valid in all three fields. Weekday mode without a day is
// accepted as well, so a task may come out of here with no day and no sound.
TEST_F(EditorTest, ZeroSoundAndNoWeekdayTickedAreAccepted) {
    Open();
    QTest::mouseClick(Find<QRadioButton>(dlg, "IDC_RADIO_WEEKDAY"), Qt::LeftButton);
    for (const char* id : {"IDC_COUNT", "IDC_LENGTH", "IDC_INTERVAL"})
        Edit(id)->setText("0");
    ASSERT_TRUE(PressOk());
    EXPECT_EQ(dlg.m_nDayMode, 0);
    EXPECT_EQ(dlg.m_nCount, 0);
    EXPECT_EQ(dlg.m_nLength, 0);
    EXPECT_EQ(dlg.m_nInterval, 0);
    EXPECT_TRUE(watcher.messages.empty());
}

TEST_F(EditorTest, NameTakesAtMost100CharactersButALongerStoredNameOpensInFull) {
    Open();
    QLineEdit* name = Edit("IDC_TASKNAME");
    name->clear();
    // The keys arrive one by one: the first 100 fill the field and the last 20 are dropped.
    QTest::keyClicks(name, QString(120, QChar('a')));
    EXPECT_EQ(name->text().size(), 100);
    ASSERT_TRUE(PressOk());
    EXPECT_EQ(dlg.m_strName, QString(100, QChar('a')));

    // The limit works on what is typed, not on what the dialog loads. A stored name of 150
    // characters is shown whole and is refused when OK is pressed.
    CTinkoDialog d;
    d.m_strName = QString(150, QChar('b'));
    d.show();
    EXPECT_EQ(d.findChild<QLineEdit*>("IDC_TASKNAME")->text().size(), 150);
    d.findChild<QPushButton*>("IDOK")->click();
    EXPECT_TRUE(d.isVisible());
    ASSERT_EQ(watcher.messages.size(), 1u);
    EXPECT_EQ(watcher.messages[0].text, QStringLiteral("100 文字以内で入力してください。"));
}

// The limit counts bytes of narrow text: two for a kana or kanji, one for
// ASCII and half-width katakana.
TEST_F(EditorTest, NameLimitCountsNarrowBytes) {
    const QString kana(1, QChar(0x3042));                         // あ
    const QString halfKana(1, QChar(0xFF71));                     // ｱ
    // One such character takes two UTF-16 units in a QString and counts as two bytes below, so 50
    // of them fill the limit exactly.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");  // not in the code page
    // The cases come close to 100 from both sides: 49 kana and "ab" make 98 + 2 = 100, with "abc"
    // 101; 60 half-width and 20 full-width kana make 60 + 40 = 100.
    const struct {
        QString name;
        int bytes;
        bool accepted;
    } cases[] = {
        {kana.repeated(50), 100, true},
        {kana.repeated(51), 102, false},
        {QString(100, QChar('a')), 100, true},
        {QString(101, QChar('a')), 101, false},
        {kana.repeated(49) + QStringLiteral("ab"), 100, true},
        {kana.repeated(49) + QStringLiteral("abc"), 101, false},
        {QStringLiteral("漢字").repeated(25), 100, true},
        {halfKana.repeated(100), 100, true},
        {halfKana.repeated(60) + kana.repeated(20), 100, true},
        {emoji.repeated(50), 100, true},
        {emoji.repeated(50) + QStringLiteral("a"), 101, false},
        {QString(), 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        // Checks the counting by itself first, so a failure tells a wrong count from a wrong
        // decision at OK.
        EXPECT_EQ(CTinkoDialog::NarrowLength(c.name), c.bytes);
        // The watcher collects over the whole test, so each case compares with the count before
        // it.
        const std::size_t messagesBefore = watcher.messages.size();
        CTinkoDialog d;
        d.show();
        d.findChild<QLineEdit*>("IDC_TASKNAME")->setText(c.name);
        d.findChild<QPushButton*>("IDOK")->click();
        EXPECT_EQ(d.result() == QDialog::Accepted, c.accepted);
        if (c.accepted) {
            EXPECT_EQ(d.m_strName, c.name);
            EXPECT_EQ(watcher.messages.size(), messagesBefore);
        } else {
            EXPECT_TRUE(d.isVisible());
            ASSERT_EQ(watcher.messages.size(), messagesBefore + 1);
            EXPECT_EQ(watcher.messages.back().text, QStringLiteral("100 文字以内で入力してください。"));
        }
    }
}

TEST_F(EditorTest, TypingStopsAtTheNameLimitInNarrowBytes) {
    Open();
    QLineEdit* name = Edit("IDC_TASKNAME");
    name->clear();
    // What an input method hands over at once is cut to what fits.
    const auto commit = [name](const QString& text) {
        // Stands in for an input method that commits a whole phrase at once. sendEvent delivers it
        // directly, so the field is up to date when the call returns.
        QInputMethodEvent e;
        e.setCommitString(text);
        QApplication::sendEvent(name, &e);
    };
    // 51 kana are 102 bytes; the last one is dropped and 50 remain, which is exactly 100.
    commit(QString(51, QChar(0x3042)));
    EXPECT_EQ(name->text(), QString(50, QChar(0x3042)));
    // With the field full, even a character of one byte finds no room.
    commit(QStringLiteral("a"));
    EXPECT_EQ(name->text(), QString(50, QChar(0x3042)));
    // Text typed in the middle is cut, not the text after it.
    name->setCursorPosition(1);
    // Removes the first kana, which leaves 49 with 98 bytes and room for two. Of "xyz" the first
    // two letters go in at the front and the z is dropped.
    QTest::keyClick(name, Qt::Key_Backspace);
    commit(QStringLiteral("xyz"));
    EXPECT_EQ(name->text(), QStringLiteral("xy") + QString(49, QChar(0x3042)));
    // The caret stands behind the part that was inserted, not where all three letters would have
    // ended.
    EXPECT_EQ(name->cursorPosition(), 2);
    ASSERT_TRUE(PressOk());
    EXPECT_TRUE(watcher.messages.empty());
}

TEST_F(EditorTest, CancelClosesWithoutReading) {
    Open();
    // A field that OK would refuse: were Escape to read the fields, a message would appear.
    Edit("IDC_COUNT")->setText("abc");
    Edit("IDC_TASKNAME")->setText("changed");
    QTest::keyClick(&dlg, Qt::Key_Escape);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    EXPECT_EQ(dlg.m_strName, QStringLiteral("新規タスク"));
    EXPECT_TRUE(watcher.messages.empty());
}

TEST_F(EditorTest, EnterInAFieldPressesOk) {
    Open();
    // Enter in a line edit reaches the dialog's default button, so it must read and accept just as
    // a click on OK does.
    QTest::keyClick(Edit("IDC_LENGTH"), Qt::Key_Return);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
}

TEST_F(EditorTest, PageStepsMoveAnOctaveAndStopAtTheEnds) {
    // A page is 12 semitones and the range is 0 to 72: 66 + 12 would be 78 and stops at 72, 5 - 12
    // stops at 0. A single step moves one semitone.
    const struct {
        int from;
        QAbstractSlider::SliderAction action;
        int to;
        const char* name;
    } cases[] = {
        {48, QAbstractSlider::SliderPageStepAdd, 60, "C7"},         {48, QAbstractSlider::SliderPageStepSub, 36, "C5"},
        {66, QAbstractSlider::SliderPageStepAdd, 72, "C8"},         {5, QAbstractSlider::SliderPageStepSub, 0, "C2"},
        {48, QAbstractSlider::SliderSingleStepAdd, 49, "C\u266F6"},
    };
    Open();
    auto* slider = Find<QSlider>(dlg, "IDC_PITCH");
    auto* label = Find<QLabel>(dlg, "IDC_PITCHNAME");
    for (const auto& c : cases) {
        slider->setValue(c.from);
        slider->triggerAction(c.action);
        EXPECT_EQ(slider->value(), c.to) << c.from << " action " << c.action;
        // The member follows the slider at once, unlike the day mode, which changes at the next
        // read.
        EXPECT_EQ(dlg.m_nPitch, c.to);
        EXPECT_EQ(label->text(), QString::fromUtf8(c.name));
    }
}

TEST_F(EditorTest, SliderAnswersTheKeyboardAndTheMouse) {
    Open();
    auto* slider = Find<QSlider>(dlg, "IDC_PITCH");
    auto* label = Find<QLabel>(dlg, "IDC_PITCHNAME");
    slider->setFocus();

    // PageUp raises the pitch and PageDown lowers it.
    QTest::keyClick(slider, Qt::Key_PageUp);
    EXPECT_EQ(slider->value(), 60);
    QTest::keyClick(slider, Qt::Key_PageDown);
    EXPECT_EQ(slider->value(), 48);
    // One semitone down from C6 is 47 = 3 * 12 + 11, eleven above C5, so B5.
    QTest::keyClick(slider, Qt::Key_Left);
    EXPECT_EQ(slider->value(), 47);
    EXPECT_EQ(label->text(), QStringLiteral("B5"));

    // A click in the channel far to the right of the handle.
    QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(slider->width() - 3, slider->height() / 2));
    // A click beside the handle moves one page towards it, 47 + 12 = 59, and not to the place
    // clicked. The release follows at once, before the held button would repeat the step.
    QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(slider->width() - 3, slider->height() / 2));
    EXPECT_EQ(slider->value(), 59);
    EXPECT_EQ(dlg.m_nPitch, 59);

    // A drag reports each position it passes.
    slider->setSliderDown(true);
    // While the handle is held, setSliderPosition acts as a mouse drag. The last position passed
    // is the one that stays.
    slider->setSliderPosition(30);
    slider->setSliderPosition(21);
    slider->setSliderDown(false);
    EXPECT_EQ(slider->value(), 21);
    EXPECT_EQ(label->text(), QStringLiteral("A3"));
    EXPECT_TRUE(watcher.messages.empty());
}

TEST_F(EditorTest, SliderMoveWithABadFieldStillMovesAndPutsTheFieldsBack) {
    Open();
    // The count is bad and the length is good but changed, to show what becomes of a row behind
    // the failing one.
    Edit("IDC_COUNT")->setText("abc");
    Edit("IDC_LENGTH")->setText("700");
    auto* slider = Find<QSlider>(dlg, "IDC_PITCH");
    // The step reads the fields, which brings up the message, and moves all the same.
    slider->triggerAction(QAbstractSlider::SliderPageStepAdd);

    ASSERT_EQ(watcher.messages.size(), 1u);
    EXPECT_EQ(watcher.messages[0].text, kIntMessage);
    EXPECT_EQ(slider->value(), 60);
    EXPECT_EQ(Find<QLabel>(dlg, "IDC_PITCHNAME")->text(), QStringLiteral("C7"));
    // The failing field held no integer and shows its old value again; the
    // field after it was never read.
    EXPECT_EQ(Edit("IDC_COUNT")->text(), QStringLiteral("3"));
    // The 700 is lost: writing the members back to the fields puts the old 500 there.
    EXPECT_EQ(Edit("IDC_LENGTH")->text(), QStringLiteral("500"));
    EXPECT_TRUE(dlg.isVisible());

    // A failure before the slider's row: the read misses the slider's own
    // page, so the step moves one page only; the long name stays as typed.
    const QString longName(51, QChar(0x3042));
    // The name's row comes before the slider's, so this read fails before it gets to the pitch.
    Edit("IDC_TASKNAME")->setText(longName);
    slider->triggerAction(QAbstractSlider::SliderPageStepAdd);
    ASSERT_EQ(watcher.messages.size(), 2u);
    // 60 + 6 = 66. The step above went the full 12, because there the read had already passed the
    // slider's row when the count failed.
    EXPECT_EQ(slider->value(), 66);
    EXPECT_EQ(Find<QLabel>(dlg, "IDC_PITCHNAME")->text(), QStringLiteral("F\u266F7"));
    // The name differs from the count here: its text is left in place, although it was refused.
    EXPECT_EQ(Edit("IDC_TASKNAME")->text(), longName);
}

TEST_F(EditorTest, RadiosSwitchTheDayControlsAndKeepTicks) {
    Open();
    auto* mon = Find<QCheckBox>(dlg, "IDC_MON");
    auto* sun = Find<QCheckBox>(dlg, "IDC_SUN");
    auto* date = Find<QDateEdit>(dlg, "IDC_DATE");

    QTest::mouseClick(Find<QRadioButton>(dlg, "IDC_RADIO_WEEKDAY"), Qt::LeftButton);
    EXPECT_TRUE(mon->isEnabled());
    EXPECT_TRUE(sun->isEnabled());
    EXPECT_FALSE(date->isEnabled());
    EXPECT_EQ(dlg.m_nDayMode, 1) << "the member changes at the next read";
    // Ticks a day in weekday mode, to see whether the tick outlasts the change back to a date.
    QTest::mouseClick(mon, Qt::LeftButton);
    ASSERT_TRUE(mon->isChecked());

    QTest::mouseClick(Find<QRadioButton>(dlg, "IDC_RADIO_DATE"), Qt::LeftButton);
    EXPECT_FALSE(mon->isEnabled());
    EXPECT_TRUE(date->isEnabled());
    // Greyed out but still ticked, so going back to weekdays finds the old choice.
    EXPECT_TRUE(mon->isChecked());

    ASSERT_TRUE(PressOk());
    EXPECT_EQ(dlg.m_nDayMode, 1);
    // Ticks are read in date mode too; the greyed-out boxes do not count as empty.
    EXPECT_EQ(dlg.m_bMon, 1);
}

TEST_F(EditorTest, NeitherRadioReadsAsMinusOne) {
    // Neither 0 nor 1, so no radio button matches it. The date stays enabled, as the weekday
    // button is not the checked one.
    dlg.m_nDayMode = 5;
    Open();
    EXPECT_FALSE(Find<QRadioButton>(dlg, "IDC_RADIO_WEEKDAY")->isChecked());
    EXPECT_FALSE(Find<QRadioButton>(dlg, "IDC_RADIO_DATE")->isChecked());
    EXPECT_TRUE(Find<QDateEdit>(dlg, "IDC_DATE")->isEnabled());
    ASSERT_TRUE(PressOk());
    // The odd 5 is not kept: with no button checked, the read writes -1.
    EXPECT_EQ(dlg.m_nDayMode, -1);
}

// ---- With the engine: Test and the notice's Cancel ----

// Records the tones that start and whether each was cut short.
struct ToneLog {
    // Guards the three counts. Play waits out its tones away from the test's thread, which reads
    // the counts meanwhile.
    std::mutex mutex;
    int tonesStarted = 0;
    int tonesCut = 0;
    // Goes up at the start of a tone and down at its end, cut or not, so 0 means that nothing
    // sounds now. The other two counts just grow.
    int tonesSounding = 0;
};

// A tone output without sound. It takes the real time of the tones and pauses and writes down what
// happens, so tests can see when a stop arrived.
class RecordingTone : public IToneOutput {
public:
    explicit RecordingTone(std::shared_ptr<ToneLog> log) : m_log(std::move(log)) {}
    // Blocks until the last pause is over or a stop is asked for. A stop within a tone counts as a
    // cut and that tone is not reported through toneDone; a stop within a pause ends the sequence
    // without a cut.
    void Play(const SBeepTones& tones, std::stop_token stop,
              const std::function<void(bool sounded)>& toneDone) override {
        for (int i = 0; i < tones.count; ++i) {
            {
                // The lock is held for the counting and released before the wait. Otherwise
                // Sounding() would block for as long as the tone lasts.
                std::lock_guard lock(m_log->mutex);
                ++m_log->tonesStarted;
                ++m_log->tonesSounding;
            }
            const bool cut = !Wait(tones.length, stop);
            {
                std::lock_guard lock(m_log->mutex);
                --m_log->tonesSounding;
                // A bool adds 0 or 1, so the count grows for cut tones alone.
                m_log->tonesCut += cut;
            }
            if (cut)
                return;
            toneDone(true);
            // The pause follows the last tone too: two tones of 40 ms with pauses of 30 ms take
            // 140 ms in all.
            if (!Wait(tones.pause, stop))
                return;
        }
    }

private:
    // True when the time ran out, false when a stop ended it. The deadline is on the steady clock,
    // so setting the system time does not stretch or shorten a tone.
    static bool Wait(int ms, const std::stop_token& stop) {
        return WaitUntilOrStopped(std::chrono::steady_clock::now() + std::chrono::milliseconds(ms), stop);
    }
    // Shared with the fixture, so the log lasts as long as whichever of the two lives longer.
    std::shared_ptr<ToneLog> m_log;
};

// The editor fixture with recorded tones: what Test starts lands in log, and the engine's reports
// land in target.
class EngineTest : public EditorTest {
protected:
    void SetUp() override {
        // The dialog already exists here, but its lambda shares *tones and so finds the factory
        // filled in afterwards.
        EditorTest::SetUp();
        *tones = Recorder();
    }
    ToneOutputFactory Recorder() const {
        // The factory holds its own reference to the log. It makes a new output at each call, and
        // they all write to the same counts.
        return [log = log] { return std::make_unique<RecordingTone>(log); };
    }
    int Sounding() {
        std::lock_guard lock(log->mutex);
        return log->tonesSounding;
    }

    std::shared_ptr<ToneLog> log = std::make_shared<ToneLog>();
};

TEST_F(EngineTest, TestWithAnInvalidFieldPlaysNothing) {
    Open();
    Edit("IDC_COUNT")->setText("abc");
    QTest::mouseClick(Find<QPushButton>(dlg, "IDC_TEST"), Qt::LeftButton);
    ASSERT_EQ(watcher.messages.size(), 1u);
    EXPECT_EQ(watcher.messages[0].text, kIntMessage);
    EXPECT_EQ(dlg.focusWidget(), Edit("IDC_COUNT"));
    // Time for a sequence started by mistake to show itself; without it the checks below could
    // pass too early.
    QTest::qWait(50);
    EXPECT_TRUE(target.Of(RecordingTarget::started).empty());
    std::lock_guard lock(log->mutex);
    EXPECT_EQ(log->tonesStarted, 0);
}

TEST_F(EngineTest, TestPlaysTheFieldsAsATestAndClosingLeavesItPlaying) {
    Open();
    Edit("IDC_COUNT")->setText("2");
    Edit("IDC_LENGTH")->setText("40");
    Edit("IDC_INTERVAL")->setText("30");
    // Moves the pitch to 60, so that the sequence is seen to take the slider's new value and not
    // the default.
    Find<QSlider>(dlg, "IDC_PITCH")->triggerAction(QAbstractSlider::SliderPageStepAdd);
    QTest::mouseClick(Find<QPushButton>(dlg, "IDC_TEST"), Qt::LeftButton);

    // The engine reports the start asynchronously, so the test runs the event loop until it
    // arrives.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !target.Of(RecordingTarget::started).empty(); }, 2000));
    const auto started = target.Of(RecordingTarget::started);
    ASSERT_EQ(started.size(), 1u);
    // Marks the sequence as a trial from the editor.
    EXPECT_EQ(started[0].nTest, 1);
    ASSERT_TRUE(started[0].sequence);
    EXPECT_EQ(started[0].sequence->GetPitch(), 60);
    EXPECT_EQ(started[0].sequence->GetCount(), 2);
    EXPECT_EQ(started[0].sequence->GetLength(), 40);
    EXPECT_EQ(started[0].sequence->GetInterval(), 30);
    EXPECT_TRUE(dlg.isVisible()) << "Test does not close the editor";

    // Closing deletes the dialog's engine; the sequence plays to its end.
    QTest::keyClick(&dlg, Qt::Key_Escape);
    EXPECT_EQ(dlg.m_pAlarm, nullptr);
    // The 140 ms of the sequence fit well within the limit. The finish must arrive although the
    // engine that started it is gone.
    EXPECT_TRUE(QTest::qWaitFor([&] { return target.Count(RecordingTarget::finished) == 1; }, 5000));
    std::lock_guard lock(log->mutex);
    // Read after the finish, so both tones are in the log; no cut means that closing did not stop
    // them.
    EXPECT_EQ(log->tonesStarted, 2);
    EXPECT_EQ(log->tonesCut, 0);
}

TEST(NoticeTest, ShowsItsTextWithTheFocusOnCancel) {
    CTinkoDialogCancel notice;
    notice.show();
    QApplication::processEvents();
    EXPECT_EQ(notice.windowTitle(), QStringLiteral("Tinko"));
    auto labels = notice.findChildren<QLabel*>();
    // A single label, so the text checked next is the notice's whole message.
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels[0]->text(), QStringLiteral("設定時刻になりました"));
    auto* button = notice.findChild<QPushButton*>("IDCANCEL");
    ASSERT_TRUE(button);
    EXPECT_EQ(button->text(), QStringLiteral("ｷｬﾝｾﾙ"));
    // The button has the focus from the start, so Enter or Space stops the alarm without the
    // mouse.
    EXPECT_EQ(notice.focusWidget(), button);
}

// Screen readers read the notice as it appears, as they read a message box:
// an alert, announced as one, whose text is its label's.
TEST(NoticeTest, IsAnAlertToScreenReaders) {
    // Made before the notice, since the alert is sent while the notice appears.
    AccessibleEvents events;
    CTinkoDialogCancel notice;
    notice.show();
    QApplication::processEvents();
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&notice);
    ASSERT_TRUE(iface);
    EXPECT_EQ(iface->role(), QAccessible::AlertMessage);
    EXPECT_EQ(iface->text(QAccessible::Name), QStringLiteral("Tinko"));
    EXPECT_EQ(events.Of(QAccessible::Alert, &notice).size(), 1);
    // Collects the names in the order a screen reader meets them: the message first, then the
    // button.
    QStringList children;
    for (int i = 0; i < iface->childCount(); ++i)
        children << iface->child(i)->text(QAccessible::Name);
    EXPECT_EQ(children, (QStringList{QStringLiteral("設定時刻になりました"), QStringLiteral("ｷｬﾝｾﾙ")}));
    notice.reject();
}

TEST_F(EngineTest, NoticeCancelStopsASequenceInItsToneAndNoFinishFollows) {
    // Every way out of the notice acts as Cancel.
    const std::vector<std::pair<const char*, std::function<void(CTinkoDialogCancel&)>>> ways = {
        {"button",
         [](CTinkoDialogCancel& n) { QTest::mouseClick(n.findChild<QPushButton*>("IDCANCEL"), Qt::LeftButton); }},
        {"Escape", [](CTinkoDialogCancel& n) { QTest::keyClick(&n, Qt::Key_Escape); }},
        {"Enter",
         [](CTinkoDialogCancel& n) { QTest::keyClick(n.findChild<QPushButton*>("IDCANCEL"), Qt::Key_Return); }},
        {"close box", [](CTinkoDialogCancel& n) { n.close(); }},
    };
    // An engine of the test's own, apart from the editor's, with the recorder as the tone output.
    CTinkoAlarm alarm(target.Token(), CAlarmDevices{{}, Recorder()});
    // One notice serves all the ways, so the test also shows that it can be opened again after a
    // Cancel.
    CTinkoDialogCancel notice;
    for (std::size_t i = 0; i < ways.size(); ++i) {
        SCOPED_TRACE(ways[i].first);
        // The tone lasts 60000 ms, far longer than the test, so an end that comes early must come
        // from the Cancel.
        alarm.StartBeep(48, 3, 60000, 500, 1);
        // Reports from earlier rounds stay in the list, hence i + 1; the newest one belongs to
        // this round.
        ASSERT_TRUE(QTest::qWaitFor([&] { return target.Of(RecordingTarget::started).size() == i + 1; }, 2000));
        auto sequence = target.Of(RecordingTarget::started).back().sequence;
        notice.AddSequence(sequence);
        notice.show();
        // Waits until the tone really sounds. A Cancel before that would not test the cut within a
        // tone.
        ASSERT_TRUE(QTest::qWaitFor([&] { return Sounding() == 1; }, 2000));

        ways[i].second(notice);
        EXPECT_FALSE(notice.isVisible());
        EXPECT_EQ(notice.result(), QDialog::Rejected);
        EXPECT_TRUE(sequence->IsCancelled());
        // The minute-long tone is cut, and no second tone follows.
        EXPECT_TRUE(QTest::qWaitFor([&] { return Sounding() == 0; }, 2000));
        QTest::qWait(100);
        // Held to the end of this round only, so the next tone can write to the log. The counts
        // add up over the rounds: in the third one i is 2, and three tones have started and been
        // cut.
        std::lock_guard lock(log->mutex);
        EXPECT_EQ(log->tonesStarted, static_cast<int>(i) + 1);
        EXPECT_EQ(log->tonesCut, static_cast<int>(i) + 1);
    }
    QTest::qWait(200);
    // Checked once after the last round, so a late finish from one of the four cancelled sequences
    // would be caught.
    EXPECT_EQ(target.Count(RecordingTarget::finished), 0u);
}

TEST(NoticeTest, WithoutAParentStandsAboveTheMainWindow) {
    QMainWindow main;
    main.show();
    CTinkoDialogCancel notice;
    notice.show();
    // A widget has a window handle once its native window exists, which show() brings about.
    ASSERT_TRUE(notice.windowHandle());
    EXPECT_EQ(notice.windowHandle()->transientParent(), main.windowHandle());
    notice.reject();

    // Over the editor during a Test.
    CTinkoDialog editor;
    // open() makes the editor modal without blocking the test, as exec() would.
    editor.open();
    QApplication::processEvents();
    ASSERT_EQ(QApplication::activeModalWidget(), &editor);
    // The same notice is shown a second time and now belongs to the editor, so the window it
    // stands above is chosen at each show and not once.
    notice.show();
    EXPECT_EQ(notice.windowHandle()->transientParent(), editor.windowHandle());
    notice.reject();
}

TEST(NoticeTest, ClosesWithZeroWhenTheLastOfItsSequencesFinishes) {
    // These sequences are not played. The notice just keeps track of them, and the test reports
    // their ends by hand.
    auto first = std::make_shared<CBeepSequence>(48, 1, 10, 10, 0);
    auto second = std::make_shared<CBeepSequence>(48, 1, 10, 10, 0);
    CTinkoDialogCancel notice;
    notice.AddSequence(first);
    notice.AddSequence(second);
    notice.show();
    // False while another sequence is still pending; true from the call that closes the notice.
    EXPECT_FALSE(notice.SequenceFinished(first));
    EXPECT_TRUE(notice.isVisible());
    EXPECT_TRUE(notice.SequenceFinished(second));
    EXPECT_FALSE(notice.isVisible());
    // 0 is also the value of QDialog::Rejected, so the result does not tell an end from a Cancel.
    // The sequence's own IsCancelled, checked next, does.
    EXPECT_EQ(notice.result(), 0);
    EXPECT_FALSE(first->IsCancelled());
    EXPECT_FALSE(notice.SequenceFinished(second)) << "a closed notice stays closed";

    // A notice for no sequence closes on Cancel.
    notice.AddSequence(nullptr);
    notice.show();
    // The null entry added above must not keep Cancel from closing the notice.
    notice.reject();
    EXPECT_FALSE(notice.isVisible());
}

// Qt's own texts are Japanese although the desktop runs under LANG=C.
TEST(Language, QtTextsAreJapaneseUnderTheCLocale) {
    // A precondition: on a Japanese system locale the rest would pass without InstallJapanese
    // doing a thing.
    ASSERT_EQ(QLocale::system().name(), QStringLiteral("C"));
    // Comes before the widgets below are made, because they take their texts when they are built.
    // Nothing here undoes it, so tests that run later in the same process see the Japanese texts
    // too.
    ASSERT_TRUE(InstallJapanese());

    QMessageBox box(QMessageBox::Warning, QStringLiteral("Tinko"), QStringLiteral("タスクを削除しますか？"),
                    QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(box.button(QMessageBox::Yes)->text(), QStringLiteral("はい(&Y)"));
    EXPECT_EQ(box.button(QMessageBox::No)->text(), QStringLiteral("いいえ(&N)"));
    QDialogButtonBox buttons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Close);
    EXPECT_EQ(buttons.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("キャンセル"));
    EXPECT_EQ(buttons.button(QDialogButtonBox::Close)->text(), QStringLiteral("閉じる"));

    // The text field's context menu.
    QLineEdit edit(QStringLiteral("x"));
    // createStandardContextMenu hands the menu over to the caller, so it is deleted here.
    std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    QStringList texts;
    for (QAction* a : menu->actions())
        if (!a->isSeparator())
            texts << a->text();
    ASSERT_FALSE(texts.isEmpty());
    // filter looks for a part of the text, as an entry may also carry an access key and a
    // shortcut.
    EXPECT_TRUE(texts.filter(QStringLiteral("Undo")).isEmpty()) << texts.join(u'|').toStdString();
    EXPECT_FALSE(texts.filter(QStringLiteral("元に戻す")).isEmpty()) << texts.join(u'|').toStdString();

    // The date picker's calendar names months and days by the locale.
    EXPECT_EQ(QLocale().monthName(5), QStringLiteral("5月"));
    // Qt counts weekdays from 1 = Monday. QLocale() is the program's default locale, whereas
    // QLocale::system() still follows the environment.
    EXPECT_EQ(QLocale().dayName(1, QLocale::ShortFormat), QStringLiteral("月"));
}

TEST(SmallDialogs, CarryTheIconKeepTheirSizeAndHaveNoMaximiseButton) {
    CAboutDlg about;
    CTinkoDialogCancel notice;
    CTinkoDialog editor;
    // The three dialogs go through the same checks by way of their common base class.
    const std::pair<const char*, QDialog*> dialogs[] = {{"about", &about}, {"notice", &notice}, {"editor", &editor}};
    for (const auto& [what, dlg] : dialogs) {
        SCOPED_TRACE(what);
        dlg->show();
        QApplication::processEvents();
        EXPECT_FALSE(dlg->windowIcon().isNull());
        // QIcon has no comparison of its own, so the drawn 32 x 32 images are compared.
        EXPECT_EQ(dlg->windowIcon().pixmap(32, 32).toImage(), TinkoIcon().pixmap(32, 32).toImage());
        EXPECT_EQ(dlg->minimumSize(), dlg->maximumSize()) << "fixed size";
        const Qt::WindowFlags flags = dlg->windowFlags();
        // Without this flag Qt adds a default set of title bar buttons, and leaving out the
        // maximise flag would not be enough to lose the button.
        EXPECT_TRUE(flags & Qt::CustomizeWindowHint);
        EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
        EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
        EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
        dlg->reject();
    }

    // The about box: at least 151 x 69 dialog units, room for its caption.
    const QSize units = CAboutDlg::DialogUnitsToPixels(about.fontMetrics(), 151, 69);
    // At least, not exactly: the desktop's font may need more room than the units give.
    EXPECT_GE(about.width(), units.width());
    EXPECT_GE(about.height(), units.height());
    EXPECT_GT(about.width(), about.fontMetrics().horizontalAdvance(about.windowTitle()));
    QStringList texts;
    for (const QLabel* label : about.findChildren<QLabel*>())
        texts << label->text();
    // The version macro is a string literal, joined to the text in front of it by the compiler.
    EXPECT_TRUE(texts.contains(QStringLiteral("Tinko Version " TINKO_PROJECT_VERSION)))
        << texts.join(u'|').toStdString();
}

// A folder for the help's cache and a PATH that holds only the xdg-open a
// test puts there.
class HelpTest : public ::testing::Test {
protected:
    // The old values are saved before anything is changed, so TearDown can put them back.
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_oldPath = qgetenv("PATH");
        m_oldCache = qgetenv("XDG_CACHE_HOME");
        // PATH is replaced, not extended, so a real xdg-open on the machine cannot be found.
        qputenv("PATH", m_dir.filePath(QStringLiteral("bin")).toLocal8Bit());
        qputenv("XDG_CACHE_HOME", m_dir.filePath(QStringLiteral("cache")).toLocal8Bit());
        // Starts out empty: until FakeOpener is called there is no opener at all.
        QDir(m_dir.path()).mkdir(QStringLiteral("bin"));
    }
    void TearDown() override {
        qputenv("PATH", m_oldPath);
        // A null array stands for a variable that was not set. It is removed again, as setting it
        // to an empty value would not be the same.
        if (m_oldCache.isNull())
            qunsetenv("XDG_CACHE_HOME");
        else
            qputenv("XDG_CACHE_HOME", m_oldCache);
    }
    // An xdg-open that notes what it was asked to open and ends with status.
    void FakeOpener(int status) {
        QFile f(m_dir.filePath(QStringLiteral("bin/xdg-open")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The script needs nothing from PATH: /bin/sh is given in full, and printf and exit are
        // built into the shell. %1 and %2 are filled in by arg(), while %s is left for printf.
        f.write(QStringLiteral("#!/bin/sh\nprintf '%s' \"$1\" > '%1'\nexit %2\n")
                    .arg(OpenedFile())
                    .arg(status)
                    .toLocal8Bit());
        // Closed before it is run: the text must be on disk, and Linux refuses to execute a file
        // that is still open for writing.
        f.close();
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    QString OpenedFile() const { return m_dir.filePath(QStringLiteral("opened")); }
    QString Opened() const {
        QFile f(OpenedFile());
        // Empty as long as the opener has not written its file, which lets a test poll for it.
        return f.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(f.readAll()) : QString();
    }

    QTemporaryDir m_dir;
    QByteArray m_oldPath, m_oldCache;
};

TEST_F(HelpTest, BrowserOpensThePagesFromAPrivateCopy) {
    FakeOpener(0);
    CHelpLauncher help;
    help.Open();
    // The opener runs as a process of its own, so its note arrives some time after Open returns.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Opened().isEmpty(); }, 5000));
    const QUrl url(Opened());
    ASSERT_TRUE(url.isLocalFile()) << Opened().toStdString();
    EXPECT_TRUE(url.toLocalFile().startsWith(m_dir.filePath(QStringLiteral("cache/"))));
    // The page and its picture must lie in the same folder for the page's link to work, and both
    // must match the built-in resources byte for byte.
    for (const char* name : {"index.html", "tinko-48.png"}) {
        QFile copy(QFileInfo(url.toLocalFile()).dir().filePath(QLatin1String(name)));
        QFile built(QStringLiteral(":/help/") + QLatin1String(name));
        ASSERT_TRUE(copy.open(QIODevice::ReadOnly)) << name;
        ASSERT_TRUE(built.open(QIODevice::ReadOnly)) << name;
        EXPECT_EQ(copy.readAll(), built.readAll()) << name;
    }
    // Neither the group nor others may read the folder that holds the copy.
    EXPECT_EQ(QFileInfo(QFileInfo(url.toLocalFile()).path()).permissions() &
                  (QFileDevice::ReadOther | QFileDevice::ReadGroup),
              QFileDevice::Permissions{});
    // Gives a help window opened by mistake time to appear after the opener has ended with 0.
    QTest::qWait(100);
    EXPECT_EQ(help.Window(), nullptr) << "the browser took it";
}

TEST_F(HelpTest, HelpWindowOpensWhenNoBrowserCan) {
    // Without xdg-open, and with one that finds nothing to open the page.
    for (int status : {-1, 3}) {
        // -1 stands for no xdg-open and has to come first, because the script made for 3 stays in
        // the folder.
        SCOPED_TRACE(status);
        if (status >= 0)
            FakeOpener(status);
        CHelpLauncher help;
        help.Open();
        // Window() is null until the launcher has found that no browser took the page, so the
        // pointer is checked before it is used.
        ASSERT_TRUE(QTest::qWaitFor([&] { return help.Window() && help.Window()->isVisible(); }, 5000));
        EXPECT_EQ(help.Window()->CurrentSource(), QStringLiteral("qrc:/help/index.html"));
        EXPECT_EQ(help.Window()->windowTitle(), QStringLiteral("Tinko ヘルプ"));
        EXPECT_FALSE(help.Window()->findChild<QTextBrowser*>()->toPlainText().isEmpty());
    }
}

// Screen readers reach the help's text: named, and read line by line as the
// arrow keys move the caret through it.
TEST_F(HelpTest, HelpTextIsReadLineByLine) {
    CHelpWindow window;
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    auto* browser = window.findChild<QTextBrowser*>();
    ASSERT_TRUE(browser);
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(browser);
    ASSERT_TRUE(iface && iface->textInterface());
    EXPECT_EQ(iface->text(QAccessible::Name), QStringLiteral("Tinko ヘルプ"));
    // The browser needs the focus for the arrow keys to move its caret.
    browser->setFocus();
    const int start = iface->textInterface()->cursorPosition();
    QTest::keyClick(browser, Qt::Key_Down);
    QTest::keyClick(browser, Qt::Key_Down);
    const int moved = iface->textInterface()->cursorPosition();
    EXPECT_GT(moved, start);
    int lineStart = 0, lineEnd = 0;
    // Asks for the line around the caret, as a screen reader does after an arrow key. lineStart
    // and lineEnd receive the line's bounds.
    const QString line = iface->textInterface()->textAtOffset(moved, QAccessible::LineBoundary, &lineStart, &lineEnd);
    EXPECT_FALSE(line.trimmed().isEmpty());
}

}  // namespace
