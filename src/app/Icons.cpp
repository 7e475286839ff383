#include "app/Icons.h"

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
    InitResources();
    QIcon icon;
    for (int size : {16, 32, 48})
        AddPng(icon, QStringLiteral(":/icons/tinko-%1.png").arg(size));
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
