// SPDX-License-Identifier: MIT
// The settings file: a 50 MB Tinko.ini of short lines read and written as a
// start and an end of the program do; bytes_per_file_byte is the heap the
// store holds for it, counted by malloc.
//
// SaveTasks and LoadTasks of 100,000 tasks with 20-byte names (a file of
// about 10 MB), in MB/s. The file sits in memory (/dev/shm, where fsync costs
// nothing) so the figures are the archive's own; the fsync that makes a save
// durable on a real disk is measured on its own below.
#include "platform/Exceptions.h"
#include "platform/ProfileStore.h"
#include "tasks/TinkoDoc.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kTasks = 100000;

void Fill(CTinkoDoc& doc) {
    for (int i = 0; i < kTasks; ++i) {
        CTask t;
        t.m_bEnable = i % 10 != 0;
        t.m_strName = "alarm task no. " + std::to_string(100000 + i);
        t.m_strName.resize(20, ' ');
        t.m_timeAlarm = CTime(1714940000 + 60 * (i % 1440));
        t.m_nDayMode = i % 4 == 0;
        t.m_bWeek = {0, 1, 1, 1, 1, 1, 0};
        t.m_timeDate = CTime(1714940000 + 86400 * (i % 365));
        t.m_nPitch = 48;
        t.m_nCount = 3;
        t.m_nLength = 500;
        t.m_nInterval = 500;
        doc.AddTask(t);
    }
}

// Runs the benchmark in a fresh folder under base as the current directory.
class CInFolder {
public:
    explicit CInFolder(const fs::path& base) {
        std::string tmpl = (base / "tinko-bench-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr)
            std::abort();
        m_dir = tmpl;
        m_old = fs::current_path();
        fs::current_path(m_dir);
    }
    ~CInFolder() {
        fs::current_path(m_old);
        fs::remove_all(m_dir);
    }

private:
    fs::path m_dir, m_old;
};

fs::path MemoryFolder() {
    return ::access("/dev/shm", W_OK) == 0 ? fs::path("/dev/shm") : fs::temp_directory_path();
}

void BM_SaveTasks(benchmark::State& state) {
    CInFolder folder(MemoryFolder());
    CTinkoDoc doc;
    Fill(doc);
    for (auto _ : state)
        doc.SaveTasks();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(fs::file_size("Tinko.dat")));
}
BENCHMARK(BM_SaveTasks)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadTasks(benchmark::State& state) {
    CInFolder folder(MemoryFolder());
    {
        CTinkoDoc doc;
        Fill(doc);
        doc.SaveTasks();
    }
    CTinkoDoc doc;
    for (auto _ : state)
        doc.LoadTasks();
    if (doc.GetTaskCount() != kTasks)
        state.SkipWithError("the file did not load back");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(fs::file_size("Tinko.dat")));
}
BENCHMARK(BM_LoadTasks)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole save on the disk of the temporary folder, fsync of the file and
// the folder included.
void BM_SaveTasksOnDisk(benchmark::State& state) {
    CInFolder folder(fs::temp_directory_path());
    CTinkoDoc doc;
    Fill(doc);
    for (auto _ : state)
        doc.SaveTasks();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(fs::file_size("Tinko.dat")));
}
BENCHMARK(BM_SaveTasksOnDisk)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// The fsync alone: a file of the same size freshly written to the page cache,
// then flushed to the disk.
void BM_FsyncOnDisk(benchmark::State& state) {
    CInFolder folder(fs::temp_directory_path());
    CTinkoDoc doc;
    Fill(doc);
    doc.SaveTasks();
    const std::size_t size = static_cast<std::size_t>(fs::file_size("Tinko.dat"));
    const std::vector<char> bytes(size, 'x');
    for (auto _ : state) {
        state.PauseTiming();
        const int fd = ::open("f", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || ::write(fd, bytes.data(), size) != static_cast<ssize_t>(size))
            std::abort();
        state.ResumeTiming();
        if (::fsync(fd) != 0)
            std::abort();
        state.PauseTiming();
        ::close(fd);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size));
}
BENCHMARK(BM_FsyncOnDisk)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// The program's keys, in the order a start reads them.
const char* const kIniKeys[][2] = {
    {"Window", "Show"},        {"Window", "Left"},     {"Window", "Top"},         {"Window", "Width"},
    {"Window", "Height"},      {"ListWidth", "Check"}, {"ListWidth", "TaskName"}, {"ListWidth", "Date"},
    {"ListWidth", "Time"},     {"ListWidth", "Tone"},  {"ListWidth", "Number"},   {"ListWidth", "Span"},
    {"ListWidth", "Interval"},
};

// 50 MB of short lines: 0: "a=1" keys in a section of their own after the
// program's; 1: the same keys inside [Window], after its own; 2: one-line
// sections "[a]"; 3: empty lines.
void WriteBigIni(int layout) {
    std::string text = "[Window]\nShow=1\nLeft=5\n";
    const char* line = layout == 2 ? "[a]\n" : layout == 3 ? "\n" : "a=1\n";
    if (layout == 0)
        text += "[ListWidth]\nCheck=25\n[Junk]\n";
    const std::size_t lineSize = std::strlen(line);
    text.reserve(50u << 20);
    while (text.size() + lineSize <= (50u << 20))
        text += line;
    std::ofstream("Tinko.ini", std::ios::binary) << text;
}

std::size_t HeapInUse() {
    const struct mallinfo2 m = ::mallinfo2();
    return m.uordblks + m.hblkhd;
}

void BM_IniStart(benchmark::State& state) {
    CInFolder folder(MemoryFolder());
    WriteBigIni(static_cast<int>(state.range(0)));
    const double size = static_cast<double>(fs::file_size("Tinko.ini"));
    double perByte = 0;
    for (auto _ : state) {
        const std::size_t before = HeapInUse();
        CProfileStore store(fs::absolute("Tinko.ini").string());
        int sum = 0;
        for (const auto& key : kIniKeys)
            sum += store.GetProfileInt(key[0], key[1], 7);
        benchmark::DoNotOptimize(sum);
        perByte = static_cast<double>(HeapInUse() - before) / size;
    }
    state.counters["bytes_per_file_byte"] = perByte;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size));
}
BENCHMARK(BM_IniStart)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

// Read, every key changed, written back: the end of a run.
void BM_IniEnd(benchmark::State& state) {
    CInFolder folder(MemoryFolder());
    WriteBigIni(static_cast<int>(state.range(0)));
    const double size = static_cast<double>(fs::file_size("Tinko.ini"));
    int value = 0;
    for (auto _ : state) {
        CProfileStore store(fs::absolute("Tinko.ini").string());
        ++value;
        for (const auto& key : kIniKeys)
            store.WriteProfileInt(key[0], key[1], value);
        try {
            store.Flush();
        } catch (const CException&) {
            state.SkipWithError("the settings were not written");
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size));
}
BENCHMARK(BM_IniEnd)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
