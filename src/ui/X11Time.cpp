// SPDX-License-Identifier: MIT
#include "ui/X11Time.h"

#include <QtGui/private/qtx11extras_p.h>

void TakeX11ServerTime() {
    if (!QX11Info::isPlatformX11())
        return;
    // A round trip: a property change of no length and the time it comes
    // back with.
    const quint32 now = QX11Info::getTimestamp();
    if (now == 0)  // CurrentTime: no answer came
        return;
    QX11Info::setAppTime(now);
    QX11Info::setAppUserTime(now);
}
