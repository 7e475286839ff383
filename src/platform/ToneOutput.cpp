#include "platform/ToneOutput.h"

#include <mutex>
#include <thread>

namespace {

// Never destroyed: beep threads are detached and may still make an output
// while the process runs its exit handlers.
struct FactoryHolder {
    std::mutex lock;
    ToneOutputFactory factory;
};

FactoryHolder& Holder() {
    static FactoryHolder* holder = new FactoryHolder;
    return *holder;
}

}  // namespace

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

void SetToneOutputFactory(ToneOutputFactory factory) {
    FactoryHolder& h = Holder();
    std::lock_guard lock(h.lock);
    h.factory = std::move(factory);
}

std::unique_ptr<IToneOutput> MakeToneOutput() {
    ToneOutputFactory factory;
    {
        FactoryHolder& h = Holder();
        std::lock_guard lock(h.lock);
        factory = h.factory;
    }
    std::unique_ptr<IToneOutput> out;
    if (factory)
        out = factory();
    if (!out)
        out = std::make_unique<CSilentToneOutput>();
    return out;
}
