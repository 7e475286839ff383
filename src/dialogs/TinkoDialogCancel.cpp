// SPDX-License-Identifier: MIT
#include "dialogs/TinkoDialogCancel.h"

#include "alarm/BeepSequence.h"
#include "ui/Icons.h"
#include "ui/X11Time.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace {

// The notice is an alert to screen readers, as a message box is: they read
// an alert's text as it appears (a dialog's loose text only when it looks
// like a sentence of several words, which Japanese never does).
QAccessibleInterface* NoticeAccessibleFactory(const QString&, QObject* object) {
    if (auto* notice = qobject_cast<CTinkoDialogCancel*>(object))
        return new QAccessibleWidget(notice, QAccessible::AlertMessage);
    return nullptr;
}

}  // namespace

CTinkoDialogCancel::CTinkoDialogCancel(QWidget* parent) : QDialog(parent) {
    static const bool bAccessible = (QAccessible::installFactory(NoticeAccessibleFactory), true);
    (void)bAccessible;
    // Caption and close box only, also where the main window is hidden and
    // the notice stands alone.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setWindowTitle(QStringLiteral("Tinko"));
    setWindowIcon(TinkoIcon());
    setModal(true);

    auto* label = new QLabel(QStringLiteral("設定時刻になりました"), this);
    // Half-width katakana, as the notice has always said it.
    auto* button = new QPushButton(QStringLiteral("ｷｬﾝｾﾙ"), this);
    button->setObjectName(QStringLiteral("IDCANCEL"));
    button->setDefault(true);
    button->setFocus(Qt::OtherFocusReason);
    connect(button, &QPushButton::clicked, this, &CTinkoDialogCancel::reject);

    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
        // Where the compositor leaves the title bar to Qt (GNOME), Qt 6.4
        // centres the caption over the whole width but cuts it at its
        // minimise, maximise and close buttons, whatever the window's flags:
        // wide enough for the caption to stand whole.
        QFont caption = font();
        caption.setPixelSize(14);
        const int buttons = 3 * 18 + 2 * 5 + 8 + 5 + 3;
        label->setMinimumWidth(QFontMetrics(caption).horizontalAdvance(windowTitle()) + 2 * buttons);
        label->setAlignment(Qt::AlignCenter);
    }

    auto* buttonRow = new QHBoxLayout;
    buttonRow->addStretch(1);
    buttonRow->addWidget(button);
    buttonRow->addStretch(1);
    auto* top = new QVBoxLayout(this);
    top->addWidget(label);
    top->addLayout(buttonRow);
    top->setSizeConstraint(QLayout::SetFixedSize);
}

CTinkoDialogCancel::~CTinkoDialogCancel() = default;

void CTinkoDialogCancel::AddSequence(std::shared_ptr<CBeepSequence> sequence) {
    if (sequence)
        m_hThread.push_back(std::move(sequence));
}

bool CTinkoDialogCancel::SequenceFinished(const std::shared_ptr<CBeepSequence>& sequence) {
    std::erase(m_hThread, sequence);
    if (!m_hThread.empty() || !isVisible())
        return false;
    done(0);
    return true;
}

void CTinkoDialogCancel::reject() {
    // Cancel cuts the sounding tone and keeps the sequence from posting
    // WM_BEEP_FINISHED; letting go of it releases the handle.
    for (const auto& sequence : m_hThread)
        sequence->Cancel();
    m_hThread.clear();
    QDialog::reject();
}

void CTinkoDialogCancel::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Where the window manager will not raise a window on request (Wayland),
    // being the transient of the window in front keeps the notice above it:
    // the editor during a Test, else the main window.
    if (!parentWidget() && windowHandle()) {
        QWidget* owner = QApplication::activeModalWidget();
        if (!owner || owner == this)
            owner = QApplication::activeWindow();
        if (!owner || owner == this) {
            owner = nullptr;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (qobject_cast<QMainWindow*>(w) && w->isVisible())
                    owner = w;
        }
        windowHandle()->setTransientParent(owner ? owner->window()->windowHandle() : nullptr);
    }
    // An alarm asks for the front even while the main window is hidden.
    TakeX11ServerTime();
    raise();
    activateWindow();
    QAccessibleEvent alert(this, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
}
