// SPDX-License-Identifier: MIT
#include "frame/WaylandShell.h"

#include "ui/Logging.h"

#include <QDateTime>
#include <QEvent>
#include <QGuiApplication>
#include <QPlatformSurfaceEvent>
#include <qpa/qplatformnativeinterface.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include <wayland-client.h>

#include "gtk-shell-dialogs-client.h"
#include "xdg-activation-v1-client.h"

namespace {

// How long an alarm waits for its notice to take the focus.
constexpr qint64 kFocusWaitMs = 5000;

qint64 NowMs() {
    return QDateTime::currentMSecsSinceEpoch();
}

}  // namespace

// One token request: the window it is for, until the compositor answers.
struct TokenRequest {
    CWaylandShell* owner;
    xdg_activation_v1* activation;
    QPointer<QWindow> target;
};

// The C callbacks, with access to the class's private parts.
struct WaylandShellListeners {
    static void Global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
        auto* self = static_cast<CWaylandShell*>(data);
        if (!self->m_activation && std::strcmp(interface, xdg_activation_v1_interface.name) == 0)
            self->m_activation =
                static_cast<xdg_activation_v1*>(wl_registry_bind(registry, name, &xdg_activation_v1_interface, 1));
        // Qt 6.8 marks modal dialogs itself where the compositor speaks
        // xdg_wm_dialog_v1 (mutter 47 and later, KWin 6.1 and later).
        if (std::strcmp(interface, "xdg_wm_dialog_v1") == 0)
            self->m_bQtMarksDialogs = QT_VERSION >= QT_VERSION_CHECK(6, 8, 0);
        // Version 4 at most: the first whose surfaces can be let go of.
        if (!self->m_gtkShell && std::strcmp(interface, gtk_shell1_interface.name) == 0)
            self->m_gtkShell = static_cast<gtk_shell1*>(
                wl_registry_bind(registry, name, &gtk_shell1_interface, std::min<uint32_t>(version, 4)));
    }
    static void GlobalRemove(void*, wl_registry*, uint32_t) {}

    static void Keymap(void*, wl_keyboard*, uint32_t, int32_t fd, uint32_t) {
        close(fd);  // Qt's own keyboard reads the keys
    }
    static void Enter(void* data, wl_keyboard*, uint32_t serial, wl_surface* surface, wl_array*) {
        if (surface)
            static_cast<CWaylandShell*>(data)->OnEnter(surface, serial);
    }
    static void Leave(void* data, wl_keyboard*, uint32_t, wl_surface* surface) {
        static_cast<CWaylandShell*>(data)->OnLeave(surface);
    }
    static void Key(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t) {}
    static void Modifiers(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
    static void RepeatInfo(void*, wl_keyboard*, int32_t, int32_t) {}

    static void TokenDone(void* data, xdg_activation_token_v1* token, const char* text) {
        auto* request = static_cast<TokenRequest*>(data);
        if (request->target)
            if (wl_surface* surface = CWaylandShell::SurfaceOf(request->target))
                xdg_activation_v1_activate(request->activation, text, surface);
        std::erase(request->owner->m_tokens, std::make_pair(token, request));
        xdg_activation_token_v1_destroy(token);
        delete request;
    }

    static void Capabilities(void*, gtk_shell1*, uint32_t) {}
    static void Configure(void*, gtk_surface1*, wl_array*) {}
    static void ConfigureEdges(void*, gtk_surface1*, wl_array*) {}

    static constexpr wl_registry_listener registry{Global, GlobalRemove};
    static constexpr gtk_shell1_listener gtkShell{Capabilities};
    static constexpr gtk_surface1_listener gtkSurface{Configure, ConfigureEdges};
    static constexpr wl_keyboard_listener keyboard{Keymap, Enter, Leave, Key, Modifiers, RepeatInfo};
    static constexpr xdg_activation_token_v1_listener token{TokenDone};
};

std::unique_ptr<CWaylandShell> CWaylandShell::Create() {
    if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        return nullptr;
    QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
    auto* display = native ? static_cast<wl_display*>(native->nativeResourceForIntegration("wl_display")) : nullptr;
    auto* seat = native ? static_cast<wl_seat*>(native->nativeResourceForIntegration("wl_seat")) : nullptr;
    if (!display || !seat)
        return nullptr;
    return std::unique_ptr<CWaylandShell>(new CWaylandShell(display, seat));
}

CWaylandShell::CWaylandShell(wl_display* display, wl_seat* seat) : m_display(display), m_seat(seat) {
    // Both on Qt's own queue: their events come on the UI thread as Qt reads
    // the connection. The compositor names its globals, and tells the new
    // keyboard where the focus is, at once.
    m_registry = wl_display_get_registry(display);
    wl_registry_add_listener(m_registry, &WaylandShellListeners::registry, this);
    m_keyboard = wl_seat_get_keyboard(seat);
    wl_keyboard_add_listener(m_keyboard, &WaylandShellListeners::keyboard, this);
    wl_display_flush(display);
    qApp->installEventFilter(this);
}

CWaylandShell::~CWaylandShell() {
    qApp->removeEventFilter(this);
    // Their answers would find the requests and this object gone.
    for (const auto& [token, request] : m_tokens) {
        xdg_activation_token_v1_destroy(token);
        delete request;
    }
    for (QWindow* window : m_dialogs.keys())
        ForgetDialog(window);
    if (m_gtkShell)
        gtk_shell1_destroy(m_gtkShell);
    if (m_keyboard) {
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

void CWaylandShell::RaiseBehindFocus(QWindow* window) {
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

void CWaylandShell::Start(wl_surface* from, quint32 serial) {
    m_focusBack = WindowOf(from);
    m_stage = Stage::raising;
    m_until = NowMs() + kFocusWaitMs;
    qCDebug(lcWindows) << "raising" << m_raise << "with the focus of" << m_focusBack;
    Activate(from, serial, m_raise);
}

void CWaylandShell::Activate(wl_surface* from, quint32 serial, QWindow* target) {
    xdg_activation_token_v1* token = xdg_activation_v1_get_activation_token(m_activation);
    auto* request = new TokenRequest{this, m_activation, target};
    m_tokens.emplace_back(token, request);
    xdg_activation_token_v1_add_listener(token, &WaylandShellListeners::token, request);
    xdg_activation_token_v1_set_serial(token, serial, m_seat);
    xdg_activation_token_v1_set_surface(token, from);
    xdg_activation_token_v1_commit(token);
    wl_display_flush(m_display);
}

void CWaylandShell::OnEnter(wl_surface* surface, quint32 serial) {
    m_focus = surface;
    m_focusSerial = serial;
    if (m_stage != Stage::idle && NowMs() > m_until) {
        m_stage = Stage::idle;
        return;
    }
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
            m_stage = Stage::idle;
            if (m_focusBack && m_focusBack->isVisible())
                Activate(surface, serial, m_focusBack);
        }
        break;
    default: break;
    }
}

void CWaylandShell::OnLeave(wl_surface*) {
    // Whatever it names: the focus leaves a surface the program destroyed
    // with a null one.
    m_focus = nullptr;
}

bool CWaylandShell::eventFilter(QObject* watched, QEvent* event) {
    if (!watched->isWindowType())
        return false;
    auto* window = static_cast<QWindow*>(watched);
    switch (event->type()) {
    case QEvent::Expose:
        // The first expose of a showing comes before its first frame: the
        // compositor knows the dialog as such when it places it.
        if (window->isExposed())
            MarkDialog(window);
        break;
    case QEvent::Hide:
        // Before Qt destroys the surface it was marked on.
        ForgetDialog(window);
        break;
    case QEvent::PlatformSurface:
        if (static_cast<QPlatformSurfaceEvent*>(event)->surfaceEventType() ==
            QPlatformSurfaceEvent::SurfaceAboutToBeDestroyed)
            ForgetDialog(window);
        break;
    default: break;
    }
    return false;
}

void CWaylandShell::MarkDialog(QWindow* window) {
    if (!m_gtkShell || m_bQtMarksDialogs || m_dialogs.contains(window) || window->modality() == Qt::NonModal ||
        !window->transientParent())
        return;
    wl_surface* surface = SurfaceOf(window);
    if (!surface)
        return;
    gtk_surface1* dialog = gtk_shell1_get_gtk_surface(m_gtkShell, surface);
    gtk_surface1_add_listener(dialog, &WaylandShellListeners::gtkSurface, nullptr);
    gtk_surface1_set_modal(dialog);
    wl_display_flush(m_display);
    m_dialogs.insert(window, dialog);
    qCDebug(lcWindows) << "marked as a dialog" << window;
}

void CWaylandShell::ForgetDialog(QWindow* window) {
    gtk_surface1* dialog = m_dialogs.take(window);
    if (!dialog)
        return;
    if (gtk_surface1_get_version(dialog) >= GTK_SURFACE1_RELEASE_SINCE_VERSION)
        gtk_surface1_release(dialog);
    else
        gtk_surface1_destroy(dialog);
}

wl_surface* CWaylandShell::SurfaceOf(QWindow* window) {
    if (!window || !window->handle() || !window->isVisible())
        return nullptr;
    QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
    return native ? static_cast<wl_surface*>(native->nativeResourceForWindow("surface", window)) : nullptr;
}

QWindow* CWaylandShell::WindowOf(wl_surface* surface) const {
    for (QWindow* window : QGuiApplication::allWindows())
        if (SurfaceOf(window) == surface)
            return window;
    return nullptr;
}
