// SPDX-License-Identifier: MIT
#include "sound/AlsaLib.h"

#include "platform/Env.h"
#include "sound/AlsaToneOutput.h"

#include <alsa/asoundlib.h>
#include <cstdint>
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <optional>
#include <string>

namespace {

// alsa-lib prints to stderr on every failed open unless told otherwise; a
// machine without sound would fill its log with one line per beep.
void QuietAlsaErrors(const char*, int, const char*, int, const char*, ...) {
}

std::atomic<const char*> g_libraryName{"libasound.so.2"};
std::atomic<bool> g_loadTried{false};

template <class Function>
bool Resolve(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(dlsym(library, name));
    return function != nullptr;
}

std::optional<AlsaApi> LoadAlsa() {
    g_loadTried.store(true);
    void* const library = dlopen(g_libraryName.load(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        return std::nullopt;
    AlsaApi api;
    bool complete = true;
#define TINKO_ALSA_RESOLVE(name) complete = Resolve(library, #name, api.name) && complete;
    TINKO_ALSA_FUNCTIONS(TINKO_ALSA_RESOLVE)
#undef TINKO_ALSA_RESOLVE
    if (!complete) {
        // Not the alsa-lib this was built for; none of it was called yet.
        dlclose(library);
        return std::nullopt;
    }
    api.snd_lib_error_set_handler(QuietAlsaErrors);
    return api;  // never closed: open streams and alsa-lib's caches live in it
}

}  // namespace

const AlsaApi* Alsa() {
    static const std::optional<AlsaApi> api = LoadAlsa();
    return api ? &*api : nullptr;
}

snd_pcm_t* OpenPlayback(const std::string& device, unsigned rate, std::int64_t aheadFrames, std::int64_t wakeFrames,
                        std::int64_t& bufferFrames) {
    const AlsaApi* const api = Alsa();
    if (api == nullptr)
        return nullptr;
    const AlsaApi& alsa = *api;
    snd_pcm_t* pcm = nullptr;
    // Non-blocking: a blocking write through PulseAudio was seen to block for
    // well over a second, far beyond any Cancel. alsa-lib reads the
    // environment as it opens (ALSA_CONFIG_PATH, the sound server's address).
    int opened;
    {
        const CEnvReadLock env;
        opened = alsa.snd_pcm_open(&pcm, device.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    }
    if (opened < 0)
        return nullptr;
    snd_pcm_uframes_t buffer = 0, period = 0;
    snd_pcm_sw_params_t* sw = nullptr;
    const auto latencyUs = static_cast<unsigned>((aheadFrames * 1'000'000 + rate - 1) / rate);
    bool ok =
        alsa.snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 1, rate, 1, latencyUs) == 0 &&
        alsa.snd_pcm_get_params(pcm, &buffer, &period) == 0 && alsa.snd_pcm_sw_params_malloc(&sw) == 0;
    if (ok) {
        // A buffer larger than asked keeps what is beyond aheadFrames free:
        // the poll wakes only once wakeFrames fit below aheadFrames.
        const auto ahead = std::min<snd_pcm_uframes_t>(buffer, static_cast<snd_pcm_uframes_t>(aheadFrames));
        const auto wake =
            std::min<snd_pcm_uframes_t>(buffer, buffer - ahead + static_cast<snd_pcm_uframes_t>(wakeFrames));
        ok = alsa.snd_pcm_sw_params_current(pcm, sw) == 0 &&
             alsa.snd_pcm_sw_params_set_start_threshold(pcm, sw, ahead) == 0 &&
             alsa.snd_pcm_sw_params_set_avail_min(pcm, sw, wake) == 0 && alsa.snd_pcm_sw_params(pcm, sw) == 0;
    }
    if (sw)
        alsa.snd_pcm_sw_params_free(sw);
    if (!ok) {
        alsa.snd_pcm_close(pcm);
        return nullptr;
    }
    bufferFrames = static_cast<std::int64_t>(buffer);
    return pcm;
}

bool SetAlsaLibraryName(const char* name) noexcept {
    if (g_loadTried.load())
        return false;
    g_libraryName.store(name);
    return true;
}
