// SPDX-License-Identifier: MIT
// A StatusNotifierWatcher and host of the tests' own, on whatever session bus
// DBUS_SESSION_BUS_ADDRESS names (Debian ships none that runs apart from a
// whole desktop), and the host's side of the items' protocol:
//   tinko_sni_helper watch         owns org.kde.StatusNotifierWatcher; prints
//                                  "registered SERVICE" for each item
//   tinko_sni_helper watch --no-host
//                                  the same, reporting no host until one
//                                  registers, as Plasma's watcher (in kded)
//                                  does until its panel is up; prints "host"
//                                  and "no host" as hosts come and go
//   tinko_sni_helper host          a host that registers with the watcher
//                                  and stays until it is ended
//   tinko_sni_helper activate      Activate(0, 0) on the first registered item
//   tinko_sni_helper menu LABEL    clicks the item's menu entry shown as LABEL
//                                  (mnemonic marks removed)
// Exit status 0 on success; the client commands print what went wrong.

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QObject>
#include <QStringList>

#include <cstdio>

namespace {

// Plays the desktop's side of the StatusNotifierItem protocol, one role per process, chosen on the
// command line. In the watch role a Watcher object sits on the session bus and keeps its lists of
// items and hosts current from two sources: registration calls and bus names that vanish. The
// activate and menu roles ask that watcher for its first item and then call the item directly, so
// both must be up beforehand. The roles that stay flush each line they print, so a test reading a
// pipe sees it at once.
const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString kItemInterface = QStringLiteral("org.kde.StatusNotifierItem");

// The class info sets the D-Bus interface name, and the properties, slots and signals are exported
// under their C++ names. Renaming one therefore changes the protocol that items and hosts see.
class Watcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ Items)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ HostRegistered)
    Q_PROPERTY(int ProtocolVersion READ ProtocolVersion)

public:
    Watcher(QDBusConnection bus, bool ownHost) : m_bus(bus), m_bOwnHost(ownHost) {
        m_hostGone.setConnection(bus);
        m_hostGone.setWatchMode(QDBusServiceWatcher::WatchForUnregistration);
        // Runs when a watched host connection leaves the bus. The line and the signal come only
        // when the last host goes: with two hosts, the first to leave just shortens the list.
        connect(&m_hostGone, &QDBusServiceWatcher::serviceUnregistered, this, [this](const QString& service) {
            m_hostGone.removeWatchedService(service);
            if (m_hosts.removeAll(service) > 0 && m_hosts.isEmpty()) {
                std::printf("no host\n");
                std::fflush(stdout);
                emit StatusNotifierHostUnregistered();
            }
        });
        m_gone.setConnection(bus);
        m_gone.setWatchMode(QDBusServiceWatcher::WatchForUnregistration);
        connect(&m_gone, &QDBusServiceWatcher::serviceUnregistered, this, [this](const QString& service) {
            // One service may have registered several items, so the whole list is searched. Going
            // from the end keeps the indexes still to be visited valid after takeAt.
            for (qsizetype i = m_items.size() - 1; i >= 0; --i) {
                // The slash belongs to the comparison: when :1.5 leaves, an item stored as
                // :1.50/StatusNotifierItem must stay.
                if (m_items[i] == service || m_items[i].startsWith(service + QLatin1Char('/'))) {
                    const QString item = m_items.takeAt(i);
                    std::printf("unregistered %s\n", qPrintable(item));
                    std::fflush(stdout);
                    emit StatusNotifierItemUnregistered(item);
                }
            }
        });
    }

    QStringList Items() const { return m_items; }
    // In the plain watch role this process counts as the host, so items see one from the start;
    // with --no-host the answer depends on the registered hosts alone.
    bool HostRegistered() const { return m_bOwnHost || !m_hosts.isEmpty(); }
    int ProtocolVersion() const { return 0; }

public slots:
    // Qt fills in the trailing message parameter itself; on the bus the method takes one string.
    // The message is needed for the caller's unique connection name.
    void RegisterStatusNotifierItem(const QString& serviceOrPath, const QDBusMessage& message) {
        // An item names its service, or only its path on the caller's connection.
        QString service = serviceOrPath.startsWith(QLatin1Char('/')) ? message.service() : serviceOrPath;
        // A path of /StatusNotifierItem from connection :1.42 is stored as
        // :1.42/StatusNotifierItem, while a plain service name is stored as it is. FirstItem takes
        // this form apart again.
        const QString item = serviceOrPath.startsWith(QLatin1Char('/')) ? service + serviceOrPath : service;
        // A repeated registration adds no second entry, but it is still printed and signalled.
        if (!m_items.contains(item))
            m_items << item;
        m_gone.addWatchedService(service);
        std::printf("registered %s\n", qPrintable(item));
        std::fflush(stdout);
        emit StatusNotifierItemRegistered(item);
    }
    void RegisterStatusNotifierHost(const QString& service, const QDBusMessage& message) {
        // Watched by its connection: a host that ends takes its names along.
        const QString connection = message.service();
        // Unlike an item, a host that registers again from the same connection is passed over
        // silently, so the list holds each connection once.
        if (m_hosts.contains(connection))
            return;
        m_hosts << connection;
        m_hostGone.addWatchedService(connection);
        std::printf("host %s\n", qPrintable(service));
        std::fflush(stdout);
        emit StatusNotifierHostRegistered();
    }

signals:
    void StatusNotifierItemRegistered(const QString& item);
    void StatusNotifierItemUnregistered(const QString& item);
    void StatusNotifierHostRegistered();
    void StatusNotifierHostUnregistered();

private:
    QDBusConnection m_bus;
    QDBusServiceWatcher m_gone;
    QStringList m_items;
    bool m_bOwnHost;
    QDBusServiceWatcher m_hostGone;
    QStringList m_hosts;
};

int Watch(bool ownHost) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "sni_helper: no session bus\n");
        return 1;
    }
    // Registering the object hands the bus connection a pointer and no ownership, so the watcher
    // has to outlive the event loop below.
    static Watcher watcher(bus, ownHost);
    // The object is exported before the name is claimed, so a client that waits for the name finds
    // the object already there. The host name is claimed last, and only when this process is to be
    // the host itself.
    if (!bus.registerObject(kWatcherPath, &watcher,
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                                QDBusConnection::ExportAllProperties) ||
        !bus.registerService(kWatcherService) ||
        (ownHost && !bus.registerService(
                        QStringLiteral("org.kde.StatusNotifierHost-%1").arg(QCoreApplication::applicationPid())))) {
        std::fprintf(stderr, "sni_helper: cannot own %s\n", qPrintable(kWatcherService));
        return 1;
    }
    // Printed once the names are owned, so a test can wait for this line before it starts an item.
    std::printf("watching\n");
    std::fflush(stdout);
    return QCoreApplication::exec();
}

// The first registered item as its service and object path.
bool FirstItem(QString* service, QString* path) {
    QDBusInterface watcher(kWatcherService, kWatcherPath, kWatcherService, QDBusConnection::sessionBus());
    // Reads the property over the bus. A failed read gives an empty list, so an absent watcher is
    // reported like one without items.
    const QStringList items = watcher.property("RegisteredStatusNotifierItems").toStringList();
    if (items.isEmpty()) {
        std::fprintf(stderr, "sni_helper: no item registered\n");
        return false;
    }
    const QString& item = items.first();
    // Splits at the first slash: :1.42/StatusNotifierItem gives :1.42 and /StatusNotifierItem. An
    // item stored without a path gets the protocol's usual one.
    const qsizetype slash = item.indexOf(QLatin1Char('/'));
    *service = slash < 0 ? item : item.left(slash);
    *path = slash < 0 ? QStringLiteral("/StatusNotifierItem") : item.mid(slash);
    return true;
}

int Host() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString name = QStringLiteral("org.kde.StatusNotifierHost-%1").arg(QCoreApplication::applicationPid());
    // The process id in the name keeps several hosts on one bus from colliding.
    if (!bus.isConnected() || !bus.registerService(name)) {
        std::fprintf(stderr, "sni_helper: cannot own %s\n", qPrintable(name));
        return 1;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kWatcherService, kWatcherPath, kWatcherService,
                                                       QStringLiteral("RegisterStatusNotifierHost"));
    call << name;
    // The call blocks until the watcher has answered, so "hosting" is printed only after the
    // registration was accepted.
    const QDBusMessage reply = bus.call(call);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        std::fprintf(stderr, "sni_helper: RegisterStatusNotifierHost: %s\n", qPrintable(reply.errorMessage()));
        return 1;
    }
    std::printf("hosting\n");
    std::fflush(stdout);
    // Staying in the loop keeps the connection open; when it closes, the watcher drops this host.
    return QCoreApplication::exec();
}

int Activate() {
    QString service, path;
    if (!FirstItem(&service, &path))
        return 1;
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, kItemInterface, QStringLiteral("Activate"));
    // Activate takes two ints, the screen position of the click.
    call << 0 << 0;
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        std::fprintf(stderr, "sni_helper: Activate: %s\n", qPrintable(reply.errorMessage()));
        return 1;
    }
    return 0;
}

// One node of a com.canonical.dbusmenu layout: (id, properties, children).
struct Node {
    int id = 0;
    QVariantMap properties;
    QList<Node> children;
};

// Reads the fields in the order of their D-Bus signature, (ia{sv}av); another order would not
// match the data. The children arrive as variants, each wrapping a structure of the same form,
// hence the recursion.
Node ReadNode(const QDBusArgument& arg) {
    Node node;
    arg.beginStructure();
    arg >> node.id >> node.properties;
    arg.beginArray();
    while (!arg.atEnd()) {
        QDBusVariant child;
        arg >> child;
        // Qt has no registered type for the nested structure, so the variant holds it as a
        // QDBusArgument still to be read.
        node.children << ReadNode(child.variant().value<QDBusArgument>());
    }
    arg.endArray();
    arg.endStructure();
    return node;
}

// Searches depth first, the node before its children, and returns the id of the first match.
// Labels passed on the way are gathered in seen, which ClickMenu prints when nothing matched.
int FindLabel(const Node& node, const QString& label, QStringList* seen) {
    QString text = node.properties.value(QStringLiteral("label")).toString();
    // An underscore marks the mnemonic, so _Quit is found as Quit. Every underscore goes, so the
    // label asked for must contain none.
    text.remove(QLatin1Char('_'));
    if (!text.isEmpty())
        *seen << text;
    if (text == label)
        return node.id;
    for (const Node& child : node.children) {
        // An id of 0 belongs to the menu's root, which is no entry to click, so it can double as
        // "not found".
        if (const int id = FindLabel(child, label, seen); id > 0)
            return id;
    }
    return 0;
}

int ClickMenu(const QString& label) {
    QString service, path;
    if (!FirstItem(&service, &path))
        return 1;
    QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusInterface item(service, path, kItemInterface, bus);
    const QString menuPath = item.property("Menu").value<QDBusObjectPath>().path();
    if (menuPath.isEmpty()) {
        std::fprintf(stderr, "sni_helper: the item has no menu\n");
        return 1;
    }
    const QString menuInterface = QStringLiteral("com.canonical.dbusmenu");
    QDBusMessage get = QDBusMessage::createMethodCall(service, menuPath, menuInterface, QStringLiteral("GetLayout"));
    // Asks for the layout from the root (0), to every depth (-1), with all properties (the empty
    // list).
    get << 0 << -1 << QStringList();
    const QDBusMessage layout = bus.call(get);
    // The answer holds a revision number and then the layout, so fewer than two arguments leave
    // nothing to read at index 1.
    if (layout.type() == QDBusMessage::ErrorMessage || layout.arguments().size() < 2) {
        std::fprintf(stderr, "sni_helper: GetLayout: %s\n", qPrintable(layout.errorMessage()));
        return 1;
    }
    QStringList seen;
    const int id = FindLabel(ReadNode(layout.arguments().at(1).value<QDBusArgument>()), label, &seen);
    if (id <= 0) {
        std::fprintf(stderr, "sni_helper: no entry \"%s\"; the menu holds: %s\n", qPrintable(label),
                     qPrintable(seen.join(QStringLiteral(", "))));
        return 1;
    }
    QDBusMessage event = QDBusMessage::createMethodCall(service, menuPath, menuInterface, QStringLiteral("Event"));
    // The types must fit the method's signature, isvu: the data is wrapped to travel as a variant,
    // and the timestamp is written 0u to go out unsigned.
    event << id << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(0)) << 0u;
    const QDBusMessage reply = bus.call(event);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        std::fprintf(stderr, "sni_helper: Event: %s\n", qPrintable(reply.errorMessage()));
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Without the program's name the role is at index 0. value() gives an empty string for an
    // absent argument, so a bare call falls through to the usage text.
    const QStringList args = app.arguments().mid(1);
    if (args.value(0) == QLatin1String("watch") && args.size() == 1)
        return Watch(true);
    if (args.value(0) == QLatin1String("watch") && args.value(1) == QLatin1String("--no-host"))
        return Watch(false);
    if (args.value(0) == QLatin1String("host"))
        return Host();
    if (args.value(0) == QLatin1String("activate"))
        return Activate();
    // The label must be a single argument, so one with spaces needs quoting in a shell.
    if (args.value(0) == QLatin1String("menu") && args.size() == 2)
        return ClickMenu(args.at(1));
    std::fprintf(stderr, "usage: tinko_sni_helper watch [--no-host] | host | activate | menu LABEL\n");
    // Status 2 marks a wrong command line, apart from the 1 of a role that failed.
    return 2;
}

#include "sni_helper.moc"
