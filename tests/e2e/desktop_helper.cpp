// What the desktop tests need besides the program:
//   tinko_desktop_helper tasks DIR SECONDS
//       writes DIR/Tinko.dat with one task, every day, due SECONDS from now:
//       20 tones of 500 ms with 500 ms pauses, long enough to be cancelled
//   tinko_desktop_helper typist
//       another program's window, titled "Typist", with a line of text that
//       the user types into; prints "text: ..." at every change
// Exit status 0 on success.

#include "platform/Exceptions.h"
#include "tasks/TinkoDoc.h"

#include <QApplication>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

int WriteTasks(const char* dir, const char* seconds) {
    CTask task;
    task.m_bEnable = 1;
    task.m_strName = "アラーム";
    task.m_timeAlarm = CTime(static_cast<std::int64_t>(std::time(nullptr)) + std::atoi(seconds));
    task.m_nDayMode = 0;
    task.m_bWeek = {1, 1, 1, 1, 1, 1, 1};
    task.m_nPitch = 48;
    task.m_nCount = 20;
    task.m_nLength = 500;
    task.m_nInterval = 500;
    CTinkoDoc doc(dir);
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

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "tasks") == 0)
        return WriteTasks(argv[2], argv[3]);
    if (argc == 2 && std::strcmp(argv[1], "typist") == 0)
        return Typist(argc, argv);
    std::fprintf(stderr, "usage: tinko_desktop_helper tasks DIR SECONDS | typist\n");
    return 2;
}
