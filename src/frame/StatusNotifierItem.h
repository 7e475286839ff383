// SPDX-License-Identifier: MIT
#pragma once
// The tray icon as a StatusNotifierItem of our own, with its menu as
// com.canonical.dbusmenu, on every Qt.
//
// Qt 6.4 asks once per process whether a StatusNotifierWatcher with a host
// is there, and a program started before the panel (autostart beside
// Plasma's plasmashell, GNOME's AppIndicator extension enabled late or
// re-created at a screen lock) never gets its icon from Qt; Qt 6.4's item
// registers by a name of its own, which GNOME's extension drops at times,
// and Qt 6.8's takes the host's activation token through the environment,
// outside the program's lock of it. This item
// is exported on the session bus instead and registers by its path with
// every watcher that appears, again whenever one is replaced.

#include <QByteArray>
#include <QIcon>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>

class QMenu;
class QDBusServiceWatcher;

class CStatusNotifierItem : public QObject {
    Q_OBJECT
public:
    // menu: its actions are the icon's menu, read whenever a host asks.
    CStatusNotifierItem(QMenu* menu, const QIcon& icon, const QString& title, QObject* parent = nullptr);
    ~CStatusNotifierItem() override;

    // Waits for a watcher, and exports the item when one comes; false
    // without a session bus.
    bool Start();
    // Takes the item off the bus at the end; the hosts drop the icon as the
    // program's connection closes.
    void Stop();
    // Registered with a watcher that reports a host: the icon shows.
    bool IsShown() const { return m_bRegistered && m_bHost; }

    // A picture as the hosts take it: ARGB32, not premultiplied, each
    // pixel big-endian, row by row.
    static QByteArray HostPixels(const QImage& image);
    // A menu text as dbusmenu shows it: '_' marks the mnemonic Qt marks
    // with '&', a shortcut after a tab is left out.
    static QString MenuLabel(const QString& text);

signals:
    // The host's Activate (a click, or a double click, as the panel has it),
    // with the activation token the host handed just before, if any
    // (Wayland: the window may take the focus with it).
    void activated(const QString& token);
    void shownChanged(bool shown);

public:
    // The adaptor's: what the host hands and does.
    void SetActivationToken(const QString& token) { m_strToken = token; }
    void Activate();

private slots:
    // Whether the watcher has a host now (its host signals).
    void AskForHost();

private:
    void OnWatcherOwner(const QString& owner);
    bool Export();
    void SetState(bool registered, bool host);

    QPointer<QMenu> m_pMenu;
    QIcon m_icon;
    QString m_strTitle;
    QDBusServiceWatcher* m_pWatcher = nullptr;
    QObject* m_pItemAdaptorHost = nullptr;
    QObject* m_pMenuAdaptorHost = nullptr;
    QString m_strToken;           // from ProvideXdgActivationToken, for the next Activate
    QString m_strRegisteredWith;  // the watcher's unique name once registered (or being registered)
    bool m_bStarted = false;
    bool m_bExported = false;
    bool m_bRegistered = false;
    bool m_bHost = false;
};
