// SPDX-License-Identifier: MIT
#include "app/HelpWindow.h"

#include "ui/Icons.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

// Registered at the first F1 only: a start does not need the pages. (Outside
// any namespace, as the macro declares a global function.)
static void InitHelpResources() {
    static const bool done = [] {
        Q_INIT_RESOURCE(help);
        return true;
    }();
    (void)done;
}

namespace {

const char kHelpPrefix[] = ":/help";
const char kFirstPage[] = "index.html";

}  // namespace

CHelpWindow::CHelpWindow(QWidget* parent) : QDialog(parent, Qt::Window) {
    InitHelpResources();
    setWindowTitle(QStringLiteral("Tinko ヘルプ"));
    setWindowIcon(TinkoIcon());
    m_pBrowser = new QTextBrowser(this);
    m_pBrowser->setOpenExternalLinks(true);
    // A read-only text is a label to screen readers; unnamed, it was read as
    // "label" and nothing more. Named, and with a caret the arrow keys move,
    // it is read line by line as the caret goes, and whole by a screen
    // reader's "read all".
    m_pBrowser->setAccessibleName(QStringLiteral("Tinko ヘルプ"));
    m_pBrowser->setTextInteractionFlags(m_pBrowser->textInteractionFlags() | Qt::TextSelectableByKeyboard);
    // The pages bring their own light colours, as they have in a browser;
    // under a dark palette their dark text would vanish on a dark ground.
    QPalette pal = m_pBrowser->palette();
    pal.setColor(QPalette::Base, Qt::white);
    pal.setColor(QPalette::Text, QColor(0x1b, 0x1b, 0x1b));
    pal.setColor(QPalette::Link, QColor(0x1a, 0x5f, 0xb4));
    m_pBrowser->setPalette(pal);
    m_pBrowser->setSource(QUrl(QStringLiteral("qrc%1/%2").arg(QLatin1String(kHelpPrefix), QLatin1String(kFirstPage))));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, Qt::Horizontal, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* top = new QVBoxLayout(this);
    top->addWidget(m_pBrowser, 1);
    top->addWidget(buttons);
    const QFontMetrics fm = fontMetrics();
    resize(fm.averageCharWidth() * 90, fm.height() * 32);
}

QString CHelpWindow::CurrentSource() const {
    return m_pBrowser->source().toString();
}

CHelpLauncher::CHelpLauncher(QObject* parent) : QObject(parent) {
}

CHelpLauncher::~CHelpLauncher() {
    if (m_pProcess && m_pProcess->state() != QProcess::NotRunning) {
        // xdg-open may still wait for the browser it started; the browser
        // goes on without it.
        m_pProcess->disconnect(this);
        m_pProcess->kill();
        m_pProcess->waitForFinished(1000);
    }
    delete m_pWindow;
}

QString CHelpLauncher::DefaultFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/help");
}

QString CHelpLauncher::ExtractPages(const QString& folder) {
    InitHelpResources();
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return {};
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QDir source{QLatin1String(kHelpPrefix)};
    for (const QString& name : source.entryList(QDir::Files)) {
        QFile in(source.filePath(name));
        if (!in.open(QIODevice::ReadOnly))
            return {};
        const QByteArray data = in.readAll();
        const QString target = folder + QLatin1Char('/') + name;
        QFile old(target);
        if (old.open(QIODevice::ReadOnly) && old.readAll() == data)
            continue;  // left as it is: a browser may be reading it
        QSaveFile out(target);
        if (!out.open(QIODevice::WriteOnly) || out.write(data) != data.size() || !out.commit())
            return {};
    }
    return folder + QLatin1Char('/') + QLatin1String(kFirstPage);
}

void CHelpLauncher::Open() {
    if (m_pWindow && m_pWindow->isVisible()) {
        ShowWindow();
        return;
    }
    // A browser cannot open a page inside the program, so the pages go to
    // the user's own cache folder first.
    const QString page = ExtractPages(DefaultFolder());
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (page.isEmpty() || opener.isEmpty()) {
        ShowWindow();
        return;
    }
    auto* process = new QProcess(this);
    m_pProcess = process;
    // No pipes: a browser that xdg-open runs in its place must never block
    // on output nobody reads.
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->setStandardInputFile(QProcess::nullDevice());
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        process->deleteLater();
        ShowWindow();
    });
    // xdg-open ends with a non-zero status when nothing could open the page
    // (no browser installed, none configured).
    connect(process, &QProcess::finished, this, [this, process](int exitCode, QProcess::ExitStatus status) {
        process->deleteLater();
        if (status != QProcess::NormalExit || exitCode != 0)
            ShowWindow();
    });
    process->start(opener, {QUrl::fromLocalFile(page).toString()});
}

void CHelpLauncher::ShowWindow() {
    if (!m_pWindow)
        m_pWindow = new CHelpWindow;
    m_pWindow->show();
    m_pWindow->raise();
    m_pWindow->activateWindow();
    emit windowShown();
}
