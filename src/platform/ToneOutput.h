#pragma once
// Where beeps sound. One tone of f Hz for d ms, blocking, that a stop request
// interrupts within about 10 ms; Silence() stops whatever this output plays.
// Each beep sequence gets an output of its own (ALSA: a stream of its own), so
// several sequences can sound at once.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

class IToneOutput {
public:
    virtual ~IToneOutput() = default;
    // Returns when the tone has sounded for ms milliseconds, or early when
    // stop becomes true. Without a device it still takes its time, in silence.
    virtual void Tone(std::uint32_t hz, int ms, const std::atomic<bool>& stop) = 0;
    // Waits ms milliseconds in silence, or less when stop becomes true.
    virtual void Pause(int ms, const std::atomic<bool>& stop) = 0;
    // Drops whatever is queued and ends the sound at once.
    virtual void Silence() = 0;
};

// Makes a fresh output for one beep sequence. The program installs the ALSA
// one; tests install recorders. Without one installed, outputs are silent
// but keep time.
using ToneOutputFactory = std::function<std::unique_ptr<IToneOutput>()>;
void SetToneOutputFactory(ToneOutputFactory factory);
std::unique_ptr<IToneOutput> MakeToneOutput();
