// SPDX-License-Identifier: MIT
#include "alarm/AlarmRule.h"
#include "platform/Exceptions.h"
#include "support/ScopedTz.h"
#include "support/TaskBuilder.h"

#include <cstddef>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <random>
#include <vector>

namespace {

constexpr int kSun = 0, kMon = 1, kTue = 2, kWed = 3;

CTask WeekdayTask(CTime alarm, std::initializer_list<int> days) {
    return TaskBuilder().At(alarm).On(days);
}

CTask DateTask(CTime date, CTime alarm) {
    return TaskBuilder().At(alarm).OnDate(date);
}

// Asks about every task in list order, as one monitor pass does; returns the
// index that rang, or -1.
int Pass(const std::vector<CTask>& tasks, CTime now, CTime& last) {
    int rang = -1;
    for (std::size_t i = 0; i < tasks.size(); ++i)
        if (IsDueAt(tasks[i], now, last)) {
            EXPECT_EQ(rang, -1) << "two tasks rang in one pass";
            EXPECT_EQ(last, now);
            rang = static_cast<int>(i);
        }
    return rang;
}

struct Step {
    CTime now;
    int rings;  // index expected to ring, -1 for none
};

void RunSteps(const std::vector<CTask>& tasks, const std::vector<Step>& steps, CTime last = CTime(0)) {
    for (const Step& s : steps) {
        const CTime before = last;
        const int rang = Pass(tasks, s.now, last);
        EXPECT_EQ(rang, s.rings) << "at " << s.now.GetTime() << " (" << s.now.GetHour() << ":" << s.now.GetMinute()
                                 << ":" << s.now.GetSecond() << ")";
        if (rang < 0) {
            EXPECT_EQ(last, before) << "timeLast moved without a ring";
        }
    }
}

// The rule read step by step through CTime's accessors and its throwing
// constructor, as the framework's code would: a second reading to compare with.
bool ReferenceIsDue(const CTask& task, CTime now, CTime& last) {
    const std::int64_t n = now.GetTime();
    if (static_cast<std::uint64_t>(last.GetTime()) - static_cast<std::uint64_t>(n) + 2u <= 2u)
        return false;
    if (task.m_bEnable == 0)
        return false;
    int y, mo, d;
    if (task.m_nDayMode == 1) {
        y = task.m_timeDate.GetYear();
        mo = task.m_timeDate.GetMonth();
        d = task.m_timeDate.GetDay();
    } else {
        const int w = now.GetWeekday();
        if (w < 0 || task.m_bWeek[static_cast<std::size_t>(w)] == 0)
            return false;
        y = now.GetYear();
        mo = now.GetMonth();
        d = now.GetDay();
    }
    try {
        const CTime alarm(y, mo, d, task.m_timeAlarm.GetHour(), task.m_timeAlarm.GetMinute(),
                          task.m_timeAlarm.GetSecond(), 0);
        if (static_cast<std::uint64_t>(alarm.GetTime()) - static_cast<std::uint64_t>(n) + 2u > 2u)
            return false;
    } catch (const CTimeException&) {
        return false;
    }
    last = now;
    return true;
}

}  // namespace

TEST(AlarmRule, WeekdayTaskWindowAndGuard) {
    ScopedTz tz("JST-9");
    // 2024-05-06 is a Monday.
    const std::vector<CTask> tasks{WeekdayTask(LocalTime(2020, 1, 1, 7, 30, 0), {kMon})};
    RunSteps(tasks, {
                        {LocalTime(2024, 5, 6, 7, 29, 59), -1},
                        {LocalTime(2024, 5, 6, 7, 30, 0), 0},
                        {LocalTime(2024, 5, 6, 7, 30, 1), -1},  // guard
                        {LocalTime(2024, 5, 6, 7, 30, 2), -1},  // guard
                        {LocalTime(2024, 5, 6, 7, 30, 3), -1},  // window over
                        {LocalTime(2024, 5, 7, 7, 30, 0), -1},  // Tuesday
                        {LocalTime(2024, 5, 13, 7, 30, 0), 0},  // next Monday
                    });
}

TEST(AlarmRule, FirstSeenLateInTheWindow) {
    ScopedTz tz("JST-9");
    const std::vector<CTask> tasks{WeekdayTask(LocalTime(2020, 1, 1, 7, 30, 0), {kMon})};
    RunSteps(tasks, {{LocalTime(2024, 5, 6, 7, 30, 2), 0}});
    RunSteps(tasks, {{LocalTime(2024, 5, 6, 7, 30, 3), -1}, {LocalTime(2024, 5, 6, 7, 30, 4), -1}});
}

TEST(AlarmRule, ModesFlagsAndEnable) {
    ScopedTz tz("JST-9");
    const CTime at = LocalTime(2020, 1, 1, 7, 30, 0);
    const CTime monday = LocalTime(2024, 5, 6, 7, 30, 0);
    struct Case {
        const char* what;
        CTask task;
        bool due;
    };
    CTask noFlags = WeekdayTask(at, {});
    CTask mode2 = WeekdayTask(at, {kMon});
    mode2.m_nDayMode = 2;
    CTask modeMinus = WeekdayTask(at, {kMon});
    modeMinus.m_nDayMode = -1;
    CTask disabled = WeekdayTask(at, {kMon});
    disabled.m_bEnable = 0;
    CTask enabled5 = WeekdayTask(at, {kMon});
    enabled5.m_bEnable = 5;
    CTask flag7 = WeekdayTask(at, {});
    flag7.m_bWeek[kMon] = 7;
    CTask dateIgnoresFlags = DateTask(LocalTime(2024, 5, 6, 23, 0, 0), at);
    CTask dateOtherDay = DateTask(LocalTime(2024, 5, 5, 7, 30, 0), at);
    dateOtherDay.m_bWeek.fill(1);
    const Case cases[] = {
        {"all flags 0", noFlags, false},
        {"mode 2 is weekday mode", mode2, true},
        {"mode -1 is weekday mode", modeMinus, true},
        {"disabled", disabled, false},
        {"enable 5 counts as on", enabled5, true},
        {"any nonzero flag", flag7, true},
        {"date mode, flags ignored", dateIgnoresFlags, true},
        {"date mode, other date", dateOtherDay, false},
    };
    for (const Case& c : cases) {
        CTime last(0);
        EXPECT_EQ(IsDueAt(c.task, monday, last), c.due) << c.what;
        EXPECT_EQ(last, c.due ? monday : CTime(0)) << c.what;
    }
}

TEST(AlarmRule, DateTaskRingsOnceOnItsDate) {
    ScopedTz tz("JST-9");
    const std::vector<CTask> tasks{DateTask(LocalTime(2024, 5, 1, 3, 4, 5), LocalTime(2019, 8, 8, 12, 0, 0))};
    RunSteps(tasks, {
                        {LocalTime(2024, 5, 1, 11, 59, 59), -1},
                        {LocalTime(2024, 5, 1, 12, 0, 1), 0},
                        {LocalTime(2024, 5, 1, 12, 0, 4), -1},
                        {LocalTime(2024, 5, 2, 12, 0, 0), -1},
                        {LocalTime(2025, 5, 1, 12, 0, 0), -1},
                    });
}

TEST(AlarmRule, SharedGuardShadowsNeighbours) {
    ScopedTz tz("JST-9");
    // Two tasks at the same second: only the first in list order rings.
    RunSteps({WeekdayTask(LocalTime(2020, 1, 1, 8, 0, 0), {kMon}), WeekdayTask(LocalTime(2020, 1, 1, 8, 0, 0), {kMon})},
             {
                 {LocalTime(2024, 5, 6, 8, 0, 0), 0},
                 {LocalTime(2024, 5, 6, 8, 0, 1), -1},
                 {LocalTime(2024, 5, 6, 8, 0, 2), -1},
                 {LocalTime(2024, 5, 6, 8, 0, 3), -1},
             });
    // A at 09:00:00, B at 09:00:01: B rings at 09:00:03, the last second of its window.
    const std::vector<CTask> ab{WeekdayTask(LocalTime(2020, 1, 1, 9, 0, 0), {kMon}),
                                WeekdayTask(LocalTime(2020, 1, 1, 9, 0, 1), {kMon})};
    RunSteps(ab, {
                     {LocalTime(2024, 5, 6, 9, 0, 0), 0},
                     {LocalTime(2024, 5, 6, 9, 0, 1), -1},
                     {LocalTime(2024, 5, 6, 9, 0, 2), -1},
                     {LocalTime(2024, 5, 6, 9, 0, 3), 1},
                 });
    // A first seen at 09:00:01: B is held through 09:00:03 and never rings.
    RunSteps(ab, {
                     {LocalTime(2024, 5, 6, 9, 0, 1), 0},
                     {LocalTime(2024, 5, 6, 9, 0, 2), -1},
                     {LocalTime(2024, 5, 6, 9, 0, 3), -1},
                     {LocalTime(2024, 5, 6, 9, 0, 4), -1},
                 });
    // A task at 09:00:03 is not held by one that rang at 09:00:00.
    RunSteps({WeekdayTask(LocalTime(2020, 1, 1, 9, 0, 0), {kMon}), WeekdayTask(LocalTime(2020, 1, 1, 9, 0, 3), {kMon})},
             {{LocalTime(2024, 5, 6, 9, 0, 0), 0}, {LocalTime(2024, 5, 6, 9, 0, 3), 1}});
}

TEST(AlarmRule, WindowNeverCrossesMidnight) {
    ScopedTz tz("JST-9");
    // Sunday 2024-05-05 then Monday 2024-05-06.
    const std::vector<CTask> late{WeekdayTask(LocalTime(2020, 1, 1, 23, 59, 59), {kSun, kMon})};
    RunSteps(late, {{LocalTime(2024, 5, 5, 23, 59, 58), -1}, {LocalTime(2024, 5, 5, 23, 59, 59), 0}});
    RunSteps(late, {{LocalTime(2024, 5, 6, 0, 0, 0), -1}, {LocalTime(2024, 5, 6, 0, 0, 1), -1}});
    const std::vector<CTask> almost{WeekdayTask(LocalTime(2020, 1, 1, 23, 59, 58), {kSun})};
    RunSteps(almost, {{LocalTime(2024, 5, 5, 23, 59, 59), 0}});
    RunSteps(almost, {{LocalTime(2024, 5, 6, 0, 0, 0), -1}});
    const std::vector<CTask> midnight{WeekdayTask(LocalTime(2020, 1, 1, 0, 0, 0), {kMon})};
    RunSteps(midnight, {{LocalTime(2024, 5, 6, 0, 0, 2), 0}});
}

TEST(AlarmRule, DaylightSavingFieldsAreStandardTime) {
    ScopedTz tz("EST5EDT,M3.2.0,M11.1.0");
    // 2024-07-15 is a Monday with daylight-saving time in effect: a task at
    // 07:00:00 rings when the wall clock shows 08:00:00.
    const std::vector<CTask> tasks{WeekdayTask(LocalTime(2024, 1, 10, 7, 0, 0), {kMon}),
                                   DateTask(LocalTime(2024, 7, 16, 1, 0, 0), LocalTime(2024, 1, 10, 7, 0, 0))};
    RunSteps(tasks, {
                        {LocalTime(2024, 7, 15, 7, 0, 0), -1},
                        {LocalTime(2024, 7, 15, 8, 0, 0), 0},
                        {LocalTime(2024, 7, 16, 7, 0, 0), -1},
                        {LocalTime(2024, 7, 16, 8, 0, 1), 1},
                    });
    // In winter the wall clock and the alarm agree.
    RunSteps(tasks, {{LocalTime(2024, 1, 15, 7, 0, 0), 0}});
    // An alarm time taken in summer (07:00 EDT) has local hour 7 too.
    RunSteps({WeekdayTask(LocalTime(2024, 6, 1, 7, 0, 0), {kMon})}, {{LocalTime(2024, 7, 15, 8, 0, 0), 0}});
}

TEST(AlarmRule, ZoneChangeIsSeenAtTheNextSecond) {
    // 12:00 UTC on a July day: 08:00 EDT, so in New York the alarm is 08:00
    // standard time, 13:00 UTC.
    const CTask task = WeekdayTask(CTime(1719835200), {0, 1, 2, 3, 4, 5, 6});
    const std::int64_t noonUtc = 1721044800;  // 2024-07-15 12:00:00 UTC
    ScopedTz tz("UTC0");
    CTime last(0);
    EXPECT_TRUE(IsDueAt(task, CTime(noonUtc), last));
    // The zone changes under the running rule, which is not told.
    tz.Set("EST5EDT,M3.2.0,M11.1.0");
    last = CTime(0);
    EXPECT_FALSE(IsDueAt(task, CTime(noonUtc + 1), last));
    EXPECT_TRUE(IsDueAt(task, CTime(noonUtc + 3600), last));
}

TEST(AlarmRule, UnrepresentableTimesAreNeverDue) {
    ScopedTz tz("JST-9");
    const CTime huge(std::numeric_limits<std::int64_t>::max());
    const CTime now = LocalTime(2024, 5, 6, 7, 30, 0);
    struct Case {
        const char* what;
        CTask task;
        CTime now;
    };
    CTask badAlarm = WeekdayTask(huge, {0, 1, 2, 3, 4, 5, 6});
    CTask badDate = DateTask(huge, LocalTime(2020, 1, 1, 7, 30, 0));
    CTask good = WeekdayTask(LocalTime(2020, 1, 1, 7, 30, 0), {0, 1, 2, 3, 4, 5, 6});
    const Case cases[] = {
        {"alarm time out of range", badAlarm, now},
        {"date out of range", badDate, now},
        {"now out of range", good, huge},
        {"now at the lowest value", good, CTime(std::numeric_limits<std::int64_t>::min())},
    };
    for (const Case& c : cases) {
        CTime last(123);
        EXPECT_FALSE(IsDueAt(c.task, c.now, last)) << c.what;
        EXPECT_EQ(last, CTime(123)) << c.what;
    }
}

// Around daylight-saving changes, where the standard-time construction and
// the choice of date matter, the rule gives the step-by-step answers.
TEST(AlarmRule, MatchesTheRuleAsWrittenAroundZoneTransitions) {
    struct Zone {
        const char* tz;
        int y, m, d;  // one day of interest; the sample covers it and the days around
    };
    const Zone zones[] = {
        {"EST5EDT,M3.2.0,M11.1.0", 2024, 3, 10},
        {"EST5EDT,M3.2.0,M11.1.0", 2024, 11, 3},
        {"JST-9", 2024, 5, 6},
        {"<+1030>-10:30<+11>-11,M10.1.0,M4.1.0", 2024, 10, 6},
        {"<+1030>-10:30<+11>-11,M10.1.0,M4.1.0", 2024, 4, 7},
        // The standard offset moves from -04:30 to -04:00 (tz database). Its
        // move back in 2007 repeats half an hour of standard time, where
        // mktime's own answer depends on its previous call: no reference.
        {"America/Caracas", 2016, 4, 30},
        {"Europe/London", 2024, 3, 31},
    };
    for (const Zone& zone : zones) {
        ScopedTz tz(zone.tz);
        std::mt19937_64 rng(42);
        const std::int64_t start = LocalTime(zone.y, zone.m, zone.d, 0, 0, 0).GetTime() - 86400;
        const std::int64_t starts[] = {start, start, start, start};
        std::vector<CTask> tasks;
        for (int i = 0; i < 200; ++i) {
            const std::int64_t base = starts[rng() % 4];
            const CTime alarm(base + static_cast<std::int64_t>(rng() % (3 * 86400)));
            CTask t = (rng() % 3 == 0) ? DateTask(CTime(base + static_cast<std::int64_t>(rng() % (3 * 86400))), alarm)
                                       : WeekdayTask(alarm, {static_cast<int>(rng() % 7), kWed, kTue});
            t.m_bEnable = (rng() % 10 != 0);
            tasks.push_back(t);
        }
        int due = 0;
        for (int k = 0; k < 20000; ++k) {
            // Half the instants fall near some task's wall-clock time, where
            // the answers turn.
            const CTask& near = tasks[rng() % tasks.size()];
            const std::int64_t wall = near.m_timeAlarm.GetTime() + 86400 * static_cast<std::int64_t>(rng() % 3) +
                                      3600 * (static_cast<std::int64_t>(rng() % 3) - 1) +
                                      static_cast<std::int64_t>(rng() % 5) - 1;
            const CTime now(k % 2 ? wall : starts[rng() % 4] + static_cast<std::int64_t>(rng() % (3 * 86400)));
            // A guard that is sometimes closed, sometimes open.
            const CTime lastStart(now.GetTime() - static_cast<std::int64_t>(rng() % 5));
            for (std::size_t i = 0; i < 4; ++i) {
                const CTask& t = i == 0 ? near : tasks[rng() % tasks.size()];
                CTime fast = lastStart, slow = lastStart;
                const bool answer = IsDueAt(t, now, fast);
                ASSERT_EQ(answer, ReferenceIsDue(t, now, slow)) << zone.tz << " " << now.GetTime();
                ASSERT_EQ(fast, slow);
                due += answer;
            }
        }
        EXPECT_GT(due, 30) << zone.tz;
    }
}

// Nights asleep around the changes to and from summer time in Berlin: what
// PassedOverInstants names for each night is exactly the windows the rule,
// asked every second with no memory, would have rung inside it. Alarm times
// read as standard time at 23:xx fall after midnight on a summer date, where
// the rule rings the next date's instant instead: they are never named.
TEST(AlarmRule, PassedOverNamesWhatTheRuleWouldHaveRung) {
    ScopedTz tz("Europe/Berlin");
    const std::vector<CTask> tasks{
        WeekdayTask(LocalTime(2024, 1, 10, 22, 30, 0), {0, 1, 2, 3, 4, 5, 6}),
        WeekdayTask(LocalTime(2024, 1, 10, 23, 15, 0), {0, 1, 2, 3, 4, 5, 6}),
        WeekdayTask(LocalTime(2024, 1, 10, 23, 59, 59), {kSun, kMon}),
        WeekdayTask(LocalTime(2024, 1, 10, 0, 30, 0), {0, 1, 2, 3, 4, 5, 6}),
        DateTask(LocalTime(2024, 3, 31, 12, 0, 0), LocalTime(2024, 1, 10, 23, 30, 0)),
    };
    int named = 0, dropped = 0;
    for (const auto& [y, m, d] : {std::array{2024, 3, 30}, {2024, 3, 31}, {2024, 10, 26}, {2024, 10, 27}}) {
        const std::int64_t after = LocalTime(y, m, d, 22, 0, 0).GetTime(), until = after + 4 * 3600;
        for (const CTask& task : tasks) {
            std::vector<CTime> told;
            PassedOverInstants(task, CTime(after), CTime(until), told);
            std::vector<CTime> rung;
            for (std::int64_t t = after + 1; t + 2 < until; ++t) {
                CTime none(0), noneBefore(0);
                if (IsDueAt(task, CTime(t), none) && !IsDueAt(task, CTime(t - 1), noneBefore))
                    rung.push_back(CTime(t));
            }
            EXPECT_EQ(told, rung) << y << "-" << m << "-" << d << " task at " << task.m_timeAlarm.GetTime();
            named += static_cast<int>(told.size());
            SAlarmDate date{y, m, d};
            CTime instant;
            dropped += AlarmInstantOn(task, date, instant) && instant.GetTime() > after &&
                       instant.GetTime() + 2 < until && told.empty();
        }
    }
    EXPECT_GT(named, 10);
    EXPECT_GT(dropped, 0) << "no 23:xx instant on a summer date in the fixture";
}
