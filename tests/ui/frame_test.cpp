// SPDX-License-Identifier: MIT
// Where the main window goes for the rectangle read from Tinko.ini, and what
// is written back at the end.

#include "frame/MainFrame.h"
#include "frame/StatusNotifierItem.h"
#include "platform/Env.h"
#include "platform/ProfileStore.h"
#include "support/QtOffscreen.h"
#include "support/TempDir.h"
#include "tasks/TinkoDoc.h"

#include <QApplication>
#include <QImage>
#include <QScreen>

#include <chrono>
#include <gtest/gtest.h>

#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdlib.h>
#include <thread>

namespace {

// A 1920 x 1080 primary screen with a panel along its bottom, and a
// 1280 x 1024 screen to its left.
const QRect kPrimary(0, 0, 1920, 1080);
const QRect kPrimaryFree(0, 0, 1920, 1040);
const QRect kLeft(-1280, 0, 1280, 1024);

struct FitCase {
    const char* what;
    QPoint pos;
    QSize size;
    bool leftScreenThere;
    QRect expected;
};

TEST(WindowFit, TableOfReadRectangles) {
    const FitCase cases[] = {
        {"defaults", {100, 200}, {720, 240}, true, {100, 200, 720, 240}},
        {"wider than the desktop", {100, 200}, {20000, 240}, true, {100, 200, 3200, 240}},
        {"the largest int both ways", {100, 200}, {INT_MAX, INT_MAX}, true, {100, 200, 3200, 1040}},
        {"on the left screen, negative", {-1000, 100}, {720, 240}, true, {-1000, 100, 720, 240}},
        {"partly on the primary", {1800, 1000}, {720, 240}, true, {1800, 1000, 720, 240}},
        {"above the top, its lower part on screen", {100, -200}, {720, 240}, true, {100, -200, 720, 240}},
        {"just right of the primary", {1920, 0}, {720, 240}, true, {1200, 0, 720, 240}},
        {"far off", {5000, 5000}, {720, 240}, true, {1200, 800, 720, 240}},
        {"the left screen has gone", {-1000, 100}, {720, 240}, false, {0, 100, 720, 240}},
        {"the extreme ints as position", {INT_MIN, INT_MAX}, {720, 240}, true, {0, 800, 720, 240}},
        {"off and larger than the primary", {-5000, 100}, {3000, 2000}, false, {0, 0, 1920, 1040}},
    };
    for (const FitCase& c : cases) {
        QList<QRect> screens{kPrimary}, available{kPrimaryFree};
        if (c.leftScreenThere) {
            screens << kLeft;
            available << kLeft;
        }
        EXPECT_EQ(CMainFrame::FitToScreens(c.pos, c.size, screens, available), c.expected) << c.what;
    }
    // No screen known: nothing to fit to.
    EXPECT_EQ(CMainFrame::FitToScreens({5000, 5000}, {720, 240}, {}, {}), QRect(5000, 5000, 720, 240));
}

TEST(StartupId, TimeOfTheLaunch) {
    const struct {
        const char* id;
        quint32 time;
    } cases[] = {
        {"kde-launcher-1234-host-app_TIME1870611", 1870611},
        {"a_TIME12_TIME34", 34},
        {"no time at all", 0},
        {"_TIME", 0},
        {"x_TIME12x", 0},
        {"x_TIME99999999999", 0},  // beyond 32 bits: no time rather than a wrong one
    };
    for (const auto& c : cases)
        EXPECT_EQ(CMainFrame::StartupIdTime(QString::fromLatin1(c.id)), c.time) << c.id;
}

// The tray menu's texts as a StatusNotifierItem host shows them.
TEST(StatusNotifierMenu, LabelsMarkTheMnemonicTheDbusmenuWay) {
    const struct {
        const char* text;
        const char* label;
    } cases[] = {
        {"タスク一覧ウインドウを開く(&T)", "タスク一覧ウインドウを開く(_T)"},
        {"Tinkoの終了(&X)", "Tinkoの終了(_X)"},
        {"A && B", "A & B"},            // a literal ampersand
        {"snake_case", "snake__case"},  // a literal underscore
        {"&&&x", "&_x"},
        {"trailing &", "trailing _"},
        {"新規(&N)\tCtrl+N", "新規(_N)"},  // the shortcut is the menu's own business
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CStatusNotifierItem::MenuLabel(QString::fromUtf8(c.text)), QString::fromUtf8(c.label)) << c.text;
}

// Hosts take the icon's pixels as ARGB, not premultiplied, most significant
// byte first; a picture Qt hands premultiplied (as pixmaps are) is turned
// back, or half-transparent edges come out dark.
TEST(StatusNotifierIcon, PixelsAreStraightArgbBigEndian) {
    QImage image(2, 1, QImage::Format_ARGB32);
    image.setPixel(0, 0, qRgba(0xff, 0x00, 0x00, 0x80));  // half-transparent red
    image.setPixel(1, 0, qRgba(0x12, 0x34, 0x56, 0xff));
    const QByteArray expected("\x80\xff\x00\x00\xff\x12\x34\x56", 8);
    EXPECT_EQ(CStatusNotifierItem::HostPixels(image).toHex(), expected.toHex());
    EXPECT_EQ(CStatusNotifierItem::HostPixels(image.convertToFormat(QImage::Format_ARGB32_Premultiplied)).toHex(),
              expected.toHex());
    EXPECT_EQ(CStatusNotifierItem::HostPixels(QImage(3, 2, QImage::Format_ARGB32)).size(), 3 * 2 * 4);
}

// The real window on the offscreen platform's one screen, and the values
// written at the end: the window's own, not those read.
TEST(WindowFit, HugeAndOffScreenRectangleFitsAndIsWrittenAsItIs) {
    TempDir dir;
    dir.Write("Tinko.ini", "[Window]\nLeft=-50000\nTop=2147483647\nWidth=2147483647\nHeight=20000\n");
    CProfileStore profile(dir.File("Tinko.ini"));
    CTinkoDoc doc;
    auto frame = std::make_unique<CMainFrame>(&doc, &profile);
    frame->show();
    QApplication::processEvents();
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_LE(frame->width(), screen.width());
    EXPECT_LE(frame->height(), screen.height());
    EXPECT_TRUE(screen.intersects(frame->frameGeometry())) << frame->pos().x() << "," << frame->pos().y();

    frame->OnDestroy();
    EXPECT_EQ(profile.GetProfileInt("Window", "Left", 1), frame->pos().x());
    EXPECT_EQ(profile.GetProfileInt("Window", "Top", 1), frame->pos().y());
    EXPECT_EQ(profile.GetProfileInt("Window", "Width", 1), frame->width());
    EXPECT_EQ(profile.GetProfileInt("Window", "Height", 1), frame->height());
}

// A sound stream's open that holds the environment's read lock (a sound
// server that stopped answering), until the test lets go: after 20 s
// whatever happens, so that a frame that waits for the lock fails the test
// rather than hangs it.
class StreamHoldingTheEnvironment {
public:
    StreamHoldingTheEnvironment()
        : m_thread([this] {
              const CEnvReadLock env;
              std::unique_lock l(m_lock);
              m_held = true;
              m_changed.notify_all();
              m_waitedOut = !m_changed.wait_for(l, std::chrono::seconds(20), [&] { return m_letGo; });
          }) {
        std::unique_lock l(m_lock);
        m_changed.wait(l, [&] { return m_held; });
    }
    ~StreamHoldingTheEnvironment() { LetGo(); }
    StreamHoldingTheEnvironment(const StreamHoldingTheEnvironment&) = delete;
    StreamHoldingTheEnvironment& operator=(const StreamHoldingTheEnvironment&) = delete;

    // True when the stream had to let go by itself: something waited for it.
    bool LetGo() {
        if (m_thread.joinable()) {
            {
                const std::lock_guard l(m_lock);
                m_letGo = true;
            }
            m_changed.notify_all();
            m_thread.join();
        }
        return m_waitedOut;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_held = false, m_letGo = false, m_waitedOut = false;
    std::thread m_thread;
};

// A second start while a sound stream's open holds the environment: the
// window still comes back, at once, and the environment is left as it was.
TEST(RestoreFromOutside, ComesBackWhileTheEnvironmentIsHeldByASoundStream) {
    TempDir dir;
    CProfileStore profile(dir.File("Tinko.ini"));
    CTinkoDoc doc;
    CMainFrame frame(&doc, &profile);
    frame.show();
    QApplication::processEvents();
    frame.close();  // minimised: no tray here
    QApplication::processEvents();
    ASSERT_TRUE(!frame.isVisible() || frame.isMinimized());

    StreamHoldingTheEnvironment stream;
    setenv("XDG_ACTIVATION_TOKEN", "the launcher's own", 1);
    frame.RestoreFromOutside(QStringLiteral("token-1"));
    EXPECT_FALSE(stream.LetGo()) << "the window waited for the environment's lock";
    EXPECT_TRUE(frame.isVisible() && !frame.isMinimized());
    EXPECT_STREQ(getenv("XDG_ACTIVATION_TOKEN"), "the launcher's own") << "changed without the lock";
    unsetenv("XDG_ACTIVATION_TOKEN");
}

// The same for the first showing with the launcher's token, by each show command.
TEST(ShowFirst, ShowsWhileTheEnvironmentIsHeldByASoundStream) {
    const struct {
        int nCmdShow;
        bool visible, minimized, maximized;
    } cases[] = {{1, true, false, false}, {3, true, false, true}, {2, true, true, false}, {0, false, false, false}};
    for (const auto& c : cases) {
        TempDir dir;
        CProfileStore profile(dir.File("Tinko.ini"));
        CTinkoDoc doc;
        CMainFrame frame(&doc, &profile);
        StreamHoldingTheEnvironment stream;
        frame.ShowFirst(c.nCmdShow, QStringLiteral("token-1"));
        EXPECT_FALSE(stream.LetGo()) << c.nCmdShow << ": the window waited for the environment's lock";
        EXPECT_EQ(frame.isVisible(), c.visible) << c.nCmdShow;
        EXPECT_EQ(frame.isMinimized(), c.minimized) << c.nCmdShow;
        EXPECT_EQ(frame.isMaximized(), c.maximized) << c.nCmdShow;
        EXPECT_EQ(getenv("XDG_ACTIVATION_TOKEN"), nullptr) << c.nCmdShow << ": a token left behind";
    }
}

}  // namespace
