// SPDX-License-Identifier: MIT
#pragma once
// A slow disk on demand: linking SlowFsync.cpp into a program replaces
// fsync and fdatasync there. Syncs of folders pass straight through; a sync of
// a regular file waits while the disk is held, or for the set delay.

#include <chrono>

namespace slowfsync {

void Hold();     // regular-file syncs wait from now on
void Release();  // and go on again
// Until a sync is waiting in a hold (at most limit).
bool WaitHeld(std::chrono::milliseconds limit);
// Every regular-file sync sleeps this long (0: none), as a busy disk would.
void SetDelay(std::chrono::milliseconds delay);
// Regular-file syncs that have finished.
int Finished();

}  // namespace slowfsync
