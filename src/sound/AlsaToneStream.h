// SPDX-License-Identifier: MIT
#pragma once
// Inside the ALSA tone output: one sequence's stream, as its sequence's
// thread (Play, AlsaToneOutput.cpp) and its writer (AlsaToneWriter.cpp) share
// it, and the list of live writers of every device.

#include "platform/UniqueFd.h"
#include "sound/AlsaToneOutput.h"
#include "sound/ToneSamples.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// One sequence's stream, shared by the sequence's thread (Play) and its
// writer. The schedule is fixed before the writer starts; Play (or Cancel)
// sets a flag, then wakes the writer's poll through `wake`; the rest is
// under the registry's lock.
struct AlsaToneStream {
    AlsaToneStream(std::string name, const SBeepTones& tones) : device(std::move(name)), seq(tones) {}
    void Halt(std::atomic<bool>& flag) noexcept {
        flag.store(true);
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto r = ::write(wake.Get(), &one, sizeof one);
    }

    const std::string device;
    const tone::CSequenceFrames seq;
    const CUniqueFd wake{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
    std::atomic<bool> cancelled{false}, quit{false};  // Play: fade out; stop at once

    tone::Frames taken = 0;              // the writer: frames the device has taken
    AlsaToneTrace::TimePoint lastTaken;  // when taken last grew (at first, the sequence's start)
    bool ended = false;                  // the writer: no more frames will be taken
    tone::Frames want = 0;               // Play: wake me when taken reaches this
    AlsaToneTrace trace;                 // both
};

// The live writers of every device, and the lock of every stream's shared
// state.
struct AlsaToneWriterList {
    std::mutex lock;
    std::condition_variable_any changed;  // a stream took samples, or its writer ended
    std::vector<std::shared_ptr<AlsaToneStream>> live;
    int waiting = 0;  // Plays waiting for a device's writers to show life
};
AlsaToneWriterList& Writers();

// The writer thread's body: opens the stream, writes the sequence, closes
// it, and leaves the live list.
void RunWriter(const std::shared_ptr<AlsaToneStream>& s);
