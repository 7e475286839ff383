// SPDX-License-Identifier: MIT
// What the desktop tests need besides the program:
//   tinko_desktop_helper tasks DIR SECONDS
//       writes DIR/Tinko.dat with one task, every day, due SECONDS from now:
//       20 tones of 500 ms with 500 ms pauses, long enough to be cancelled
//   tinko_desktop_helper list DIR SECONDS
//       the same task after two others, as a screen reader's test reads
//       them: 朝の薬 on Monday, Wednesday and Friday at 08:00, switched on;
//       歯医者の予約 on 2026/12/21 at 14:30, switched off
//   tinko_desktop_helper typist
//       another program's window, titled "Typist", with a line of text that
//       the user types into; prints "text: ..." at every change
//   tinko_desktop_helper kwin-shot FILE
//       a screenshot of KWin's active screen (org.kde.KWin.ScreenShot2 on
//       the session bus) saved as PNG
// Exit status 0 on success.

#include "platform/Exceptions.h"
#include "support/TaskBuilder.h"
#include "tasks/TinkoDoc.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#include <QImage>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <sys/types.h>
#include <unistd.h>

namespace {

CTime LocalTime(int year, int month, int day, int hour, int minute) {
    CTime t;
    CTime::FromLocalFields(year, month, day, hour, minute, 0, -1, t);
    return t;
}

int WriteTasks(const char* dir, const char* seconds, bool bList) {
    const CTask task = TaskBuilder()
                           .Name("アラーム")
                           .At(CTime(static_cast<std::int64_t>(std::time(nullptr)) + std::atoi(seconds)))
                           .EveryDay()
                           .Sound(48, 20, 500, 500);
    CTinkoDoc doc(dir);
    if (bList) {
        doc.AddTask(TaskBuilder().Name("朝の薬").At(LocalTime(2026, 1, 1, 8, 0)).On({1, 3, 5}).Sound(48, 3, 500, 500));
        doc.AddTask(TaskBuilder()
                        .Name("歯医者の予約")
                        .Enable(0)
                        .At(LocalTime(2026, 12, 21, 14, 30))
                        .OnDate(LocalTime(2026, 12, 21, 14, 30))
                        .Sound(63, 3, 500, 500));
    }
    doc.AddTask(task);
    try {
        doc.SaveTasks();
    } catch (const CException& e) {
        std::fprintf(stderr, "tasks: %s\n", e.GetErrorMessage().c_str());
        return 1;
    }
    return 0;
}

int Typist(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setDesktopFileName(QStringLiteral("io.tinko.Typist"));
    QWidget window;
    window.setWindowTitle(QStringLiteral("Typist"));
    auto* line = new QLineEdit(&window);
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(line);
    window.resize(700, 500);
    QObject::connect(line, &QLineEdit::textChanged, [](const QString& text) {
        std::printf("text: %s\n", qPrintable(text));
        std::fflush(stdout);
    });
    window.show();
    return app.exec();
}

int KWinShot(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int fds[2];
    if (::pipe(fds) != 0)
        return 1;
    QDBusInterface shot(QStringLiteral("org.kde.KWin"), QStringLiteral("/org/kde/KWin/ScreenShot2"),
                        QStringLiteral("org.kde.KWin.ScreenShot2"));
    QDBusReply<QVariantMap> reply = shot.call(QStringLiteral("CaptureActiveScreen"), QVariantMap{},
                                              QVariant::fromValue(QDBusUnixFileDescriptor(fds[1])));
    ::close(fds[1]);
    if (!reply.isValid()) {
        std::fprintf(stderr, "kwin-shot: %s\n", qPrintable(reply.error().message()));
        return 1;
    }
    // KWin writes the pixels after its answer, then closes its end.
    QByteArray data;
    char buf[65536];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
        data.append(buf, n);
    ::close(fds[0]);
    const QVariantMap r = reply.value();
    const int w = r.value(QStringLiteral("width")).toInt(), h = r.value(QStringLiteral("height")).toInt();
    const int stride = r.value(QStringLiteral("stride")).toInt();
    const auto format = static_cast<QImage::Format>(r.value(QStringLiteral("format")).toInt());
    if (w <= 0 || h <= 0 || data.size() < static_cast<qsizetype>(stride) * h) {
        std::fprintf(stderr, "kwin-shot: %d x %d, %lld bytes\n", w, h, static_cast<long long>(data.size()));
        return 1;
    }
    const QImage image(reinterpret_cast<const uchar*>(data.constData()), w, h, stride, format);
    return image.save(QString::fromLocal8Bit(argv[2]), "PNG") ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && (std::strcmp(argv[1], "tasks") == 0 || std::strcmp(argv[1], "list") == 0))
        return WriteTasks(argv[2], argv[3], std::strcmp(argv[1], "list") == 0);
    if (argc == 2 && std::strcmp(argv[1], "typist") == 0)
        return Typist(argc, argv);
    if (argc == 3 && std::strcmp(argv[1], "kwin-shot") == 0)
        return KWinShot(argc, argv);
    std::fprintf(stderr, "usage: tinko_desktop_helper tasks|list DIR SECONDS | typist | kwin-shot FILE\n");
    return 2;
}
