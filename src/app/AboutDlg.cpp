#include "app/AboutDlg.h"

#include "app/Icons.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Tinkoのﾊﾞｰｼﾞｮﾝ情報"));
    auto* icon = new QLabel(this);
    icon->setPixmap(TinkoIcon().pixmap(32, 32));
    auto* version = new QLabel(QStringLiteral("Tinko Version 1.10"), this);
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
    grid->addWidget(buttons, 2, 0, 1, 2, Qt::AlignCenter);
    grid->setSizeConstraint(QLayout::SetFixedSize);
}
