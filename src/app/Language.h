// SPDX-License-Identifier: MIT
#pragma once
// Every text of the program is Japanese, so Qt's own texts (standard buttons,
// context menus, the calendar of the date picker) are made Japanese too,
// whatever locale the desktop runs in.

// Loads Qt's Japanese translation and makes Japanese the default locale.
// Call once a QApplication exists. False when the translation is not
// installed; Qt's texts then stay English and nothing else changes.
bool InstallJapanese();
