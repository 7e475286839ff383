// One copy per user: the lock, the local socket and the show request between
// a first and a later copy, both in this process.

#include "app/SingleInstance.h"
#include "support/QtOffscreen.h"
#include "support/TempDir.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Only a guard against a hang; no test depends on how long anything takes.
constexpr auto kGiveUp = 30s;

std::string SocketPath(const TempDir& dir) {
    return dir.File("tinko-" + std::to_string(::getuid()) + ".socket");
}

QString Folder(const TempDir& dir) {
    return QString::fromStdString(dir.Path().string());
}

void ProcessEventsUntil(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + kGiveUp;
    while (!done() && std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(1ms);
    }
}

// Asks from another thread while this one serves the first copy's events, as
// two processes would.
bool AskWhileServing(CSingleInstance& asker) {
    std::atomic<bool> finished = false;
    bool reached = false;
    std::thread thread([&] {
        reached = asker.AskFirstToShow();
        finished = true;
    });
    ProcessEventsUntil([&] { return finished.load(); });
    thread.join();
    return reached;
}

// A client that is not the program: connects and sends what a test says.
class RawPeer {
public:
    explicit RawPeer(const std::string& path) : m_fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0)) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~RawPeer() { ::close(m_fd); }
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;

    bool Connected() const { return m_connected; }
    // Sends what fits; a peer that floods is cut off long before the rest.
    void Send(const std::string& bytes) { (void)::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    void EndWriting() { ::shutdown(m_fd, SHUT_WR); }
    // True once the other side has closed, without waiting.
    bool HungUp() {
        char buf[4096];
        for (;;) {
            const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
                return true;
            if (n < 0 && errno == EAGAIN)
                return false;
        }
    }

private:
    int m_fd;
    bool m_connected = false;
};

// Binds a socket file and closes it unlistened, as a crashed copy leaves it.
void LeaveStaleSocket(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
    ASSERT_TRUE(std::filesystem::is_socket(path));
}

class SingleInstanceTest : public ::testing::Test {
protected:
    // The first copy, counting the show requests that reach it.
    CSingleInstance& StartFirst() {
        m_first = std::make_unique<CSingleInstance>(Folder(dir));
        QObject::connect(m_first.get(), &CSingleInstance::showRequested, [this] { ++shows; });
        EXPECT_TRUE(m_first->TryBecomeFirst());
        return *m_first;
    }
    void StopFirst() { m_first.reset(); }

    TempDir dir;
    int shows = 0;

private:
    std::unique_ptr<CSingleInstance> m_first;
};

TEST_F(SingleInstanceTest, OnlyTheFirstCopyIsFirstAndOnlyItsSocketIsRemoved) {
    StartFirst();
    struct stat st {};
    ASSERT_EQ(::lstat(SocketPath(dir).c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "other users must not reach the socket";

    {
        CSingleInstance second(Folder(dir));
        EXPECT_FALSE(second.TryBecomeFirst());
    }
    // The later copy ended without taking the first's socket away.
    CSingleInstance third(Folder(dir));
    EXPECT_FALSE(third.TryBecomeFirst());
    EXPECT_TRUE(AskWhileServing(third));
    EXPECT_EQ(shows, 1);

    // The first copy ends: its socket and lock go, the next start is first.
    StopFirst();
    EXPECT_FALSE(std::filesystem::exists(SocketPath(dir)));
    CSingleInstance next(Folder(dir));
    EXPECT_TRUE(next.TryBecomeFirst());
}

TEST_F(SingleInstanceTest, EveryRequestShowsOnce) {
    StartFirst();
    for (int i = 1; i <= 3; ++i) {
        CSingleInstance later(Folder(dir));
        ASSERT_FALSE(later.TryBecomeFirst());
        EXPECT_TRUE(AskWhileServing(later)) << "request " << i;
        EXPECT_EQ(shows, i);
    }
}

TEST_F(SingleInstanceTest, StaleSocketDoesNotStopANewFirstCopy) {
    LeaveStaleSocket(SocketPath(dir));
    CSingleInstance asker(Folder(dir));
    EXPECT_FALSE(asker.AskFirstToShow()) << "nobody listens on a stale socket";

    StartFirst();
    EXPECT_TRUE(AskWhileServing(asker));
    EXPECT_EQ(shows, 1);
}

TEST_F(SingleInstanceTest, NobodyToAsk) {
    CSingleInstance asker(Folder(dir));
    EXPECT_FALSE(asker.AskFirstToShow()) << "no socket file";
}

TEST_F(SingleInstanceTest, TooLongAPathLeavesTheCopyFirstButUnreachable) {
    // The folder alone is longer than a socket address can hold.
    const std::filesystem::path folder = dir.Path() / std::string(120, 'f');
    std::filesystem::create_directory(folder);
    const QString name = QString::fromStdString(folder.string());

    CSingleInstance first(name);
    EXPECT_TRUE(first.TryBecomeFirst());
    CSingleInstance second(name);
    EXPECT_FALSE(second.TryBecomeFirst());
    EXPECT_FALSE(second.AskFirstToShow());
    // No socket under a shortened name, here or in the folder above.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.Path()))
        EXPECT_FALSE(entry.is_socket()) << entry.path();
}

struct BadPeerCase {
    const char* name;
    std::vector<std::string> parts;
    bool bEndWriting;
    int nShows;
};

void PrintTo(const BadPeerCase& c, std::ostream* os) {
    *os << c.name;
}

class BadPeerTest : public SingleInstanceTest, public ::testing::WithParamInterface<BadPeerCase> {};

// Each peer is hung up on, with a signal only for a whole request, and the
// first copy still answers a real request afterwards.
TEST_P(BadPeerTest, IsHungUpOnWithoutBlocking) {
    const BadPeerCase& c = GetParam();
    StartFirst();
    RawPeer peer(SocketPath(dir));
    ASSERT_TRUE(peer.Connected());
    for (const std::string& part : c.parts) {
        peer.Send(part);
        // Give the first copy a chance to see each part on its own.
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
    }
    if (c.bEndWriting)
        peer.EndWriting();
    ProcessEventsUntil([&] { return peer.HungUp(); });
    EXPECT_TRUE(peer.HungUp());
    EXPECT_EQ(shows, c.nShows);

    CSingleInstance later(Folder(dir));
    EXPECT_TRUE(AskWhileServing(later));
    EXPECT_EQ(shows, c.nShows + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Peers, BadPeerTest,
    ::testing::Values(BadPeerCase{"NothingThenEnd", {}, true, 0},
                      BadPeerCase{"Garbage", {"hello\n"}, false, 0},
                      BadPeerCase{"GarbageFlood", {std::string(1 << 20, 'x')}, false, 0},
                      BadPeerCase{"StartOfRequestThenEnd", {"sho"}, true, 0},
                      BadPeerCase{"RequestInPieces", {"s", "ho", "w\n"}, false, 1}),
    [](const ::testing::TestParamInfo<BadPeerCase>& info) { return std::string(info.param.name); });

TEST_F(SingleInstanceTest, SilentPeersDoNotBlockRequests) {
    StartFirst();
    // More idle connections than the first copy keeps open.
    std::vector<std::unique_ptr<RawPeer>> silent;
    for (int i = 0; i < 20; ++i) {
        silent.push_back(std::make_unique<RawPeer>(SocketPath(dir)));
        ASSERT_TRUE(silent.back()->Connected());
        // Accepted before the next, so the listen queue never fills.
        for (int j = 0; j < 5; ++j)
            QCoreApplication::processEvents();
    }

    CSingleInstance later(Folder(dir));
    EXPECT_TRUE(AskWhileServing(later));
    EXPECT_EQ(shows, 1);
}

}  // namespace
