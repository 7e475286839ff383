// SPDX-License-Identifier: MIT
#include "platform/Time.h"
#include "platform/Exceptions.h"
#include "support/ScopedTz.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

// Pins down how CTime turns a count of seconds into local calendar fields and back, and which
// texts two of the exceptions report. Tests whose result hangs on the zone create a ScopedTz
// before their first CTime, as the same count gives other fields elsewhere.
TEST(Time, LocalFieldsFollowTheZone) {
    // A POSIX zone offset counts westward, so JST-9 lies nine hours east of UTC: 07:30 becomes
    // 16:30 on the same day.
    ScopedTz tz("JST-9");
    const CTime t(1262331000);  // 2010-01-01 07:30:00 UTC
    EXPECT_EQ(t.GetYear(), 2010);
    EXPECT_EQ(t.GetMonth(), 1);
    EXPECT_EQ(t.GetDay(), 1);
    EXPECT_EQ(t.GetHour(), 16);
    EXPECT_EQ(t.GetMinute(), 30);
    EXPECT_EQ(t.GetSecond(), 0);
    EXPECT_EQ(t.GetWeekday(), 5);  // Friday
}

TEST(Time, FailedConversionGivesTheFailureValues) {
    // So many seconds reach a year too large for the int of a tm. The time fields report -1
    // because 0 is a valid hour, minute and second.
    const CTime t(std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(t.GetYear(), 0);
    EXPECT_EQ(t.GetMonth(), 0);
    EXPECT_EQ(t.GetDay(), 0);
    EXPECT_EQ(t.GetHour(), -1);
    EXPECT_EQ(t.GetMinute(), -1);
    EXPECT_EQ(t.GetSecond(), -1);
    EXPECT_EQ(t.GetWeekday(), -1);
}

TEST(Time, StandardTimeConstructionIgnoresDaylightSaving) {
    ScopedTz tz("EST5EDT,M3.2.0,M11.1.0");
    // July: daylight-saving time is in effect, but the flag 0 says standard.
    EXPECT_EQ(CTime(2024, 7, 15, 7, 0, 0, 0).GetTime(), 1721044800);   // 12:00 UTC
    // With -1 the zone's rules decide: July falls under EDT, four hours behind UTC, so the result
    // is 3600 seconds below the one above.
    EXPECT_EQ(CTime(2024, 7, 15, 7, 0, 0, -1).GetTime(), 1721041200);  // 11:00 UTC
    EXPECT_EQ(CTime(2024, 1, 15, 7, 0, 0, 0).GetTime(), 1705320000);   // 12:00 UTC
}

TEST(Time, ConstructionRejectsFieldsOutOfRange) {
    struct Case {
        int y, mo, d, h, mi, s;
    };
    const Case cases[] = {
        {1899, 12, 31, 0, 0, 0}, {2024, 0, 1, 0, 0, 0},  {2024, 13, 1, 0, 0, 0}, {2024, 1, 0, 0, 0, 0},
        {2024, 1, 32, 0, 0, 0},  {2024, 1, 1, -1, 0, 0}, {2024, 1, 1, 24, 0, 0}, {2024, 1, 1, 0, 60, 0},
        {2024, 1, 1, 0, 0, 60},  {0, 0, 0, -1, -1, -1},  // the failure values of a conversion
    };
    for (const Case& c : cases) {
        try {
            CTime(c.y, c.mo, c.d, c.h, c.mi, c.s, 0);
            ADD_FAILURE() << c.y << "-" << c.mo << "-" << c.d << " " << c.h << ":" << c.mi << ":" << c.s;
        } catch (const CTimeException& e) {
            EXPECT_EQ(e.GetCode(), TINKO_E_FAIL);
        }
    }
    // Seven seconds from the epoch lies in no zone's March, so the month checked below can come
    // only from the conversion.
    CTime out(7);
    EXPECT_EQ(CTime::FromLocalFields(2024, 2, 30, 0, 0, 0, 0, out), 0);  // normalised to March 1
    EXPECT_EQ(out.GetMonth(), 3);
}

TEST(Exceptions, ReportTexts) {
    EXPECT_EQ(CInvalidArgException().GetErrorMessage(), "引数が正しくありません。");
    EXPECT_EQ(CMemoryException().GetErrorMessage(), "メモリが不足しています。");
    EXPECT_STREQ(CInvalidArgException().what(), "引数が正しくありません。");
}
