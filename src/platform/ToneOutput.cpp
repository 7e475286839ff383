#include "platform/ToneOutput.h"

#include <thread>

bool WaitUntilOrStopped(std::chrono::steady_clock::time_point deadline, const std::atomic<bool>& stop) {
    constexpr auto kStep = std::chrono::milliseconds(5);
    for (;;) {
        if (stop.load(std::memory_order_acquire))
            return false;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return true;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(deadline - now, kStep));
    }
}

bool CSilentToneOutput::Tone(std::uint32_t, int ms, const std::atomic<bool>& stop) {
    Pause(ms, stop);
    return false;
}

void CSilentToneOutput::Pause(int ms, const std::atomic<bool>& stop) {
    if (ms > 0)
        WaitUntilOrStopped(std::chrono::steady_clock::now() + std::chrono::milliseconds(ms), stop);
}
