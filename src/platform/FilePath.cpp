// SPDX-License-Identifier: MIT
#include "platform/FilePath.h"

#include <climits>
#include <string>
#include <unistd.h>

// Joins and splits paths as text: apart from getcwd() nothing asks the file system, and "." or
// ".." stay as written.
std::string AbsolutePath(const std::string& path) {
    if (!path.empty() && path.front() == '/')
        return path;
    std::string abs;
    char buf[PATH_MAX];
    if (::getcwd(buf, sizeof buf) != nullptr) {
        abs = buf;
        if (abs.empty() || abs.back() != '/')
            abs += '/';
    }
    return abs + path;
}

std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    // For "/a" the slash is at 0, and substr(0, 0) would give an empty string instead of the root.
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string PathIn(std::string folder, const std::string& name) {
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder + name;
}
