// SPDX-License-Identifier: MIT
#pragma once
// The program's logging categories, turned on and off the Qt way, e.g.
// QT_LOGGING_RULES="tinko.start.debug=true". Debug and info are off by
// default. Warnings are on: they are the user's report on stderr of what the
// program could not do (a settings file not written, a guard not set up), so
// a rule that turns them off silences the program.

#include <QLoggingCategory>

// How long each start-up step took, in ms since the start.
Q_DECLARE_LOGGING_CATEGORY(lcStart)
// The data folder and the files in it: a folder passed over, a file not
// written when the session ends.
Q_DECLARE_LOGGING_CATEGORY(lcFiles)
// The single-instance guard: what kept it from being set up.
Q_DECLARE_LOGGING_CATEGORY(lcGuard)
// Windows brought to the front: the activation requests made on Wayland.
Q_DECLARE_LOGGING_CATEGORY(lcWindows)
// Alarms: those a sleep or a clock step passed over, also on stderr for a
// session's log.
Q_DECLARE_LOGGING_CATEGORY(lcAlarms)
// The tray icon of our own: the StatusNotifierWatchers seen, the registrations.
Q_DECLARE_LOGGING_CATEGORY(lcTray)
