#include "app/TinkoApp.h"

#include "alarm/TinkoAlarm.h"
#include "app/AboutDlg.h"
#include "app/Settings.h"
#include "app/SingleInstance.h"
#include "dialogs/TinkoDialogCancel.h"
#include "frame/MainFrame.h"
#include "platform/AbandonableWork.h"
#include "platform/AtomicFile.h"
#include "platform/ProfileStore.h"
#include "tasks/TinkoDoc.h"
#include "view/TinkoView.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QUrl>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#ifndef TINKO_HELP_DIR
#define TINKO_HELP_DIR ""
#endif

namespace {

int g_signalPipe[2] = {-1, -1};

void OnSignal(int sig) {
    // A load or a backup copy writes nothing the user keeps: rather than let
    // the request wait for it, the process ends by the signal now.
    if (CAbandonableWork::IsRunning()) {
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        ::sigaction(sig, &dfl, nullptr);
        ::raise(sig);
        return;
    }
    const int saved = errno;
    const char byte = 1;
    // Only async-signal-safe work here; the UI thread does the rest.
    [[maybe_unused]] ssize_t n = ::write(g_signalPipe[1], &byte, 1);
    errno = saved;
}

const char kUsage[] =
    "使い方: tinko [--help] [--version]\n"
    "Tinko はタスクトレイに常駐するアラームです。引数はありません。\n"
    "  --help     この説明を表示して終了します\n"
    "  --version  版数を表示して終了します\n";

// Reading the font configuration is the longest single step of a start and
// needs no display: done beside the set-up of QApplication, it is ready by
// the time the first text is measured. FcInit may run in two threads at once
// (each loads, one result is kept, the other dropped), so Qt asking early or
// a quick exit racing it is safe. Joined when Run returns.
class CFontConfigLoad {
public:
    CFontConfigLoad() {
        try {
            m_thread = std::thread([] { FcInit(); });
        } catch (const std::system_error&) {
            // Qt reads it itself when it first needs it.
        }
    }
    ~CFontConfigLoad() {
        if (m_thread.joinable())
            m_thread.join();
    }
    CFontConfigLoad(const CFontConfigLoad&) = delete;
    CFontConfigLoad& operator=(const CFontConfigLoad&) = delete;

private:
    std::thread m_thread;
};

}  // namespace

// TINKO_TRACE_START=1 prints how long each start-up step took.
namespace {
QElapsedTimer g_startTimer;
void Trace(const char* what) {
    if (qEnvironmentVariableIsSet("TINKO_TRACE_START"))
        std::fprintf(stderr, "%6.1f ms %s\n", g_startTimer.nsecsElapsed() / 1e6, what);
}
}  // namespace

CTinkoApp::CTinkoApp() = default;

CTinkoApp::~CTinkoApp() {
    if (g_signalPipe[0] >= 0) {
        std::signal(SIGTERM, SIG_DFL);
        std::signal(SIGHUP, SIG_DFL);
        std::signal(SIGINT, SIG_DFL);
        ::close(g_signalPipe[0]);
        ::close(g_signalPipe[1]);
        g_signalPipe[0] = g_signalPipe[1] = -1;
    }
}

int CTinkoApp::Run(int& argc, char** argv) {
    // These two need no display, so they are answered before Qt starts.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::puts("Tinko Version 1.10");
            return 0;
        }
    }
    g_startTimer.start();
    CFontConfigLoad fontConfig;
    QApplication app(argc, argv);  // takes Qt's own options out of argv
    if (argc > 1) {
        std::fprintf(stderr, "tinko: 不明な引数です: %s\n%s", argv[1], kUsage);
        return 2;
    }
    QApplication::setApplicationName(QStringLiteral("Tinko"));
    QApplication::setApplicationVersion(QStringLiteral("1.10"));
    QApplication::setDesktopFileName(QStringLiteral("io.tinko.Tinko"));
    QApplication::setQuitOnLastWindowClosed(false);

    if (!InitInstance())
        return 0;
    if (!m_bEnding)
        app.exec();
    return ExitInstance() ? 0 : 1;
}

QString CTinkoApp::ChooseDataFolder(const QString& programFolder) {
    // An installed copy never writes beside itself, even when run by root.
    const QString canonical = QFileInfo(programFolder).canonicalFilePath();
    bool system = false;
    for (const char* folder : {"/usr", "/bin", "/sbin"}) {
        const QString f = QString::fromLatin1(folder);
        system = system || canonical == f || canonical.startsWith(f + QLatin1Char('/'));
    }
    if (!system && !canonical.isEmpty() && ::access(QFile::encodeName(canonical).constData(), W_OK | X_OK) == 0)
        return canonical;
    QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(folder);
    return folder;
}

bool CTinkoApp::InitInstance() {
    Trace("qapp");
    m_pGuard = std::make_unique<CSingleInstance>(CSingleInstance::DefaultFolder());
    if (!m_pGuard->TryBecomeFirst()) {
        // Another copy runs: bring its window to the front, touch no file.
        m_pGuard->AskFirstToShow();
        return false;
    }
    InstallSignalHandlers();
    Trace("guard");
    m_strDataFolder = ChooseDataFolder(QCoreApplication::applicationDirPath());
    QDir::setCurrent(m_strDataFolder);
    // Under the guard no save of ours runs: what a killed one left goes.
    RemoveStaleTemporaries(".", {"Tinko.dat", "Tinko.ini", "Tinko.dat.bak"});
    m_pProfile = std::make_unique<CProfileStore>(QFile::encodeName(m_strDataFolder + QStringLiteral("/Tinko.ini")).toStdString());
    using settings::kShow;
    m_nCmdShow = m_pProfile->GetProfileInt(kShow.section, kShow.name, kShow.nDefault);

    Trace("profile");
    m_pDoc = std::make_unique<CTinkoDoc>();
    m_pFrame = std::make_unique<CMainFrame>(m_pDoc.get(), m_pProfile.get());
    connect(m_pFrame.get(), &CMainFrame::exitRequested, this, [this] { RequestEnd(false); });
    connect(m_pFrame.get(), &CMainFrame::helpRequested, this, &CTinkoApp::OnHelpContents);
    connect(m_pFrame.get(), &CMainFrame::aboutRequested, this, &CTinkoApp::OnAppAbout);
    connect(m_pGuard.get(), &CSingleInstance::showRequested, m_pFrame.get(), &CMainFrame::OnTrayOpen);
    connect(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) { RequestEnd(true); });

    Trace("frame");
    m_pFrame->GetView()->OnInitialUpdate();
    Trace("initial update");
    if (m_bEnding)
        return true;
    m_pFrame->ShowFirst(m_nCmdShow);
    m_nCmdShow = -1;
    Trace("shown");
    return true;
}

bool CTinkoApp::ExitInstance() {
    if (!m_pFrame)
        return true;
    // The frame's end steps before the view's, as the windows are destroyed.
    m_pFrame->OnDestroy();
    m_pFrame->GetView()->OnDestroy(m_bQuietEnd);
    bool bSaved = !m_pDoc->LastSaveFailed();
    if (!m_pProfile->Flush()) {
        std::fprintf(stderr, "tinko: %s\n", m_pProfile->GetFlushError().c_str());
        bSaved = false;
    }
    m_pFrame.reset();
    return bSaved;
}

void CTinkoApp::InstallSignalHandlers() {
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_pSignalNotifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, this);
    connect(m_pSignalNotifier, &QSocketNotifier::activated, this, [this] {
        char buf[16];
        while (::read(g_signalPipe[0], buf, sizeof buf) > 0) {
        }
        RequestEnd(true);
    });
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGHUP, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
}

void CTinkoApp::RequestEnd(bool bQuiet) {
    if (m_bEnding)
        return;
    m_bEnding = true;
    m_bQuietEnd = bQuiet;
    // No window goes while a dialog it runs still stands.
    CloseOpenDialogs();
    // Not quit(): that asks every window to close first, and the main
    // window answers a close by minimising.
    QCoreApplication::exit(0);
}

void CTinkoApp::CloseOpenDialogs() {
    for (int guard = 0; guard < 32; ++guard) {
        QWidget* modal = QApplication::activeModalWidget();
        auto* dialog = qobject_cast<QDialog*>(modal);
        if (!dialog)
            break;
        dialog->reject();
    }
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<QDialog*>(w); dialog && dialog->isVisible())
            dialog->reject();
    }
}

void CTinkoApp::OnHelpContents() {
    // A Tinko.chm the user put in the data folder wins; else our own pages.
    QStringList candidates{m_strDataFolder + QStringLiteral("/Tinko.chm")};
    const QString appDir = QCoreApplication::applicationDirPath();
    candidates << appDir + QStringLiteral("/help/index.html")
               << appDir + QStringLiteral("/../share/tinko/help/index.html");
    if (*TINKO_HELP_DIR)
        candidates << QString::fromUtf8(TINKO_HELP_DIR) + QStringLiteral("/index.html");
    for (const QString& path : candidates) {
        if (QFileInfo::exists(path)) {
            QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
            return;
        }
    }
}

void CTinkoApp::OnAppAbout() {
    CAboutDlg dlg(m_pFrame.get());
    dlg.exec();
}
