#pragma once
// The program's logging categories. All are off by default; one is turned on
// the Qt way, e.g. QT_LOGGING_RULES="tinko.start.debug=true".

#include <QLoggingCategory>

// How long each start-up step took, in ms since the start.
Q_DECLARE_LOGGING_CATEGORY(lcStart)
