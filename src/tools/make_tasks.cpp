// SPDX-License-Identifier: MIT
// Writes a Tinko.dat with N realistic tasks into the current folder: mostly
// weekday tasks, some dates, a tenth switched off. For measurements.

#include "platform/Exceptions.h"
#include "tasks/TinkoDoc.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 1000;
    CTinkoDoc doc;
    std::time_t now = std::time(nullptr);
    for (int i = 0; i < n; ++i) {
        CTask t;
        t.m_bEnable = i % 10 == 9 ? 0 : 1;
        t.m_strName = "タスク " + std::to_string(i + 1);
        // Spread over the day, never within the next hour, so nothing rings.
        t.m_timeAlarm = CTime(now + 3600 + (i * 7919) % 72000);
        t.m_nDayMode = i % 5 == 4 ? 1 : 0;
        for (int d = 0; d < 7; ++d)
            t.m_bWeek[static_cast<size_t>(d)] = (i + d) % 3 == 0 ? 1 : 0;
        t.m_timeDate = CTime(now + 86400 * (1 + i % 300));
        t.m_nPitch = i % 73;
        t.m_nCount = 3;
        t.m_nLength = 500;
        t.m_nInterval = 500;
        doc.AddTask(t);
    }
    try {
        doc.SaveTasks();
    } catch (const CException& e) {
        std::fprintf(stderr, "make_tasks: %s\n", e.GetErrorMessage().c_str());
        return 1;
    }
    return 0;
}
