#include "tasks/TinkoDoc.h"

#include "platform/Exceptions.h"

#include <new>
#include <utility>

void CTinkoDoc::CheckIndex(int nIndex) const
{
    if (nIndex < 0 || static_cast<std::size_t>(nIndex) >= m_arrTask.size())
        throw CInvalidArgException();
}

int CTinkoDoc::GetTaskCount() const
{
    std::lock_guard lock(m_lock);
    return static_cast<int>(m_arrTask.size());
}

CTask CTinkoDoc::GetTask(int nIndex) const
{
    std::lock_guard lock(m_lock);
    CheckIndex(nIndex);
    try {
        return m_arrTask[static_cast<std::size_t>(nIndex)];
    } catch (const std::bad_alloc&) {
        throw CMemoryException();
    }
}

void CTinkoDoc::GetTask(int nIndex, CTask& out) const
{
    std::lock_guard lock(m_lock);
    CheckIndex(nIndex);
    try {
        out = m_arrTask[static_cast<std::size_t>(nIndex)];
    } catch (const std::bad_alloc&) {
        throw CMemoryException();
    }
}

void CTinkoDoc::AddTask(const CTask& task)
{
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

void CTinkoDoc::SetTask(int nIndex, const CTask& task)
{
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

void CTinkoDoc::DeleteTask(int nIndex)
{
    std::lock_guard lock(m_lock);
    CheckIndex(nIndex);
    m_arrTask.erase(m_arrTask.begin() + nIndex);
    Changed();
}

void CTinkoDoc::SwapTask(int a, int b)
{
    std::lock_guard lock(m_lock);
    CheckIndex(a);
    CheckIndex(b);
    if (a == b)
        return;
    std::swap(m_arrTask[static_cast<std::size_t>(a)], m_arrTask[static_cast<std::size_t>(b)]);
    Changed();
}

void CTinkoDoc::SetTaskEnable(int nIndex, std::int32_t bEnable)
{
    std::lock_guard lock(m_lock);
    CheckIndex(nIndex);
    m_arrTask[static_cast<std::size_t>(nIndex)].m_bEnable = bEnable;
    Changed();
}
