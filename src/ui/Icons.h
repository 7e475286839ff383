// SPDX-License-Identifier: MIT
#pragma once
// The program's icons, from the PNGs built in (no SVG plugin needed).

#include <QIcon>

QIcon TinkoIcon();
QIcon TinkoTrayIcon();
