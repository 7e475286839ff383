// SPDX-License-Identifier: MIT
#include "app/TinkoApp.h"

#include <malloc.h>
#include <utility>

#ifdef TINKO_WITH_SOUND
#include "sound/AlsaToneOutput.h"
#endif

int main(int argc, char** argv) {
    // One malloc arena is plenty for a program this quiet: each thread would
    // otherwise get a heap of its own, kept for the life of the process.
    mallopt(M_ARENA_MAX, 1);
    ToneOutputFactory tones;
#ifdef TINKO_WITH_SOUND
    tones = AlsaToneOutputFactory();
#endif
    CTinkoApp app(std::move(tones));
    return app.Run(argc, argv);
}
