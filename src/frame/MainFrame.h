// SPDX-License-Identifier: MIT
#pragma once
// The main window: title "Tinko" for its whole life, the menus, the task list
// as its client, and the tray icon. Closing or minimising only hides it (to
// the tray, or to the taskbar when the desktop has no tray); the tray brings
// it back or ends the program.

#include "platform/ToneOutput.h"

#include <QElapsedTimer>
#include <QList>
#include <QMainWindow>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QSystemTrayIcon>

#include <memory>

class CTinkoDoc;
class CTinkoView;
class CWaylandShell;
class CProfileStore;
class CStatusNotifierItem;
class QMenu;

class CMainFrame : public QMainWindow {
    Q_OBJECT
public:
    CMainFrame(CTinkoDoc* pDoc, CProfileStore* pProfile, ToneOutputFactory tones = {}, QWidget* parent = nullptr);
    ~CMainFrame() override;

    CTinkoView* GetView() const { return m_pView; }
    QSystemTrayIcon* GetTrayIcon() const { return m_pTray; }
    QMenu* GetTrayMenu() const { return m_pTrayMenu; }

    // The first showing, by the saved show command.
    // launchToken: the launcher's activation token (Wayland), if any.
    void ShowFirst(int nCmdShow, const QString& launchToken = {});
    // Restored (maximised again if it was) and in front: the tray's open
    // command and its double click.
    void OnTrayOpen();
    // The same for a request from outside the program (a second start, the
    // launcher). token: the starter's XDG_ACTIVATION_TOKEN (Wayland) or
    // DESKTOP_STARTUP_ID (X11), which lets the window take the focus where
    // the desktop guards it against stealing; may be empty.
    void RestoreFromOutside(const QString& token = QString());
    // Where a window asked for at pos (outer top-left) with size (client)
    // goes, given each screen's area and the part of it free of panels (the
    // primary screen first): larger than the desktop, limited to it; off
    // every screen (a monitor has gone), moved onto the primary one; on some
    // screen, negative positions included, where it was asked for.
    static QRect FitToScreens(QPoint pos, QSize size, const QList<QRect>& screens, const QList<QRect>& available);
    // The X server time a startup notification id carries ("..._TIME1234"), or 0.
    static quint32 StartupIdTime(const QString& startupId);
    // Asks "Tinkoを終了しますか？"; on Yes asks the program to end.
    void OnClose();
    // The end: the tray icon removed, the placement written.
    void OnDestroy();
    // What "Show" would be written now: 2 hidden or minimised, 3 maximised, else 1.
    int GetShowCommand() const;
    bool IsHiddenToTray() const { return m_bHidden; }
    QAction* GetExitAction() const { return m_pExit; }

signals:
    // The tray's exit or a confirmed File exit: end the program, no question.
    void exitRequested();
    void helpRequested();
    void aboutRequested();

protected:
    void closeEvent(QCloseEvent* e) override;
    void changeEvent(QEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void CreateMenus();
    void CreateTray();
    void ShowTrayIcon();
    void OnTrayActivated(QSystemTrayIcon::ActivationReason reason);
    void RememberNormalRect();
    void HideToTray();
    // An icon shows in a tray: closing and minimising hide the window.
    bool HasTray() const;
    // OnTrayOpen without the activation; quiet: mapped without Qt 6.8's own
    // activation on Wayland, for a token of the caller's. True when Qt
    // activated it as it mapped it (Qt 6.8 on Wayland): no second activation.
    bool ShowRestored(bool quiet = false);
    // Hidden, to be mapped anew, when shown out of focus on Wayland.
    void RemapIfOutOfFocus();
    // Activated with the token; false, with nothing done, when the
    // environment's lock did not come.
    bool ActivateWithWaylandToken(const QString& token);
    void OnStatusNotifierShown(bool shown);
    void TieX11Startup(const QByteArray& startupId);
    void CompleteX11Startup(const QByteArray& startupId);

    CProfileStore* m_pProfile;
    std::unique_ptr<CWaylandShell> m_pWaylandShell;  // Wayland only
    CTinkoView* m_pView = nullptr;
    QSystemTrayIcon* m_pTray = nullptr;
    QMenu* m_pTrayMenu = nullptr;
    QAction* m_pExit = nullptr;
    QPoint m_ptNormal;
    QSize m_sizeNormal;
    bool m_bHidden = false;        // hidden because it was minimised
    bool m_bWasMaximized = false;  // state to restore from the tray
    // Wayland lets no client place its window nor learn where it is: the
    // position read at start is the one written at the end.
    bool m_bPlacesWindow = true;
    // Qt's icon is the platform's own (a StatusNotifierItem on Linux), not
    // the XEmbed one: it is never shown, our item stands for it.
    bool m_bQtTrayIsPlatforms = false;
    bool m_bTrayUp = false;  // from just after the first showing to the end
    // Our own StatusNotifierItem: the icon wherever a watcher with a host is.
    CStatusNotifierItem* m_pSni = nullptr;
    QElapsedTimer m_restoring;  // since the last restore from the tray
};
