// SPDX-License-Identifier: MIT
#pragma once
// One alarm task for a test, from a new task's values: enabled, weekday mode
// with no day set, pitch 48, three tones of 500 ms each followed by 500 ms.
//   CTask t = TaskBuilder().At(LocalTime(2024, 5, 6, 7, 0, 0)).EveryDay().Sound(30, 1, 20, 10);

#include "platform/Time.h"
#include "tasks/Task.h"

#include <initializer_list>
#include <string>

class TaskBuilder {
public:
    TaskBuilder() {
        m_task.m_bEnable = 1;
        m_task.m_strName = "task";
        m_task.m_nDayMode = 0;
        m_task.m_nPitch = 48;
        m_task.m_nCount = 3;
        m_task.m_nLength = 500;
        m_task.m_nInterval = 500;
    }
    TaskBuilder& Name(std::string name) {
        m_task.m_strName = std::move(name);
        return *this;
    }
    TaskBuilder& Enable(int bEnable) {
        m_task.m_bEnable = bEnable;
        return *this;
    }
    // The alarm time: only its local time of day counts.
    TaskBuilder& At(CTime alarm) {
        m_task.m_timeAlarm = alarm;
        return *this;
    }
    // The weekday flags (0 = Sunday): the days given are set, the others
    // cleared. The day mode stays as it is (weekday mode unless changed).
    TaskBuilder& On(std::initializer_list<int> days) {
        m_task.m_bWeek.fill(0);
        for (int d : days)
            m_task.m_bWeek[static_cast<std::size_t>(d)] = 1;
        return *this;
    }
    TaskBuilder& EveryDay() {
        m_task.m_bWeek.fill(1);
        return *this;
    }
    // Date mode: only the local date of `date` counts.
    TaskBuilder& OnDate(CTime date) {
        m_task.m_nDayMode = 1;
        m_task.m_timeDate = date;
        return *this;
    }
    TaskBuilder& DayMode(int nDayMode) {
        m_task.m_nDayMode = nDayMode;
        return *this;
    }
    TaskBuilder& Week(const decltype(CTask::m_bWeek)& week) {
        m_task.m_bWeek = week;
        return *this;
    }
    TaskBuilder& Date(CTime date) {
        m_task.m_timeDate = date;
        return *this;
    }
    TaskBuilder& Sound(int nPitch, int nCount, int nLength, int nInterval) {
        m_task.m_nPitch = nPitch;
        m_task.m_nCount = nCount;
        m_task.m_nLength = nLength;
        m_task.m_nInterval = nInterval;
        return *this;
    }
    operator CTask() const { return m_task; }  // NOLINT: a builder reads best converted in place
    CTask Build() const { return m_task; }

private:
    CTask m_task;
};
