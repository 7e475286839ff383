// SPDX-License-Identifier: MIT
#pragma once
// The program: start-up in order (one copy only, the data folder, the
// settings, the window with its task list), the message loop, and the end
// steps, which run on every ordinary way out: the tray's exit, the File
// menu's exit, SIGTERM, SIGHUP, SIGINT and the end of the session.

#include "platform/Env.h"
#include "platform/ToneOutput.h"

#include <QObject>
#include <QString>

#include <memory>
#include <string>

class CMainFrame;
class CProfileStore;
class CSingleInstance;
class CTinkoDoc;
class QApplication;
class QSocketNotifier;

class CTinkoApp : public QObject {
    Q_OBJECT
public:
    // tones: what the alarms sound through (none: silence that keeps time).
    explicit CTinkoApp(ToneOutputFactory tones = {});
    ~CTinkoApp() override;

    // The whole life of the program; returns the exit status.
    int Run(int& argc, char** argv);

    // The folder that holds Tinko.dat and Tinko.ini: the program's own when it
    // belongs to the user, the user can make files there and no other user can
    // write it (and it is not a system folder, nor a build folder, marked by a
    // file TinkoBuildFolder), else the per-user data folder,
    // made when missing. "" when that cannot be made or is not the user's
    // own, with the reason for the user in *pError.
    static QString ChooseDataFolder(const QString& programFolder, QString* pError = nullptr);

    // Gives Qt's X11 platform the launch's startup notification id, which
    // it would otherwise find in the environment: the first window shown
    // then ends the launcher's busy feedback. Does nothing elsewhere.
    static void HandStartupIdToQt(const std::string& startupId);

    // Whether the program asks for Qt's X11 platform rather than letting Qt
    // choose: on GNOME (a `desktops` list, as XDG_CURRENT_DESKTOP holds it,
    // that names it) with an X server (`display`), unless the user chose a
    // platform (`qpaPlatform`, as QT_QPA_PLATFORM holds it). Null for unset.
    static bool PrefersX11(const char* qpaPlatform, const char* desktops, const char* display);

    // Closes every open dialog and message box as if cancelled; the code
    // that opened each then goes on as after Cancel.
    static void CloseOpenDialogs();

public slots:
    // Ends the program as the tray's exit does: open dialogs closed (an editor
    // as if cancelled, a notice by stopping its sounds), then the end steps.
    void RequestEnd(bool bQuiet = false);
    void OnHelpContents();
    void OnAppAbout();

private:
    bool InitInstance();
    // False when another copy runs (it was asked to show its window).
    bool BecomeTheOnlyCopy();
    // False when there is no folder to keep the tasks in (the user was told).
    bool OpenDataFolder();
    void CreateFrame();
    // False when the task file or the settings could not be saved.
    bool ExitInstance();
    void InstallSignalHandlers();

    std::unique_ptr<CSingleInstance> m_pGuard;
    std::unique_ptr<CProfileStore> m_pProfile;
    std::unique_ptr<CTinkoDoc> m_pDoc;
    ToneOutputFactory m_tones;
    std::unique_ptr<CMainFrame> m_pFrame;
    QSocketNotifier* m_pSignalNotifier = nullptr;
    QString m_strDataFolder;
    SLaunchVariables m_launch;  // taken out of the environment at the start
    int m_nCmdShow = 1;
    int m_nExitCode = 0;  // of a start that ends before the message loop
    bool m_bEnding = false;
    bool m_bQuietEnd = false;
};
