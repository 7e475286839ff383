// SPDX-License-Identifier: MIT
#pragma once
// Raising a window under a Wayland compositor that raises a client's window
// only with an activation token tied to the keyboard focus that client holds
// (GNOME's mutter checks the serial of the focus's arrival). Qt 6.4 asks its
// tokens with the serial of the last key or click instead, which such a
// compositor refuses once the user has typed in another program: at an alarm
// the main window then stays under the window the user works in.
//
// This keeps a keyboard of its own on Qt's seat to learn which of our
// surfaces has the focus and the serial it came with, and asks the tokens
// itself through xdg_activation_v1.
//
// It also marks modal dialogs as such through GNOME's gtk_shell1, which Qt
// 6.4 does not speak: GNOME centres only dialogs over the window they
// belong to, and would place a message box at the screen's edge. Qt 6.8
// marks them itself through xdg_wm_dialog_v1 where the compositor has it
// (mutter 47 on): then this leaves them to Qt.

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QWindow>

#include <memory>
#include <vector>

struct gtk_shell1;
struct gtk_surface1;
struct wl_display;
struct wl_keyboard;
struct wl_registry;
struct wl_seat;
struct wl_surface;
struct xdg_activation_v1;
struct xdg_activation_token_v1;
struct TokenRequest;

class CWaylandShell : public QObject {
    Q_OBJECT
public:
    // Null off Wayland. The main window owns it, made before the first
    // dialog shows, for the dialogs to be marked; it must go while Qt's
    // Wayland connection still stands. Token requests the compositor has
    // not answered yet die with it.
    static std::unique_ptr<CWaylandShell> Create();
    ~CWaylandShell() override;

    // Brings `window` to the front: at once when another of our windows has
    // the keyboard focus, else as soon as one gains it (within a few
    // seconds), and then gives the focus back to that window, which stays
    // above it when it is its transient (the alarm's notice over the main
    // window). Nothing happens when `window` has the focus already.
    void RaiseBehindFocus(QWindow* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class Stage { idle, waitingForFocus, raising, returningFocus };

    CWaylandShell(wl_display* display, wl_seat* seat);
    void Start(wl_surface* from, quint32 serial);
    void Activate(wl_surface* from, quint32 serial, QWindow* target);
    void OnEnter(wl_surface* surface, quint32 serial);
    void OnLeave(wl_surface* surface);
    void MarkDialog(QWindow* window);
    void ForgetDialog(QWindow* window);
    static wl_surface* SurfaceOf(QWindow* window);
    QWindow* WindowOf(wl_surface* surface) const;

    wl_display* m_display;
    wl_seat* m_seat;
    wl_registry* m_registry = nullptr;
    xdg_activation_v1* m_activation = nullptr;
    gtk_shell1* m_gtkShell = nullptr;
    bool m_bQtMarksDialogs = false;  // Qt 6.8 and a compositor with xdg_wm_dialog_v1
    // The modal dialogs shown now, marked on their surfaces of this showing.
    QHash<QWindow*, gtk_surface1*> m_dialogs;
    wl_keyboard* m_keyboard = nullptr;
    // Token requests not answered yet.
    std::vector<std::pair<xdg_activation_token_v1*, TokenRequest*>> m_tokens;
    wl_surface* m_focus = nullptr;
    quint32 m_focusSerial = 0;

    Stage m_stage = Stage::idle;
    QPointer<QWindow> m_raise;      // the window to bring up
    QPointer<QWindow> m_focusBack;  // the window that had the focus
    qint64 m_until = 0;             // when a wait for focus gives up (ms since the epoch)

    friend struct WaylandShellListeners;
};
