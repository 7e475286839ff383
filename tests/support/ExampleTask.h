#pragma once
// The task of the 84-byte example task file, under any name: alarm at
// 2010-01-01 07:30:00 UTC, Monday and Friday, a new task's sound.

#include "tasks/Task.h"

#include <string>

inline CTask ExampleTask(const std::string& name = "abc") {
    CTask t;
    t.m_bEnable = 1;
    t.m_strName = name;
    t.m_timeAlarm = CTime(1262331000);
    t.m_nDayMode = 0;
    t.m_bWeek = {0, 1, 0, 0, 0, 1, 0};
    t.m_timeDate = CTime(0);
    t.m_nPitch = 48;
    t.m_nCount = 3;
    t.m_nLength = 500;
    t.m_nInterval = 500;
    return t;
}
