#include "app/TinkoApp.h"

#include <malloc.h>

#ifdef TINKO_WITH_SOUND
#include "sound/AlsaToneOutput.h"
#endif

int main(int argc, char** argv) {
    // One malloc arena is plenty for a program this quiet: each thread would
    // otherwise get a heap of its own, kept for the life of the process.
    mallopt(M_ARENA_MAX, 1);
#ifdef TINKO_WITH_SOUND
    InstallAlsaToneOutput();
#endif
    CTinkoApp app;
    return app.Run(argc, argv);
}
