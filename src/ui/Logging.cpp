#include "ui/Logging.h"

// Debug and info off unless a rule turns them on.
Q_LOGGING_CATEGORY(lcStart, "tinko.start", QtWarningMsg)
