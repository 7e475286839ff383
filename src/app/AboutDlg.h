// SPDX-License-Identifier: MIT
#pragma once
// The about box: the icon, "Tinko Version" with the version, and OK.

#include <QDialog>
#include <QFontMetrics>
#include <QSize>

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);

    // Dialog units of a font in pixels.
    static QSize DialogUnitsToPixels(const QFontMetrics& fm, int cx, int cy);
};
