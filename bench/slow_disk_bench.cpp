// SPDX-License-Identifier: MIT
// A busy disk: every fsync of a regular file takes 4 s (SLOW_FSYNC_MS), as
// on a USB stick or a network home folder. The "UI thread" edits the list and
// asks for a save every 10 ms while a save sits on the disk; a task falls due
// one second after that save began. Prints the longest time one edit with its
// save request kept the UI thread, and the alarm's onset (due second to
// STARTED). Exits 1 when the alarm did not ring.
#include "RandomTasks.h"

#include "alarm/TinkoAlarm.h"
#include "support/RecordingTarget.h"
#include "support/SlowFsync.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>

using namespace std::chrono;

namespace {

double RealtimeSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace

int main() {
    ::setenv("TZ", "UTC", 1);  // before any thread
    ::tzset();
    const char* ms = std::getenv("SLOW_FSYNC_MS");
    const int delayMs = ms ? std::atoi(ms) : 4000;
    char folder[] = "/tmp/tinko-slow-disk-XXXXXX";
    if (!::mkdtemp(folder))
        return 2;

    CTinkoDoc doc(folder);
    FillRandomTasks(doc, 1000, 30);
    // Due at the second that starts 2 s after the next whole second.
    const std::int64_t due = static_cast<std::int64_t>(RealtimeSeconds()) + 3;
    CTask task;
    task.m_bEnable = 1;
    task.m_strName = "due during the save";
    task.m_timeAlarm = CTime(due % 86400);  // time of day, UTC
    task.m_bWeek.fill(1);
    task.m_nPitch = 77;  // no random task has it
    task.m_nCount = 1;
    task.m_nLength = 10;
    doc.AddTask(task);

    std::atomic<double> startedAt{0};
    RecordingTarget target([&](const RecordingTarget::Message& m) {
        if (m.kind == RecordingTarget::started && m.sequence && m.sequence->GetPitch() == 77 && startedAt.load() == 0)
            startedAt = RealtimeSeconds();
    });
    CTinkoAlarm alarm(&doc, target.Token(), {});
    alarm.StartMonitor();

    slowfsync::SetDelay(milliseconds(delayMs));
    // The first save begins one second before the task is due.
    while (RealtimeSeconds() < static_cast<double>(due - 1))
        std::this_thread::sleep_for(milliseconds(1));
    const double saveBegan = RealtimeSeconds();
    nanoseconds worst{0};
    int edits = 0;
    while (RealtimeSeconds() < saveBegan + delayMs / 1000.0 + 1.0) {
        const auto t0 = steady_clock::now();
        doc.SetTaskEnable(edits % 1000, edits % 2);
        doc.RequestSave();
        worst = std::max(worst, steady_clock::now() - t0);
        ++edits;
        std::this_thread::sleep_for(milliseconds(10));
    }
    alarm.StopMonitor();
    const auto t0 = steady_clock::now();
    doc.StopWriter();
    const double stopSeconds = duration<double>(steady_clock::now() - t0).count();
    std::filesystem::remove_all(folder);

    std::printf("fsync of regular files held %d ms; %d edits with a save request each\n", delayMs, edits);
    std::printf("  longest UI-thread call (edit + RequestSave): %.3f ms\n",
                duration<double, std::milli>(worst).count());
    std::printf("  end: waiting for the writer's save in progress took %.2f s\n", stopSeconds);
    if (startedAt.load() == 0) {
        std::printf("  the task due during the save did NOT ring\n");
        return 1;
    }
    std::printf("  alarm due during the save: onset %.1f ms after its second\n",
                (startedAt.load() - static_cast<double>(due)) * 1000.0);
    return 0;
}
