// SPDX-License-Identifier: MIT
#pragma once
// The ordered task list. The user-interface thread changes it; the monitor
// thread reads it. Every list operation holds the one lock for its whole run,
// so no reader ever sees a half-written task. A save writes its file outside
// the lock; a load reads its file under it, which holds up no reader: the
// program loads only at the start, before the monitor runs.

#include "tasks/Task.h"

#include "platform/UniqueFd.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CTinkoDoc {
public:
    // strFolder holds the task file; "" stands for the current directory,
    // which only the tests, the tools, the benchmarks and the fuzzer rely on.
    explicit CTinkoDoc(std::string strFolder = {});
    ~CTinkoDoc();  // ends the writer, after the save it is making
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
    // withheld. The list's lock is held only while the list is copied, never
    // through the file's I/O, so a slow disk stalls no reader; saves of
    // several threads are written one after another, each with the list as
    // it was when its turn came.
    void SaveTasks() const;

    // The save after a change, off the caller's thread: the document's writer
    // thread (started by the first request) saves the list as soon as it is
    // free. Requests that come while it writes are folded into one save of
    // the newest list. Returns at once. Does nothing while saves are withheld.
    void RequestSave();
    // Told on the writer thread after each of its saves: "" when it went
    // through, else the failure's report. Replacing the listener (nullptr
    // too) waits until no call of the old one is running.
    using SaveListener = std::function<void(const std::string& report)>;
    void SetSaveListener(SaveListener listener);
    // Lets the writer finish the save it is making, then ends it; requests
    // still waiting are left to the caller's own SaveTasks(). Later requests
    // save on the caller's thread.
    void StopWriter();

    // The load at the program's start: LoadTasks(), and when the file is there
    // but could not be read whole, it is first kept as "Tinko.dat.bak" beside
    // it, then the load's exception is thrown on. When that copy cannot be
    // made, saves are withheld from then on so that nothing replaces the
    // only copy of those tasks. GetBackupOutcome() tells which happened.
    void LoadTasksAtStart();
    enum class BackupOutcome { none, keptAside, withheld };
    BackupOutcome GetBackupOutcome() const noexcept { return m_backup.load(); }
    // The line the load's report gains for an outcome ("" for none).
    static std::string BackupNote(BackupOutcome outcome);
    // The task file's full path, for reports.
    std::string GetPath() const;

    // True once a damaged file could not be kept aside: SaveTasks() then
    // writes nothing and reports nothing.
    bool SavesWithheld() const noexcept { return m_backup.load() == BackupOutcome::withheld; }
    // True when the last SaveTasks() failed; false before any save and after
    // one that went through.
    bool LastSaveFailed() const noexcept { return m_bSaveFailed.load(); }

    // Bumped by every change to the list; lets a reader that caches what it
    // worked out from the tasks know when to work it out again.
    std::uint64_t GetVersion() const noexcept { return m_nVersion.load(std::memory_order_acquire); }
    // Becomes readable (an eventfd) at every change to the list, and stays so
    // until read: a reader that sleeps between looks waits on it with the
    // other things it waits for. -1 when none could be made.
    int GetChangeFd() const noexcept { return m_changeFd.Get(); }

private:
    void CheckIndex(int nIndex) const;
    void Changed() noexcept;
    void WriterLoop();
    // One save on the writer thread, its outcome told to the listener.
    void SaveForWriter();

    const std::string m_strPath;  // the task file
    const std::string m_strBackupPath;
    mutable std::mutex m_lock;  // the list
    std::vector<CTask> m_arrTask;
    std::atomic<std::uint64_t> m_nVersion{0};
    CUniqueFd m_changeFd;
    mutable std::atomic<bool> m_bSaveFailed{false};
    std::atomic<BackupOutcome> m_backup{BackupOutcome::none};

    // Saves, one at a time: taken before the list is copied and held
    // through the file's I/O, so the later copy is always written later.
    mutable std::mutex m_saveLock;

    // The writer thread and what it is asked.
    std::mutex m_writerLock;
    std::condition_variable m_writerWake;
    std::thread m_writer;
    bool m_bSavePending = false;
    bool m_bWriterStop = false;
    bool m_bWriterStopped = false;  // requests save on the caller's thread
    std::mutex m_listenerLock;
    SaveListener m_listener;
};
