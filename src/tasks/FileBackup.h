// SPDX-License-Identifier: MIT
#pragma once
// Keeps a file that could not be read aside, before anything replaces it.

#include <string>

// Puts the bytes of from, a regular file, under the name to, replacing what
// was there only once they are all in place (through CAtomicFile). Where the
// file system allows, to becomes a second name of the same file, so nothing
// is copied whatever its size; elsewhere the file's bytes up to its size are
// copied. Throws CFileException (cause and errno kept) when from is missing
// or not a regular file or the copy could not be made; to is then as it was.
void CopyFileAtomically(const std::string& from, const std::string& to);
