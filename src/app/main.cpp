#include "app/TinkoApp.h"

#ifdef TINKO_WITH_SOUND
#include "sound/AlsaToneOutput.h"
#endif

int main(int argc, char** argv) {
#ifdef TINKO_WITH_SOUND
    InstallAlsaToneOutput();
#endif
    CTinkoApp app;
    return app.Run(argc, argv);
}
