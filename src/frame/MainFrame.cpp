// SPDX-License-Identifier: MIT
#include "frame/MainFrame.h"

#include "frame/StatusNotifierItem.h"
#include "frame/WaylandShell.h"

#include "platform/Env.h"
#include "platform/ProfileStore.h"
#include "ui/Icons.h"
#include "ui/Settings.h"
#include "ui/X11Time.h"
#include "view/TinkoView.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QIcon>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QRegularExpression>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <QtGui/private/qguiapplication_p.h>
#include <QtGui/private/qtx11extras_p.h>
#include <QtGui/qguiapplication_platform.h>
#include <qpa/qplatformsystemtrayicon.h>
#include <qpa/qplatformtheme.h>

#include <xcb/xcb.h>
#include <xcb/xproto.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

namespace {

QAction* AddAction(QMenu* menu, const char* text, const QKeySequence& key = {}) {
    QAction* action = menu->addAction(QString::fromUtf8(text));
    if (!key.isEmpty())
        action->setShortcut(key);
    return action;
}

// Whether the platform gave Qt's tray icon an implementation of its own:
// on Linux a StatusNotifierItem, decided once, as the first icon was made,
// by whether a host was there. Without one Qt docks into an XEmbed tray, on
// X11 only.
bool QtTrayIsPlatforms() {
    const QPlatformTheme* theme = QGuiApplicationPrivate::platformTheme();
    const std::unique_ptr<QPlatformSystemTrayIcon> probe(theme ? theme->createPlatformSystemTrayIcon() : nullptr);
    return probe != nullptr;
}

// An XEmbed tray owns the screen's _NET_SYSTEM_TRAY_S<n> selection.
bool XEmbedTrayPresent() {
    if (!QX11Info::isPlatformX11())
        return false;
    xcb_connection_t* c = QX11Info::connection();
    const QByteArray name = "_NET_SYSTEM_TRAY_S" + QByteArray::number(QX11Info::appScreen());
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, static_cast<uint16_t>(name.size()), name.constData()), nullptr);
    if (!atom)
        return false;
    const xcb_atom_t selection = atom->atom;
    std::free(atom);
    if (selection == XCB_ATOM_NONE)  // never interned: no tray ever took it
        return false;
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
    const bool owned = owner && owner->owner != XCB_WINDOW_NONE;
    std::free(owner);
    return owned;
}

bool OnWayland() {
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

// Qt 6.8's Wayland plugin activates every window it maps: with the token in
// XDG_ACTIVATION_TOKEN, else with one it asks itself (the last input's
// serial). Qt 6.4 maps without activating.
constexpr bool kQtActivatesOnMapping = QT_VERSION >= QT_VERSION_CHECK(6, 8, 0);

// While it stands, a window is mapped without that activation: the caller
// activates it once itself, with the token it holds.
class CQuietMapping {
public:
    CQuietMapping(QWidget* widget, bool quiet) : m_pWidget(quiet && kQtActivatesOnMapping ? widget : nullptr) {
        if (!m_pWidget)
            return;
        m_pWidget->setAttribute(Qt::WA_ShowWithoutActivating);
        (void)m_pWidget->winId();  // the platform window, which the plugin asks
        m_pWidget->windowHandle()->setProperty(kProperty, true);
    }
    ~CQuietMapping() {
        if (!m_pWidget)
            return;
        m_pWidget->setAttribute(Qt::WA_ShowWithoutActivating, false);
        if (QWindow* window = m_pWidget->windowHandle())
            window->setProperty(kProperty, QVariant());
    }
    CQuietMapping(const CQuietMapping&) = delete;
    CQuietMapping& operator=(const CQuietMapping&) = delete;

private:
    static constexpr const char* kProperty = "_q_showWithoutActivating";
    QWidget* m_pWidget;
};

bool OnX11() {
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

xcb_connection_t* X11Connection() {
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t InternAtom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

// A startup-notification message: format-8 client messages to the root
// window, 20 bytes each, the first of type _NET_STARTUP_INFO_BEGIN.
void SendStartupMessage(xcb_connection_t* c, xcb_window_t root, xcb_window_t from, const QByteArray& text) {
    QByteArray message = text;
    message.append('\0');
    const xcb_atom_t begin = InternAtom(c, "_NET_STARTUP_INFO_BEGIN");
    const xcb_atom_t more = InternAtom(c, "_NET_STARTUP_INFO");
    for (qsizetype offset = 0; offset < message.size(); offset += 20) {
        xcb_client_message_event_t ev{};
        ev.response_type = XCB_CLIENT_MESSAGE;
        ev.format = 8;
        ev.window = from;
        ev.type = offset == 0 ? begin : more;
        std::memcpy(ev.data.data8, message.constData() + offset, std::min<qsizetype>(20, message.size() - offset));
        xcb_send_event(c, 0, root, XCB_EVENT_MASK_PROPERTY_CHANGE, reinterpret_cast<const char*>(&ev));
    }
}

}  // namespace

quint32 CMainFrame::StartupIdTime(const QString& startupId) {
    static const QRegularExpression re(QStringLiteral("_TIME([0-9]+)$"));
    const QRegularExpressionMatch m = re.match(startupId);
    bool ok = false;
    const quint32 time = m.hasMatch() ? m.captured(1).toUInt(&ok) : 0;
    return ok ? time : 0;
}

QRect CMainFrame::FitToScreens(QPoint pos, QSize size, const QList<QRect>& screens, const QList<QRect>& available) {
    if (screens.isEmpty() || available.size() != screens.size())
        return QRect(pos, size);
    QRect desktop;
    for (const QRect& a : available)
        desktop |= a;
    size = size.boundedTo(desktop.size());
    // In 64 bits: the position may be anything an edited file holds.
    const auto touches = [&](const QRect& s) {
        const long long x = pos.x(), y = pos.y();
        const long long w = std::max(size.width(), 1), h = std::max(size.height(), 1);
        return x < s.left() + static_cast<long long>(s.width()) && s.left() < x + w &&
               y < s.top() + static_cast<long long>(s.height()) && s.top() < y + h;
    };
    if (std::any_of(screens.begin(), screens.end(), touches))
        return QRect(pos, size);
    const QRect& primary = available.first();
    size = size.boundedTo(primary.size());
    const int x = std::clamp(pos.x(), primary.left(), primary.left() + primary.width() - std::max(size.width(), 0));
    const int y = std::clamp(pos.y(), primary.top(), primary.top() + primary.height() - std::max(size.height(), 0));
    return QRect(QPoint(x, y), size);
}

CMainFrame::CMainFrame(CTinkoDoc* pDoc, CProfileStore* pProfile, ToneOutputFactory tones, QWidget* parent)
    : QMainWindow(parent), m_pProfile(pProfile) {
    setWindowTitle(QStringLiteral("Tinko"));
    setWindowIcon(TinkoIcon());
    using namespace settings;
    const int x = pProfile->GetProfileInt(kLeft.section, kLeft.name, kLeft.nDefault);
    const int y = pProfile->GetProfileInt(kTop.section, kTop.name, kTop.nDefault);
    const int w = pProfile->GetProfileInt(kWidth.section, kWidth.name, kWidth.nDefault);
    const int h = pProfile->GetProfileInt(kHeight.section, kHeight.name, kHeight.nDefault);
    m_bPlacesWindow = !OnWayland();
    QList<QRect> screens, available;
    if (QScreen* primary = QGuiApplication::primaryScreen()) {
        screens << primary->geometry();
        available << primary->availableGeometry();
    }
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen != QGuiApplication::primaryScreen()) {
            screens << screen->geometry();
            available << screen->availableGeometry();
        }
    }
    const QRect fitted = FitToScreens(QPoint(x, y), QSize(w, h), screens, available);
    // A compositor that places windows itself gets only the size; the
    // position it never reports is written back as it was read.
    m_ptNormal = m_bPlacesWindow ? fitted.topLeft() : QPoint(x, y);
    if (m_bPlacesWindow)
        move(m_ptNormal);
    resize(fitted.size());
    m_sizeNormal = size();

    // On Wayland: dialogs marked as such from the first one on.
    m_pWaylandShell = CWaylandShell::Create();

    m_pView = new CTinkoView(pDoc, pProfile, std::move(tones), this);
    setCentralWidget(m_pView);
    CreateMenus();
    CreateTray();
    // Up as soon as the event loop runs: just after the first showing, or
    // while a report from the loading of the tasks stands, whichever is
    // first. The main window need not wait for the tray's own window.
    QTimer::singleShot(0, this, &CMainFrame::ShowTrayIcon);
}

CMainFrame::~CMainFrame() = default;

void CMainFrame::CreateMenus() {
    QMenu* file = menuBar()->addMenu(QStringLiteral("ファイル(&F)"));
    m_pExit = AddAction(file, "終了(&X)");
    connect(m_pExit, &QAction::triggered, this, &CMainFrame::OnClose);

    QMenu* task = menuBar()->addMenu(QStringLiteral("タスク(&T)"));
    CTaskActions actions;
    actions.pNew = AddAction(task, "新規タスクの追加(&N)\tCtrl+N", QKeySequence(Qt::CTRL | Qt::Key_N));
    actions.pEdit = AddAction(task, "タスクの変更(&E)\tCtrl+E", QKeySequence(Qt::CTRL | Qt::Key_E));
    actions.pDelete = AddAction(task, "タスクの削除(&D)\tDel", QKeySequence(Qt::Key_Delete));
    actions.pUp = AddAction(task, "上へ移動(&U)\tCtrl+↑", QKeySequence(Qt::CTRL | Qt::Key_Up));
    actions.pDown = AddAction(task, "下へ移動(&D)\tCtrl+↓", QKeySequence(Qt::CTRL | Qt::Key_Down));
    m_pView->SetTaskActions(actions);

    QMenu* help = menuBar()->addMenu(QStringLiteral("ヘルプ(&H)"));
    QAction* contents = AddAction(help, "Tinko ヘルプ(&H)\tF1", QKeySequence(Qt::Key_F1));
    connect(contents, &QAction::triggered, this, &CMainFrame::helpRequested);
    QAction* about = AddAction(help, "バージョン情報(&A)");
    connect(about, &QAction::triggered, this, &CMainFrame::aboutRequested);

    connect(m_pView, &CTinkoView::alarmStarted, this, [this] {
        // An alarm brings a visible window to the front; a hidden one stays hidden.
        if (!isVisible() || isMinimized())
            return;
        // On X11 it is activated, with a time mutter lets pass; the notice
        // then takes the focus from it.
        TakeX11ServerTime();
        raise();
        if (OnX11())
            activateWindow();
        // Wayland has no raise: the window is activated with the focus the
        // notice is about to take, which then goes back to the notice.
        if (m_pWaylandShell)
            m_pWaylandShell->RaiseBehindFocus(windowHandle());
    });
}

void CMainFrame::CreateTray() {
    m_pTrayMenu = new QMenu(this);
    QAction* open = m_pTrayMenu->addAction(QStringLiteral("タスク一覧ウインドウを開く(&T)"));
    QAction* exit = m_pTrayMenu->addAction(QStringLiteral("Tinkoの終了(&X)"));
    connect(open, &QAction::triggered, this, &CMainFrame::OnTrayOpen);
    connect(exit, &QAction::triggered, this, &CMainFrame::exitRequested);

    const QIcon icon = TinkoTrayIcon();
    m_pTray = new QSystemTrayIcon(icon, this);
    m_pTray->setToolTip(QStringLiteral("Tinko"));
    m_pTray->setContextMenu(m_pTrayMenu);
    connect(m_pTray, &QSystemTrayIcon::activated, this, &CMainFrame::OnTrayActivated);

    // Qt's own StatusNotifierItem, where the platform gave the icon one
    // (Qt 6.4: a watcher with a host was there just now; Qt 6.8: a watcher
    // was, and always on Wayland), is never shown: Qt 6.4's registers by a
    // well-known name of its own, which GNOME's extension drops at times,
    // and Qt 6.8's puts the host's activation token in the environment
    // without our lock. Our own item is the icon on the bus on every Qt;
    // Qt's shows only as an XEmbed icon, which never looks for a watcher.
    m_bQtTrayIsPlatforms = QtTrayIsPlatforms();
    m_pSni = new CStatusNotifierItem(m_pTrayMenu, icon, QStringLiteral("Tinko"), this);
    connect(m_pSni, &CStatusNotifierItem::activated, this, [this](const QString& token) {
        // With the host's token the window takes the focus as at a second
        // start. On X11 the token is of no use: the click was on the panel,
        // no event of ours, so the activation takes the X server's time of
        // now, newer than that click.
        if (OnWayland() && !token.isEmpty()) {
            RestoreFromOutside(token);
        } else {
            TakeX11ServerTime();
            OnTrayOpen();
        }
    });
    connect(m_pSni, &CStatusNotifierItem::shownChanged, this, &CMainFrame::OnStatusNotifierShown);
}

void CMainFrame::ShowTrayIcon() {
    // Shown even when no tray exists yet: Qt puts it in place when an XEmbed
    // tray appears, our item when a StatusNotifierWatcher does.
    m_bTrayUp = true;
    if (m_pTray)
        m_pTray->setVisible(!m_bQtTrayIsPlatforms && !(m_pSni && m_pSni->IsShown()));
    if (m_pSni)
        m_pSni->Start();
}

void CMainFrame::OnStatusNotifierShown(bool shown) {
    // One icon: Qt's XEmbed one steps aside while our item shows, and comes
    // back (where an XEmbed tray is) when the item's host goes.
    if (m_bTrayUp && m_pTray && !m_bQtTrayIsPlatforms)
        m_pTray->setVisible(!shown);
}

void CMainFrame::OnTrayActivated(QSystemTrayIcon::ActivationReason reason) {
    switch (reason) {
    case QSystemTrayIcon::DoubleClick: OnTrayOpen(); break;
    // A single click on an XEmbed icon does nothing.
    default: break;
    }
}

void CMainFrame::ShowFirst(int nCmdShow, const QString& launchToken) {
    // The launcher's token is the one activation on Wayland.
    const CQuietMapping quiet(this, OnWayland() && !launchToken.isEmpty());
    switch (nCmdShow) {
    case 0:  // hidden, not minimised: the tray brings it back
        break;
    case 3: showMaximized(); break;
    case 2:
    case 6:
    case 7:
    case 11: showMinimized(); break;
    default:  // 1, -1 and anything a show command would show normally
        show();
        break;
    }
    if (launchToken.isEmpty() || !isVisible() || isMinimized())
        return;
    // Should the environment's lock not come, as if no token had come.
    if (!OnWayland() || !ActivateWithWaylandToken(launchToken))
        activateWindow();
}

void CMainFrame::OnTrayOpen() {
    if (!ShowRestored())
        activateWindow();
}

bool CMainFrame::ShowRestored(bool quiet) {
    const bool maximized = (m_bHidden || isMinimized()) ? m_bWasMaximized : false;
    // The native window may still hold the minimised state of before it was
    // hidden; showing it with that state would minimise (and hide) it again.
    // Both it and the widget are set to the state wanted: a widget that was
    // maximised when it hid would take showMaximized() for no change at all.
    const Qt::WindowStates target = maximized ? Qt::WindowMaximized : Qt::WindowNoState;
    if (m_bHidden && windowHandle())
        windowHandle()->setWindowStates(target);
    m_bHidden = false;
    m_restoring.start();
    const bool mapping = !isVisible();
    {
        const CQuietMapping quietMapping(this, quiet && OnWayland());
        setWindowState(target);
        show();
    }
    raise();
    return mapping && !quiet && kQtActivatesOnMapping && OnWayland();
}

void CMainFrame::RestoreFromOutside(const QString& token) {
    const bool x11Startup = OnX11() && !token.isEmpty();
    if (x11Startup)
        TieX11Startup(token.toUtf8());
    else
        TakeX11ServerTime();  // a start without a launcher's time is the user's too
    // Wayland tells a client nothing of its minimising, and only a window
    // mapped anew comes back from it: a shown window out of focus is mapped
    // again unless a token lets the compositor raise it as it stands.
    const bool waylandToken = OnWayland() && !token.isEmpty();
    if (!waylandToken) {
        RemapIfOutOfFocus();
        if (!ShowRestored())
            activateWindow();
    } else {
        ShowRestored(true);
        if (!ActivateWithWaylandToken(token)) {
            // The environment's lock did not come: as if no token had come.
            RemapIfOutOfFocus();
            if (!ShowRestored())
                activateWindow();
        }
    }
    if (x11Startup)
        CompleteX11Startup(token.toUtf8());
}

void CMainFrame::RemapIfOutOfFocus() {
    if (OnWayland() && !m_bHidden && isVisible() && !isActiveWindow()) {
        m_bWasMaximized = isMaximized();
        m_bHidden = true;
        hide();
    }
}

void CMainFrame::TieX11Startup(const QByteArray& startupId) {
    // Before the window is mapped again: the window manager reads the launch
    // (and the time of the user's click it carries) as it manages the window.
    xcb_connection_t* c = X11Connection();
    if (!c)
        return;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(winId()), InternAtom(c, "_NET_STARTUP_ID"),
                        InternAtom(c, "UTF8_STRING"), 8, static_cast<uint32_t>(startupId.size()),
                        startupId.constData());
}

void CMainFrame::CompleteX11Startup(const QByteArray& startupId) {
    xcb_connection_t* c = X11Connection();
    if (!c)
        return;
    const xcb_window_t window = static_cast<xcb_window_t>(winId());
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    // Asked with the time of the user's click on the launcher rather than
    // with the program's last event, the window manager lets the window come
    // in front of the one the user was in.
    if (const quint32 time = StartupIdTime(QString::fromUtf8(startupId))) {
        xcb_client_message_event_t ev{};
        ev.response_type = XCB_CLIENT_MESSAGE;
        ev.format = 32;
        ev.window = window;
        ev.type = InternAtom(c, "_NET_ACTIVE_WINDOW");
        ev.data.data32[0] = 1;  // from an application
        ev.data.data32[1] = time;
        xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                       reinterpret_cast<const char*>(&ev));
    }
    // The launch is over: the launcher stops its busy feedback.
    QByteArray quoted = startupId;
    quoted.replace("\\", "\\\\").replace("\"", "\\\"");
    SendStartupMessage(c, root, window, "remove: ID=\"" + quoted + "\"");
    xcb_flush(c);
}

bool CMainFrame::ActivateWithWaylandToken(const QString& token) {
    // Qt's Wayland plugin takes the token from the environment as it
    // activates the window, and unsets it; the monitor and a tone's stream
    // read the environment meanwhile. So the lock covers the token's put, the
    // activation and the unset, and nothing that waits on the compositor.
    const CEnvWriteLock env(kEnvWritePatience);
    if (!env.Held())
        return false;
    qputenv("XDG_ACTIVATION_TOKEN", token.toUtf8());
    activateWindow();
    qunsetenv("XDG_ACTIVATION_TOKEN");  // spent, or unused: none may linger
    return true;
}

void CMainFrame::OnClose() {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Tinko"), QStringLiteral("Tinkoを終了しますか？"),
                    QMessageBox::Yes | QMessageBox::No, this);
    if (box.exec() == QMessageBox::Yes)
        emit exitRequested();
}

void CMainFrame::closeEvent(QCloseEvent* e) {
    // The close button, Alt+F4 and the window menu's close only minimise,
    // and a minimised window hides to the tray: go there at once, without
    // asking the window manager to iconify a window that is about to go.
    // Without a tray, X11 keeps the minimised window in the taskbar; a
    // Wayland client could never un-minimise it again, so it hides there,
    // and a second start or the launcher maps it anew.
    e->ignore();
    if (HasTray() || OnWayland()) {
        m_bWasMaximized = isMaximized();
        m_bHidden = true;
        hide();
    } else {
        showMinimized();
    }
}

bool CMainFrame::HasTray() const {
    // Asked at each close and minimise: a tray may come and go at any time.
    // A StatusNotifierWatcher counts only with a host, which shows our item
    // (Qt 6.8's own answer counts a watcher alone); Qt's XEmbed icon docks
    // wherever an XEmbed tray is.
    if (m_pSni && m_pSni->IsShown())
        return true;
    return !m_bQtTrayIsPlatforms && XEmbedTrayPresent();
}

void CMainFrame::changeEvent(QEvent* e) {
    QMainWindow::changeEvent(e);
    if (e->type() != QEvent::WindowStateChange)
        return;
    if (isMinimized() && m_restoring.isValid() && !m_restoring.hasExpired(500)) {
        // The window system may hand back the iconic state of before the
        // window was hidden as it maps it again: that is no user's minimise.
        QTimer::singleShot(0, this, [this] {
            setWindowState(windowState() & ~Qt::WindowMinimized);
            raise();
            activateWindow();
        });
        return;
    }
    if (isMinimized()) {
        const auto* change = static_cast<QWindowStateChangeEvent*>(e);
        m_bWasMaximized = change->oldState() & Qt::WindowMaximized;
        // Without a tray the minimised window in the taskbar is the way back.
        if (HasTray())
            QTimer::singleShot(0, this, &CMainFrame::HideToTray);
    }
}

void CMainFrame::HideToTray() {
    if (!isMinimized())
        return;
    m_bHidden = true;
    hide();
}

void CMainFrame::RememberNormalRect() {
    if (windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen))
        return;
    if (!isVisible())
        return;
    if (m_bPlacesWindow)
        m_ptNormal = pos();
    m_sizeNormal = size();
}

void CMainFrame::moveEvent(QMoveEvent* e) {
    QMainWindow::moveEvent(e);
    RememberNormalRect();
}

void CMainFrame::resizeEvent(QResizeEvent* e) {
    QMainWindow::resizeEvent(e);
    RememberNormalRect();
}

int CMainFrame::GetShowCommand() const {
    if (m_bHidden || isMinimized())
        return 2;
    if (isMaximized())
        return 3;
    return 1;
}

void CMainFrame::OnDestroy() {
    m_bTrayUp = false;
    if (m_pTray)
        m_pTray->hide();
    if (m_pSni)
        m_pSni->Stop();
    using namespace settings;
    m_pProfile->WriteProfileInt(kShow.section, kShow.name, GetShowCommand());
    m_pProfile->WriteProfileInt(kLeft.section, kLeft.name, m_ptNormal.x());
    m_pProfile->WriteProfileInt(kTop.section, kTop.name, m_ptNormal.y());
    m_pProfile->WriteProfileInt(kWidth.section, kWidth.name, m_sizeNormal.width());
    m_pProfile->WriteProfileInt(kHeight.section, kHeight.name, m_sizeNormal.height());
}
