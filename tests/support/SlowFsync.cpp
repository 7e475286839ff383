// SPDX-License-Identifier: MIT
#include "support/SlowFsync.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

// Puts its own fsync and fdatasync in place of the C library's, so that a test can hold or delay
// them before the real system call is made. Both go through Slowly, which shares the state below
// with the slowfsync functions under g_lock. g_cv serves both directions: it wakes held syncs on
// Release and a test in WaitHeld when a sync arrives.
std::mutex g_lock;
std::condition_variable g_cv;
bool g_held = false;
int g_waiting = 0;
int g_finished = 0;
std::chrono::milliseconds g_delay{0};

int Slowly(int fd, long nr) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        std::unique_lock lock(g_lock);
        ++g_waiting;
        g_cv.notify_all();
        g_cv.wait(lock, [] { return !g_held; });
        const auto delay = g_delay;
        // Other syncs, and the test's own calls, must be able to take the lock during the sleep
        // and the system call.
        lock.unlock();
        std::this_thread::sleep_for(delay);
        // Made directly, since calling fsync here would come back into Slowly.
        const int r = static_cast<int>(::syscall(nr, fd));
        lock.lock();
        --g_waiting;
        ++g_finished;
        g_cv.notify_all();
        return r;
    }
    return static_cast<int>(::syscall(nr, fd));
}

}  // namespace

extern "C" int fsync(int fd) {
    return Slowly(fd, SYS_fsync);
}

extern "C" int fdatasync(int fd) {
    return Slowly(fd, SYS_fdatasync);
}

namespace slowfsync {

void Hold() {
    std::lock_guard lock(g_lock);
    g_held = true;
}

void Release() {
    std::lock_guard lock(g_lock);
    g_held = false;
    g_cv.notify_all();
}

bool WaitHeld(std::chrono::milliseconds limit) {
    std::unique_lock lock(g_lock);
    return g_cv.wait_for(lock, limit, [] { return g_held && g_waiting > 0; });
}

void SetDelay(std::chrono::milliseconds delay) {
    std::lock_guard lock(g_lock);
    g_delay = delay;
}

int Finished() {
    std::lock_guard lock(g_lock);
    return g_finished;
}

}  // namespace slowfsync
