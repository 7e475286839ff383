// SPDX-License-Identifier: MIT
#include "tasks/TinkoDoc.h"

#include "tasks/FileBackup.h"

#include "platform/AbandonableWork.h"
#include "platform/Archive.h"
#include "platform/AtomicFile.h"
#include "platform/Exceptions.h"
#include "platform/FilePath.h"
#include "platform/TextConv.h"
#include "platform/UniqueFd.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <new>
#include <pthread.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

constexpr const char kFileName[] = "Tinko.dat";
constexpr const char kBackupName[] = "Tinko.dat.bak";

}  // namespace

CTinkoDoc::CTinkoDoc(std::string strFolder)
    : m_strPath(PathIn(strFolder, kFileName)),
      m_strBackupPath(PathIn(std::move(strFolder), kBackupName)),
      m_changeFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
}

void CTinkoDoc::Changed() noexcept {
    m_nVersion.fetch_add(1, std::memory_order_release);
    if (m_changeFd) {
        const std::uint64_t one = 1;
        // Fails only when the counter is full, and then it is readable anyway.
        [[maybe_unused]] const ssize_t n = write(m_changeFd.Get(), &one, sizeof one);
    }
}

void CTinkoDoc::CheckIndex(int nIndex) const {
    if (nIndex < 0 || static_cast<std::size_t>(nIndex) >= m_arrTask.size())
        throw CInvalidArgException();
}

int CTinkoDoc::GetTaskCount() const {
    std::lock_guard lock(m_lock);
    return static_cast<int>(m_arrTask.size());
}

CTask CTinkoDoc::GetTask(int nIndex) const {
    std::lock_guard lock(m_lock);
    CheckIndex(nIndex);
    try {
        return m_arrTask[static_cast<std::size_t>(nIndex)];
    } catch (const std::bad_alloc&) {
        throw CMemoryException();
    }
}

void CTinkoDoc::GetTask(int nIndex, CTask& out) const {
    std::lock_guard lock(m_lock);
    CheckIndex(nIndex);
    try {
        out = m_arrTask[static_cast<std::size_t>(nIndex)];
    } catch (const std::bad_alloc&) {
        throw CMemoryException();
    }
}

void CTinkoDoc::AddTask(const CTask& task) {
    std::lock_guard lock(m_lock);
    if (m_arrTask.size() >= static_cast<std::size_t>(INT32_MAX))
        throw CMemoryException();  // an index must stay an int32
    try {
        m_arrTask.push_back(task);  // strong guarantee: on failure the list is as it was
    } catch (const std::bad_alloc&) {
        throw CMemoryException();
    }
    Changed();
}

void CTinkoDoc::SetTask(int nIndex, const CTask& task) {
    std::lock_guard lock(m_lock);
    CheckIndex(nIndex);
    try {
        CTask copy(task);  // copy first, so a failed copy leaves the old task whole
        m_arrTask[static_cast<std::size_t>(nIndex)] = std::move(copy);
    } catch (const std::bad_alloc&) {
        throw CMemoryException();
    }
    Changed();
}

void CTinkoDoc::DeleteTask(int nIndex) {
    std::lock_guard lock(m_lock);
    CheckIndex(nIndex);
    m_arrTask.erase(m_arrTask.begin() + nIndex);
    Changed();
}

void CTinkoDoc::SwapTask(int a, int b) {
    std::lock_guard lock(m_lock);
    CheckIndex(a);
    CheckIndex(b);
    if (a == b)
        return;
    std::swap(m_arrTask[static_cast<std::size_t>(a)], m_arrTask[static_cast<std::size_t>(b)]);
    Changed();
}

void CTinkoDoc::SetTaskEnable(int nIndex, std::int32_t bEnable) {
    std::lock_guard lock(m_lock);
    CheckIndex(nIndex);
    m_arrTask[static_cast<std::size_t>(nIndex)].m_bEnable = bEnable;
    Changed();
}

// ---- The task file --------------------------------------------------------

namespace {

constexpr std::uint32_t kTimeMarker = 0x8000000A;  // a 64-bit time follows
// The smallest record the reader accepts: 1-byte name prefix, 4-byte times.
constexpr std::uint64_t kMinRecordSize = 4 + 1 + 4 + 4 + 7 * 4 + 4 + 4 * 4;

// A refusal names the file as the user knows it, whatever folder it lies in;
// a failure once the file is open keeps its full path.
template <class F>
auto NamedAsTheUserKnowsIt(const std::string& path, F&& f) {
    try {
        return f();
    } catch (CFileException& e) {
        if (e.m_strFileName == path)
            e.m_strFileName = kFileName;
        throw;
    }
}

void WriteString(CArchiveWriter& ar, const std::string& s) {
    const std::size_t n = s.size();
    if (n < 0xFF) {
        ar.WriteUInt8(static_cast<std::uint8_t>(n));
    } else if (n < 0xFFFE) {
        ar.WriteUInt8(0xFF);
        ar.WriteUInt16(static_cast<std::uint16_t>(n));
    } else if (n <= 0xFFFFFFFEu) {
        ar.WriteUInt8(0xFF);
        ar.WriteUInt16(0xFFFF);
        ar.WriteUInt32(static_cast<std::uint32_t>(n));
    } else {
        // A longer name could be written, but no reader would take it back.
        throw CArchiveException(CArchiveException::genericException);
    }
    ar.WriteBytes(s.data(), n);
}

void WriteTime(CArchiveWriter& ar, CTime t) {
    ar.WriteUInt32(kTimeMarker);
    ar.WriteInt64(t.GetTime());
}

void WriteTask(CArchiveWriter& ar, const CTask& t) {
    ar.WriteInt32(t.m_bEnable);
    WriteString(ar, t.m_strName);
    WriteTime(ar, t.m_timeAlarm);
    ar.WriteInt32(t.m_nDayMode);
    for (const std::int32_t b : t.m_bWeek)
        ar.WriteInt32(b);
    WriteTime(ar, t.m_timeDate);
    ar.WriteInt32(t.m_nPitch);
    ar.WriteInt32(t.m_nCount);
    ar.WriteInt32(t.m_nLength);
    ar.WriteInt32(t.m_nInterval);
}

// Every length form the Windows program may have written: 1, 3, 7 or 15
// bytes, optionally after the marker of 16-bit text.
void ReadString(CArchiveReader& ar, std::string& s) {
    bool bWide = false;
    std::uint64_t n = ar.ReadUInt8();
    if (n == 0xFF) {
        std::uint16_t w = ar.ReadUInt16();
        bool bDone = false;
        if (w == 0xFFFE) {
            bWide = true;
            n = ar.ReadUInt8();
            bDone = n < 0xFF;
            if (!bDone)
                w = ar.ReadUInt16();
        }
        if (!bDone) {
            if (w < 0xFFFF) {
                n = w;
            } else {
                const std::uint32_t d = ar.ReadUInt32();
                if (d < 0xFFFFFFFFu) {
                    n = d;
                } else {
                    n = ar.ReadUInt64();
                    if (n > 0x7FFFFFFF)
                        throw CArchiveException(CArchiveException::genericException);
                }
            }
        }
    }
    // The length is the file's word only: it must fit in what the file still
    // holds before anything is allocated for it.
    const std::uint64_t nBytes = bWide ? 2 * n : n;
    if (nBytes > ar.GetRemaining())
        throw CArchiveException(CArchiveException::endOfFile);
    if (!bWide) {
        s.resize(static_cast<std::size_t>(nBytes));
        ar.ReadBytes(s.data(), s.size());
        NarrowToUtf8InPlace(s);
    } else {
        std::string units(static_cast<std::size_t>(nBytes), '\0');
        ar.ReadBytes(units.data(), units.size());
        s = Utf16LeToUtf8(reinterpret_cast<const unsigned char*>(units.data()), static_cast<std::size_t>(n));
    }
}

CTime ReadTime(CArchiveReader& ar) {
    const std::uint32_t d = ar.ReadUInt32();
    if (d == kTimeMarker)
        return CTime(ar.ReadInt64());
    return CTime(static_cast<std::int32_t>(d));  // the old 4-byte form
}

void ReadTask(CArchiveReader& ar, CTask& t) {
    t.m_bEnable = ar.ReadInt32();
    ReadString(ar, t.m_strName);
    t.m_timeAlarm = ReadTime(ar);
    t.m_nDayMode = ar.ReadInt32();
    for (std::int32_t& b : t.m_bWeek)
        b = ar.ReadInt32();
    t.m_timeDate = ReadTime(ar);
    t.m_nPitch = ar.ReadInt32();
    t.m_nCount = ar.ReadInt32();
    t.m_nLength = ar.ReadInt32();
    t.m_nInterval = ar.ReadInt32();
}

}  // namespace

void CTinkoDoc::LoadTasks() {
    std::lock_guard lock(m_lock);

    // Nothing is written while reading: a request to end need not wait.
    CAbandonableWork abandonable;
    struct stat st {};
    CUniqueFd fd(NamedAsTheUserKnowsIt(m_strPath, [&] { return OpenForReading(m_strPath, st); }));
    // Readers share the file; a save in progress holds it exclusively.
    if (::flock(fd.Get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        ThrowFileError(errno, kFileName);

    CArchiveReader ar(fd.Get(), AbsolutePath(m_strPath), static_cast<std::uint64_t>(st.st_size));
    m_arrTask.clear();
    Changed();
    try {
        const std::int32_t nCount = ar.ReadInt32();
        if (nCount <= 0)
            return;
        // The count is the file's word only: reserve no more than the bytes
        // left could hold, and no more than a modest start, so the memory
        // follows the tasks actually read.
        constexpr std::uint64_t kFirstReserve = 4096;
        const std::uint64_t nFit = ar.GetRemaining() / kMinRecordSize;
        m_arrTask.reserve(static_cast<std::size_t>(std::min({nFit, kFirstReserve, std::uint64_t(nCount)})));
        for (std::int32_t i = 0; i < nCount; ++i) {
            CTask task;
            ReadTask(ar, task);
            m_arrTask.push_back(std::move(task));
            Changed();
        }
    } catch (const std::bad_alloc&) {
        throw CMemoryException();
    }
}

void CTinkoDoc::LoadTasksAtStart() {
    try {
        LoadTasks();
    } catch (const CException&) {
        // A file that is there but could not be read whole is kept aside
        // before any save can replace it.
        if (::access(m_strPath.c_str(), F_OK) == 0) {
            try {
                CopyFileAtomically(m_strPath, m_strBackupPath);
                m_backup.store(BackupOutcome::keptAside);
            } catch (const CException&) {
                m_backup.store(BackupOutcome::withheld);
            }
        }
        throw;
    }
}

std::string CTinkoDoc::BackupNote(BackupOutcome outcome) {
    switch (outcome) {
    case BackupOutcome::keptAside: return "元のファイルを Tinko.dat.bak として保存しました。";
    case BackupOutcome::withheld: return "Tinko.dat.bak を作成できないため、Tinko.dat は上書きしません。";
    case BackupOutcome::none: break;
    }
    return {};
}

std::string CTinkoDoc::GetPath() const {
    return AbsolutePath(m_strPath);
}

void CTinkoDoc::SaveTasks() const {
    if (SavesWithheld())
        return;
    std::lock_guard saving(m_saveLock);
    std::vector<CTask> tasks;
    {
        std::lock_guard lock(m_lock);
        try {
            tasks = m_arrTask;  // ~60 bytes a task: far cheaper than any disk
        } catch (const std::bad_alloc&) {
            throw CMemoryException();
        }
    }
    m_bSaveFailed.store(true);
    // A read-only Tinko.dat refuses the save, and nobody may hold it meanwhile.
    CAtomicFile file = NamedAsTheUserKnowsIt(
        m_strPath, [&] { return CAtomicFile(m_strPath, CAtomicFile::refuseReadOnly | CAtomicFile::lockTarget); });
    CArchiveWriter ar(file.GetFd(), file.GetPath());
    ar.WriteInt32(static_cast<std::int32_t>(tasks.size()));
    for (const CTask& task : tasks)
        WriteTask(ar, task);
    ar.Flush();
    file.Commit();
    m_bSaveFailed.store(false);
}

// ---- The writer thread ----------------------------------------------------

CTinkoDoc::~CTinkoDoc() {
    StopWriter();
}

void CTinkoDoc::RequestSave() {
    if (SavesWithheld())
        return;
    {
        std::lock_guard lock(m_writerLock);
        if (!m_bWriterStopped) {
            m_bSavePending = true;
            if (!m_writer.joinable()) {
                try {
                    m_writer = std::thread([this] { WriterLoop(); });
                } catch (const std::system_error&) {
                    m_bSavePending = false;  // no thread: saved right here below
                }
            }
            if (m_bSavePending) {
                m_writerWake.notify_one();
                return;
            }
        }
    }
    SaveForWriter();
}

void CTinkoDoc::WriterLoop() {
    pthread_setname_np(pthread_self(), "tinko-writer");
    std::unique_lock lock(m_writerLock);
    for (;;) {
        m_writerWake.wait(lock, [this] { return m_bSavePending || m_bWriterStop; });
        if (m_bWriterStop)
            return;
        m_bSavePending = false;
        lock.unlock();
        SaveForWriter();
        lock.lock();
    }
}

void CTinkoDoc::SaveForWriter() {
    std::string report;
    try {
        SaveTasks();
    } catch (const CException& e) {
        report = e.GetErrorMessage();
    } catch (const std::exception&) {
        report = CMemoryException().GetErrorMessage();
    }
    std::lock_guard lock(m_listenerLock);
    if (m_listener) {
        try {
            m_listener(report);
        } catch (...) {
            // A listener that cannot take the news loses it; the next save tells again.
        }
    }
}

void CTinkoDoc::SetSaveListener(SaveListener listener) {
    std::lock_guard lock(m_listenerLock);
    m_listener = std::move(listener);
}

void CTinkoDoc::StopWriter() {
    std::thread writer;
    {
        std::lock_guard lock(m_writerLock);
        m_bWriterStop = true;
        m_bWriterStopped = true;
        m_bSavePending = false;
        writer = std::move(m_writer);
    }
    m_writerWake.notify_all();
    if (writer.joinable() && writer.get_id() != std::this_thread::get_id())
        writer.join();
    else if (writer.joinable())
        writer.detach();
}
