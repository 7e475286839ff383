// SPDX-License-Identifier: MIT
#include "app/TinkoApp.h"

#include "app/AboutDlg.h"
#include "app/HelpWindow.h"
#include "app/Language.h"
#include "app/SingleInstance.h"
#include "app/Version.h"
#include "frame/MainFrame.h"
#include "platform/AbandonableWork.h"
#include "platform/AtomicFile.h"
#include "platform/Env.h"
#include "platform/Exceptions.h"
#include "platform/ProfileStore.h"
#include "tasks/TinkoDoc.h"
#include "ui/Icons.h"
#include "ui/Logging.h"
#include "ui/Settings.h"
#include "view/TinkoView.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMessageBox>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QUrl>
#include <QtGui/private/qtx11extras_p.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <grp.h>
#include <memory>
#include <pwd.h>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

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
            m_thread = std::thread([] {
                const CEnvReadLock env;  // FcInit reads where its configuration is
                FcInit();
            });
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

// Each start-up step under the category tinko.start (off unless turned on).
namespace {
QElapsedTimer g_startTimer;
void Trace(const char* what) {
    qCDebug(lcStart, "%6.1f ms %s", static_cast<double>(g_startTimer.nsecsElapsed()) / 1e6, what);
}
}  // namespace

CTinkoApp::CTinkoApp(ToneOutputFactory tones) : m_tones(std::move(tones)) {
}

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
            std::puts(kTinkoVersionLine);
            return 0;
        }
    }
    g_startTimer.start();
    // An option, not the environment: a platform set there would reach the
    // programs started from here, the help's browser among them.
    std::vector<char*> args(argv, argv + argc);
    char platformOption[] = "-platform";
    char xcb[] = "xcb";
    const bool platformGiven = std::any_of(args.begin(), args.end(), [](const char* a) {
        return std::strcmp(a, "-platform") == 0 || std::strcmp(a, "--platform") == 0;
    });
    if (argc >= 1 && !platformGiven &&
        PrefersX11(std::getenv("QT_QPA_PLATFORM"), std::getenv("XDG_CURRENT_DESKTOP"), std::getenv("DISPLAY"))) {
        args.insert(args.begin() + 1, {platformOption, xcb});
    }
    int qtArgc = static_cast<int>(args.size());
    args.push_back(nullptr);
    // While this is the only thread: the font configuration's thread and Qt
    // read the environment as they start, and Qt's X11 platform would
    // unset the startup id meanwhile.
    m_launch = TakeLaunchVariables();
    CFontConfigLoad fontConfig;
    QApplication app(qtArgc, args.data());  // takes Qt's own options out of args
    HandStartupIdToQt(m_launch.desktopStartupId);
    if (qtArgc > 1) {
        std::fprintf(stderr, "tinko: 不明な引数です: %s\n%s", args[1], kUsage);
        return 2;
    }
    QApplication::setApplicationName(QStringLiteral("Tinko"));
    QApplication::setApplicationVersion(QString::fromLatin1(kTinkoVersion));
    QApplication::setDesktopFileName(QStringLiteral("io.tinko.Tinko"));
    QApplication::setQuitOnLastWindowClosed(false);
    if (!InstallJapanese())
        std::fputs("tinko: Qt の日本語訳 (qtbase_ja.qm) が見つかりません。標準のボタンなどは英語で表示されます。\n",
                   stderr);
    // Every window and message box, the notice while the main window is
    // hidden included, shows the program's icon.
    QApplication::setWindowIcon(TinkoIcon());

    if (!InitInstance())
        return m_nExitCode;
    if (!m_bEnding)
        app.exec();
    return ExitInstance() ? 0 : 1;
}

namespace {

// Whether the group lets in no user but this one: the user is in it, and no
// other user has it as primary group or is listed in it. Under user private
// groups what the user makes is group-writable, yet no one else may write it.
bool GroupHasOnlyMe(gid_t gid) {
    const uid_t me = ::geteuid();
    std::vector<char> buf(1 << 16);
    passwd pwd{};
    passwd* pw = nullptr;
    if (::getpwuid_r(me, &pwd, buf.data(), buf.size(), &pw) != 0 || !pw)
        return false;
    const std::string myName = pw->pw_name;
    bool bMine = pw->pw_gid == gid;
    group grp{};
    group* gr = nullptr;
    if (::getgrgid_r(gid, &grp, buf.data(), buf.size(), &gr) != 0 || !gr)
        return false;
    for (char** member = gr->gr_mem; *member; ++member) {
        if (myName != *member)
            return false;
        bMine = true;
    }
    // A group no user is in is kept for programs that run with it.
    if (!bMine)
        return false;
    bool bOthers = false;
    ::setpwent();
    while (!bOthers && ::getpwent_r(&pwd, buf.data(), buf.size(), &pw) == 0 && pw)
        bOthers = pw->pw_gid == gid && pw->pw_uid != me;
    ::endpwent();
    return !bOthers;
}

// A folder for Tinko.dat and Tinko.ini beside the program: one this user owns
// and may write, and no other user can write, so nobody else can plant
// links or files there for the program to follow. Empty when it will do,
// else why not.
QString WhyNotOwnFolder(const QString& folder) {
    struct stat st {};
    const QByteArray name = QFile::encodeName(folder);
    if (::lstat(name.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return QStringLiteral("フォルダーではありません");
    if (st.st_uid != ::geteuid())
        return QStringLiteral("所有者が別のユーザー (UID %1) です").arg(st.st_uid);
    // Under an access control list the group bits are its mask, so a named
    // user with write access shows there too.
    if ((st.st_mode & S_IWOTH) != 0 || ((st.st_mode & S_IWGRP) != 0 && !GroupHasOnlyMe(st.st_gid)))
        return QStringLiteral("ほかのユーザーも書き込めます");
    if (::faccessat(AT_FDCWD, name.constData(), W_OK | X_OK, AT_EACCESS) != 0)
        return QStringLiteral("書き込めません");
    return {};
}

}  // namespace

QString CTinkoApp::ChooseDataFolder(const QString& programFolder, QString* pError) {
    // An installed copy never writes beside itself, even when run by root.
    const QString canonical = QFileInfo(programFolder).canonicalFilePath();
    bool system = false;
    for (const char* folder : {"/usr", "/bin", "/sbin"}) {
        const QString f = QString::fromLatin1(folder);
        system = system || canonical == f || canonical.startsWith(f + QLatin1Char('/'));
    }
    if (!system && !canonical.isEmpty()) {
        // A build folder goes with make clean, and the tasks with it.
        const QString why = QFileInfo::exists(canonical + QStringLiteral("/TinkoBuildFolder"))
                                ? QStringLiteral("ビルドフォルダーです")
                                : WhyNotOwnFolder(canonical);
        if (why.isEmpty())
            return canonical;
        // Tasks left there would seem lost: say where they are no longer read.
        if (QFileInfo::exists(canonical + QStringLiteral("/Tinko.dat")))
            qCWarning(lcFiles, "%s の Tinko.dat は使いません (%s)。", qUtf8Printable(canonical), qUtf8Printable(why));
    }
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // Never a file somewhere else: a folder that cannot be made or used ends
    // the start with the reason.
    QString why;
    if (folder.isEmpty())
        why = QStringLiteral("ホームフォルダーが分かりません");
    else if (!QDir().mkpath(folder))
        why = QStringLiteral("作成できません");
    else if (::access(QFile::encodeName(folder).constData(), R_OK | W_OK | X_OK) != 0)
        why = QStringLiteral("読み書きできません");
    if (!why.isEmpty()) {
        if (pError)
            *pError = QStringLiteral("データフォルダー %1 を使えません (%2)。").arg(folder, why);
        return {};
    }
    return folder;
}

void CTinkoApp::HandStartupIdToQt(const std::string& startupId) {
    if (!startupId.empty() && QX11Info::isPlatformX11())
        QX11Info::setNextStartupId(QByteArray::fromStdString(startupId));
}

bool CTinkoApp::PrefersX11(const char* qpaPlatform, const char* desktops, const char* display) {
    // Qt 6.4 draws the title bars of its Wayland windows itself, as mutter
    // leaves them to the client, and marks nothing of a window's kind: under
    // XWayland GNOME draws its own, dialogs with a close button alone, and
    // places and raises the windows by its rules for X11 windows.
    if ((qpaPlatform && *qpaPlatform) || !display || !*display || !desktops)
        return false;
    const QStringList names = QString::fromLocal8Bit(desktops).split(QLatin1Char(':'));
    return names.contains(QStringLiteral("GNOME"), Qt::CaseInsensitive);
}

bool CTinkoApp::InitInstance() {
    Trace("qapp");
    if (!BecomeTheOnlyCopy())
        return false;
    InstallSignalHandlers();
    Trace("guard");
    if (!OpenDataFolder())
        return false;
    Trace("profile");
    CreateFrame();
    Trace("frame");
    m_pFrame->GetView()->OnInitialUpdate();
    Trace("initial update");
    if (m_bEnding)
        return true;
    m_pFrame->ShowFirst(m_nCmdShow, QString::fromStdString(m_launch.xdgActivationToken));
    m_nCmdShow = -1;
    Trace("shown");
    return true;
}

bool CTinkoApp::BecomeTheOnlyCopy() {
    QStringList guardProblems;
    m_pGuard = std::make_unique<CSingleInstance>(CSingleInstance::PrivateFolder(&guardProblems));
    const bool bFirst = m_pGuard->TryBecomeFirst();
    if (!m_pGuard->ErrorString().isEmpty())
        guardProblems << m_pGuard->ErrorString();
    for (const QString& problem : guardProblems)
        qCWarning(lcGuard, "%s", qUtf8Printable(problem));
    if (!bFirst) {
        // Another copy runs: bring its window to the front, touch no file.
        // One that holds the lock but does not answer is no success.
        if (!m_pGuard->AskFirstToShow(CSingleInstance::ActivationToken(m_launch))) {
            std::fprintf(stderr, "tinko: Tinko は起動していますが、応答しません。その画面を表示できませんでした。\n");
            m_nExitCode = 1;
        }
        return false;
    }
    if (!m_pGuard->IsGuarded()) {
        // Never a silent end: this copy runs, and the user learns why a
        // second start may run beside it.
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Tinko"),
                        QStringLiteral("二重起動を防ぐ仕組みを用意できません。\n\n%1\n\n"
                                       "このまま起動しますが、もう一度起動すると二つ目も動きます。")
                            .arg(guardProblems.join(QLatin1Char('\n'))),
                        QMessageBox::Ok);
        box.exec();
    }
    return true;
}

bool CTinkoApp::OpenDataFolder() {
    QString folderError;
    m_strDataFolder = ChooseDataFolder(QCoreApplication::applicationDirPath(), &folderError);
    if (m_strDataFolder.isEmpty()) {
        qCWarning(lcFiles, "%s", qUtf8Printable(folderError));
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Tinko"),
                        folderError + QStringLiteral("\nタスクを保存できないため、Tinko を終了します。"),
                        QMessageBox::Ok);
        box.exec();
        m_nExitCode = 1;
        return false;
    }
    // Under the guard no save of ours runs: what a killed one left goes.
    RemoveStaleTemporaries(QFile::encodeName(m_strDataFolder).toStdString(),
                           {"Tinko.dat", "Tinko.ini", "Tinko.dat.bak"});
    m_pProfile = std::make_unique<CProfileStore>(
        QFile::encodeName(m_strDataFolder + QStringLiteral("/Tinko.ini")).toStdString());
    using settings::kShow;
    m_nCmdShow = m_pProfile->GetProfileInt(kShow.section, kShow.name, kShow.nDefault);
    return true;
}

void CTinkoApp::CreateFrame() {
    m_pDoc = std::make_unique<CTinkoDoc>(QFile::encodeName(m_strDataFolder).toStdString());
    m_pFrame = std::make_unique<CMainFrame>(m_pDoc.get(), m_pProfile.get(), m_tones);
    connect(m_pFrame.get(), &CMainFrame::exitRequested, this, [this] { RequestEnd(false); });
    connect(m_pFrame.get(), &CMainFrame::helpRequested, this, &CTinkoApp::OnHelpContents);
    connect(m_pFrame.get(), &CMainFrame::aboutRequested, this, &CTinkoApp::OnAppAbout);
    connect(m_pGuard.get(), &CSingleInstance::showRequested, m_pFrame.get(), &CMainFrame::RestoreFromOutside);
    connect(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) { RequestEnd(true); });
}

bool CTinkoApp::ExitInstance() {
    if (!m_pFrame)
        return true;
    // The frame's end steps before the view's, as the windows are destroyed.
    m_pFrame->OnDestroy();
    m_pFrame->GetView()->OnDestroy(m_bQuietEnd);
    // Saves withheld all run long are a failure too: the user's changes are
    // not on disk; and so is a run in which no alarm could ring.
    bool bSaved = !m_pDoc->LastSaveFailed() && !m_pDoc->SavesWithheld() && m_pFrame->GetView()->MonitorRunning();
    try {
        m_pProfile->Flush();
    } catch (const CException& e) {
        qCWarning(lcFiles, "%s", e.GetErrorMessage().c_str());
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
    // A Tinko.chm the user put in the data folder wins; else the pages built
    // into the program.
    const QString chm = m_strDataFolder + QStringLiteral("/Tinko.chm");
    if (QFileInfo::exists(chm) && QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(chm).absoluteFilePath())))
        return;
    auto* help = findChild<CHelpLauncher*>();
    if (!help)
        help = new CHelpLauncher(this);
    help->Open();
}

void CTinkoApp::OnAppAbout() {
    CAboutDlg dlg(m_pFrame.get());
    dlg.exec();
}
