// SPDX-License-Identifier: MIT
#pragma once
// Text conversions at the edge of the task file. Names live in memory as UTF-8;
// files made by the Windows program hold them in code page 932 or UTF-16.
// Safe to call from any thread.

#include <cstddef>
#include <string>
#include <string_view>

// True when s is well-formed UTF-8 (no overlong forms, surrogates or values
// above U+10FFFF).
bool IsValidUtf8(std::string_view s) noexcept;

// Code page 932 (Japanese Windows) to UTF-8. A byte sequence the code page
// does not define becomes U+FFFD, so nothing else of the text is lost.
std::string Cp932ToUtf8(std::string_view s);

// How many bytes UTF-8 text takes in code page 932, the narrow text a task
// name's limit counts: one for ASCII and half-width katakana, two for other
// characters. A character the code page lacks, and a byte that begins no
// character, count two, as a double-byte character would.
std::size_t Cp932Length(std::string_view utf8);

// A narrow name from a file: kept as it is when it is valid UTF-8, otherwise
// read as code page 932.
std::string NarrowToUtf8(std::string_view s);
// The same in place; allocates only when the bytes must be converted.
void NarrowToUtf8InPlace(std::string& s);

// nUnits UTF-16 little-endian units at p (2 × nUnits bytes) to UTF-8. A unit
// that forms no character (a lone surrogate) becomes U+FFFD.
std::string Utf16LeToUtf8(const unsigned char* p, std::size_t nUnits);
