// SaveTasks and LoadTasks of 100,000 tasks with 20-byte names (a file of
// about 10 MB), in MB/s. The file sits in memory (/dev/shm, where fsync costs
// nothing) so the figures are the archive's own; the fsync that makes a save
// durable on a real disk is measured on its own below.
#include "tasks/TinkoDoc.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kTasks = 100000;

void Fill(CTinkoDoc& doc)
{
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
    explicit CInFolder(const fs::path& base)
    {
        std::string tmpl = (base / "tinko-bench-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr)
            std::abort();
        m_dir = tmpl;
        m_old = fs::current_path();
        fs::current_path(m_dir);
    }
    ~CInFolder()
    {
        fs::current_path(m_old);
        fs::remove_all(m_dir);
    }

private:
    fs::path m_dir, m_old;
};

fs::path MemoryFolder()
{
    return ::access("/dev/shm", W_OK) == 0 ? fs::path("/dev/shm") : fs::temp_directory_path();
}

void BM_SaveTasks(benchmark::State& state)
{
    CInFolder folder(MemoryFolder());
    CTinkoDoc doc;
    Fill(doc);
    for (auto _ : state)
        doc.SaveTasks();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(fs::file_size("Tinko.dat")));
}
BENCHMARK(BM_SaveTasks)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadTasks(benchmark::State& state)
{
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
void BM_SaveTasksOnDisk(benchmark::State& state)
{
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
void BM_FsyncOnDisk(benchmark::State& state)
{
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

}  // namespace

BENCHMARK_MAIN();
