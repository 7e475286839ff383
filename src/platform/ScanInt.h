// SPDX-License-Identifier: MIT
#pragma once
// Reading an integer the way the C library's "%d" conversion reads it, for
// the settings file and the editor's number fields alike.

#include <string_view>

enum class ScanIntResult {
    ok,
    noDigits,    // value left as it was
    outOfRange,  // needs more than 32 bits; value held at INT_MIN or INT_MAX
};

// White space (" \t\n\v\f\r") skipped, an optional sign, decimal digits;
// whatever follows the digits is ignored.
ScanIntResult ScanInt(std::string_view text, int& value) noexcept;
