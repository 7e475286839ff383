// SPDX-License-Identifier: MIT
#pragma once
// Path arithmetic on plain strings, for the names the core's files carry.

#include <string>

// path made absolute against the current directory (unchanged when it is
// absolute already, or when the current directory cannot be read).
std::string AbsolutePath(const std::string& path);

// The folder part of path: "." for a bare name, "/" for a name in the root.
std::string FolderOf(const std::string& path);

// name inside folder; "" stands for the current directory.
std::string PathIn(std::string folder, const std::string& name);
