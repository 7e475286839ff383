// Renders the task editor (a new task, a changed task in weekday mode) and
// the alarm notice to PNG files, for a look at the layout. Usage:
//   tinko_screenshots OUTDIR
#include "dialogs/TinkoDialog.h"
#include "dialogs/TinkoDialogCancel.h"
#include "frame/MainFrame.h"
#include "platform/ProfileStore.h"
#include "tasks/TinkoDoc.h"
#include "view/TinkoView.h"

#include <QMenu>
#include <QTemporaryDir>

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QTimer>

#include <cstdio>

namespace {

bool Save(QWidget& w, const QString& path)
{
    w.show();
    // Let the window map and lay itself out before it is grabbed.
    for (int i = 0; i < 10; ++i) {
        QApplication::processEvents();
        QTimer t;
        t.setSingleShot(true);
        t.start(20);
        while (t.isActive())
            QApplication::processEvents();
    }
    const bool ok = w.grab().save(path, "PNG");
    std::printf("%s %s (%dx%d)\n", ok ? "wrote" : "FAILED", qPrintable(path), w.width(),
                w.height());
    w.hide();
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: tinko_screenshots OUTDIR\n");
        return 2;
    }
    // Absolute: the main window below runs in a data folder of its own.
    const QString dir = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    QDir().mkpath(dir);
    bool ok = true;

    {
        CTinkoDialog dlg;
        dlg.m_bNewTask = true;
        dlg.m_nPitch = 48;
        dlg.m_nCount = 3;
        dlg.m_nLength = 500;
        dlg.m_nInterval = 500;
        ok &= Save(dlg, dir + QStringLiteral("/editor-new.png"));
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
        ok &= Save(dlg, dir + QStringLiteral("/editor-weekdays.png"));
    }
    {
        CTinkoDialogCancel notice;
        ok &= Save(notice, dir + QStringLiteral("/notice.png"));
    }
    {
        // The main window with a few tasks, one of them switched off.
        QTemporaryDir data;
        QDir::setCurrent(data.path());
        CTinkoDoc doc;
        struct Row { const char* name; int h, m; int mode; std::array<std::int32_t, 7> week; int pitch, enable; };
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
        CMainFrame frame(&doc, &profile);
        frame.GetView()->OnInitialUpdate();
        frame.GetView()->Reselect(1);
        ok &= Save(frame, dir + QStringLiteral("/main-window.png"));
        QMenu* tray = frame.GetTrayMenu();
        tray->popup(QPoint(100, 100));
        ok &= Save(*tray, dir + QStringLiteral("/tray-menu.png"));
        frame.GetView()->OnDestroy(true);
    }
    return ok ? 0 : 1;
}
