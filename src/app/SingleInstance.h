#pragma once
// One running copy per user: the first copy holds a lock file and listens on a
// Unix-domain socket in the user's runtime folder; a later copy finds the lock
// taken, asks the first over the socket to show its window, and ends. A copy
// that crashed leaves a stale lock that the next start takes over.
//
// Plain POSIX sockets rather than QLocalServer: Qt's network module alone
// would load nine more shared libraries at every start.

#include <QLockFile>
#include <QObject>
#include <QString>

#include <sys/types.h>

#include <memory>
#include <vector>

class QSocketNotifier;

class CSingleInstance : public QObject {
    Q_OBJECT
public:
    // folder: where the lock and the socket live (the runtime folder).
    explicit CSingleInstance(const QString& folder, QObject* parent = nullptr);
    ~CSingleInstance() override;

    // True when this is the only copy (it now holds the lock and listens).
    bool TryBecomeFirst();
    // Asks the running copy to show its window and waits until it has read
    // the request. False when it cannot be reached (it may not be listening
    // yet) or does not answer within the time. Touches no member but the
    // socket name, so it may run on any thread.
    bool AskFirstToShow(int nTimeoutMs = 2000);

    static QString DefaultFolder();

signals:
    void showRequested();

private:
    struct Peer;

    void Listen();
    void OnConnection();
    void OnPeerReadable(Peer* peer);
    void ClosePeer(Peer* peer);

    QString m_strLock;
    QString m_strSocket;
    QLockFile m_lock;
    int m_nListenFd = -1;
    QSocketNotifier* m_pListenNotifier = nullptr;
    // The socket file this object bound, to remove only that one at the end.
    bool m_bBound = false;
    dev_t m_boundDev = 0;
    ino_t m_boundIno = 0;
    std::vector<std::unique_ptr<Peer>> m_peers;
};
