// SPDX-License-Identifier: MIT
#include "platform/ScanInt.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <string_view>

// Walks the text once, gathering digits into a 64-bit magnitude, and applies the sign only at the
// end, just before the check against int's range.
ScanIntResult ScanInt(std::string_view text, int& value) noexcept {
    std::size_t i = 0;
    const auto isSpace = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    };
    while (i < text.size() && isSpace(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    const std::size_t firstDigit = i;
    // Held just past what -INT_MIN needs, so a long run of digits cannot
    // overflow it.
    constexpr std::int64_t kTooLarge = std::int64_t{INT_MAX} + 2;
    std::int64_t magnitude = 0;
    // "-2147483648" stays one below the cap and is accepted; "-2147483649" reaches it and is out
    // of range. Once there, further digits leave it there.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        magnitude = std::min(magnitude * 10 + (text[i] - '0'), kTooLarge);
    // Compares positions, not the magnitude, so "0" is a number while "" and "-" are not.
    if (i == firstDigit)
        return ScanIntResult::noDigits;
    const std::int64_t signedValue = negative ? -magnitude : magnitude;
    if (signedValue > INT_MAX || signedValue < INT_MIN) {
        value = negative ? INT_MIN : INT_MAX;
        return ScanIntResult::outOfRange;
    }
    value = static_cast<int>(signedValue);
    return ScanIntResult::ok;
}
