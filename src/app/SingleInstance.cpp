#include "app/SingleInstance.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

#include <unistd.h>

namespace {
const QByteArray kShowRequest = "show\n";
}

CSingleInstance::CSingleInstance(const QString& folder, QObject* parent)
    : QObject(parent),
      m_strLock(folder + QStringLiteral("/tinko-%1.lock").arg(::getuid())),
      m_strSocket(folder + QStringLiteral("/tinko-%1.socket").arg(::getuid())),
      m_lock(m_strLock) {
    // A lock is stale only when its process is gone, never by age.
    m_lock.setStaleLockTime(0);
}

CSingleInstance::~CSingleInstance() {
    if (m_pServer)
        m_pServer->close();
}

QString CSingleInstance::DefaultFolder() {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    return folder;
}

bool CSingleInstance::TryBecomeFirst() {
    if (!m_lock.tryLock(0)) {
        if (m_lock.error() == QLockFile::LockFailedError)
            return false;
        // The folder cannot hold a lock: go on as the only copy, as before.
    }
    // A socket left by a crashed copy would make listen() fail.
    QLocalServer::removeServer(m_strSocket);
    m_pServer = new QLocalServer(this);
    m_pServer->setSocketOptions(QLocalServer::UserAccessOption);
    if (m_pServer->listen(m_strSocket))
        connect(m_pServer, &QLocalServer::newConnection, this, &CSingleInstance::OnConnection);
    return true;
}

bool CSingleInstance::AskFirstToShow(int nTimeoutMs) {
    QLocalSocket socket;
    socket.connectToServer(m_strSocket);
    if (!socket.waitForConnected(nTimeoutMs))
        return false;
    socket.write(kShowRequest);
    if (!socket.waitForBytesWritten(nTimeoutMs))
        return false;
    // Wait for the first copy to read it and hang up, so the request is not
    // lost when this process ends at once.
    socket.waitForDisconnected(nTimeoutMs);
    return true;
}

void CSingleInstance::OnConnection() {
    while (QLocalSocket* socket = m_pServer->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // Only one request exists; anything else from the peer is ignored.
            const QByteArray data = socket->readAll();
            if (data.startsWith(kShowRequest.left(4)))
                emit showRequested();
            socket->disconnectFromServer();
        });
    }
}
