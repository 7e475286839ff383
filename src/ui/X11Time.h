// SPDX-License-Identifier: MIT
#pragma once
// The X server's time of now as the program's last event and user time, for
// a window shown or activated that the user did not ask for with a click or
// key of ours (an alarm). Qt stamps those requests with the last event it
// saw, older than the user's last input elsewhere, and mutter then refuses
// the focus and only marks the window as asking for attention. Does nothing
// off X11.
void TakeX11ServerTime();
