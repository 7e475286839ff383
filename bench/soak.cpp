// SPDX-License-Identifier: MIT
// An hour of the real program on the wall clock: an alarm every 10 seconds,
// rung through ALSA's `file` output into a private folder, with no display
// (Qt offscreen). Every alarm must ring, and the program's resident memory,
// open files and threads must be the same at the end as after the first ten
// minutes. Prints the figures; exits 1 when an alarm was missed or one of
// them grew.
//
//   tinko_soak PROGRAM        SOAK_MINUTES (default 60) sets the length.

#include "tasks/TinkoDoc.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr int kSpacing = 10;     // seconds between alarms
constexpr int kFirstAfter = 20;  // the program's start has long ended by then
constexpr int kToneMs = 60;

struct Figures {
    long rssKb = -1;
    int fds = -1;
    int threads = -1;
};

int CountEntries(const std::string& folder) {
    std::error_code ec;
    int n = 0;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        ++n;
    return ec ? -1 : n;
}

Figures Measure(pid_t pid) {
    Figures f;
    const std::string proc = "/proc/" + std::to_string(pid);
    std::ifstream status(proc + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            f.rssKb = std::atol(line.c_str() + 6);
    f.fds = CountEntries(proc + "/fd");
    f.threads = CountEntries(proc + "/task");
    return f;
}

// Each tone opens a stream of its own, and the file output numbers each
// file it writes: tone.raw, tone.raw.0001, ...
struct Tones {
    int files = 0;
    std::uintmax_t bytes = 0;
    std::uintmax_t smallest = UINTMAX_MAX, largest = 0;  // one tone's bytes
};
Tones CountTones(const fs::path& folder) {
    Tones t;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().rfind("tone.raw", 0) == 0) {
            const std::uintmax_t size = e.file_size();
            ++t.files;
            t.bytes += size;
            t.smallest = std::min(t.smallest, size);
            t.largest = std::max(t.largest, size);
        }
    return t;
}

void Print(const char* when, const Figures& f, const Tones& t, int expected) {
    std::printf("%-10s RSS %6ld kB  fds %3d  threads %3d  alarms rung %4d of %4d  (%ju bytes of tone)\n", when, f.rssKb,
                f.fds, f.threads, t.files, expected, t.bytes);
    std::fflush(stdout);
}

void SleepUntil(std::chrono::system_clock::time_point t, pid_t pid, bool& died) {
    while (std::chrono::system_clock::now() < t) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            died = true;
            return;
        }
        std::this_thread::sleep_for(200ms);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tinko_soak PROGRAM\n");
        return 2;
    }
    const char* minutesEnv = std::getenv("SOAK_MINUTES");
    const int minutes = minutesEnv ? std::atoi(minutesEnv) : 60;
    if (minutes < 2) {
        std::fprintf(stderr, "tinko_soak: SOAK_MINUTES must be 2 or more\n");
        return 2;
    }
    // The first look: after ten minutes, or a third of a shorter run.
    const int firstLook = std::min(10, minutes / 3 > 0 ? minutes / 3 : 1);

    char tmpl[] = "/tmp/tinko-soak-XXXXXX";
    if (!mkdtemp(tmpl)) {
        std::perror("mkdtemp");
        return 2;
    }
    const fs::path dir = tmpl;
    fs::create_directories(dir / "bin");
    fs::create_directories(dir / "home");
    fs::create_directories(dir / "run");
    fs::permissions(dir / "run", fs::perms::owner_all);
    const fs::path exe = dir / "bin" / "tinko";
    fs::copy_file(argv[1], exe);
    std::ofstream(dir / "alsa.conf") << "pcm.!default { type file slave.pcm { type null } file \""
                                     << (dir / "tone.raw").string() << "\" format \"raw\" truncate false }\n";

    // Weekday tasks on every day, one every 10 seconds from the start on, in
    // a zone without daylight-saving time; one short tone each.
    setenv("TZ", "Asia/Tokyo", 1);
    tzset();
    const int expectedTotal = minutes * 60 / kSpacing;
    const std::time_t start = std::time(nullptr);
    const std::time_t first = start + kFirstAfter;
    {
        CTinkoDoc doc((dir / "bin").string());
        for (int i = 0; i < expectedTotal; ++i) {
            CTask t;
            t.m_bEnable = 1;
            t.m_strName = "soak " + std::to_string(i);
            t.m_timeAlarm = CTime(static_cast<std::int64_t>(first) + static_cast<std::int64_t>(i) * kSpacing);
            t.m_nDayMode = 0;
            t.m_bWeek.fill(1);
            t.m_timeDate = CTime(0);
            t.m_nPitch = 48;
            t.m_nCount = 1;
            t.m_nLength = kToneMs;
            t.m_nInterval = 0;
            doc.AddTask(t);
        }
        doc.SaveTasks();
    }

    const pid_t pid = fork();
    if (pid == 0) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
        setenv("HOME", (dir / "home").c_str(), 1);
        setenv("XDG_DATA_HOME", (dir / "home" / "data").c_str(), 1);
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        setenv("ALSA_CONFIG_PATH", (dir / "alsa.conf").c_str(), 1);
        if (chdir("/") != 0)
            _exit(126);
        execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    std::printf("tinko_soak: %d minutes, an alarm every %d s from %+d s, in %s\n", minutes, kSpacing, kFirstAfter,
                dir.c_str());

    // The looks fall midway between two alarms, when no sequence plays.
    const auto at = [&](int minute) {
        return std::chrono::system_clock::from_time_t(first) + std::chrono::minutes(minute) + 5s;
    };
    // Alarms whose instant is before t (the one at t's second included).
    const auto dueBy = [&](std::chrono::system_clock::time_point t) {
        const std::int64_t since = std::chrono::system_clock::to_time_t(t) - first;
        return since < 0 ? 0 : std::min<int>(expectedTotal, static_cast<int>(since / kSpacing) + 1);
    };

    bool died = false;
    SleepUntil(at(firstLook), pid, died);
    Figures early;
    Tones earlyTones;
    if (!died) {
        early = Measure(pid);
        earlyTones = CountTones(dir);
        Print((std::to_string(firstLook) + " min").c_str(), early, earlyTones, dueBy(at(firstLook)));
    }
    // The last alarm is at minutes*60 - 10 s after the first.
    const auto lastLook =
        std::chrono::system_clock::from_time_t(first) + std::chrono::seconds(minutes * 60 - kSpacing) + 5s;
    SleepUntil(lastLook, pid, died);
    Figures late;
    Tones lateTones;
    if (!died) {
        late = Measure(pid);
        lateTones = CountTones(dir);
        Print((std::to_string(minutes) + " min").c_str(), late, lateTones, expectedTotal);
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
    }

    bool ok = !died;
    if (died)
        std::printf("FAIL: the program ended by itself\n");
    if (!died && lateTones.files != expectedTotal) {
        std::printf("FAIL: %d of %d alarms rang\n", lateTones.files, expectedTotal);
        ok = false;
    }
    // Every alarm played its whole tone: the files are of one length, not 0.
    if (!died && lateTones.files > 0 && (lateTones.smallest == 0 || lateTones.smallest != lateTones.largest)) {
        std::printf("FAIL: tone files of %ju to %ju bytes\n", lateTones.smallest, lateTones.largest);
        ok = false;
    }
    // Threads and open files come back to the same count between alarms.
    // Resident memory may move by a few pages (the allocator, the font cache);
    // 512 kB is far below what a leak per alarm (360 of them) would add.
    if (!died && (late.fds != early.fds || late.threads != early.threads || late.rssKb > early.rssKb + 512)) {
        std::printf("FAIL: grew from %ld kB, %d fds, %d threads to %ld kB, %d fds, %d threads\n", early.rssKb,
                    early.fds, early.threads, late.rssKb, late.fds, late.threads);
        ok = false;
    }
    if (ok) {
        fs::remove_all(dir);
        std::printf("tinko_soak: ok\n");
    } else {
        std::printf("tinko_soak: kept %s\n", dir.c_str());
    }
    return ok ? 0 : 1;
}
