// SPDX-License-Identifier: MIT
// The floors the program is measured against (scripts/measure).
//   tinko_baseline                  a bare Qt window (no timer)
//   tinko_baseline --full           what the program shows, done the plainest
//                                   way Qt offers: a table of 1,000 rows of
//                                   Japanese text in the program's columns, a
//                                   menu bar with Japanese menus, a tray icon,
//                                   Qt's Japanese translation loaded
//   --sleeper                       adds a thread that only sleeps 100 ms at a
//                                   time, as a monitor that does nothing would
//   --hidden                        shows no window (the idle figures)

#include <QAbstractTableModel>
#include <QApplication>
#include <QHeaderView>
#include <QLibraryInfo>
#include <QLocale>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QTimer>
#include <QTranslator>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

namespace {

// 1,000 rows in the program's eight columns, each cell made when it is asked
// for, as the program's own model does: nothing is kept per row.
class RowsModel final : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 1000; }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 8; }
    QVariant data(const QModelIndex& index, int role) const override {
        const int row = index.row();
        if (role == Qt::CheckStateRole)
            return index.column() == 0 ? QVariant(row % 10 == 9 ? Qt::Unchecked : Qt::Checked) : QVariant();
        if (role != Qt::DisplayRole)
            return {};
        static const char16_t* const kDays[] = {u"月水金", u"火木", u"土日", u"月火水木金", u"日"};
        static const char16_t* const kNotes[] = {u"C",  u"C#", u"D",  u"D#", u"E",  u"F",
                                                 u"F#", u"G",  u"G#", u"A",  u"A#", u"B"};
        switch (index.column()) {
        case 1: return QStringLiteral("タスク %1").arg(row + 1);
        case 2:
            return row % 5 == 4 ? QStringLiteral("2027/%1/%2")
                                      .arg(1 + row % 12, 2, 10, QLatin1Char('0'))
                                      .arg(1 + row % 28, 2, 10, QLatin1Char('0'))
                                : QString::fromUtf16(kDays[row % 5]);
        case 3:
            return QStringLiteral("%1:%2:00")
                .arg(row % 24, 2, 10, QLatin1Char('0'))
                .arg(row % 60, 2, 10, QLatin1Char('0'));
        case 4: return QString::fromUtf16(kNotes[row % 12]) + QString::number(2 + row % 73 / 12);
        case 5: return QString::number(3);
        case 6:
        case 7: return QString::number(500);
        default: return {};
        }
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        static const char16_t* const kHeaders[] = {u"",     u"タスク名", u"日付/曜日", u"時刻",
                                                   u"音程", u"回数",     u"長さ",      u"間隔"};
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= 8)
            return {};
        return QString::fromUtf16(kHeaders[section]);
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        return QAbstractTableModel::flags(index) | (index.column() == 0 ? Qt::ItemIsUserCheckable : Qt::NoItemFlags);
    }
};

QIcon TrayIcon() {
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setBrush(QColor(46, 125, 50));
        painter.drawEllipse(1, 1, size - 2, size - 2);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

void AddMenus(QMainWindow& window, QSystemTrayIcon& tray) {
    QMenu* file = window.menuBar()->addMenu(QStringLiteral("ファイル(&F)"));
    file->addAction(QStringLiteral("終了(&X)"));
    QMenu* task = window.menuBar()->addMenu(QStringLiteral("タスク(&T)"));
    task->addAction(QStringLiteral("新規タスクの追加(&N)\tCtrl+N"))->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    task->addAction(QStringLiteral("タスクの変更(&E)\tCtrl+E"))->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    task->addAction(QStringLiteral("タスクの削除(&D)\tDel"))->setShortcut(QKeySequence(Qt::Key_Delete));
    task->addAction(QStringLiteral("上へ移動(&U)\tCtrl+↑"))->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Up));
    task->addAction(QStringLiteral("下へ移動(&D)\tCtrl+↓"))->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Down));
    QMenu* help = window.menuBar()->addMenu(QStringLiteral("ヘルプ(&H)"));
    help->addAction(QStringLiteral("Tinko ヘルプ(&H)\tF1"))->setShortcut(QKeySequence(Qt::Key_F1));
    help->addAction(QStringLiteral("バージョン情報(&A)"));

    auto* trayMenu = new QMenu(&window);
    trayMenu->addAction(QStringLiteral("タスク一覧ウインドウを開く(&T)"));
    trayMenu->addAction(QStringLiteral("Tinkoの終了(&X)"));
    tray.setIcon(TrayIcon());
    tray.setToolTip(QStringLiteral("Baseline"));
    tray.setContextMenu(trayMenu);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    bool sleeper = false;
    bool hidden = false;
    bool full = false;
    for (int i = 1; i < argc; ++i) {
        sleeper |= std::strcmp(argv[i], "--sleeper") == 0;
        hidden |= std::strcmp(argv[i], "--hidden") == 0;
        full |= std::strcmp(argv[i], "--full") == 0;
    }
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Baseline"));
    window.resize(720, 240);
    // Made in the full floor only: even unshown, a tray icon asks the
    // platform which kind of tray to expect.
    std::unique_ptr<QSystemTrayIcon> tray;
    if (full) {
        tray = std::make_unique<QSystemTrayIcon>();
        QLocale::setDefault(QLocale(QLocale::Japanese, QLocale::Japan));
        auto* translator = new QTranslator(&app);
        if (translator->load(QStringLiteral("qtbase_ja"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
            QCoreApplication::installTranslator(translator);
        auto* view = new QTableView(&window);
        view->setModel(new RowsModel(view));
        view->verticalHeader()->hide();
        view->setShowGrid(false);
        view->setSelectionBehavior(QAbstractItemView::SelectRows);
        const int widths[] = {25, 300, 100, 100, 60, 40, 40, 40};
        for (int c = 0; c < 8; ++c)
            view->setColumnWidth(c, widths[c]);
        window.setCentralWidget(view);
        AddMenus(window, *tray);
        // After the first frame, as nothing on the window waits for it.
        QTimer::singleShot(0, tray.get(), &QSystemTrayIcon::show);
    }
    if (!hidden)
        window.show();
    std::atomic<bool> stop{false};
    std::thread thread;
    if (sleeper)
        thread = std::thread([&] {
            while (!stop.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        });
    int rc = app.exec();
    stop = true;
    if (thread.joinable())
        thread.join();
    return rc;
}
