// SPDX-License-Identifier: MIT
#pragma once
// Answers every message box that opens while it lives with `answer`,
// recording what each said. Needs a running QApplication.

#include <QApplication>
#include <QMessageBox>
#include <QString>
#include <QTimer>

#include <vector>

class MessageBoxAnswerer {
public:
    struct Message {
        QString text, title;
        QMessageBox::Icon icon;
    };

    explicit MessageBoxAnswerer(QMessageBox::StandardButton answer = QMessageBox::Ok) {
        QObject::connect(&m_timer, &QTimer::timeout, [this, answer] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                messages.push_back({box->text(), box->windowTitle(), box->icon()});
                box->done(answer);
            }
        });
        m_timer.start(5);
    }

    std::vector<Message> messages;

private:
    QTimer m_timer;
};
