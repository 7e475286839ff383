// SPDX-License-Identifier: MIT
// Arbitrary bytes as Tinko.ini. Every lookup must end without a fault, the
// keys written must read back as written once the file is written and read
// again, and every other line of the file must stay, in order.
#include "platform/Exceptions.h"
#include "platform/ProfileStore.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <strings.h>
#include <unistd.h>
#include <vector>

namespace {

std::string g_dir;

void RemoveDir() {
    std::error_code ec;
    std::filesystem::remove_all(g_dir, ec);
}

// The lines as the store keeps them: one CR before the end taken off, which
// the written file no longer has.
std::vector<std::string> Lines(const std::string& text, bool bStripCr) {
    std::vector<std::string> lines;
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(pos, end - pos);
        if (bStripCr && !line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
        pos = end + 1;
    }
    return lines;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string Trim(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b]))
        ++b;
    while (e > b && IsBlank(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

// The lines but those of a key the fuzzer writes, under any section.
std::vector<std::string> Others(const std::vector<std::string>& lines) {
    std::vector<std::string> v;
    for (const std::string& line : lines) {
        const std::string t = Trim(line);
        const std::size_t eq = t.find('=');
        bool ours = false;
        if (!t.empty() && t[0] != '[' && t[0] != ';' && eq != std::string::npos) {
            const std::string name = Trim(t.substr(0, eq));
            for (const char* key : {"left", "top", "check", "key"})
                ours = ours || ::strcasecmp(name.c_str(), key) == 0;
        }
        if (!ours)
            v.push_back(line);
    }
    return v;
}

const char* const kKeys[][2] = {{"Window", "Left"}, {"window", "TOP"}, {"ListWidth", "Check"}, {"New", "Key"}};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : std::getenv("TMPDIR");
    std::string tmpl = std::string(base ? base : "/tmp") + "/tinko-fuzz-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr)
        std::abort();
    g_dir = tmpl;
    std::atexit(RemoveDir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = g_dir + "/Tinko.ini";
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << input;

    CProfileStore store(path);
    long long sum = 0;
    for (const auto& key : kKeys)
        sum += store.GetProfileInt(key[0], key[1], 7);
    // New values, each unlike what the file held.
    const int value = static_cast<int>(sum % 100000) - 200000;
    for (int i = 0; i < 4; ++i)
        store.WriteProfileInt(kKeys[i][0], kKeys[i][1], value + i);
    try {
        store.Flush();
    } catch (const CException& e) {
        std::fprintf(stderr, "no flush: %s\n", e.GetErrorMessage().c_str());
        std::abort();
    }

    CProfileStore again(path);
    for (int i = 0; i < 4; ++i)
        if (again.GetProfileInt(kKeys[i][0], kKeys[i][1], 0) != value + i) {
            std::fprintf(stderr, "%s/%s does not read back\n", kKeys[i][0], kKeys[i][1]);
            std::abort();
        }
    // Every other line stays, in its place: without the lines of the keys
    // written, the file is as before, followed at most by the new sections.
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::string> out = Others(Lines(std::string(std::istreambuf_iterator<char>(in), {}), false));
    const std::vector<std::string> before = Others(Lines(input, true));
    bool same = out.size() >= before.size() && std::equal(before.begin(), before.end(), out.begin());
    for (std::size_t i = before.size(); same && i < out.size(); ++i)
        same = out[i] == "[New]" || out[i] == "[Window]" || out[i] == "[ListWidth]";
    if (!same) {
        std::fprintf(stderr, "lines of the file were lost or moved\n");
        std::abort();
    }
    return 0;
}
