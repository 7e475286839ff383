// Renders the task editor (a new task, a changed task in weekday mode) and
// the alarm notice to PNG files, for a look at the layout. Usage:
//   tinko_screenshots OUTDIR
#include "dialogs/TinkoDialog.h"
#include "dialogs/TinkoDialogCancel.h"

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
    const QString dir = QString::fromLocal8Bit(argv[1]);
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
    return ok ? 0 : 1;
}
