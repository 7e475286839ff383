// SPDX-License-Identifier: MIT
#pragma once
// alsa-lib for the tone output, opened at the first tone: linking it would
// load it, with its relocations and constructors, at every start, though a
// tone may not sound for days. Only its headers' types and prototypes are
// used at build time.

#include <alsa/asoundlib.h>

#include <cstdint>
#include <string>

// Every alsa-lib function the tone output calls.
#define TINKO_ALSA_FUNCTIONS(X)              \
    X(snd_lib_error_set_handler)             \
    X(snd_pcm_open)                          \
    X(snd_pcm_set_params)                    \
    X(snd_pcm_get_params)                    \
    X(snd_pcm_sw_params_malloc)              \
    X(snd_pcm_sw_params_current)             \
    X(snd_pcm_sw_params_set_start_threshold) \
    X(snd_pcm_sw_params_set_avail_min)       \
    X(snd_pcm_sw_params)                     \
    X(snd_pcm_sw_params_free)                \
    X(snd_pcm_close)                         \
    X(snd_pcm_drop)                          \
    X(snd_pcm_writei)                        \
    X(snd_pcm_poll_descriptors)              \
    X(snd_pcm_poll_descriptors_revents)      \
    X(snd_pcm_recover)                       \
    X(snd_pcm_state)                         \
    X(snd_pcm_start)                         \
    X(snd_pcm_delay)                         \
    X(snd_pcm_avail_update)

// Typed by the header's own prototypes, so a call through the table is
// checked as a direct call would be.
struct AlsaApi {
#define TINKO_ALSA_MEMBER(name) decltype(&::name) name = nullptr;
    TINKO_ALSA_FUNCTIONS(TINKO_ALSA_MEMBER)
#undef TINKO_ALSA_MEMBER
};

// Null without alsa-lib: then every tone is silence, as without a device.
// Loads once, whichever thread comes first; the others wait for it.
const AlsaApi* Alsa();

// A non-blocking 16-bit mono playback stream at rate Hz with a buffer of
// about aheadFrames, started once they are queued, whose poll wakes when
// wakeFrames fit below aheadFrames; bufferFrames tells its buffer. Null when
// none opens (no alsa-lib, no card, the device busy).
snd_pcm_t* OpenPlayback(const std::string& device, unsigned rate, std::int64_t aheadFrames, std::int64_t wakeFrames,
                        std::int64_t& bufferFrames);
