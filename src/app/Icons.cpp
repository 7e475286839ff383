#include "app/Icons.h"

// The resources live in a static library: nothing would pull them into the
// program unless something names them. (Outside any namespace, as the macro
// declares a global function.)
static void InitResources() {
    static const bool done = [] {
        Q_INIT_RESOURCE(tinko);
        return true;
    }();
    (void)done;
}

QIcon TinkoIcon() {
    InitResources();
    QIcon icon;
    for (int size : {16, 32, 48})
        icon.addFile(QStringLiteral(":/icons/tinko-%1.png").arg(size), QSize(size, size));
    return icon;
}

QIcon TinkoTrayIcon() {
    InitResources();
    QIcon icon;
    for (int size : {16, 22, 24})
        icon.addFile(QStringLiteral(":/icons/tinko-tray-%1.png").arg(size), QSize(size, size));
    icon.addFile(QStringLiteral(":/icons/tinko-32.png"), QSize(32, 32));
    icon.addFile(QStringLiteral(":/icons/tinko-48.png"), QSize(48, 48));
    return icon;
}
