// SPDX-License-Identifier: MIT
#pragma once
// A private temporary folder for one test, removed with everything in it.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

// Creates a uniquely named folder under the system's temporary path and lets a test write and read
// files in it by name. The constructor aborts the program if it cannot create the folder, so the
// other methods can rely on m_path. Copying is deleted because each copy would remove the same
// folder at its end.
class TempDir {
public:
    TempDir() {
        // mkdtemp writes the final name over the X's, so it needs a string it can change.
        std::string templ = (std::filesystem::temp_directory_path() / "tinko-test-XXXXXX").string();
        if (!::mkdtemp(templ.data()))
            std::abort();
        m_path = templ;
    }
    // A folder inside that a test made read-only goes too.
    ~TempDir() {
        namespace fs = std::filesystem;
        std::error_code ec;
        fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::add, ec);
        // A folder gets its rights back before increment opens it, so the walk can enter one that
        // was unreadable.
        for (fs::recursive_directory_iterator it(m_path, ec), end; !ec && it != end; it.increment(ec))
            if (it->is_directory(ec))
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(m_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return m_path; }
    std::string File(const std::string& name) const { return (m_path / name).string(); }

    void Write(const std::string& name, const std::string& bytes) const {
        std::ofstream(File(name), std::ios::binary) << bytes;
    }
    // A file that cannot be opened reads as an empty string.
    std::string Read(const std::string& name) const {
        std::ifstream in(File(name), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

private:
    std::filesystem::path m_path;
};
