// LoadTasks holds the list's lock for its whole run: a reader on another
// thread sees the old list or the new one, never a list half-loaded.
#include "tasks/TinkoDoc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

TEST(TaskFileConcurrency, ReaderNeverSeesAHalfLoadedList)
{
    const int oldCwd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(oldCwd, 0);
    std::string tmpl = (fs::temp_directory_path() / "tinko-file-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    ASSERT_EQ(::chdir(tmpl.c_str()), 0);

    constexpr int kOld = 3;
    constexpr int kNew = 5000;
    {
        CTinkoDoc big;
        for (int i = 0; i < kNew; ++i) {
            CTask t;
            t.m_strName = "task " + std::to_string(i);
            big.AddTask(t);
        }
        big.SaveTasks();
    }
    CTinkoDoc doc;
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

    ASSERT_EQ(::fchdir(oldCwd), 0);
    ::close(oldCwd);
    fs::remove_all(tmpl);
}
