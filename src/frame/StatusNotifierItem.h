// SPDX-License-Identifier: MIT
#pragma once
// The tray icon as a StatusNotifierItem of our own, with its menu as
// com.canonical.dbusmenu, for the panels that come after the program.
//
// Qt 6.4 asks once per process whether a StatusNotifierWatcher with a host
// is there, and a program started before the panel (autostart beside
// Plasma's plasmashell, GNOME's AppIndicator extension enabled late or
// re-created at a screen lock) never gets its icon from Qt. This item is
// exported on the session bus instead and registers with every watcher that
// appears, again whenever one is replaced.

#include <QIcon>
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

signals:
    // The host's Activate (a click, or a double click, as the panel has it).
    void activated();
    void shownChanged(bool shown);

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
    QString m_strRegisteredWith;  // the watcher's unique name once registered (or being registered)
    bool m_bStarted = false;
    bool m_bExported = false;
    bool m_bRegistered = false;
    bool m_bHost = false;
};
