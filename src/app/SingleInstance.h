// SPDX-License-Identifier: MIT
#pragma once
// One running copy per user: the first copy holds a lock file and listens on a
// Unix-domain socket in a folder of the user's alone; a later copy finds the
// lock taken, asks the first over the socket to show its window, passing on
// its activation token, and ends. A copy that crashed leaves a stale lock that
// the next start takes over.
//
// Plain POSIX sockets rather than QLocalServer: Qt's network module alone
// would load nine more shared libraries at every start.

#include "platform/Env.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <memory>
#include <vector>

class QSocketNotifier;

class CSingleInstance : public QObject {
    Q_OBJECT
public:
    // An activation token longer than this is not passed on.
    static constexpr qsizetype kMaxTokenLength = 255;

    // folder: where the lock and the socket live, one that PrivateFolder
    // gave; empty when there is none, and the copy then runs unguarded.
    explicit CSingleInstance(const QString& folder, QObject* parent = nullptr);
    ~CSingleInstance() override;

    // True when this copy goes on: it now holds the lock (and listens, if it
    // can), or the guard could not be set up at all (see ErrorString). False
    // only when another copy holds the lock.
    bool TryBecomeFirst();
    // True while this copy holds the lock.
    bool IsGuarded() const { return m_lock.isLocked(); }
    // What went wrong setting up the lock or the socket; empty when nothing.
    QString ErrorString() const { return m_strError; }

    // Asks the running copy to show its window, handing it the token (sent
    // only when IsValidToken), and waits until it has read the request. False
    // when it cannot be reached (it may not be listening yet), when what
    // listens runs as another user (nothing is sent then), or when it does
    // not answer within the time. Touches no member but the socket name, so
    // it may run on any thread.
    bool AskFirstToShow(const QByteArray& activationToken = {}, int nTimeoutMs = 2000);

    // The folder for the lock and the socket: $XDG_RUNTIME_DIR when it is a
    // private folder of this user (owned by the user, mode 0700, not a link),
    // else "tinko-UID" in the temporary folder, made for the user alone and
    // checked the same way. Each folder refused adds a line to *pProblems;
    // empty when none will do.
    static QString PrivateFolder(QStringList* pProblems);
    // The token the desktop gave this start: the Wayland activation token,
    // else the X11 startup notification id; empty when neither.
    static QByteArray ActivationToken(const SLaunchVariables& launch);
    // Printable ASCII without spaces, 1 to kMaxTokenLength bytes.
    static bool IsValidToken(QByteArrayView token);

signals:
    // activationToken: the asking copy's token, empty when it had no valid one.
    void showRequested(const QString& activationToken);

private:
    struct Peer;

    void Listen();
    void OnConnection();
    void OnPeerReadable(Peer* peer);
    void ClosePeer(Peer* peer);

    QString m_strLock;
    QString m_strSocket;
    QString m_strError;
    QLockFile m_lock;
    int m_nListenFd = -1;
    QSocketNotifier* m_pListenNotifier = nullptr;
    // The socket file this object bound, to remove only that one at the end.
    bool m_bBound = false;
    dev_t m_boundDev = 0;
    ino_t m_boundIno = 0;
    std::vector<std::unique_ptr<Peer>> m_peers;
};
