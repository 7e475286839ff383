#pragma once
// Keeps a copy of a file that could not be read, before anything replaces it.

#include <string>

// Copies from into to: a temporary beside to, flushed to disk, then renamed
// over to, so an older copy is replaced only by a complete one. Returns false
// (errno set) when the copy could not be made; to is then as it was.
bool CopyFileAtomically(const std::string& from, const std::string& to);
