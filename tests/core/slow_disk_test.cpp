// SPDX-License-Identifier: MIT
// The task file on a disk that takes its time: a save may sit in fsync for
// seconds (a busy disk, a USB stick, a network home folder). Neither the user
// interface nor the alarm may wait for it.
#include "alarm/TinkoAlarm.h"
#include "platform/Exceptions.h"
#include "support/Deadline.h"
#include "support/RecordingTarget.h"
#include "support/ScopedTz.h"
#include "support/SlowFsync.h"
#include "support/TaskBuilder.h"
#include "support/TempDir.h"
#include "tasks/TinkoDoc.h"

#include <cstdint>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

constexpr std::int64_t kSeven = 1714978800;  // 2024-05-06 07:00:00 UTC, a Monday

// Every day at 07:00 (UTC in these tests), one short beep.
CTask Daily(const std::string& name, int pitch = 30) {
    return TaskBuilder().Name(name).At(CTime(7 * 3600)).EveryDay().Sound(pitch, 1, 10, 0);
}

// Runs f on another thread; false when it has not returned within the limit
// (the test then fails instead of hanging; the thread is left to finish).
template <class F>
bool ReturnsWithin(std::chrono::milliseconds limit, F f) {
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    std::thread([done, f]() mutable {
        f();
        done->set_value();
    }).detach();
    return future.wait_for(limit) == std::future_status::ready;
}

// The names in the task file as the document reads them back.
std::vector<std::string> NamesOnDisk(const TempDir& dir) {
    CTinkoDoc reread(dir.Path());
    try {
        reread.LoadTasks();
    } catch (const CException&) {
        return {};
    }
    std::vector<std::string> names;
    for (int i = 0; i < reread.GetTaskCount(); ++i)
        names.push_back(reread.GetTask(i).m_strName);
    return names;
}

// Saves land off this thread: polled until a deadline.
template <class Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds limit = 10s) {
    return WaitUntil(pred, limit, 5ms);
}

class SlowDisk : public ::testing::Test {
protected:
    void TearDown() override { slowfsync::Release(); }
    ScopedTz m_tz{"UTC"};
    TempDir m_dir;
};

}  // namespace

// While a save sits in fsync: every list operation returns, the monitor
// thread rings the task that falls due, and the requests made meanwhile end
// in one more save, of the newest list.
TEST_F(SlowDisk, NeitherTheListNorTheAlarmWaitsForTheDisk) {
    CTinkoDoc doc(m_dir.Path());
    doc.AddTask(Daily("first"));
    std::atomic<std::int64_t> now{kSeven - 5};
    RecordingTarget target;
    CTinkoAlarm alarm(&doc, target.Token(), {[&] { return CTime(now.load()); }, {}});
    alarm.StartMonitor();

    const int before = slowfsync::Finished();
    slowfsync::Hold();
    doc.RequestSave();
    ASSERT_TRUE(slowfsync::WaitHeld(10s)) << "the save never reached the disk";

    ASSERT_TRUE(ReturnsWithin(10s, [&] {
        doc.AddTask(Daily("second", 31));
        doc.SetTask(0, Daily("first, edited"));
        doc.SetTaskEnable(1, 0);
        doc.SwapTask(0, 1);
        (void)doc.GetTask(1);
        doc.RequestSave();
        doc.RequestSave();
    })) << "a list operation waited for the save";

    now = kSeven;  // the task falls due while the save still waits
    ASSERT_TRUE(target.WaitCount(RecordingTarget::started, 1, 10s)) << "the due task did not ring";
    EXPECT_EQ(target.Of(RecordingTarget::started)[0].sequence->GetPitch(), 30);

    slowfsync::Release();
    const std::vector<std::string> newest = {"second", "first, edited"};
    EXPECT_TRUE(WaitFor([&] { return NamesOnDisk(m_dir) == newest; }));
    alarm.StopMonitor();
    doc.StopWriter();
    // The save that waited, and one for every request made meanwhile.
    EXPECT_EQ(slowfsync::Finished() - before, 2);
}

// A save that fails is told to the listener with its report, and the next
// one that goes through says so; after StopWriter, saves happen at once.
TEST_F(SlowDisk, TheWritersOutcomeReachesTheListener) {
    CTinkoDoc doc(m_dir.Path());
    doc.AddTask(Daily("a"));
    std::mutex lock;
    std::vector<std::string> reports;
    doc.SetSaveListener([&](const std::string& report) {
        std::lock_guard guard(lock);
        reports.push_back(report);
    });
    const auto count = [&] {
        std::lock_guard guard(lock);
        return reports.size();
    };

    std::filesystem::create_directory(m_dir.File("Tinko.dat"));  // cannot be replaced
    doc.RequestSave();
    ASSERT_TRUE(WaitFor([&] { return count() == 1; }));
    EXPECT_EQ(reports[0], CFileException(CFileException::accessDenied, "Tinko.dat").GetErrorMessage());
    EXPECT_TRUE(doc.LastSaveFailed());

    std::filesystem::remove(m_dir.File("Tinko.dat"));
    doc.RequestSave();
    ASSERT_TRUE(WaitFor([&] { return count() == 2; }));
    EXPECT_EQ(reports[1], "");
    EXPECT_FALSE(doc.LastSaveFailed());

    doc.StopWriter();
    doc.AddTask(Daily("b"));
    doc.RequestSave();  // no writer any more: written before it returns
    EXPECT_EQ(NamesOnDisk(m_dir), (std::vector<std::string>{"a", "b"}));
    doc.SetSaveListener(nullptr);
}

// The end waits for the save that is on its way to the disk, so the final
// save never races it.
TEST_F(SlowDisk, StopWriterWaitsForTheSaveInProgress) {
    CTinkoDoc doc(m_dir.Path());
    doc.AddTask(Daily("kept"));
    slowfsync::Hold();
    doc.RequestSave();
    ASSERT_TRUE(slowfsync::WaitHeld(10s));
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        doc.StopWriter();
        stopped = true;
    });
    // Held saves cannot finish, so neither can StopWriter.
    EXPECT_FALSE(WaitFor([&] { return stopped.load(); }, 300ms));
    slowfsync::Release();
    stopper.join();
    EXPECT_TRUE(stopped.load());
    EXPECT_EQ(NamesOnDisk(m_dir), std::vector<std::string>{"kept"});
}
