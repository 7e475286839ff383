// SPDX-License-Identifier: MIT
#pragma once
// The help pages built into the program. F1 shows them in the desktop's
// browser when one opens them, else in a small window of the program's own,
// so help is there with or without a browser and with no files beside the
// program.

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QString>

class QProcess;

// The pages in a window: for a desktop with no browser.
class CHelpWindow : public QDialog {
    Q_OBJECT
public:
    explicit CHelpWindow(QWidget* parent = nullptr);
    // The page shown, for tests.
    QString CurrentSource() const;

private:
    class QTextBrowser* m_pBrowser;
};

class CHelpLauncher : public QObject {
    Q_OBJECT
public:
    explicit CHelpLauncher(QObject* parent = nullptr);
    ~CHelpLauncher() override;

    // Writes the pages to the user's cache folder and asks the desktop to
    // open them (xdg-open); when that cannot be done, or the desktop says it
    // cannot, the help window opens instead.
    void Open();
    // The help window, when it has been opened.
    CHelpWindow* Window() const { return m_pWindow; }

    // Copies the built-in pages into folder (made private to the user);
    // returns the path of the first page, or an empty string on failure.
    static QString ExtractPages(const QString& folder);
    // <cache folder>/help, e.g. ~/.cache/Tinko/help.
    static QString DefaultFolder();

signals:
    // For tests: the help window has been shown.
    void windowShown();

private:
    void ShowWindow();

    QPointer<QProcess> m_pProcess;
    QPointer<CHelpWindow> m_pWindow;
};
