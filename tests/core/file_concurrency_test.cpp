// SPDX-License-Identifier: MIT
// LoadTasks holds the list's lock for its whole run: a reader on another
// thread sees the old list or the new one, never a list half-loaded.
#include "support/TempDir.h"
#include "tasks/TinkoDoc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>

TEST(TaskFileConcurrency, ReaderNeverSeesAHalfLoadedList) {
    TempDir dir;

    constexpr int kOld = 3;
    constexpr int kNew = 5000;
    {
        CTinkoDoc big(dir.Path());
        for (int i = 0; i < kNew; ++i) {
            CTask t;
            t.m_strName = "task " + std::to_string(i);
            big.AddTask(t);
        }
        big.SaveTasks();
    }
    CTinkoDoc doc(dir.Path());
    for (int i = 0; i < kOld; ++i)
        doc.AddTask(CTask{});

    std::atomic<bool> stop{false};
    std::set<int> seen;
    std::thread reader([&] {
        while (!stop.load())
            seen.insert(doc.GetTaskCount());
    });
    for (int round = 0; round < 20; ++round) {
        doc.LoadTasks();
        doc.DeleteTask(0);  // the next load starts from kNew - 1
    }
    stop = true;
    reader.join();

    for (const int n : seen)
        EXPECT_TRUE(n == kOld || n == kNew || n == kNew - 1) << n;
    EXPECT_EQ(doc.GetTaskCount(), kNew - 1);
}
