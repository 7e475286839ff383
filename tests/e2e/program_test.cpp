// SPDX-License-Identifier: MIT
// The real program, copied into a temporary folder so that the folder is its
// own, started as a user's session would start it and ended by signals.

#include "support/Deadline.h"
#include "support/TaskBuilder.h"
#include "support/TempDir.h"
#include "support/ToneAnalysis.h"
#include "tasks/TinkoDoc.h"

#include <cstdint>
#include <ctime>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ios>
#include <iterator>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The program's own pace: polled every 10 ms, 20 s at most unless told.
bool WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds deadline = 20s) {
    return WaitUntil(cond, deadline, 10ms);
}

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directory(dir.File("run"));
        ::chmod(dir.File("run").c_str(), 0700);
        std::filesystem::create_directory(dir.File("home"));
        std::filesystem::create_directory(dir.File("bin"));
        exe = dir.File("bin/tinko");
        std::filesystem::copy_file(TINKO_EXE, exe);
        dir.Write("alsa.conf", "pcm.!default { type file slave.pcm { type null } file \"" + dir.File("tone.raw") +
                                   "\" format \"raw\" truncate false }\n");
    }
    void TearDown() override {
        for (pid_t pid : m_running) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

    pid_t Start(std::vector<std::string> args = {}, rlim_t fileSizeLimit = RLIM_INFINITY) {
        pid_t pid = ::fork();
        if (pid == 0) {
            if (fileSizeLimit != RLIM_INFINITY) {
                // A full disk: writes beyond the limit fail instead of killing.
                std::signal(SIGXFSZ, SIG_IGN);
                rlimit limit{};
                ::getrlimit(RLIMIT_FSIZE, &limit);
                limit.rlim_cur = fileSizeLimit;
                ::setrlimit(RLIMIT_FSIZE, &limit);
            }
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
            ::setenv("XDG_RUNTIME_DIR", dir.File("run").c_str(), 1);
            ::setenv("HOME", dir.File("home").c_str(), 1);
            ::setenv("XDG_DATA_HOME", dir.File("home/data").c_str(), 1);
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
            ::setenv("TZ", "Asia/Tokyo", 1);
            // Sound goes to files in the folder, never to a real device.
            ::setenv("ALSA_CONFIG_PATH", dir.File("alsa.conf").c_str(), 1);
            // The start's steps, for WaitUntilStarted; the log is shown when a test fails.
            ::setenv("QT_LOGGING_RULES", "tinko.start.debug=true", 1);
            const int log = ::open(dir.File("tinko.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
            if (log >= 0)
                ::dup2(log, STDERR_FILENO);
            ::chdir("/");
            std::vector<char*> argv{exe.data()};
            for (std::string& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(exe.c_str(), argv.data());
            ::_exit(127);
        }
        m_running.push_back(pid);
        return pid;
    }
    // The exit status, or -1 when it did not end in time.
    int Wait(pid_t pid, std::chrono::milliseconds timeout = 20s) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                std::erase(m_running, pid);
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(20ms);
        }
        return -1;
    }
    bool Running(pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) == 0; }
    // The running copy listens once its guard is in place.
    bool WaitUntilListening() {
        const std::string socket = dir.File("run/tinko-" + std::to_string(::getuid()) + ".socket");
        return WaitFor([&] { return std::filesystem::exists(socket); }, 10s);
    }
    // The start is over: the main window is made (the start's trace says so)
    // and the main thread waits in an event loop, the one of the task file's
    // report if there is one, else the program's own.
    ::testing::AssertionResult WaitUntilStarted(pid_t pid) {
        const std::string syscall = "/proc/" + std::to_string(pid) + "/syscall";
        const bool bStarted = WaitFor([&] {
            if (dir.Read("tinko.log").find(" ms frame\n") == std::string::npos)
                return false;
            std::ifstream in(syscall);
            long nr = -1;
            in >> nr;
            return nr == SYS_poll || nr == SYS_ppoll;
        });
        if (bStarted)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the start did not end in an event loop; its log:\n"
                                             << dir.Read("tinko.log");
    }

    TempDir dir;
    std::string exe;

private:
    std::vector<pid_t> m_running;
};

TEST_F(ProgramTest, FirstRunEndedBySigtermWritesBothFiles) {
    pid_t pid = Start();
    ASSERT_TRUE(WaitUntilStarted(pid));  // the missing-file report stands now
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    ASSERT_EQ(Wait(pid), 0);
    EXPECT_EQ(dir.Read("bin/Tinko.dat"), std::string("\0\0\0\0", 4));
    const std::string ini = dir.Read("bin/Tinko.ini");
    for (const char* key :
         {"[Window]", "Show=1", "Left=100", "Top=200", "Width=720", "Height=240", "[ListWidth]", "Check=25",
          "TaskName=300", "Date=100", "Time=100", "Tone=60", "Number=40", "Span=40", "Interval=40"})
        EXPECT_NE(ini.find(key), std::string::npos) << key << " in\n" << ini;
}

TEST_F(ProgramTest, SecondStartLeavesTheFirstRunningAndEndsWithZero) {
    pid_t first = Start();
    ASSERT_TRUE(WaitUntilListening());
    pid_t second = Start();
    EXPECT_EQ(Wait(second), 0);
    EXPECT_TRUE(Running(first));
    for (int signal : {SIGHUP}) {
        ASSERT_EQ(::kill(first, signal), 0);
        EXPECT_EQ(Wait(first), 0);
    }
    EXPECT_TRUE(std::filesystem::exists(dir.File("bin/Tinko.ini")));
}

TEST_F(ProgramTest, SecondStartThatCannotReachTheFirstSaysSoAndEndsWithOne) {
    // The first copy holds the lock, but its socket is gone (as when it could
    // not listen): the second cannot show its window and must not pass that
    // off as done.
    pid_t first = Start();
    ASSERT_TRUE(WaitUntilListening());
    std::filesystem::remove(dir.File("run/tinko-" + std::to_string(::getuid()) + ".socket"));
    const std::size_t logBefore = dir.Read("tinko.log").size();
    pid_t second = Start();
    EXPECT_EQ(Wait(second), 1);
    EXPECT_NE(dir.Read("tinko.log").find("応答しません", logBefore), std::string::npos) << dir.Read("tinko.log");
    EXPECT_TRUE(Running(first));
}

TEST_F(ProgramTest, AlarmPassedOverWhileTheProgramWasStoppedIsToldAtOnce) {
    // A task due five seconds from now; the program is stopped over its whole
    // window, as in a suspend, and let go after it: its timer has fired, and
    // the first pass tells the alarm it passed over instead of ringing it.
    const std::int64_t due = CTime::GetCurrentTime().GetTime() + 5;
    {
        CTinkoDoc doc(dir.File("bin"));
        doc.AddTask(TaskBuilder().Name("朝の薬").At(CTime(due)).EveryDay().Sound(48, 2, 300, 200));
        doc.SaveTasks();
    }
    pid_t pid = Start();
    ASSERT_TRUE(WaitUntilStarted(pid));
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    WaitFor([&] { return CTime::GetCurrentTime().GetTime() > due + 4; }, 20s);
    ASSERT_EQ(::kill(pid, SIGCONT), 0);
    EXPECT_TRUE(WaitFor([&] { return dir.Read("tinko.log").find("朝の薬") != std::string::npos; }, 10s))
        << dir.Read("tinko.log");
    EXPECT_FALSE(std::filesystem::exists(dir.File("tone.raw"))) << "a passed-over alarm rang late";
}

TEST_F(ProgramTest, DamagedTaskFileIsCopiedAsideWhole) {
    // A count of two, and one record cut short.
    const std::string damaged("\x02\0\0\0\x01\0\0\0\x05name", 13);
    dir.Write("bin/Tinko.dat", damaged);
    pid_t pid = Start();
    ASSERT_TRUE(WaitUntilStarted(pid));
    ASSERT_EQ(::kill(pid, SIGINT), 0);
    ASSERT_EQ(Wait(pid), 0);
    EXPECT_EQ(dir.Read("bin/Tinko.dat.bak"), damaged);
}

TEST_F(ProgramTest, ArgumentsAreCheckedBeforeAnyFileIsTouched) {
    EXPECT_EQ(Wait(Start({"--bogus"})), 2);
    EXPECT_EQ(Wait(Start({"--version"})), 0);
    EXPECT_EQ(Wait(Start({"--help"})), 0);
    EXPECT_FALSE(std::filesystem::exists(dir.File("bin/Tinko.ini")));
    EXPECT_FALSE(std::filesystem::exists(dir.File("bin/Tinko.dat")));
}

TEST_F(ProgramTest, VersionIsTheProjectVersion) {
    FILE* out = ::popen((exe + " --version").c_str(), "r");
    ASSERT_NE(out, nullptr);
    std::string text;
    char buf[256];
    while (std::fgets(buf, sizeof buf, out))
        text += buf;
    EXPECT_EQ(::pclose(out), 0);
    EXPECT_EQ(text, "Tinko Version " TINKO_PROJECT_VERSION "\n");
}

TEST_F(ProgramTest, AlsaIsNotLoadedBeforeATaskRings) {
    // alsa-lib costs memory and start time; the first tone loads it.
    pid_t pid = Start();
    ASSERT_TRUE(WaitUntilStarted(pid));
    std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
    const std::string maps((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_NE(maps.find("/tinko"), std::string::npos) << "no maps of the program read";
    EXPECT_EQ(maps.find("libasound"), std::string::npos);
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    EXPECT_EQ(Wait(pid), 0);
}

TEST_F(ProgramTest, TaskDueSoonRingsThroughAlsa) {
    {
        // A task due two seconds from now, every day: two tones of 300 ms.
        const CTask task = TaskBuilder()
                               .Name("すぐ")
                               .At(CTime(static_cast<std::int64_t>(::time(nullptr)) + 2))
                               .EveryDay()
                               .Sound(48, 2, 300, 200);
        CTinkoDoc doc(dir.File("bin"));
        doc.AddTask(task);
        doc.SaveTasks();
    }
    // The sequence plays on one stream of its own (tone.raw: S16 mono 48 kHz),
    // its tones and the silence between them; a second stream would be
    // tone.raw.0001.
    const auto streams = [&] {
        int files = 0;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(dir.Path(), ec))
            files += e.path().filename().string().rfind("tone.raw", 0) == 0;
        return files;
    };
    const auto tones = [&] {
        const std::string raw = dir.Read("tone.raw");
        std::vector<std::int16_t> samples(raw.size() / 2);
        std::memcpy(samples.data(), raw.data(), samples.size() * 2);
        return tone_analysis::FindTones(samples);
    };
    pid_t pid = Start();
    ASSERT_TRUE(WaitUntilListening());
    // Due within seconds; the deadline allows for a slow start on a busy machine.
    EXPECT_TRUE(WaitFor([&] { return tones().size() == 2 && tones()[1].Ms() >= 290; }, 30s))
        << tone_analysis::Describe(tones());
    // A third tone would start 200 ms after the second: watch past that.
    EXPECT_FALSE(WaitFor([&] { return tones().size() > 2 || streams() > 1; }, 1s));
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    ASSERT_EQ(Wait(pid), 0);
    EXPECT_EQ(streams(), 1);
    const auto found = tones();
    ASSERT_EQ(found.size(), 2u) << tone_analysis::Describe(found);
    for (const auto& t : found)
        EXPECT_NEAR(t.Ms(), 300, 5) << tone_analysis::Describe(found);
    // The stream's own clock spaces them: 500 ms from start to start.
    EXPECT_NEAR(static_cast<double>(found[1].begin - found[0].begin) / tone_analysis::kRate * 1000, 500, 2)
        << tone_analysis::Describe(found);
}

// Start-up answers whatever stands in the task file's place: a FIFO no one
// writes, a link to a device without end. Nothing is read from either, no
// backup is made, neither is replaced, and SIGTERM ends the program.
TEST_F(ProgramTest, TaskFileThatIsNoFileNeitherHangsNorIsReplaced) {
    struct Case {
        const char* what;
        std::function<void(const std::string&)> make;
        std::function<bool(const std::string&)> still;
    };
    const Case cases[] = {
        {"FIFO", [](const std::string& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); },
         [](const std::string& f) { return std::filesystem::is_fifo(f); }},
        {"link to /dev/zero", [](const std::string& f) { std::filesystem::create_symlink("/dev/zero", f); },
         [](const std::string& f) { return std::filesystem::is_symlink(f); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = dir.File("bin/Tinko.dat");
        std::filesystem::remove(file);
        c.make(file);
        pid_t pid = Start();
        ASSERT_TRUE(WaitUntilStarted(pid));  // the report of the file stands now
        ASSERT_EQ(::kill(pid, SIGTERM), 0);
        // Saves were withheld all run long: the end says so.
        EXPECT_EQ(Wait(pid), 1);
        EXPECT_TRUE(c.still(file));
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir.File("bin/Tinko.dat.bak"))));
    }
}

// A request to end during a long load is answered at once, and nothing is
// written: the process ends by the signal, as it was before any change.
TEST_F(ProgramTest, SignalDuringALongLoadEndsAtOnceWritingNothing) {
    const std::string file = dir.File("bin/Tinko.dat");
    {
        // A count of 0x7FFFFFFF and then zeros: every 61 bytes a valid task,
        // some seconds of loading.
        std::ofstream(file, std::ios::binary) << std::string("\xFF\xFF\xFF\x7F", 4);
        std::filesystem::resize_file(file, 128u << 20);
    }
    const auto before = std::filesystem::last_write_time(file);
    for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(signal);
        pid_t pid = Start();
        // Signalled once the program has the file open, that is, loading.
        bool loading = false;
        for (int i = 0; i < 1000 && !loading; ++i) {
            std::error_code ec;
            for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec))
                loading = loading || std::filesystem::read_symlink(fd.path(), ec) == file;
            if (!loading)
                std::this_thread::sleep_for(5ms);
        }
        ASSERT_TRUE(loading);
        ASSERT_EQ(::kill(pid, signal), 0);
        EXPECT_EQ(Wait(pid), 128 + signal);
        EXPECT_EQ(std::filesystem::file_size(file), 128u << 20);
        EXPECT_EQ(std::filesystem::last_write_time(file), before);
        for (const char* name : {"bin/Tinko.ini", "bin/Tinko.dat.bak"})
            EXPECT_FALSE(std::filesystem::exists(dir.File(name))) << name;
    }
}

// The end's save of the task file fails (the disk is full): the file stays as
// it was and the exit status says so.
TEST_F(ProgramTest, FailedFinalSaveEndsWithOne) {
    {
        CTask task;
        task.m_strName = std::string(2000, 'x');  // the file is larger than the limit
        CTinkoDoc doc(dir.File("bin"));
        doc.AddTask(task);
        doc.SaveTasks();
    }
    const std::string saved = dir.Read("bin/Tinko.dat");
    pid_t pid = Start({}, 1000);  // room for the lock and the settings, not the task file
    ASSERT_TRUE(WaitUntilStarted(pid));
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    EXPECT_EQ(Wait(pid), 1);
    EXPECT_EQ(dir.Read("bin/Tinko.dat"), saved);
}

// What killed saves left in the data folder goes at the next start.
TEST_F(ProgramTest, StartRemovesTheTemporariesOfKilledSaves) {
    for (const char* name : {"bin/Tinko.dat.tmp-1234-5", "bin/Tinko.ini.tmp-00ff00ff00ff00ff", "bin/keep.tmp-1"})
        dir.Write(name, "left over");
    pid_t pid = Start();
    ASSERT_TRUE(WaitUntilStarted(pid));
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    EXPECT_EQ(Wait(pid), 0);
    EXPECT_FALSE(std::filesystem::exists(dir.File("bin/Tinko.dat.tmp-1234-5")));
    EXPECT_FALSE(std::filesystem::exists(dir.File("bin/Tinko.ini.tmp-00ff00ff00ff00ff")));
    EXPECT_TRUE(std::filesystem::exists(dir.File("bin/keep.tmp-1")));
}

}  // namespace
