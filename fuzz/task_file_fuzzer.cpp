// SPDX-License-Identifier: MIT
// Arbitrary bytes as Tinko.dat. LoadTasks must end with the list or one of
// our exceptions, never crash or hang, and allocate no more at once than a
// small multiple of the file; whatever it loaded must save and load back the same.
#include "platform/Exceptions.h"
#include "tasks/TinkoDoc.h"

#include <sanitizer/allocator_interface.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string g_dir;
bool g_bTracking = false;
std::size_t g_nLargest = 0;

void OnMalloc(const volatile void*, std::size_t size) {
    if (g_bTracking && size > g_nLargest)
        g_nLargest = size;
}

void OnFree(const volatile void*) {
}

void RemoveDir() {
    std::error_code ec;
    std::filesystem::remove_all(g_dir, ec);
}

void WriteFile(const std::uint8_t* data, std::size_t size) {
    const int fd = ::open("Tinko.dat", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        std::abort();
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n <= 0)
            std::abort();
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    ::close(fd);
}

std::vector<CTask> Tasks(const CTinkoDoc& doc) {
    std::vector<CTask> v;
    for (int i = 0; i < doc.GetTaskCount(); ++i)
        v.push_back(doc.GetTask(i));
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The file lives in memory when it can: each input is written, read and saved.
    const char* base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : std::getenv("TMPDIR");
    std::string tmpl = std::string(base ? base : "/tmp") + "/tinko-fuzz-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr || ::chdir(tmpl.c_str()) != 0)
        std::abort();
    g_dir = tmpl;
    std::atexit(RemoveDir);
    __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    WriteFile(data, size);
    CTinkoDoc doc;
    g_nLargest = 0;
    g_bTracking = true;
    try {
        doc.LoadTasks();
    } catch (const CArchiveException&) {
        // damaged content: the complete records stay
    } catch (const CFileException& e) {
        std::fprintf(stderr, "file error on a plain file: %s\n", e.what());
        std::abort();
    }
    g_bTracking = false;
    // The biggest blocks a load may ask for: the list for as many records as
    // the file could hold (about 1.7 bytes per byte) and a converted name (up
    // to 3 bytes per byte).
    if (g_nLargest > 65536 + 4 * size) {
        std::fprintf(stderr, "allocation of %zu bytes for a file of %zu\n", g_nLargest, size);
        std::abort();
    }

    const std::vector<CTask> loaded = Tasks(doc);
    doc.SaveTasks();
    CTinkoDoc again;
    again.LoadTasks();
    if (Tasks(again) != loaded) {
        std::fprintf(stderr, "the saved list loads back different\n");
        std::abort();
    }
    return 0;
}
