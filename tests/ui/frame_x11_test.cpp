// SPDX-License-Identifier: MIT
// The main window on a real X server (an Xvfb of the test's own): the first
// showing ends the launch the program was started by; a request from
// outside that carries the launcher's startup notification id ties the
// launch to the window, asks for it to be activated with the launch's time,
// and ends the launcher's busy feedback.

#include "app/TinkoApp.h"
#include "frame/MainFrame.h"
#include "platform/Env.h"
#include "platform/ProfileStore.h"
#include "support/TempDir.h"
#include "tasks/TinkoDoc.h"

#include <QApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xproto.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <poll.h>
#include <signal.h>
#include <stdexcept>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

// Xvfb on a free display, a private runtime folder, and the QApplication.
class XvfbEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        int fds[2];
        if (::pipe(fds) != 0)
            throw std::runtime_error("pipe");
        m_server = ::fork();
        if (m_server == 0) {
            ::close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-nolisten", "tcp",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        std::string number;
        char c;
        pollfd p{fds[0], POLLIN, 0};
        while (::poll(&p, 1, 20000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(fds[0]);
        if (number.empty())
            throw std::runtime_error("Xvfb did not start (scripts/install-deps test)");
        setenv("DISPLAY", (":" + number).c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        setenv("XDG_RUNTIME_DIR", m_runtime.Path().c_str(), 1);
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        static int argc = 1;
        static char name[] = "frame_x11_test";
        static char* argv[] = {name, nullptr};
        m_app = std::make_unique<QApplication>(argc, argv);
    }
    void TearDown() override {
        m_app.reset();
        if (m_server > 0) {
            ::kill(m_server, SIGTERM);
            ::waitpid(m_server, nullptr, 0);
        }
    }

private:
    pid_t m_server = -1;
    TempDir m_runtime;
    std::unique_ptr<QApplication> m_app;
};

const auto* const g_xvfb = ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);

xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* r =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(r);
    return atom;
}

// The root window's messages as a window manager and a launcher see them:
// the last startup-notification message whole, and the window a request
// for activation at the launch's time (4242) was for.
class RootListener {
public:
    RootListener() : m_c(xcb_connect(nullptr, nullptr)) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_c, root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(m_c);
        m_begin = Atom(m_c, "_NET_STARTUP_INFO_BEGIN");
        m_more = Atom(m_c, "_NET_STARTUP_INFO");
        m_active = Atom(m_c, "_NET_ACTIVE_WINDOW");
    }
    ~RootListener() { xcb_disconnect(m_c); }
    RootListener(const RootListener&) = delete;
    RootListener& operator=(const RootListener&) = delete;

    xcb_connection_t* Connection() const { return m_c; }
    bool Connected() const { return !xcb_connection_has_error(m_c); }

    // Reads until a startup message has ended and, when asked, an
    // activation has come; 10 s at most, the program's events handled meanwhile.
    void Read(bool bActivation) {
        QElapsedTimer clock;
        clock.start();
        while ((!startupDone || (bActivation && !activeWindow)) && !clock.hasExpired(10000)) {
            QApplication::processEvents();
            xcb_generic_event_t* ev = xcb_poll_for_event(m_c);
            if (!ev) {
                ::usleep(5000);
                continue;
            }
            if ((ev->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                auto* m = reinterpret_cast<xcb_client_message_event_t*>(ev);
                if (m->type == m_begin)
                    startup.clear();
                if (m->type == m_begin || m->type == m_more) {
                    const char* bytes = reinterpret_cast<const char*>(m->data.data8);
                    const size_t n = strnlen(bytes, 20);
                    startup.append(bytes, n);
                    startupDone = n < 20;
                }
                // Qt's own request, if any, carries the program's last event time.
                if (m->type == m_active && m->data.data32[1] == 4242)
                    activeWindow = m->window;
            }
            std::free(ev);
        }
    }

    std::string startup;
    bool startupDone = false;
    xcb_window_t activeWindow = 0;

private:
    xcb_connection_t* m_c;
    xcb_atom_t m_begin, m_more, m_active;
};

// The launcher's startup id leaves the environment before the program's
// threads start; handed to Qt, it still ends the launch as the window shows.
TEST(FrameX11, FirstShowingEndsTheLaunchWithTheIdTakenOutOfTheEnvironment) {
    RootListener root;
    ASSERT_TRUE(root.Connected());
    ::setenv("DESKTOP_STARTUP_ID", "launcher-7_TIME77", 1);
    const SLaunchVariables launch = TakeLaunchVariables();
    ASSERT_EQ(std::getenv("DESKTOP_STARTUP_ID"), nullptr);
    CTinkoApp::HandStartupIdToQt(launch.desktopStartupId);

    TempDir dir;
    CProfileStore profile(dir.File("Tinko.ini"));
    CTinkoDoc doc;
    CMainFrame frame(&doc, &profile);
    frame.ShowFirst(1);
    root.Read(false);
    EXPECT_TRUE(frame.isVisible());
    EXPECT_EQ(root.startup, "remove: ID=launcher-7_TIME77");
}

TEST(FrameX11, RequestWithStartupIdEndsTheLaunchAndAsksActivationAtItsTime) {
    // The test's own connection listens where a window manager and a
    // launcher would.
    RootListener root;
    ASSERT_TRUE(root.Connected());
    xcb_connection_t* c = root.Connection();

    TempDir dir;
    CProfileStore profile(dir.File("Tinko.ini"));
    CTinkoDoc doc;
    CMainFrame frame(&doc, &profile);
    frame.show();
    QApplication::processEvents();
    frame.close();  // hidden or minimised, as a second start finds it
    QApplication::processEvents();

    const QString id = QStringLiteral("launcher-42 \"x\"_TIME4242");
    frame.RestoreFromOutside(id);
    QApplication::processEvents();
    EXPECT_TRUE(frame.isVisible());

    root.Read(true);
    EXPECT_EQ(root.startup, R"(remove: ID="launcher-42 \"x\"_TIME4242")");
    EXPECT_EQ(root.activeWindow, static_cast<xcb_window_t>(frame.winId()));

    xcb_get_property_reply_t* prop =
        xcb_get_property_reply(c,
                               xcb_get_property(c, 0, static_cast<xcb_window_t>(frame.winId()),
                                                Atom(c, "_NET_STARTUP_ID"), XCB_GET_PROPERTY_TYPE_ANY, 0, 256),
                               nullptr);
    ASSERT_NE(prop, nullptr);
    EXPECT_EQ(
        QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(prop)), xcb_get_property_value_length(prop)),
        id);
    std::free(prop);
}

}  // namespace
