// SPDX-License-Identifier: MIT
#include "platform/Exceptions.h"
#include "support/ExampleTask.h"
#include "tasks/TinkoDoc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Joins the names in list order, so with one-letter names a single string comparison checks order,
// count and content together.
std::string Names(const CTinkoDoc& doc) {
    std::string s;
    for (int i = 0; i < doc.GetTaskCount(); ++i)
        s += doc.GetTask(i).m_strName;
    return s;
}

// GoogleTest builds a new fixture for each test, so a deletion or change in one test does not
// reach the next.
struct AbcDoc : ::testing::Test {
    void SetUp() override {
        for (const char* n : {"A", "B", "C"})
            doc.AddTask(ExampleTask(n));
    }
    CTinkoDoc doc;
};

}  // namespace

TEST(TinkoDoc, EmptyList) {
    CTinkoDoc doc;
    EXPECT_EQ(doc.GetTaskCount(), 0);
    EXPECT_THROW(doc.GetTask(0), CInvalidArgException);
}

TEST_F(AbcDoc, SwapTask) {
    struct Case {
        int a, b;
        bool throws;
        const char* after;
    };
    // With three tasks the valid indexes are 0 to 2. {1, 1} is accepted and changes nothing, while
    // {-1, -1} must throw: equal indexes do not excuse a bad range.
    const Case cases[] = {
        {1, 0, false, "BAC"}, {2, 3, true, "ABC"}, {0, -1, true, "ABC"},
        {1, 1, false, "ABC"}, {3, 0, true, "ABC"}, {-1, -1, true, "ABC"},
    };
    for (const Case& c : cases) {
        // A new list for each row, since a swap that succeeds would change the starting order of
        // the next.
        CTinkoDoc d;
        for (const char* n : {"A", "B", "C"})
            d.AddTask(ExampleTask(n));
        if (c.throws)
            EXPECT_THROW(d.SwapTask(c.a, c.b), CInvalidArgException) << c.a << "," << c.b;
        else
            d.SwapTask(c.a, c.b);
        EXPECT_EQ(Names(d), c.after) << c.a << "," << c.b;
    }
}

TEST_F(AbcDoc, DeleteTask) {
    const auto version = doc.GetVersion();
    EXPECT_THROW(doc.DeleteTask(3), CInvalidArgException);
    EXPECT_THROW(doc.DeleteTask(-1), CInvalidArgException);
    EXPECT_EQ(Names(doc), "ABC");
    EXPECT_EQ(doc.GetVersion(), version);  // a refused operation changes nothing
    // Deleting from the end and then the front takes ABC to AB to B: the later tasks move down one
    // index.
    doc.DeleteTask(2);
    EXPECT_EQ(Names(doc), "AB");
    doc.DeleteTask(0);
    EXPECT_EQ(Names(doc), "B");
    EXPECT_GT(doc.GetVersion(), version);
}

TEST_F(AbcDoc, SetTaskEnableStoresTheValueUnchanged) {
    // 5 must come back as 5, not reduced to 1.
    doc.SetTaskEnable(0, 5);
    EXPECT_EQ(doc.GetTask(0).m_bEnable, 5);
    doc.SetTaskEnable(1, 0);
    EXPECT_EQ(doc.GetTask(1).m_bEnable, 0);
    EXPECT_THROW(doc.SetTaskEnable(3, 1), CInvalidArgException);
}

TEST_F(AbcDoc, CopiesOutliveChangesToTheList) {
    const CTask copy = doc.GetTask(1);
    CTask other = ExampleTask("changed");
    other.m_nPitch = 12;
    doc.SetTask(1, other);
    EXPECT_EQ(copy, ExampleTask("B"));
    EXPECT_EQ(doc.GetTask(1), other);
    doc.DeleteTask(1);
    EXPECT_EQ(copy.m_strName, "B");
    // The deletion left two tasks, so index 2, valid at the start, is now refused.
    EXPECT_THROW(doc.SetTask(2, other), CInvalidArgException);
}

TEST(TinkoDoc, AddedTaskComesBackEqualInEveryField) {
    CTinkoDoc doc;
    CTask t;  // empty name, default fields
    t.m_bEnable = -3;
    t.m_nDayMode = 2;
    // Seven different values, so a shifted or swapped day would show.
    t.m_bWeek = {1, 2, 3, 4, 5, 6, 7};
    t.m_timeDate = CTime(-5);
    t.m_nPitch = -1;
    t.m_nCount = -2;
    t.m_nLength = 100000;
    t.m_nInterval = 0;
    // Puts t at index 1, behind another task.
    doc.AddTask(ExampleTask("x"));
    doc.AddTask(t);
    EXPECT_EQ(doc.GetTask(doc.GetTaskCount() - 1), t);

    // The reusing copy gives the same value, whatever the target held.
    CTask into = ExampleTask(std::string(100, 'z'));
    doc.GetTask(1, into);
    EXPECT_EQ(into, t);
    // A refused read must leave the target as it was, which the next check proves.
    EXPECT_THROW(doc.GetTask(2, into), CInvalidArgException);
    EXPECT_EQ(into, t);
}
