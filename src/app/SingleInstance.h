#pragma once
// One running copy per user: the first copy holds a lock file and listens on a
// local socket in the user's runtime folder; a later copy finds the lock taken,
// asks the first over the socket to show its window, and ends. A copy that
// crashed leaves a stale lock that the next start takes over.

#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;

class CSingleInstance : public QObject {
    Q_OBJECT
public:
    // folder: where the lock and the socket live (the runtime folder).
    explicit CSingleInstance(const QString& folder, QObject* parent = nullptr);
    ~CSingleInstance() override;

    // True when this is the only copy (it now holds the lock and listens).
    bool TryBecomeFirst();
    // Asks the running copy to show its window. False when it cannot be
    // reached (it may not be listening yet).
    bool AskFirstToShow(int nTimeoutMs = 2000);

    static QString DefaultFolder();

signals:
    void showRequested();

private:
    void OnConnection();

    QString m_strLock;
    QString m_strSocket;
    QLockFile m_lock;
    QLocalServer* m_pServer = nullptr;
};
