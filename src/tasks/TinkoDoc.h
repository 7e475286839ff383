#pragma once
// The ordered task list. The user-interface thread changes it; the monitor
// thread reads it. Every operation holds the one lock for its whole run, so no
// reader ever sees a half-written task.

#include "tasks/Task.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class CTinkoDoc {
public:
    // strFolder holds the task file; "" stands for the current directory,
    // which only the tools, the benchmarks and the fuzzer rely on.
    explicit CTinkoDoc(std::string strFolder = {});
    CTinkoDoc(const CTinkoDoc&) = delete;
    CTinkoDoc& operator=(const CTinkoDoc&) = delete;

    int GetTaskCount() const;

    // A copy of the task at nIndex. Throws CInvalidArgException when out of range.
    CTask GetTask(int nIndex) const;
    // The same copy, into a task the caller keeps: its name reuses the storage
    // it already has, so a reader that polls allocates nothing.
    void GetTask(int nIndex, CTask& out) const;

    void AddTask(const CTask& task);  // CMemoryException when memory runs out
    void SetTask(int nIndex, const CTask& task);
    void DeleteTask(int nIndex);
    // a is checked before b; nothing changes unless both are in range.
    void SwapTask(int a, int b);
    void SetTaskEnable(int nIndex, std::int32_t bEnable);

    // Replaces the list with the tasks in "Tinko.dat" in the folder.
    // CFileException when the file cannot be opened (the list is untouched),
    // is not a regular file, or cannot be read; CArchiveException when its content ends early or holds an
    // impossible length, the tasks read completely before that staying in the list.
    void LoadTasks();
    // Writes the whole list to "Tinko.dat" in the folder through
    // CAtomicFile: the new file replaces the old one only once it is complete
    // and on disk; on any failure (CFileException) the old file is left as it
    // was. A read-only file refuses the save. Does nothing while saves are
    // withheld.
    void SaveTasks() const;
    // The load at the program's start. Returns "" when the file was read whole,
    // otherwise the report for the user. A file that is there but could not
    // be read whole is first kept as "Tinko.dat.bak" beside it; when that copy
    // cannot be made, saves are withheld from then on so that nothing
    // replaces the only copy of those tasks.
    std::string LoadTasksAtStart();
    // True once a damaged file could not be kept aside: SaveTasks() then
    // writes nothing and reports nothing.
    bool SavesWithheld() const noexcept { return m_bSavesWithheld.load(); }
    // True when the last SaveTasks() failed; false before any save and after
    // one that went through.
    bool LastSaveFailed() const noexcept { return m_bSaveFailed.load(); }

    // Bumped by every change to the list; lets a reader that caches what it
    // worked out from the tasks know when to work it out again.
    std::uint64_t GetVersion() const noexcept { return m_nVersion.load(std::memory_order_acquire); }

private:
    void CheckIndex(int nIndex) const;
    void Changed() noexcept { m_nVersion.fetch_add(1, std::memory_order_release); }

    const std::string m_strPath;  // the task file
    const std::string m_strBackupPath;
    mutable std::mutex m_lock;
    std::vector<CTask> m_arrTask;
    std::atomic<std::uint64_t> m_nVersion{0};
    mutable std::atomic<bool> m_bSaveFailed{false};
    std::atomic<bool> m_bSavesWithheld{false};
};
