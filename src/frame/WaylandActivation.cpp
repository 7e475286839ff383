// SPDX-License-Identifier: MIT
#include "frame/WaylandActivation.h"

#include "ui/Logging.h"

#include <QDateTime>
#include <QGuiApplication>
#include <qpa/qplatformnativeinterface.h>

#include <unistd.h>

#include <cstring>

#include <wayland-client.h>

#include "xdg-activation-v1-client.h"

namespace {

// How long an alarm waits for its notice to take the focus.
constexpr qint64 kFocusWaitMs = 5000;

// Brings a window up through xdg-activation by borrowing the keyboard focus of another window of
// the program, then hands the focus back. RaiseBehindFocus sets the goal; Start and Activate ask
// the compositor for a token in the name of the focused surface, and TokenDone uses it on the
// target. Keyboard enter and leave events keep the current focus and its serial and drive the
// stages, from waiting for a focus through raising to idle. It runs on Qt's own connection and
// seat, and a wait past kFocusWaitMs is dropped when the next focus arrives.
qint64 NowMs() {
    return QDateTime::currentMSecsSinceEpoch();
}

// One token request: the window it is for, until the compositor answers.
struct TokenRequest {
    CWaylandActivation* owner;
    xdg_activation_v1* activation;
    // Turns null if the window is destroyed before the compositor answers; the token is then just
    // given back.
    QPointer<QWindow> target;
};

}  // namespace

// The C callbacks, with access to the class's private parts.
struct WaylandActivationListeners {
    static void Global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
        auto* self = static_cast<CWaylandActivation*>(data);
        // Binds the first such global. Until this has come m_activation is null, and no token is
        // asked for.
        if (!self->m_activation && std::strcmp(interface, xdg_activation_v1_interface.name) == 0)
            self->m_activation =
                static_cast<xdg_activation_v1*>(wl_registry_bind(registry, name, &xdg_activation_v1_interface, 1));
    }
    // Empty, like the other unused callbacks, but it must exist: libwayland aborts when an event
    // meets a null listener entry.
    static void GlobalRemove(void*, wl_registry*, uint32_t) {}

    static void Keymap(void*, wl_keyboard*, uint32_t, int32_t fd, uint32_t) {
        close(fd);  // Qt's own keyboard reads the keys
    }
    // The surface is null if the program destroyed it while the event was on its way.
    static void Enter(void* data, wl_keyboard*, uint32_t serial, wl_surface* surface, wl_array*) {
        if (surface)
            static_cast<CWaylandActivation*>(data)->OnEnter(surface, serial);
    }
    static void Leave(void* data, wl_keyboard*, uint32_t, wl_surface* surface) {
        static_cast<CWaylandActivation*>(data)->OnLeave(surface);
    }
    static void Key(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t) {}
    static void Modifiers(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
    static void RepeatInfo(void*, wl_keyboard*, int32_t, int32_t) {}

    // The one answer to a request, and so the place where both the token object and the
    // TokenRequest are freed, whether or not the target can still be raised.
    static void TokenDone(void* data, xdg_activation_token_v1* token, const char* text) {
        auto* request = static_cast<TokenRequest*>(data);
        if (request->target)
            if (wl_surface* surface = CWaylandActivation::SurfaceOf(request->target))
                xdg_activation_v1_activate(request->activation, text, surface);
        xdg_activation_token_v1_destroy(token);
        delete request;
    }

    // Static because libwayland keeps the pointer to a listener, not a copy, for as long as the
    // object lives.
    static constexpr wl_registry_listener registry{Global, GlobalRemove};
    // The entries stand in the protocol's event order, which libwayland uses as the index.
    static constexpr wl_keyboard_listener keyboard{Keymap, Enter, Leave, Key, Modifiers, RepeatInfo};
    static constexpr xdg_activation_token_v1_listener token{TokenDone};
};

// The first call decides for the whole process, null included, so it belongs after the
// QGuiApplication is made. Null means no Wayland platform or no display or seat from Qt, and
// callers must expect it.
CWaylandActivation* CWaylandActivation::Instance() {
    static CWaylandActivation* instance = [] () -> CWaylandActivation* {
        if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
            return nullptr;
        QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
        auto* display = native ? static_cast<wl_display*>(native->nativeResourceForIntegration("wl_display")) : nullptr;
        auto* seat = native ? static_cast<wl_seat*>(native->nativeResourceForIntegration("wl_seat")) : nullptr;
        if (!display || !seat)
            return nullptr;
        auto* made = new CWaylandActivation(display, seat);
        // Gone while Qt's connection still stands.
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, made, &QObject::deleteLater);
        return made;
    }();
    return instance;
}

CWaylandActivation::CWaylandActivation(wl_display* display, wl_seat* seat) : m_display(display), m_seat(seat) {
    // Both on Qt's own queue: their events come on the UI thread as Qt reads
    // the connection. The compositor names its globals, and tells the new
    // keyboard where the focus is, at once.
    m_registry = wl_display_get_registry(display);
    // Added before control returns to the event loop, so the first globals and the first enter
    // event aren't missed.
    wl_registry_add_listener(m_registry, &WaylandActivationListeners::registry, this);
    m_keyboard = wl_seat_get_keyboard(seat);
    wl_keyboard_add_listener(m_keyboard, &WaylandActivationListeners::keyboard, this);
    // Requests wait in the client's buffer until flushed.
    wl_display_flush(display);
}

CWaylandActivation::~CWaylandActivation() {
    if (m_keyboard) {
        // Release tells the compositor that the keyboard is done with, but older versions of the
        // interface lack it; destroy alone frees the client's side. The seat and display are Qt's
        // and stay.
        if (wl_keyboard_get_version(m_keyboard) >= WL_KEYBOARD_RELEASE_SINCE_VERSION)
            wl_keyboard_release(m_keyboard);
        else
            wl_keyboard_destroy(m_keyboard);
    }
    if (m_activation)
        xdg_activation_v1_destroy(m_activation);
    if (m_registry)
        wl_registry_destroy(m_registry);
    wl_display_flush(m_display);
}

// A new call replaces an unfinished one. Nothing is started for a window that is hidden or already
// has the focus. With no usable focus it waits, and OnEnter carries on.
void CWaylandActivation::RaiseBehindFocus(QWindow* window) {
    m_stage = Stage::idle;
    m_raise = window;
    m_focusBack = nullptr;
    wl_surface* target = SurfaceOf(window);
    if (!target || m_focus == target)
        return;
    // Only a surface of a window that stands now is named to the compositor.
    if (m_focus && m_activation && WindowOf(m_focus)) {
        Start(m_focus, m_focusSerial);
        return;
    }
    m_stage = Stage::waitingForFocus;
    m_until = NowMs() + kFocusWaitMs;
}

void CWaylandActivation::Start(wl_surface* from, quint32 serial) {
    // Remembered now, because m_focus will name the raised window by the time the focus is to go
    // back.
    m_focusBack = WindowOf(from);
    m_stage = Stage::raising;
    m_until = NowMs() + kFocusWaitMs;
    qCDebug(lcWindows) << "raising" << m_raise << "with the focus of" << m_focusBack;
    Activate(from, serial, m_raise);
}

// Sends the request and returns; the target is activated later, in TokenDone. The serial and
// surface show the compositor that the program holds the focus, and they must be set before the
// commit.
void CWaylandActivation::Activate(wl_surface* from, quint32 serial, QWindow* target) {
    xdg_activation_token_v1* token = xdg_activation_v1_get_activation_token(m_activation);
    xdg_activation_token_v1_add_listener(token, &WaylandActivationListeners::token,
                                         new TokenRequest{this, m_activation, target});
    xdg_activation_token_v1_set_serial(token, serial, m_seat);
    xdg_activation_token_v1_set_surface(token, from);
    xdg_activation_token_v1_commit(token);
    wl_display_flush(m_display);
}

void CWaylandActivation::OnEnter(wl_surface* surface, quint32 serial) {
    // Recorded in every stage, as a later raise needs the newest surface and serial.
    m_focus = surface;
    m_focusSerial = serial;
    // A raise begun at 1000 ms is good until 6000; a focus arriving at 6001 ends it, so that an
    // old request doesn't move windows long after.
    if (m_stage != Stage::idle && NowMs() > m_until) {
        m_stage = Stage::idle;
        return;
    }
    // The window may have been hidden or closed during the wait; then there is nothing left to
    // raise.
    wl_surface* raise = SurfaceOf(m_raise);
    if (!raise || !m_activation) {
        m_stage = Stage::idle;
        return;
    }
    switch (m_stage) {
    case Stage::waitingForFocus:
        if (surface == raise)
            m_stage = Stage::idle;  // it came up by itself
        else
            Start(surface, serial);
        break;
    case Stage::raising:
        // Up with the focus: the focus goes back where it was.
        if (surface == raise) {
            // Idle before the focus is sent back, so the enter event that follows isn't taken for
            // another step.
            m_stage = Stage::idle;
            if (m_focusBack && m_focusBack->isVisible())
                Activate(surface, serial, m_focusBack);
        }
        break;
    default:
        break;
    }
}

// The serial is left as it is, since it is used together with a focus that is not null.
void CWaylandActivation::OnLeave(wl_surface*) {
    // Whatever it names: the focus leaves a surface the program destroyed
    // with a null one.
    m_focus = nullptr;
}

// Null for a window that is hidden or has no platform window yet, so callers can treat null as
// "not on screen".
wl_surface* CWaylandActivation::SurfaceOf(QWindow* window) {
    if (!window || !window->handle() || !window->isVisible())
        return nullptr;
    QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
    return native ? static_cast<wl_surface*>(native->nativeResourceForWindow("surface", window)) : nullptr;
}

// Compares pointers without reading through them, so a surface already destroyed just finds no
// window. The argument must not be null: hidden windows give null too and would match.
QWindow* CWaylandActivation::WindowOf(wl_surface* surface) const {
    for (QWindow* window : QGuiApplication::allWindows())
        if (SurfaceOf(window) == surface)
            return window;
    return nullptr;
}
