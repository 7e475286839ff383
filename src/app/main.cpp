#include "app/TinkoApp.h"

int main(int argc, char** argv) {
    CTinkoApp app;
    return app.Run(argc, argv);
}
