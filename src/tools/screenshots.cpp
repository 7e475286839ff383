// SPDX-License-Identifier: MIT
// Renders the task editor (a new task, a changed task in weekday mode), the
// alarm notice, the main window, the alarms a sleep passed over, the about
// box, the help window and a question to PNG files, for a look at the layout.
// Usage:
//   tinko_screenshots OUTDIR [light|dark]
// "dark" draws everything in the Fusion style with a dark palette, as a dark
// desktop theme would; the files then end in "-dark".
#include "app/AboutDlg.h"
#include "app/HelpWindow.h"
#include "app/Language.h"
#include "dialogs/TinkoDialog.h"
#include "dialogs/TinkoDialogCancel.h"
#include "frame/MainFrame.h"
#include "platform/ProfileStore.h"
#include "tasks/TinkoDoc.h"
#include "ui/Icons.h"
#include "view/TinkoView.h"

#include <QMenu>
#include <QMessageBox>
#include <QPalette>
#include <QStyleFactory>
#include <QTemporaryDir>

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QTimer>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// Keeps the event loop turning for ten rounds of at least 20 ms, about 200 ms in all, before
// taking the picture. A failed write is printed and returned, not thrown, so main() goes on to the
// next picture.
bool Save(QWidget& w, const QString& path) {
    w.show();
    // Let the window map and lay itself out before it is grabbed.
    for (int i = 0; i < 10; ++i) {
        QApplication::processEvents();
        QTimer t;
        // Single shot is what ends the loop below: a repeating timer would stay active after
        // firing. The timer fires only while events are processed, so waiting and drawing go on
        // together.
        t.setSingleShot(true);
        t.start(20);
        while (t.isActive())
            QApplication::processEvents();
    }
    // grab() draws the widget itself, so other windows on top of it don't matter. The size printed
    // below is the widget's own; on a display scaled by 2, a 400x300 widget gives an 800x600 file.
    const bool ok = w.grab().save(path, "PNG");
    std::printf("%s %s (%dx%d)\n", ok ? "wrote" : "FAILED", qPrintable(path), w.width(), w.height());
    w.hide();
    return ok;
}

QPalette DarkPalette() {
    QPalette p;
    const QColor window(0x2d, 0x2d, 0x30), base(0x1e, 0x1e, 0x1e), text(0xe6, 0xe6, 0xe6);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::ToolTipBase, window);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, QColor(0x8a, 0x8a, 0x8a));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, window);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::red);
    p.setColor(QPalette::Link, QColor(0x5e, 0xa8, 0xff));
    p.setColor(QPalette::Highlight, QColor(0x2f, 0x65, 0xca));
    p.setColor(QPalette::HighlightedText, Qt::white);
    // Must follow the calls above: setColor() without a group sets the colour for the disabled
    // state too and would overwrite this grey.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, QColor(0x7f, 0x7f, 0x7f));
    return p;
}

}  // namespace

// Each picture has a block of its own, so its window is gone before the next is built. Windows are
// only shown by Save(), never run with exec(), so nothing waits for an answer.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const bool dark = argc == 3 && std::strcmp(argv[2], "dark") == 0;
    // "light" means the same as no second argument; any other word ends the run with 2 before a
    // folder or file is made.
    if (argc < 2 || argc > 3 || (argc == 3 && !dark && std::strcmp(argv[2], "light") != 0)) {
        std::fprintf(stderr, "usage: tinko_screenshots OUTDIR [light|dark]\n");
        return 2;
    }
    InstallJapanese();
    QApplication::setWindowIcon(TinkoIcon());
    // Set before the first widget is built, so all the pictures share the style and palette.
    if (dark) {
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        QApplication::setPalette(DarkPalette());
    }
    // Joined to names without an extension: "/editor-new" becomes "/editor-new-dark.png", so light
    // and dark runs can share a folder.
    const QString suffix = dark ? QStringLiteral("-dark.png") : QStringLiteral(".png");
    // Absolute: the main window below runs in a data folder of its own.
    const QString dir = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    QDir().mkpath(dir);
    // Collected with &=, which always runs its right side: one failure stays recorded, yet the
    // later pictures are still made.
    bool ok = true;

    {
        CTinkoDialog dlg;
        dlg.m_bNewTask = true;
        dlg.m_nPitch = 48;
        dlg.m_nCount = 3;
        dlg.m_nLength = 500;
        dlg.m_nInterval = 500;
        ok &= Save(dlg, dir + QStringLiteral("/editor-new") + suffix);
    }
    {
        CTinkoDialog dlg;
        dlg.m_bNewTask = false;
        dlg.m_strName = QStringLiteral("朝のミーティング");
        dlg.m_nDayMode = 0;
        dlg.m_timeAlarm = CTime(2024, 4, 1, 9, 30, 0);
        dlg.m_timeDate = CTime(2024, 4, 1, 0, 0, 0);
        dlg.m_bMon = dlg.m_bWed = dlg.m_bFri = 1;
        dlg.m_nPitch = 30;
        dlg.m_nCount = 5;
        dlg.m_nLength = 250;
        dlg.m_nInterval = 1000;
        ok &= Save(dlg, dir + QStringLiteral("/editor-weekdays") + suffix);
    }
    {
        CTinkoDialogCancel notice;
        ok &= Save(notice, dir + QStringLiteral("/notice") + suffix);
    }
    {
        // The main window with a few tasks, one of them switched off.
        QTemporaryDir data;
        // The document below gets no folder and so uses the current directory; without this step,
        // SaveTasks() would replace a Tinko.dat where the tool was started.
        QDir::setCurrent(data.path());
        CTinkoDoc doc;
        struct Row {
            const char* name;
            int h, m;
            int mode;
            std::array<std::int32_t, 7> week;
            int pitch, enable;
        };
        const Row rows[] = {
            {"朝のミーティング", 9, 30, 0, {0, 1, 0, 1, 0, 1, 0}, 48, 1},
            {"昼休み", 12, 0, 0, {0, 1, 1, 1, 1, 1, 0}, 36, 1},
            {"ゴミ出し (燃えるゴミ)", 7, 45, 0, {0, 0, 1, 0, 0, 1, 0}, 55, 0},
            {"歯医者の予約", 15, 20, 1, {}, 60, 1},
        };
        for (const Row& r : rows) {
            CTask t;
            t.m_bEnable = r.enable;
            t.m_strName = r.name;
            t.m_timeAlarm = CTime(2024, 4, 1, r.h, r.m, 0);
            t.m_nDayMode = r.mode;
            t.m_bWeek = r.week;
            t.m_timeDate = CTime(2024, 4, 12, 0, 0, 0);
            t.m_nPitch = r.pitch;
            t.m_nCount = 3;
            t.m_nLength = 500;
            t.m_nInterval = 500;
            doc.AddTask(t);
        }
        doc.SaveTasks();
        CProfileStore profile((data.path() + QStringLiteral("/Tinko.ini")).toStdString());
        // The frame gets pointers to the document and the profile; both are declared before it and
        // so are destroyed after it.
        CMainFrame frame(&doc, &profile);
        frame.GetView()->OnInitialUpdate();
        frame.GetView()->Reselect(1);
        ok &= Save(frame, dir + QStringLiteral("/main-window") + suffix);
        QMenu* tray = frame.GetTrayMenu();
        // popup() returns at once, where exec() would wait for a choice. The position doesn't
        // affect the picture.
        tray->popup(QPoint(100, 100));
        ok &= Save(*tray, dir + QStringLiteral("/tray-menu") + suffix);
        // Comes after both pictures, while the frame and its document still exist.
        frame.GetView()->OnDestroy(true);
    }
    {
        // What a resume tells: the alarms a sleep passed over.
        const std::int64_t morning = CTime(2024, 4, 1, 7, 30, 0).GetTime();
        // The times are in seconds: 900 after 7:30 puts the second alarm at 7:45.
        QMessageBox box(QMessageBox::Information, QStringLiteral("Tinko"),
                        MissedAlarmsText({{"朝のミーティング", morning}, {"ゴミ出し (燃えるゴミ)", morning + 900}}),
                        QMessageBox::Ok);
        // Keeps Qt from taking a task name that looks like markup for rich text.
        box.setTextFormat(Qt::PlainText);
        ok &= Save(box, dir + QStringLiteral("/missed") + suffix);
    }
    {
        CAboutDlg about;
        ok &= Save(about, dir + QStringLiteral("/about") + suffix);
    }
    {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Tinko"), QStringLiteral("タスクを削除しますか？"),
                        QMessageBox::Yes | QMessageBox::No);
        ok &= Save(box, dir + QStringLiteral("/question") + suffix);
    }
    {
        CHelpWindow help;
        ok &= Save(help, dir + QStringLiteral("/help") + suffix);
    }
    return ok ? 0 : 1;
}
