// SPDX-License-Identifier: MIT
#include "app/AboutDlg.h"

#include "app/Version.h"
#include "ui/Icons.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>

#include <algorithm>

namespace {

// The box's size in dialog units: a quarter of the font's average character
// width across, an eighth of its height down.
constexpr int kWidthDlu = 151;
constexpr int kHeightDlu = 69;

}  // namespace

QSize CAboutDlg::DialogUnitsToPixels(const QFontMetrics& fm, int cx, int cy) {
    const int alphabet = fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    const int baseX = (alphabet / 26 + 1) / 2;
    const int baseY = fm.height();
    return QSize((cx * baseX + 2) / 4, (cy * baseY + 4) / 8);
}

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setWindowTitle(QStringLiteral("Tinkoのﾊﾞｰｼﾞｮﾝ情報"));
    setWindowIcon(TinkoIcon());
    auto* icon = new QLabel(this);
    icon->setPixmap(TinkoIcon().pixmap(32, 32));
    auto* version = new QLabel(QString::fromLatin1(kTinkoVersionLine), this);
    version->setTextFormat(Qt::PlainText);
    auto* line2 = new QLabel(QStringLiteral("Linux 版 (Qt %1)").arg(QString::fromLatin1(qVersion())), this);
    line2->setTextFormat(Qt::PlainText);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, Qt::Horizontal, this);
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto* grid = new QGridLayout(this);
    grid->addWidget(icon, 0, 0, 2, 1, Qt::AlignTop);
    grid->addWidget(version, 0, 1);
    grid->addWidget(line2, 1, 1);
    grid->setRowStretch(2, 1);
    grid->addWidget(buttons, 3, 0, 1, 2, Qt::AlignCenter);
    grid->setColumnStretch(1, 1);

    // At least its size in dialog units, and wide enough for the whole
    // caption in the title bar's font beside the window's icon and buttons.
    QSize size = sizeHint().expandedTo(DialogUnitsToPixels(fontMetrics(), kWidthDlu, kHeightDlu));
    const QFontMetrics titleFm(QApplication::font("QMdiSubWindowTitleBar"));
    size.setWidth(std::max(size.width(), titleFm.horizontalAdvance(windowTitle()) + 6 * titleFm.height()));
    setFixedSize(size);
}
