// SPDX-License-Identifier: MIT
#include "frame/StatusNotifierItem.h"

#include "ui/Logging.h"

#include <QAction>
#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QImage>
#include <QMenu>
#include <QtEndian>

#include <utility>

namespace {

// Puts a tray icon and its menu on the session bus and keeps them registered with whichever
// watcher owns the watcher name. Start follows owner changes and asks for the present owner; both
// answers reach OnWatcherOwner, which exports the two adaptors when first needed and sends the
// registration. Once that is accepted, AskForHost asks the watcher about a host, and SetState
// joins both facts into IsShown. Hosts read the icon and the menu through the adaptors, and their
// clicks come back as queued calls. Calls to the watcher are asynchronous, so replies are checked
// against m_strRegisteredWith before they count.
const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString kWatcherInterface = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kItemPath = QStringLiteral("/StatusNotifierItem");
const QString kMenuPath = QStringLiteral("/MenuBar");

}  // namespace

// The protocols' structures, named in full where Qt's meta-types see them.
namespace sni {

// One picture of the icon: ARGB32, big-endian, row by row (a(iiay)).
struct SniImage {
    int width = 0;
    int height = 0;
    // Four bytes for each pixel without row padding, so width * height * 4 in all; HostPixels
    // makes it.
    QByteArray argb;
};

// (s a(iiay) s s): icon name, pictures, title, text.
struct SniToolTip {
    QString iconName;
    QList<SniImage> images;
    QString title;
    QString text;
};

// A node of the menu's layout (i a{sv} av), its children as variants.
struct MenuLayout {
    int id = 0;
    QVariantMap properties;
    // GetLayout fills this for the root; the nodes it makes for actions have none.
    QList<MenuLayout> children;
};

// (i a{sv})
struct MenuItemProperties {
    int id = 0;
    QVariantMap properties;
};

// (i s v u)
struct MenuEvent {
    int id = 0;
    // CDBusMenuAdaptor::Event acts on "clicked" and lets other kinds pass.
    QString eventId;
    // Read with the timestamp because the structure on the wire has them; Event uses neither.
    QDBusVariant data;
    uint timestamp = 0;
};

}  // namespace sni

// These stand at global scope, after the full types and before the code below that puts them into
// a QVariant or a property.
Q_DECLARE_METATYPE(sni::SniImage)
Q_DECLARE_METATYPE(sni::SniToolTip)
Q_DECLARE_METATYPE(sni::MenuLayout)
Q_DECLARE_METATYPE(sni::MenuItemProperties)
Q_DECLARE_METATYPE(sni::MenuEvent)

namespace sni {

// The order of the fields here is the order on the wire, and the structure calls give the
// signature its brackets: (iiay). The reading operator must take the same fields in the same
// order.
QDBusArgument& operator<<(QDBusArgument& arg, const SniImage& image) {
    arg.beginStructure();
    arg << image.width << image.height << image.argb;
    arg.endStructure();
    return arg;
}
// Registration with QtDBus needs both directions of a type, so the reading half exists even for
// what this side sends.
const QDBusArgument& operator>>(const QDBusArgument& arg, SniImage& image) {
    arg.beginStructure();
    arg >> image.width >> image.height >> image.argb;
    arg.endStructure();
    return arg;
}

// The nested pictures go through SniImage's own operator, which makes the list a(iiay).
QDBusArgument& operator<<(QDBusArgument& arg, const SniToolTip& tip) {
    arg.beginStructure();
    arg << tip.iconName << tip.images << tip.title << tip.text;
    arg.endStructure();
    return arg;
}
const QDBusArgument& operator>>(const QDBusArgument& arg, SniToolTip& tip) {
    arg.beginStructure();
    arg >> tip.iconName >> tip.images >> tip.title >> tip.text;
    arg.endStructure();
    return arg;
}

// D-Bus has no recursive signatures, so a node can't contain its own type directly. Each child
// travels inside a variant, and writing that variant comes back to this operator for the next
// level.
QDBusArgument& operator<<(QDBusArgument& arg, const MenuLayout& node) {
    arg.beginStructure();
    arg << node.id << node.properties;
    // The element type is given outright so that a node without children still writes an empty
    // array of type av.
    arg.beginArray(QMetaType::fromType<QDBusVariant>());
    for (const MenuLayout& child : node.children)
        arg << QDBusVariant(QVariant::fromValue(child));
    arg.endArray();
    arg.endStructure();
    return arg;
}
const QDBusArgument& operator>>(const QDBusArgument& arg, MenuLayout& node) {
    arg.beginStructure();
    arg >> node.id >> node.properties;
    // The target may hold children from an earlier read; without this the new ones would be added
    // to them.
    node.children.clear();
    arg.beginArray();
    while (!arg.atEnd()) {
        QDBusVariant child;
        arg >> child;
        // The variant holds a structure not yet read; the cast runs this operator again for the
        // child, down to the leaves.
        node.children << qdbus_cast<MenuLayout>(child.variant());
    }
    arg.endArray();
    arg.endStructure();
    return arg;
}

QDBusArgument& operator<<(QDBusArgument& arg, const MenuItemProperties& item) {
    arg.beginStructure();
    arg << item.id << item.properties;
    arg.endStructure();
    return arg;
}
const QDBusArgument& operator>>(const QDBusArgument& arg, MenuItemProperties& item) {
    arg.beginStructure();
    arg >> item.id >> item.properties;
    arg.endStructure();
    return arg;
}

QDBusArgument& operator<<(QDBusArgument& arg, const MenuEvent& event) {
    arg.beginStructure();
    // Types must match (isvu) exactly, so the id and the timestamp keep their signed and unsigned
    // kinds.
    arg << event.id << event.eventId << event.data << event.timestamp;
    arg.endStructure();
    return arg;
}
const QDBusArgument& operator>>(const QDBusArgument& arg, MenuEvent& event) {
    arg.beginStructure();
    arg >> event.id >> event.eventId >> event.data >> event.timestamp;
    arg.endStructure();
    return arg;
}

}  // namespace sni

namespace {

using namespace sni;

// Has to run before the adaptors are exported, or QtDBus can't write these types. Lists are
// registered beside their elements because each is a type of its own to QtDBus.
void RegisterTypes() {
    // The static's initialiser runs once in the process, so a later Export after Stop and Start
    // finds the work done.
    static const bool once = [] {
        qDBusRegisterMetaType<SniImage>();
        qDBusRegisterMetaType<QList<SniImage>>();
        qDBusRegisterMetaType<SniToolTip>();
        qDBusRegisterMetaType<MenuLayout>();
        qDBusRegisterMetaType<MenuItemProperties>();
        qDBusRegisterMetaType<QList<MenuItemProperties>>();
        qDBusRegisterMetaType<MenuEvent>();
        qDBusRegisterMetaType<QList<MenuEvent>>();
        return true;
    }();
    (void)once;
}

// Every size the icon has, as the hosts want it.
QList<SniImage> IconImages(const QIcon& icon) {
    QList<SniImage> images;
    for (const QSize& size : icon.availableSizes()) {
        // The ratio of 1.0 keeps the picture in plain pixels: a size of 22x22 gives at most 22x22
        // pixels on a screen scaled by two as well.
        const QImage image = icon.pixmap(size, 1.0).toImage();
        if (!image.isNull())
            images << SniImage{image.width(), image.height(), CStatusNotifierItem::HostPixels(image)};
    }
    return images;
}

// Builds the whole set first and then narrows it. An empty list of names means all properties; a
// name the action doesn't have is left out, so asking a separator for "label" gives an empty map.
QVariantMap ActionProperties(const QAction* action, const QStringList& names) {
    QVariantMap all;
    if (action->isSeparator()) {
        all.insert(QStringLiteral("type"), QStringLiteral("separator"));
    } else {
        all.insert(QStringLiteral("label"), CStatusNotifierItem::MenuLabel(action->text()));
        all.insert(QStringLiteral("enabled"), action->isEnabled());
    }
    all.insert(QStringLiteral("visible"), action->isVisible());
    if (names.isEmpty())
        return all;
    QVariantMap asked;
    for (const QString& name : names) {
        if (all.contains(name))
            asked.insert(name, all.value(name));
    }
    return asked;
}

}  // namespace

// The item's own interface. Hosts read every property at registration and
// again after the New* signals.
class CSniItemAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ Category)
    Q_PROPERTY(QString Id READ Id)
    Q_PROPERTY(QString Title READ Title)
    Q_PROPERTY(QString Status READ Status)
    Q_PROPERTY(int WindowId READ WindowId)
    Q_PROPERTY(QString IconThemePath READ NoName)
    Q_PROPERTY(QDBusObjectPath Menu READ Menu)
    Q_PROPERTY(bool ItemIsMenu READ ItemIsMenu)
    Q_PROPERTY(QString IconName READ NoName)
    Q_PROPERTY(QList<sni::SniImage> IconPixmap READ IconPixmap)
    Q_PROPERTY(QString OverlayIconName READ NoName)
    Q_PROPERTY(QList<sni::SniImage> OverlayIconPixmap READ NoImages)
    Q_PROPERTY(QString AttentionIconName READ NoName)
    Q_PROPERTY(QList<sni::SniImage> AttentionIconPixmap READ NoImages)
    Q_PROPERTY(QString AttentionMovieName READ NoName)
    Q_PROPERTY(sni::SniToolTip ToolTip READ ToolTip)

public:
    // The adaptor becomes a child of host, which is how QtDBus finds it at export and how deleting
    // the host deletes it.
    CSniItemAdaptor(QObject* host, CStatusNotifierItem* item, const QIcon& icon, const QString& title)
        : QDBusAbstractAdaptor(host), m_pItem(item), m_icon(icon), m_strTitle(title) {}

    QString Category() const { return QStringLiteral("ApplicationStatus"); }
    QString Id() const { return QCoreApplication::applicationName(); }
    QString Title() const { return m_strTitle; }
    QString Status() const { return QStringLiteral("Active"); }
    int WindowId() const { return 0; }
    // The empty answer for the icon names and the theme path; hosts get the picture from
    // IconPixmap instead.
    QString NoName() const { return {}; }
    // Must be the path under which Export registers the menu's host object, as hosts look for the
    // menu there.
    QDBusObjectPath Menu() const { return QDBusObjectPath(kMenuPath); }
    // False tells the host that a click is to call Activate, not merely open the menu.
    bool ItemIsMenu() const { return false; }
    QList<SniImage> IconPixmap() const {
        // Made at the first asking: a start with no host never pays for it.
        if (m_images.isEmpty())
            m_images = IconImages(m_icon);
        // Kept for later reads, as the icon doesn't change within an adaptor's life. An icon that
        // gave no pictures is tried again at the next read.
        return m_images;
    }
    QList<SniImage> NoImages() const { return {}; }
    SniToolTip ToolTip() const { return {QString(), {}, m_strTitle, QString()}; }

public slots:
    // After the reply: the window is not shown inside the host's call.
    void Activate(int, int) {
        QMetaObject::invokeMethod(m_pItem, &CStatusNotifierItem::Activate, Qt::QueuedConnection);
    }
    // Plasma and GNOME's extension hand a token before Activate.
    void ProvideXdgActivationToken(const QString& token) { m_pItem->SetActivationToken(token); }
    // The menu is the host's to show, from Menu.
    void ContextMenu(int, int) {}
    // This and Scroll do nothing, but being slots they are part of the exported interface, so a
    // host's call gets an ordinary reply and not an error.
    void SecondaryActivate(int, int) {}
    void Scroll(int, const QString&) {}

signals:
    void NewTitle();
    void NewIcon();
    void NewAttentionIcon();
    void NewOverlayIcon();
    void NewToolTip();
    void NewStatus(const QString& status);

private:
    // Not owned. The adaptor's host object is a child of this item and is deleted in Stop.
    CStatusNotifierItem* m_pItem;
    QIcon m_icon;
    QString m_strTitle;
    // Mutable because the const property getter fills it at the first read.
    mutable QList<SniImage> m_images;
};

// The menu, read from the QMenu's actions at each asking: ids 1.. in their
// order, 0 the root.
class CDBusMenuAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
    Q_PROPERTY(uint Version READ Version)
    Q_PROPERTY(QString TextDirection READ TextDirection)
    Q_PROPERTY(QString Status READ Status)
    Q_PROPERTY(QStringList IconThemePath READ IconThemePath)

public:
    // The revision goes up before the signal is sent, so the first change announces 2 while hosts
    // still hold layout 1. Parent 0 names the root, which makes them read the whole menu again.
    CDBusMenuAdaptor(QObject* host, QMenu* menu) : QDBusAbstractAdaptor(host), m_pMenu(menu) {
        // Hosts keep the layout they read; a changed action is read again.
        for (QAction* action : menu->actions())
            connect(action, &QAction::changed, this, [this] { emit LayoutUpdated(++m_nRevision, 0); });
    }

    uint Version() const { return 3; }
    QString TextDirection() const { return QStringLiteral("ltr"); }
    QString Status() const { return QStringLiteral("normal"); }
    QStringList IconThemePath() const { return {}; }

public slots:
    // QtDBus sends the return value first and the non-const reference after it, so the reply is
    // the revision followed by the layout.
    uint GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames, sni::MenuLayout& layout) {
        // The node carries the id asked for; an id without an action goes back with no properties
        // and no children.
        layout = MenuLayout{parentId, {}, {}};
        if (parentId == 0) {
            layout.properties.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
            // Depth 0 asks for the node alone. Any other depth gives the same answer, as the
            // actions are reported as one flat level.
            if (recursionDepth != 0) {
                const QList<QAction*> actions = Actions();
                for (qsizetype i = 0; i < actions.size(); ++i)
                    layout.children << MenuLayout{int(i + 1), ActionProperties(actions[i], propertyNames), {}};
            }
        } else if (const QAction* action = Action(parentId)) {
            layout.properties = ActionProperties(action, propertyNames);
        }
        return m_nRevision;
    }
    // Ids without an action are skipped, so the answer can be shorter than the question.
    QList<sni::MenuItemProperties> GetGroupProperties(const QList<int>& ids, const QStringList& propertyNames) {
        QList<MenuItemProperties> items;
        for (int id : ids) {
            if (const QAction* action = Action(id))
                items << MenuItemProperties{id, ActionProperties(action, propertyNames)};
        }
        return items;
    }
    QDBusVariant GetProperty(int id, const QString& name) {
        const QAction* action = Action(id);
        return QDBusVariant(action ? ActionProperties(action, {name}).value(name) : QVariant());
    }
    void Event(int id, const QString& eventId, const QDBusVariant&, uint) {
        // After the reply: the exit command ends the program.
        if (eventId == QLatin1String("clicked")) {
            // The host's picture of the menu may be old: the action can be gone or disabled by the
            // time the click arrives.
            if (QAction* action = Action(id); action && action->isEnabled())
                QMetaObject::invokeMethod(action, &QAction::trigger, Qt::QueuedConnection);
        }
    }
    // Passes each known event on to Event and answers with the ids it couldn't place. With three
    // actions, events for 2 and 7 run the second action's and return 7.
    QList<int> EventGroup(const QList<sni::MenuEvent>& events) {
        QList<int> unknown;
        for (const MenuEvent& event : events) {
            if (Action(event.id))
                Event(event.id, event.eventId, event.data, event.timestamp);
            else
                unknown << event.id;
        }
        return unknown;
    }
    // No reread is needed before showing, since changes to the actions are announced through
    // LayoutUpdated.
    bool AboutToShow(int) { return false; }
    // The returned list, the menus needing an update, is always empty; ids that match neither the
    // root nor an action go out through idErrors.
    QList<int> AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors) {
        for (int id : ids) {
            if (id != 0 && !Action(id))
                idErrors << id;
        }
        return {};
    }

signals:
    void LayoutUpdated(uint revision, int parent);
    void ItemActivationRequested(int id, uint timestamp);

private:
    QList<QAction*> Actions() const { return m_pMenu ? m_pMenu->actions() : QList<QAction*>(); }
    // Ids are positions, not lasting names: with three actions, 1 gives actions[0], 3 gives
    // actions[2], and 0 or 4 gives null. Inserting or removing an action shifts the ids after it.
    QAction* Action(int id) const {
        const QList<QAction*> actions = Actions();
        return id >= 1 && id <= actions.size() ? actions[id - 1] : nullptr;
    }

    // Turns null if the menu is destroyed first; Actions then gives an empty list and each id
    // counts as unknown.
    QPointer<QMenu> m_pMenu;
    // Goes up with each announced change; GetLayout returns it so a host can tell which state it
    // read.
    uint m_nRevision = 1;
};

QByteArray CStatusNotifierItem::HostPixels(const QImage& image) {
    // The conversion also undoes premultiplied alpha, which pixmaps often carry and the hosts
    // don't expect.
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    // Widened to qsizetype before multiplying, so that a large picture doesn't overflow int. A 2x2
    // picture takes 16 bytes, a null one none.
    QByteArray pixels(qsizetype(argb.width()) * argb.height() * 4, '\0');
    auto* dest = reinterpret_cast<uchar*>(pixels.data());
    for (int y = 0; y < argb.height(); ++y) {
        const auto* row = reinterpret_cast<const quint32*>(argb.constScanLine(y));
        // Swaps bytes where the machine is little-endian: the pixel 0x80FF0000 is written as 80 FF
        // 00 00, alpha first.
        for (int x = 0; x < argb.width(); ++x, dest += 4)
            qToBigEndian(row[x], dest);
    }
    return pixels;
}

// Works through the text character by character: "E&xit\tCtrl+Q" gives "E_xit", "Save && Quit"
// gives "Save & Quit", and "a_b" gives "a__b", the doubled underscore standing for a plain one.
QString CStatusNotifierItem::MenuLabel(const QString& text) {
    // Without a tab indexOf gives -1, and left(-1) returns the whole text.
    const QString shown = text.left(text.indexOf(QLatin1Char('\t')));
    QString label;
    for (qsizetype i = 0; i < shown.size(); ++i) {
        const QChar c = shown[i];
        if (c == QLatin1Char('&')) {
            // A doubled '&' is Qt's way to write a plain one; the index steps over the second so
            // that it isn't taken for a mnemonic.
            if (i + 1 < shown.size() && shown[i + 1] == QLatin1Char('&'))
                label += shown[++i];
            else
                label += QLatin1Char('_');
        } else if (c == QLatin1Char('_')) {
            label += QStringLiteral("__");
        } else {
            label += c;
        }
    }
    return label;
}

// Touches no bus; that waits for Start, so the item can be built where there is none.
CStatusNotifierItem::CStatusNotifierItem(QMenu* menu, const QIcon& icon, const QString& title, QObject* parent)
    : QObject(parent), m_pMenu(menu), m_icon(icon), m_strTitle(title) {
}

CStatusNotifierItem::~CStatusNotifierItem() {
    Stop();
}

// True means that the item now follows the watcher name, not that an icon shows; shownChanged
// tells that later. A second call changes nothing.
bool CStatusNotifierItem::Start() {
    if (m_bStarted)
        return true;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface() || !m_pMenu)
        return false;
    // Set before any owner can be reported, because OnWatcherOwner ignores what comes while this
    // is false.
    m_bStarted = true;
    // Until a watcher comes, only this: the item is made when one does.
    m_pWatcher = new QDBusServiceWatcher(kWatcherService, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(m_pWatcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& owner) { OnWatcherOwner(owner); });
    // A watcher already there (Plasma's answers "no host" until its panel is up).
    auto* call =
        new QDBusPendingCallWatcher(bus.interface()->asyncCall(QStringLiteral("GetNameOwner"), kWatcherService), this);
    // If nobody owns the name the call ends in an error, which is the ordinary case at an early
    // start: nothing is done, and the service watcher brings the owner later. The call is
    // asynchronous so that Start doesn't hold up the program.
    connect(call, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* done) {
        const QDBusPendingReply<QString> owner = *done;
        if (owner.isValid())
            OnWatcherOwner(owner.value());
        done->deleteLater();
    });
    return true;
}

// Done once for each Start, however many watchers come and go. On failure all is taken back, so
// the next owner report can try afresh.
bool CStatusNotifierItem::Export() {
    if (m_bExported)
        return true;
    QDBusConnection bus = QDBusConnection::sessionBus();
    RegisterTypes();
    // One host object for each path: ExportAdaptors publishes all adaptors of an object, so a
    // shared host would show both interfaces at both paths.
    m_pItemAdaptorHost = new QObject(this);
    new CSniItemAdaptor(m_pItemAdaptorHost, this, m_icon, m_strTitle);
    m_pMenuAdaptorHost = new QObject(this);
    new CDBusMenuAdaptor(m_pMenuAdaptorHost, m_pMenu);
    if (!bus.registerObject(kItemPath, m_pItemAdaptorHost, QDBusConnection::ExportAdaptors) ||
        !bus.registerObject(kMenuPath, m_pMenuAdaptorHost, QDBusConnection::ExportAdaptors)) {
        qCDebug(lcTray) << "could not export the item on the session bus";
        // The first registration may have worked and the second failed, so the item's path is
        // taken back before its object is deleted.
        bus.unregisterObject(kItemPath);
        delete m_pItemAdaptorHost;
        delete m_pMenuAdaptorHost;
        m_pItemAdaptorHost = m_pMenuAdaptorHost = nullptr;
        return false;
    }
    // Any sender: GNOME's extension announces its host before it owns the name.
    for (const char* signal : {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"})
        bus.connect(QString(), kWatcherPath, kWatcherInterface, QLatin1String(signal), this, SLOT(AskForHost()));
    m_bExported = true;
    return true;
}

void CStatusNotifierItem::Stop() {
    if (!m_bStarted)
        return;
    // Cleared first, so that replies still on their way find OnWatcherOwner and AskForHost closed.
    m_bStarted = false;
    QDBusConnection bus = QDBusConnection::sessionBus();
    delete m_pWatcher;
    m_pWatcher = nullptr;
    if (m_bExported) {
        m_bExported = false;
        for (const char* signal : {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"})
            bus.disconnect(QString(), kWatcherPath, kWatcherInterface, QLatin1String(signal), this, SLOT(AskForHost()));
        // The hosts drop an item that no longer answers, and every item of a
        // connection that closes.
        bus.unregisterObject(kMenuPath);
        bus.unregisterObject(kItemPath);
        // Each adaptor goes with its host object.
        delete m_pItemAdaptorHost;
        delete m_pMenuAdaptorHost;
        m_pItemAdaptorHost = m_pMenuAdaptorHost = nullptr;
    }
    // An empty name also makes a registration or host reply still pending fail its comparison, so
    // it can't bring the icon back.
    m_strRegisteredWith.clear();
    SetState(false, false);
}

// Called with the watcher's unique name, or with an empty one when it has left the bus. Leaving
// forgets the registration but keeps the objects exported for the next watcher.
void CStatusNotifierItem::OnWatcherOwner(const QString& owner) {
    if (!m_bStarted)
        return;
    if (owner.isEmpty()) {
        qCDebug(lcTray) << "the watcher has gone";
        m_strRegisteredWith.clear();
        SetState(false, false);
        return;
    }
    // The same owner can be reported twice at the start, by the service watcher and by the
    // GetNameOwner reply; the second report must not register again.
    if (owner == m_strRegisteredWith || !Export())
        return;
    // Stored before the call is sent, so that a repeated report during the wait is caught above
    // and the reply can be told from one to an older watcher.
    m_strRegisteredWith = owner;
    // A new watcher knows nothing of the item yet, so what the previous one said no longer counts.
    SetState(false, false);
    // Named by its path on our connection, not by a name of its own: GNOME's
    // extension watches an item's own name and, when that name's appearance
    // reaches it after the item's properties, drops their values and then
    // the item (seen here at one re-enabling in three). Plasma's watcher,
    // GNOME's and the tests' all take a path.
    QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusMessage registration = QDBusMessage::createMethodCall(kWatcherService, kWatcherPath, kWatcherInterface,
                                                               QStringLiteral("RegisterStatusNotifierItem"));
    registration << kItemPath;
    auto* call = new QDBusPendingCallWatcher(bus.asyncCall(registration), this);
    connect(call, &QDBusPendingCallWatcher::finished, this, [this, owner](QDBusPendingCallWatcher* done) {
        done->deleteLater();
        if (owner != m_strRegisteredWith)
            return;  // that watcher has gone since
        if (done->isError()) {
            qCDebug(lcTray) << "the watcher refused the item:" << done->error().message();
            m_strRegisteredWith.clear();  // tried again when a host registers
            return;
        }
        qCDebug(lcTray) << "registered with the watcher" << owner;
        // m_bHost is passed on as it stands: a host signal during the registration may already
        // have had its answer, which must not be lost.
        SetState(true, m_bHost);
        AskForHost();
    });
}

void CStatusNotifierItem::AskForHost() {
    if (!m_bStarted)
        return;
    // The reply handler keeps this copy, to see whether the watcher was replaced while the
    // question was out.
    const QString owner = m_strRegisteredWith;
    if (owner.isEmpty()) {
        // A host announced while no watcher took the item: ask again.
        QDBusConnection bus = QDBusConnection::sessionBus();
        auto* call = new QDBusPendingCallWatcher(
            bus.interface()->asyncCall(QStringLiteral("GetNameOwner"), kWatcherService), this);
        connect(call, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* done) {
            const QDBusPendingReply<QString> found = *done;
            if (found.isValid())
                OnWatcherOwner(found.value());
            done->deleteLater();
        });
        return;
    }
    // Sent to the unique name, not the well-known one, so the answer comes from the very watcher
    // that has the item.
    QDBusMessage get = QDBusMessage::createMethodCall(
        owner, kWatcherPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << kWatcherInterface << QStringLiteral("IsStatusNotifierHostRegistered");
    auto* call = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(get), this);
    connect(call, &QDBusPendingCallWatcher::finished, this, [this, owner](QDBusPendingCallWatcher* done) {
        done->deleteLater();
        const QDBusPendingReply<QDBusVariant> host = *done;
        // An answer from a replaced watcher, or an error, leaves the state as it was.
        if (owner != m_strRegisteredWith || !host.isValid())
            return;
        // A host may be known before the registration is accepted; IsShown stays false until both
        // hold.
        SetState(m_bRegistered, host.value().variant().toBool());
    });
}

void CStatusNotifierItem::Activate() {
    // Taken and emptied in one step, so a token serves one activation and a later click without
    // one sends an empty string.
    const QString token = std::exchange(m_strToken, QString());
    emit activated(token);
}

// Emits on a change of IsShown, not of its parts: from (false, false) to (true, false) is silent,
// and (true, true) after it sends shownChanged(true). The fields are set before the signal, so
// receivers see the new state.
void CStatusNotifierItem::SetState(bool registered, bool host) {
    const bool was = IsShown();
    m_bRegistered = registered;
    m_bHost = host;
    if (IsShown() != was) {
        qCDebug(lcTray) << (IsShown() ? "the icon shows" : "the icon is gone");
        emit shownChanged(IsShown());
    }
}

#include "StatusNotifierItem.moc"
