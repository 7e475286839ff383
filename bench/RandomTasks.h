// SPDX-License-Identifier: MIT
#pragma once
// The task list both engine benchmarks run on, the same list for the same
// arguments: 20-byte names, nine in ten enabled, weekday tasks with a quarter
// on one date, times set in the editor (whole minutes, taken on the day the
// task was made, over a week). distinctSeconds makes every time value a
// different second, the worst case for anything keyed on the alarm's time.

#include "tasks/TinkoDoc.h"

#include <cstdint>
#include <random>
#include <string>

inline void FillRandomTasks(CTinkoDoc& doc, int n, int dateSpanDays, bool distinctSeconds = false) {
    std::mt19937 rng(7);
    const std::int64_t madeOn = 1714940000;  // early May 2024
    for (int i = 0; i < n; ++i) {
        CTask t;
        t.m_bEnable = rng() % 10 != 0;
        t.m_strName = "alarm task no. " + std::to_string(10000 + i % 90000);
        const std::int64_t day = madeOn + 86400 * static_cast<std::int64_t>(rng() % 7);
        const std::int64_t offset =
            distinctSeconds ? static_cast<std::int64_t>(rng() % 86400) : 60 * static_cast<std::int64_t>(rng() % 1440);
        t.m_timeAlarm = CTime(day + offset);
        if (rng() % 4 == 0) {
            t.m_nDayMode = 1;
            t.m_timeDate =
                CTime(madeOn + 86400 * static_cast<std::int64_t>(rng() % static_cast<unsigned>(dateSpanDays)) +
                      (distinctSeconds ? static_cast<std::int64_t>(rng() % 86400) : 0));
        } else {
            for (auto& f : t.m_bWeek)
                f = rng() % 2;
        }
        t.m_nPitch = 48;
        t.m_nCount = 3;
        t.m_nLength = 500;
        t.m_nInterval = 500;
        doc.AddTask(t);
    }
}
