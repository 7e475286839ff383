#pragma once
// The ordered task list. The user-interface thread changes it; the monitor
// thread reads it. Every operation holds the one lock for its whole run, so no
// reader ever sees a half-written task.

#include "tasks/Task.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

class CTinkoDoc {
public:
    CTinkoDoc() = default;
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

    // Replaces the list with the tasks in "Tinko.dat" in the current directory.
    // CFileException when the file cannot be opened (the list is untouched),
    // is not a regular file, or cannot be read; CArchiveException when its content ends early or holds an
    // impossible length, the tasks read completely before that staying in the list.
    void LoadTasks();
    // Writes the whole list to "Tinko.dat" in the current directory through
    // CAtomicFile: the new file replaces the old one only once it is complete
    // and on disk; on any failure (CFileException) the old file is left as it
    // was. A read-only file refuses the save.
    void SaveTasks() const;
    // True when the last SaveTasks() failed; false before any save and after
    // one that went through.
    bool LastSaveFailed() const noexcept { return m_bSaveFailed.load(); }

    // Bumped by every change to the list; lets a reader that caches what it
    // worked out from the tasks know when to work it out again.
    std::uint64_t GetVersion() const noexcept { return m_nVersion.load(std::memory_order_acquire); }

private:
    void CheckIndex(int nIndex) const;
    void Changed() noexcept { m_nVersion.fetch_add(1, std::memory_order_release); }

    mutable std::mutex m_lock;
    std::vector<CTask> m_arrTask;
    std::atomic<std::uint64_t> m_nVersion{0};
    mutable std::atomic<bool> m_bSaveFailed{false};
};
