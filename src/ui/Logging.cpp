// SPDX-License-Identifier: MIT
#include "ui/Logging.h"

// Warnings and above shown by default, debug and info only when a rule turns
// them on.
Q_LOGGING_CATEGORY(lcStart, "tinko.start", QtWarningMsg)
Q_LOGGING_CATEGORY(lcFiles, "tinko.files", QtWarningMsg)
Q_LOGGING_CATEGORY(lcGuard, "tinko.guard", QtWarningMsg)
Q_LOGGING_CATEGORY(lcWindows, "tinko.windows", QtWarningMsg)
Q_LOGGING_CATEGORY(lcAlarms, "tinko.alarms", QtWarningMsg)
Q_LOGGING_CATEGORY(lcTray, "tinko.tray", QtWarningMsg)
