// SPDX-License-Identifier: MIT
#include "ui/Icons.h"

#include <QGuiApplication>
#include <QImageReader>
#include <QPixmap>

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

namespace {

// The icon TinkoIcon last made, to know it again.
qint64 g_nTinkoIconKey = 0;

// Read as PNG, said outright: a reader left to find the format itself loads
// every image plugin installed (and their libraries) to ask each one.
void AddPng(QIcon& icon, const QString& path) {
    QImageReader reader(path, "png");
    reader.setAutoDetectImageFormat(false);
    const QImage image = reader.read();
    if (!image.isNull())
        icon.addPixmap(QPixmap::fromImage(image));
}

}  // namespace

QIcon TinkoIcon() {
    // Once the program has made it every window's icon, the decoded
    // pictures are shared rather than read again.
    QIcon appIcon = QGuiApplication::windowIcon();
    if (!appIcon.isNull() && appIcon.cacheKey() == g_nTinkoIconKey)
        return appIcon;
    InitResources();
    QIcon icon;
    for (int size : {16, 32, 48})
        AddPng(icon, QStringLiteral(":/icons/tinko-%1.png").arg(size));
    g_nTinkoIconKey = icon.cacheKey();
    return icon;
}

QIcon TinkoTrayIcon() {
    InitResources();
    QIcon icon;
    for (int size : {16, 22, 24})
        AddPng(icon, QStringLiteral(":/icons/tinko-tray-%1.png").arg(size));
    AddPng(icon, QStringLiteral(":/icons/tinko-32.png"));
    AddPng(icon, QStringLiteral(":/icons/tinko-48.png"));
    return icon;
}
