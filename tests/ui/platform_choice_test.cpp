// SPDX-License-Identifier: MIT
// Which desktops get the program as an X11 client.

#include "app/TinkoApp.h"

#include <gtest/gtest.h>

// Passes CTinkoApp::PrefersX11 a platform choice, a desktop list and a display as plain arguments
// and checks the answer. Null and empty count alike for all three. GNOME must be a whole entry of
// the colon-separated list, in either case: "ubuntu:GNOME" gives true, "XGNOME:GNOMEX" false.
TEST(PlatformChoice, X11OnlyOnGnomeWithAnXServerAndNoPlatformChosen) {
    struct Case {
        const char* qpa;
        const char* desktops;
        const char* display;
        bool x11;
    } cases[] = {
        {nullptr, "GNOME", ":0", true},
        {nullptr, "ubuntu:GNOME", ":1", true},
        {nullptr, "GNOME-Classic:GNOME", ":0", true},
        {nullptr, "gnome", ":0", true},
        {"", "GNOME", ":0", true},
        // The user's choice wins, whatever it is.
        {"wayland", "GNOME", ":0", false},
        {"xcb", "GNOME", ":0", false},
        // GNOME without XWayland.
        {nullptr, "GNOME", nullptr, false},
        {nullptr, "GNOME", "", false},
        {nullptr, "KDE", ":0", false},
        {nullptr, "GNOME-Flashback", ":0", false},
        {nullptr, "XGNOME:GNOMEX", ":0", false},
        {nullptr, nullptr, ":0", false},
        {nullptr, "", ":0", false},
    };
    // An empty string prints as nothing, so a failed case tells it from an unset one.
    for (const Case& c : cases)
        EXPECT_EQ(CTinkoApp::PrefersX11(c.qpa, c.desktops, c.display), c.x11)
            << (c.qpa ? c.qpa : "(unset)") << " / " << (c.desktops ? c.desktops : "(unset)") << " / "
            << (c.display ? c.display : "(unset)");
}
