// The baselines the program's idle cost is measured against: a bare Qt
// window (no timer), and with --sleeper a thread that only sleeps 100 ms at a
// time, as a monitor that does nothing would.

#include <QApplication>
#include <QMainWindow>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    bool sleeper = false;
    bool hidden = false;
    for (int i = 1; i < argc; ++i) {
        sleeper |= std::strcmp(argv[i], "--sleeper") == 0;
        hidden |= std::strcmp(argv[i], "--hidden") == 0;
    }
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Baseline"));
    window.resize(720, 240);
    if (!hidden)
        window.show();
    std::atomic<bool> stop{false};
    std::thread thread;
    if (sleeper)
        thread = std::thread([&] {
            while (!stop.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        });
    int rc = app.exec();
    stop = true;
    if (thread.joinable())
        thread.join();
    return rc;
}
