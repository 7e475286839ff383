// SPDX-License-Identifier: MIT
// One thread edits the list as the user would while another walks it by index
// as the monitor does: no copy may ever be a half-written task.
#include "platform/Exceptions.h"
#include "tasks/TinkoDoc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

// Every field but m_bEnable carries k, so a torn copy shows as a mismatch.
CTask Consistent(int k) {
    CTask t;
    t.m_bEnable = 1;
    t.m_strName = "task number " + std::to_string(k) + " with a long name";
    t.m_timeAlarm = CTime(k);
    t.m_nDayMode = k;
    t.m_bWeek.fill(k);
    t.m_timeDate = CTime(k);
    t.m_nPitch = k;
    t.m_nCount = k;
    t.m_nLength = k;
    t.m_nInterval = k;
    return t;
}

bool IsConsistent(const CTask& t) {
    const int k = t.m_nPitch;
    CTask expected = Consistent(k);
    expected.m_bEnable = t.m_bEnable;
    return t == expected;
}

}  // namespace

TEST(TinkoDocConcurrency, ReaderNeverSeesAHalfWrittenTask) {
    CTinkoDoc doc;
    for (int k = 0; k < 8; ++k)
        doc.AddTask(Consistent(k));

    std::atomic<bool> done{false};
    std::atomic<long> copies{0}, vanished{0}, torn{0};
    std::thread reader([&] {
        CTask reused;
        while (!done.load()) {
            for (int i = 0; i < doc.GetTaskCount(); ++i) {
                try {
                    if ((i & 1) == 0) {
                        if (!IsConsistent(doc.GetTask(i)))
                            ++torn;
                    } else {
                        doc.GetTask(i, reused);
                        if (!IsConsistent(reused))
                            ++torn;
                    }
                    ++copies;
                } catch (const CInvalidArgException&) {
                    ++vanished;  // deleted after the count was read: not due, go on
                }
            }
        }
    });

    while (copies.load() == 0)
        std::this_thread::yield();
    int next = 8;
    for (int round = 0; round < 20000 || copies.load() < 20000; ++round) {
        if (round % 64 == 0)
            std::this_thread::yield();  // let the reader in between changes
        const int n = doc.GetTaskCount();
        switch (round % 5) {
        case 0: doc.AddTask(Consistent(next++)); break;
        case 1: doc.SetTask(round % n, Consistent(next++)); break;
        case 2: doc.SwapTask(0, n - 1); break;
        case 3:
            if (n > 4)
                doc.DeleteTask(n / 2);
            break;
        case 4: doc.SetTaskEnable(round % n, round); break;
        }
    }
    done = true;
    reader.join();

    EXPECT_EQ(torn.load(), 0);
    EXPECT_GT(copies.load(), 0);
    for (int i = 0; i < doc.GetTaskCount(); ++i)
        EXPECT_TRUE(IsConsistent(doc.GetTask(i)));
}
