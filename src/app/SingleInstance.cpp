// SPDX-License-Identifier: MIT
#include "app/SingleInstance.h"

#include "platform/UniqueFd.h"

#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <QStandardPaths>

#include <memory>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <utility>
#include <vector>

namespace {

// A request is one line: the word, then a space and the asking copy's
// activation token when it has one. The first copy still takes the word
// alone, with or without the line end, as an older copy sends it.
const QByteArray kShowWord = "show";
// Bytes read from one peer at most: the longest request there can be.
constexpr qsizetype kMaxRequest = 4 + 1 + CSingleInstance::kMaxTokenLength + 1;
// Open connections at most; a new one pushes out the oldest.
constexpr std::size_t kMaxPeers = 8;

class CDeadline {
public:
    // A negative time waits for ever, as Qt's waitFor... functions do.
    explicit CDeadline(int nMs)
        : m_bForever(nMs < 0), m_end(std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(nMs, 0))) {}
    // For poll(): -1 for ever, else the milliseconds left, rounded up so a
    // wait never ends just short of the deadline and spins.
    int LeftMs() const {
        if (m_bForever)
            return -1;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_end - std::chrono::steady_clock::now());
        return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, INT_MAX));
    }
    bool Passed() const { return LeftMs() == 0; }

private:
    bool m_bForever;
    std::chrono::steady_clock::time_point m_end;
};

// poll() events for fd, 0 when the time ran out.
short WaitFor(int fd, short events, const CDeadline& deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, deadline.LeftMs());
        if (n > 0)
            return p.revents;
        if (n == 0)
            return 0;
        if (errno != EINTR)
            return POLLERR;
    }
}

// False when the path does not fit: a shortened one would name another file.
bool MakeAddress(const QString& path, sockaddr_un& addr) {
    const QByteArray name = QFile::encodeName(path);
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (name.isEmpty() || name.size() >= static_cast<qsizetype>(sizeof addr.sun_path) || name.contains('\0'))
        return false;
    std::memcpy(addr.sun_path, name.constData(), static_cast<std::size_t>(name.size()));
    return true;
}

const sockaddr* AsSockaddr(const sockaddr_un& addr) {
    return reinterpret_cast<const sockaddr*>(&addr);
}

QString ErrnoText() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

// The other end of a connected socket runs as this user. One whose user
// cannot be told counts as a stranger.
bool PeerIsSameUser(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && len == sizeof cred && cred.uid == ::geteuid();
}

// Empty when path is a folder of this user's alone, else why it is not. A
// folder that others could enter or write, or that another user made or can
// replace through a link, could hold a planted lock or socket.
QString WhyNotPrivate(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return QStringLiteral("%1 を調べられません: %2").arg(path, ErrnoText());
    if (S_ISLNK(st.st_mode))
        return QStringLiteral("%1 はシンボリックリンクです。").arg(path);
    if (!S_ISDIR(st.st_mode))
        return QStringLiteral("%1 はフォルダーではありません。").arg(path);
    if (st.st_uid != ::geteuid())
        return QStringLiteral("%1 の所有者が別のユーザー (UID %2) です。").arg(path).arg(st.st_uid);
    if ((st.st_mode & 0777) != 0700)
        return QStringLiteral("%1 のアクセス権が 0700 ではありません (%2)。")
            .arg(path)
            .arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
    return {};
}

// $TMPDIR when it names a folder by its full path, else /tmp.
QString TemporaryFolder() {
    const QString tmp = QFile::decodeName(qgetenv("TMPDIR"));
    return tmp.startsWith(QLatin1Char('/')) ? QDir::cleanPath(tmp) : QStringLiteral("/tmp");
}

enum class ERequest { Incomplete, NotOne, Show };

// received: the bytes so far; bEnded: the peer sends no more. *pToken gets a
// valid token, else stays empty: a token cut short, too long or with bytes
// that no token has is dropped, and the window is still shown.
ERequest ParseRequest(const QByteArray& received, bool bEnded, QByteArray* pToken) {
    const qsizetype word = kShowWord.size();
    if (received.size() < word)
        return !bEnded && kShowWord.startsWith(received) ? ERequest::Incomplete : ERequest::NotOne;
    if (!received.startsWith(kShowWord))
        return ERequest::NotOne;
    if (received.size() == word)
        return bEnded ? ERequest::Show : ERequest::Incomplete;
    if (received[word] == '\n')
        return ERequest::Show;
    if (received[word] != ' ')
        return ERequest::NotOne;
    const qsizetype end = received.indexOf('\n', word + 1);
    if (end < 0)
        return bEnded || received.size() >= kMaxRequest ? ERequest::Show : ERequest::Incomplete;
    const QByteArray token = received.mid(word + 1, end - word - 1);
    if (CSingleInstance::IsValidToken(token))
        *pToken = token;
    return ERequest::Show;
}

bool Connect(int fd, const sockaddr_un& addr, const CDeadline& deadline) {
    for (;;) {
        if (::connect(fd, AsSockaddr(addr), sizeof addr) == 0)
            return true;
        switch (errno) {
        case EISCONN: return true;
        case EINTR: continue;
        case EINPROGRESS:
        case EALREADY: {
            // Completes in the background; Linux does not do this for local
            // sockets, but POSIX allows it.
            if (WaitFor(fd, POLLOUT, deadline) == 0)
                return false;
            int err = 0;
            socklen_t len = sizeof err;
            return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
        }
        case EAGAIN: {
            // The first copy's queue is full: it is busy, not gone.
            const int left = deadline.LeftMs();
            if (left == 0)
                return false;
            ::poll(nullptr, 0, left < 0 ? 10 : std::min(left, 10));
            continue;
        }
        default: return false;  // no socket file, or nobody listening on it
        }
    }
}

bool SendAll(int fd, QByteArrayView data, const CDeadline& deadline) {
    while (!data.isEmpty()) {
        const ssize_t n = ::send(fd, data.data(), static_cast<std::size_t>(data.size()), MSG_NOSIGNAL);
        if (n > 0) {
            data = data.sliced(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN && WaitFor(fd, POLLOUT, deadline) != 0)
            continue;
        return false;
    }
    return true;
}

// True once the peer hangs up in an orderly way.
bool WaitForHangUp(int fd, const CDeadline& deadline) {
    char buf[64];
    for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n == 0)
            return true;
        if (n > 0) {
            // Nothing is expected back; whatever comes is skipped, in time.
            if (deadline.Passed())
                return false;
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN || WaitFor(fd, POLLIN, deadline) == 0)
            return false;
    }
}

}  // namespace

struct CSingleInstance::Peer {
    int fd = -1;
    QSocketNotifier* pNotifier = nullptr;
    QByteArray received;
};

CSingleInstance::CSingleInstance(const QString& folder, QObject* parent)
    : QObject(parent),
      m_strLock(folder.isEmpty() ? QString() : folder + QStringLiteral("/tinko-%1.lock").arg(::getuid())),
      m_strSocket(folder.isEmpty() ? QString() : folder + QStringLiteral("/tinko-%1.socket").arg(::getuid())),
      m_lock(m_strLock) {
    // A lock is stale only when its process is gone, never by age.
    m_lock.setStaleLockTime(0);
}

CSingleInstance::~CSingleInstance() {
    while (!m_peers.empty())
        ClosePeer(m_peers.back().get());
    if (m_pListenNotifier) {
        m_pListenNotifier->setEnabled(false);
        delete m_pListenNotifier;
    }
    if (m_nListenFd >= 0)
        ::close(m_nListenFd);
    if (m_bBound) {
        // Only the file this object made: never another copy's.
        const QByteArray name = QFile::encodeName(m_strSocket);
        struct stat st {};
        if (::lstat(name.constData(), &st) == 0 && st.st_dev == m_boundDev && st.st_ino == m_boundIno)
            ::unlink(name.constData());
    }
}

QString CSingleInstance::PrivateFolder(QStringList* pProblems) {
    const QString runtime = QFile::decodeName(qgetenv("XDG_RUNTIME_DIR"));
    if (!runtime.isEmpty()) {
        const QString why = runtime.startsWith(QLatin1Char('/'))
                                ? WhyNotPrivate(runtime)
                                : QStringLiteral("%1 は絶対パスではありません。").arg(runtime);
        if (why.isEmpty())
            return runtime;
        pProblems->append(QStringLiteral("XDG_RUNTIME_DIR を使いません: ") + why);
    }
    // A name every copy of this user finds again. Another user may have made
    // it first in a shared folder: then it is refused, never used.
    const QString folder = TemporaryFolder() + QStringLiteral("/tinko-%1").arg(::getuid());
    if (::mkdir(QFile::encodeName(folder).constData(), S_IRWXU) != 0 && errno != EEXIST) {
        pProblems->append(QStringLiteral("%1 を作れません: %2").arg(folder, ErrnoText()));
        return {};
    }
    if (const QString why = WhyNotPrivate(folder); !why.isEmpty()) {
        pProblems->append(why);
        return {};
    }
    return folder;
}

QByteArray CSingleInstance::ActivationToken(const SLaunchVariables& launch) {
    const std::string& token = launch.xdgActivationToken.empty() ? launch.desktopStartupId : launch.xdgActivationToken;
    return QByteArray::fromStdString(token);
}

bool CSingleInstance::IsValidToken(QByteArrayView token) {
    return !token.isEmpty() && token.size() <= kMaxTokenLength &&
           std::all_of(token.begin(), token.end(), [](char c) { return c > ' ' && c < 0x7f; });
}

bool CSingleInstance::TryBecomeFirst() {
    if (m_lock.isLocked() || !m_strError.isEmpty())
        return true;
    if (m_strLock.isEmpty()) {
        m_strError = QStringLiteral("ロックファイルとソケットを置ける安全なフォルダーがありません。");
        return true;
    }
    if (!m_lock.tryLock(0)) {
        if (m_lock.error() == QLockFile::LockFailedError)
            return false;
        // Go on as the only copy, without a socket: with no lock it might
        // take another copy's away.
        m_strError = m_lock.error() == QLockFile::PermissionError
                         ? QStringLiteral("%1 を作れません: アクセスが拒否されました。").arg(m_strLock)
                         : QStringLiteral("%1 を作れません。").arg(m_strLock);
        return true;
    }
    Listen();
    return true;
}

// Any failure leaves this copy running, just unreachable for later ones.
void CSingleInstance::Listen() {
    sockaddr_un addr;
    if (!MakeAddress(m_strSocket, addr)) {
        m_strError = QStringLiteral("%1 はソケットの名前として長すぎます。").arg(m_strSocket);
        return;
    }
    CUniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.Get() < 0) {
        m_strError = QStringLiteral("ソケットを作れません: %1").arg(ErrnoText());
        return;
    }
    // A socket left by a crashed copy would make bind() fail; the lock says
    // no running copy owns it.
    ::unlink(addr.sun_path);
    if (::bind(fd.Get(), AsSockaddr(addr), sizeof addr) != 0) {
        m_strError = QStringLiteral("%1 を作れません: %2").arg(m_strSocket, ErrnoText());
        return;
    }
    struct stat st {};
    if (::lstat(addr.sun_path, &st) == 0) {
        m_bBound = true;
        m_boundDev = st.st_dev;
        m_boundIno = st.st_ino;
    }
    // The user's only. Nobody can connect before listen(), so narrowing the
    // mode after bind() leaves no gap, and needs no process-wide umask.
    if (!m_bBound || ::chmod(addr.sun_path, S_IRUSR | S_IWUSR) != 0 || ::listen(fd.Get(), 8) != 0) {
        m_strError = QStringLiteral("%1 で待ち受けられません: %2").arg(m_strSocket, ErrnoText());
        ::unlink(addr.sun_path);
        m_bBound = false;
        return;
    }
    m_nListenFd = fd.Release();
    m_pListenNotifier = new QSocketNotifier(m_nListenFd, QSocketNotifier::Read, this);
    connect(m_pListenNotifier, &QSocketNotifier::activated, this, &CSingleInstance::OnConnection);
}

bool CSingleInstance::AskFirstToShow(const QByteArray& activationToken, int nTimeoutMs) {
    const CDeadline deadline(nTimeoutMs);
    sockaddr_un addr;
    if (!MakeAddress(m_strSocket, addr))
        return false;
    CUniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.Get() < 0 || !Connect(fd.Get(), addr, deadline))
        return false;
    // The token goes to this user's own copy only, whoever made the socket.
    if (!PeerIsSameUser(fd.Get()))
        return false;
    QByteArray request = kShowWord;
    if (IsValidToken(activationToken))
        request += ' ' + activationToken;
    request += '\n';
    if (!SendAll(fd.Get(), request, deadline))
        return false;
    // The first copy hangs up once it has read the request, so it is not
    // lost when this process ends at once.
    return WaitForHangUp(fd.Get(), deadline);
}

void CSingleInstance::OnConnection() {
    for (;;) {
        const int fd = ::accept4(m_nListenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;  // none left, or try again at the next wake-up
        }
        // The folder's and the socket's modes already keep others out; this
        // holds even where they do not.
        if (!PeerIsSameUser(fd)) {
            ::close(fd);
            continue;
        }
        // Idle connections must not crowd out a request: the oldest goes.
        if (m_peers.size() >= kMaxPeers)
            ClosePeer(m_peers.front().get());
        auto peer = std::make_unique<Peer>();
        peer->fd = fd;
        peer->pNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        connect(peer->pNotifier, &QSocketNotifier::activated, this, [this, p = peer.get()] { OnPeerReadable(p); });
        m_peers.push_back(std::move(peer));
    }
}

// Reads what is there without waiting; decides as soon as the bytes tell a
// request from anything else.
void CSingleInstance::OnPeerReadable(Peer* peer) {
    char buf[kMaxRequest];
    for (;;) {
        const auto room = static_cast<std::size_t>(kMaxRequest - peer->received.size());
        const ssize_t n = ::recv(peer->fd, buf, room, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return;  // the rest comes later
        if (n < 0) {
            ClosePeer(peer);
            return;
        }
        peer->received.append(buf, n);
        QByteArray token;
        const ERequest request = ParseRequest(peer->received, n == 0, &token);
        if (request == ERequest::Incomplete)
            continue;
        // Hang up first: the asking copy is released even if a slot below
        // runs a modal loop, and nothing here is touched after the signal.
        ClosePeer(peer);
        if (request == ERequest::Show)
            emit showRequested(QString::fromLatin1(token));
        return;
    }
}

void CSingleInstance::ClosePeer(Peer* peer) {
    // Quiet before the descriptor goes, so no wake-up can name a closed or
    // reused one. The notifier may be the sender right now: delete it later.
    peer->pNotifier->setEnabled(false);
    peer->pNotifier->disconnect(this);
    peer->pNotifier->deleteLater();
    ::close(peer->fd);
    std::erase_if(m_peers, [peer](const std::unique_ptr<Peer>& p) { return p.get() == peer; });
}
