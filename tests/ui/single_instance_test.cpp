// SPDX-License-Identifier: MIT
// One copy per user: the private folder, the lock, the local socket and the
// show request with its activation token between a first and a later copy,
// both in this process.

#include "app/SingleInstance.h"
#include "support/AsOtherUser.h"
#include "support/QtOffscreen.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <QCoreApplication>

#include <cerrno>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <sys/types.h>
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
bool AskWhileServing(CSingleInstance& asker, const QByteArray& token = {}) {
    std::atomic<bool> finished = false;
    bool reached = false;
    std::thread thread([&] {
        reached = asker.AskFirstToShow(token);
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
    CSingleInstance& StartFirst() { return StartFirstIn(Folder(dir)); }
    CSingleInstance& StartFirstIn(const QString& folder) {
        m_first = std::make_unique<CSingleInstance>(folder);
        QObject::connect(m_first.get(), &CSingleInstance::showRequested, [this](const QString& token) {
            ++shows;
            lastToken = token;
        });
        EXPECT_TRUE(m_first->TryBecomeFirst());
        EXPECT_TRUE(m_first->IsGuarded());
        return *m_first;
    }
    void StopFirst() { m_first.reset(); }

    TempDir dir;
    int shows = 0;
    QString lastToken;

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
    const char* token = "";  // what a show carries
};

void PrintTo(const BadPeerCase& c, std::ostream* os) {
    *os << c.name;
}

class BadPeerTest : public SingleInstanceTest, public ::testing::WithParamInterface<BadPeerCase> {};

// Each peer is hung up on, with a signal only for a request, carrying only a
// whole, valid token, and the first copy still answers a real request
// afterwards.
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
    EXPECT_EQ(lastToken.toStdString(), c.token);

    CSingleInstance later(Folder(dir));
    EXPECT_TRUE(AskWhileServing(later, "next"));
    EXPECT_EQ(shows, c.nShows + 1);
    EXPECT_EQ(lastToken, QStringLiteral("next"));
}

INSTANTIATE_TEST_SUITE_P(
    Peers, BadPeerTest,
    ::testing::Values(BadPeerCase{"NothingThenEnd", {}, true, 0}, BadPeerCase{"Garbage", {"hello\n"}, false, 0},
                      BadPeerCase{"GarbageFlood", {std::string(1 << 20, 'x')}, false, 0},
                      BadPeerCase{"StartOfRequestThenEnd", {"sho"}, true, 0},
                      BadPeerCase{"WordRunOn", {"showme\n"}, false, 0},
                      BadPeerCase{"RequestInPieces", {"s", "ho", "w\n"}, false, 1},
                      // As an older copy asks: the word alone, ended or not.
                      BadPeerCase{"OlderRequest", {"show\n"}, false, 1}, BadPeerCase{"WordThenEnd", {"show"}, true, 1},
                      BadPeerCase{"TokenInPieces", {"show kwin", "-7_TI", "ME9\n"}, false, 1, "kwin-7_TIME9"},
                      BadPeerCase{"TokenCutShort", {"show kwin-7"}, true, 1},
                      BadPeerCase{"TokenWithControlByte", {"show a\x01b\n"}, false, 1},
                      BadPeerCase{"TokenNotAscii", {"show \xe3\x81\x82\n"}, false, 1},
                      BadPeerCase{"TokenTooLong", {"show " + std::string(256, 'a') + "\n"}, false, 1},
                      BadPeerCase{"TokenFlood", {"show " + std::string(1 << 20, 'a')}, false, 1}),
    [](const ::testing::TestParamInfo<BadPeerCase>& info) { return std::string(info.param.name); });

struct TokenCase {
    const char* name;
    QByteArray sent;
    QString received;
};

void PrintTo(const TokenCase& c, std::ostream* os) {
    *os << c.name;
}

class TokenTest : public SingleInstanceTest, public ::testing::WithParamInterface<TokenCase> {};

// The later copy hands its token over whole, or not at all; the window is
// shown either way.
TEST_P(TokenTest, ReachesTheFirstCopyOnlyWhenValid) {
    const TokenCase& c = GetParam();
    StartFirst();
    CSingleInstance later(Folder(dir));
    ASSERT_FALSE(later.TryBecomeFirst());
    EXPECT_TRUE(AskWhileServing(later, c.sent));
    EXPECT_EQ(shows, 1);
    EXPECT_EQ(lastToken, c.received);
}

INSTANTIATE_TEST_SUITE_P(
    Tokens, TokenTest,
    ::testing::Values(TokenCase{"Wayland", "kwin-5_TIME123456", QStringLiteral("kwin-5_TIME123456")},
                      TokenCase{"StartupId", "openbox-812-host-tinko-0_TIME31337",
                                QStringLiteral("openbox-812-host-tinko-0_TIME31337")},
                      TokenCase{"None", "", QString()},
                      TokenCase{"Longest", QByteArray(255, '~'), QString(255, QLatin1Char('~'))},
                      TokenCase{"TooLong", QByteArray(256, 'a'), QString()}, TokenCase{"Space", "a b", QString()},
                      TokenCase{"LineEnd", "a\nshow b", QString()}, TokenCase{"Delete", "a\x7f", QString()},
                      TokenCase{"NotAscii", "\xe3\x81\x82", QString()}),
    [](const ::testing::TestParamInfo<TokenCase>& info) { return std::string(info.param.name); });

TEST(ActivationToken, WaylandTokenFirstThenStartupId) {
    const struct {
        SLaunchVariables launch;
        const char* token;
    } cases[] = {
        {{"kwin-5_TIME1", "openbox-1_TIME2"}, "kwin-5_TIME1"},
        {{"", "openbox-1_TIME2"}, "openbox-1_TIME2"},
        {{"kwin-5_TIME1", ""}, "kwin-5_TIME1"},
        {{"", ""}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CSingleInstance::ActivationToken(c.launch), c.token)
            << c.launch.xdgActivationToken << " / " << c.launch.desktopStartupId;
}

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

// A listening socket made as the user who runs this; -1 on failure.
int Listener(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Even where the folder's and the socket's modes let another user in, a
// later copy sends nothing to another user's socket, and the first copy
// takes no request from another user.
TEST_F(SingleInstanceTest, OtherUsersAreNeitherAskedNorHeard) {
    if (!AsOtherUser::Possible())
        GTEST_SKIP() << "needs root to act as another user";
    const std::filesystem::path shared = dir.Path() / "shared";
    std::filesystem::create_directory(shared);
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0711), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
    const QString folder = QString::fromStdString(shared.string());
    const std::string path = (shared / ("tinko-" + std::to_string(::getuid()) + ".socket")).string();

    int listener = -1;
    {
        AsOtherUser other;
        listener = Listener(path);
    }
    ASSERT_GE(listener, 0);
    CSingleInstance asker(folder);
    EXPECT_FALSE(asker.AskFirstToShow("kwin-5_TIME1"));
    const int conn = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(conn, 0) << "the asking copy did connect";
    char buf[64];
    EXPECT_EQ(::recv(conn, buf, sizeof buf, 0), 0) << "and hung up without a word";
    ::close(conn);
    ::close(listener);
    ASSERT_EQ(::unlink(path.c_str()), 0);

    StartFirstIn(folder);
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    std::unique_ptr<RawPeer> stranger;
    {
        AsOtherUser other;
        stranger = std::make_unique<RawPeer>(path);
    }
    ASSERT_TRUE(stranger->Connected());
    stranger->Send("show stolen\n");
    ProcessEventsUntil([&] { return stranger->HungUp(); });
    EXPECT_TRUE(stranger->HungUp());
    EXPECT_EQ(shows, 0);

    CSingleInstance later(folder);
    EXPECT_TRUE(AskWhileServing(later, "mine"));
    EXPECT_EQ(shows, 1);
    EXPECT_EQ(lastToken, QStringLiteral("mine"));
}

// The folder of the lock and the socket, with the shared temporary folder
// played by a folder of this test's, as open as /tmp.
class PrivateFolderTest : public SingleInstanceTest {
protected:
    PrivateFolderTest() {
        std::filesystem::permissions(tmp.Path(), std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
    }

    std::string Fallback() const { return tmp.File("tinko-" + std::to_string(::getuid())); }
    // The folder is this user's alone.
    static void ExpectPrivate(const std::string& path) {
        struct stat st {};
        ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << path;
        EXPECT_EQ(st.st_uid, ::geteuid()) << path;
        EXPECT_EQ(st.st_mode & 07777, 0700u) << path;
    }

    TempDir tmp;
    ScopedEnv tmpdir{"TMPDIR", tmp.Path().c_str()};
    ScopedEnv runtime{"XDG_RUNTIME_DIR", nullptr};
};

struct RuntimeCase {
    const char* name;
    // Makes what XDG_RUNTIME_DIR names and gives its value; none: unset.
    std::function<std::optional<std::string>(const TempDir&)> make;
    bool bUsed;
    bool bNeedsRoot = false;
};

void PrintTo(const RuntimeCase& c, std::ostream* os) {
    *os << c.name;
}

std::string MakeFolder(const TempDir& dir, const char* name, std::filesystem::perms mode) {
    const std::string path = dir.File(name);
    std::filesystem::create_directory(path);
    std::filesystem::permissions(path, mode);
    return path;
}

constexpr auto kOwnerAll = std::filesystem::perms::owner_all;
constexpr auto kGroupAll = std::filesystem::perms::group_all;
constexpr auto kOthersRead = std::filesystem::perms::others_read | std::filesystem::perms::others_exec;

class RuntimeFolderTest : public PrivateFolderTest, public ::testing::WithParamInterface<RuntimeCase> {};

// XDG_RUNTIME_DIR serves only when it is a folder of this user's alone; else
// a folder of the user's own in the temporary folder does, made once and
// found again by every later copy.
TEST_P(RuntimeFolderTest, IsUsedOnlyWhenPrivate) {
    const RuntimeCase& c = GetParam();
    if (c.bNeedsRoot && !AsOtherUser::Possible())
        GTEST_SKIP() << "needs root to act as another user";
    const std::optional<std::string> value = c.make(dir);
    runtime.Set(value ? value->c_str() : nullptr);

    QStringList problems;
    const QString folder = CSingleInstance::PrivateFolder(&problems);
    if (c.bUsed) {
        EXPECT_EQ(folder.toStdString(), *value);
        EXPECT_TRUE(problems.isEmpty()) << problems.join('\n').toStdString();
        EXPECT_FALSE(std::filesystem::exists(Fallback()));
        return;
    }
    EXPECT_EQ(folder.toStdString(), Fallback());
    ExpectPrivate(Fallback());
    if (value && !value->empty()) {
        ASSERT_EQ(problems.size(), 1);
        EXPECT_TRUE(problems[0].contains(QString::fromStdString(*value))) << problems[0].toStdString();
    } else {
        EXPECT_TRUE(problems.isEmpty()) << problems.join('\n').toStdString();
    }

    // A later copy finds the same folder, and the two meet there.
    QStringList again;
    EXPECT_EQ(CSingleInstance::PrivateFolder(&again), folder);
    StartFirstIn(folder);
    CSingleInstance later(folder);
    ASSERT_FALSE(later.TryBecomeFirst());
    EXPECT_TRUE(AskWhileServing(later, "kwin-5_TIME1"));
    EXPECT_EQ(shows, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Runtime, RuntimeFolderTest,
    ::testing::Values(RuntimeCase{"Private", [](const TempDir& d) { return MakeFolder(d, "run", kOwnerAll); }, true},
                      RuntimeCase{"Unset", [](const TempDir&) { return std::optional<std::string>(); }, false},
                      RuntimeCase{"Empty", [](const TempDir&) { return std::optional<std::string>(""); }, false},
                      RuntimeCase{"Relative", [](const TempDir&) { return std::optional<std::string>("run"); }, false},
                      RuntimeCase{"Missing", [](const TempDir& d) { return std::optional(d.File("none")); }, false},
                      RuntimeCase{"File",
                                  [](const TempDir& d) {
                                      d.Write("run", "");
                                      return std::optional(d.File("run"));
                                  },
                                  false},
                      RuntimeCase{"ReadableByOthers",
                                  [](const TempDir& d) { return MakeFolder(d, "run", kOwnerAll | kOthersRead); },
                                  false},
                      RuntimeCase{"WritableByGroup",
                                  [](const TempDir& d) { return MakeFolder(d, "run", kOwnerAll | kGroupAll); }, false},
                      RuntimeCase{"Link",
                                  [](const TempDir& d) {
                                      std::filesystem::create_directory_symlink(MakeFolder(d, "run", kOwnerAll),
                                                                                d.File("link"));
                                      return std::optional(d.File("link"));
                                  },
                                  false},
                      RuntimeCase{"OtherUsers",
                                  [](const TempDir& d) {
                                      const std::string path = MakeFolder(d, "run", kOwnerAll);
                                      EXPECT_EQ(::chown(path.c_str(), AsOtherUser::kUid, AsOtherUser::kGid), 0);
                                      return std::optional(path);
                                  },
                                  false, true}),
    [](const ::testing::TestParamInfo<RuntimeCase>& info) { return std::string(info.param.name); });

struct SquatCase {
    const char* name;
    // Puts something at the fallback's name before the program looks.
    std::function<void(const std::string& fallback, const TempDir& dir)> plant;
    bool bNeedsRoot;
};

void PrintTo(const SquatCase& c, std::ostream* os) {
    *os << c.name;
}

class SquatTest : public PrivateFolderTest, public ::testing::WithParamInterface<SquatCase> {};

// Whatever stands at the fallback's name and is not this user's private
// folder is refused, left as it is, and said; the copy then runs unguarded
// rather than ending without a word.
TEST_P(SquatTest, FallbackIsRefused) {
    const SquatCase& c = GetParam();
    if (c.bNeedsRoot && !AsOtherUser::Possible())
        GTEST_SKIP() << "needs root to act as another user";
    MakeFolder(dir, "mine", kOwnerAll);
    c.plant(Fallback(), dir);

    QStringList problems;
    EXPECT_TRUE(CSingleInstance::PrivateFolder(&problems).isEmpty());
    ASSERT_EQ(problems.size(), 1);
    EXPECT_TRUE(problems[0].contains(QString::fromStdString(Fallback()))) << problems[0].toStdString();
    if (std::filesystem::is_directory(Fallback())) {
        EXPECT_TRUE(std::filesystem::is_empty(Fallback())) << "nothing made in it";
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path() / "mine")) << "nothing made through the link";

    CSingleInstance guard(QString{});
    EXPECT_TRUE(guard.TryBecomeFirst());
    EXPECT_FALSE(guard.IsGuarded());
    EXPECT_FALSE(guard.ErrorString().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Planted, SquatTest,
    ::testing::Values(SquatCase{"OtherUsersFolder",
                                [](const std::string& f, const TempDir&) {
                                    AsOtherUser other;
                                    ASSERT_EQ(::mkdir(f.c_str(), 0700), 0);
                                },
                                true},
                      SquatCase{"OtherUsersOpenFolder",
                                [](const std::string& f, const TempDir&) {
                                    AsOtherUser other;
                                    ASSERT_EQ(::mkdir(f.c_str(), 0700), 0);
                                    ASSERT_EQ(::chmod(f.c_str(), 0777), 0);
                                },
                                true},
                      SquatCase{"OtherUsersLinkToOurFolder",
                                [](const std::string& f, const TempDir& d) {
                                    AsOtherUser other;
                                    ASSERT_EQ(::symlink(d.File("mine").c_str(), f.c_str()), 0);
                                },
                                true},
                      SquatCase{"OurLink",
                                [](const std::string& f, const TempDir& d) {
                                    ASSERT_EQ(::symlink(d.File("mine").c_str(), f.c_str()), 0);
                                },
                                false},
                      SquatCase{"OurFolderLeftOpen",
                                [](const std::string& f, const TempDir&) {
                                    ASSERT_EQ(::mkdir(f.c_str(), 0700), 0);
                                    ASSERT_EQ(::chmod(f.c_str(), 0755), 0);
                                },
                                false},
                      SquatCase{"File", [](const std::string& f, const TempDir&) { std::ofstream(f) << ""; }, false}),
    [](const ::testing::TestParamInfo<SquatCase>& info) { return std::string(info.param.name); });

}  // namespace
