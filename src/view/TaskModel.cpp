// SPDX-License-Identifier: MIT
#include "view/TaskModel.h"

#include "alarm/PitchScale.h"
#include "platform/Exceptions.h"
#include "tasks/TinkoDoc.h"

#include <QBrush>
#include <QColor>

#include <ctime>
#include <string>

namespace {

const char* const kHeaders[CTaskModel::ColumnCount] = {
    "", "タスク名", "日付/曜日", "時刻", "音程", "回数", "長さ", "間隔",
};

// The check column's header has no text; screen readers name the column,
// and each of its cells, by this.
const char kCheckName[] = "有効";

QString FromUtf8(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

}  // namespace

std::string FormatLocal(const CTime& time, const char* format) {
    std::tm tm{};
    if (!time.GetLocalTm(tm))
        return "--";  // only a damaged file holds a time that cannot be shown
    char buf[64];
    size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return std::string(buf, n);
}

CTaskModel::CTaskModel(CTinkoDoc* pDoc, QObject* parent) : QAbstractTableModel(parent), m_pDoc(pDoc) {
}

int CTaskModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : m_pDoc->GetTaskCount();
}

int CTaskModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

std::string CTaskModel::GetDayText(const CTask& task) {
    if (task.m_nDayMode == 0) {
        static const char* const kDays[7] = {"日", "月", "火", "水", "木", "金", "土"};
        std::string text;
        // Only a flag of exactly 1 is shown, while the alarm rule
        // (alarm/AlarmRule.cpp) rings on any non-zero flag: a task file from
        // elsewhere holding, say, 2 rings on a day this column leaves out.
        // The editor writes 0 and 1; only a 2 it read (a box's third state)
        // it writes back, so the two differ only for tasks from such a file.
        for (int d : {1, 2, 3, 4, 5, 6, 0})
            if (task.m_bWeek[static_cast<size_t>(d)] == 1)
                text += kDays[d];
        return text;
    }
    if (task.m_nDayMode == 1)
        return FormatLocal(task.m_timeDate, "%Y/%m/%d");
    return {};
}

std::string CTaskModel::GetTimeText(const CTask& task) {
    return FormatLocal(task.m_timeAlarm, "%H:%M:%S");
}

QVariant CTaskModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid())
        return {};
    if (role != Qt::DisplayRole && role != Qt::CheckStateRole && role != Qt::ForegroundRole && role != Qt::ToolTipRole)
        return {};
    CTask task;
    try {
        m_pDoc->GetTask(index.row(), task);
    } catch (const CInvalidArgException&) {
        return {};  // the row went away between the count and the paint
    }
    switch (role) {
    case Qt::CheckStateRole:
        if (index.column() == ColCheck)
            return task.m_bEnable != 0 ? Qt::Checked : Qt::Unchecked;
        return {};
    case Qt::ForegroundRole:
        if (task.m_bEnable == 0)
            return QBrush(QColor(160, 160, 160));
        return {};
    case Qt::ToolTipRole:
        if (index.column() == ColName && !task.m_strName.empty())
            return FromUtf8(task.m_strName);
        return {};
    default: break;
    }
    switch (index.column()) {
    case ColName: return FromUtf8(task.m_strName);
    case ColDay: return FromUtf8(GetDayText(task));
    case ColTime: return FromUtf8(GetTimeText(task));
    case ColTone: return FromUtf8(PitchToNoteName(task.m_nPitch));
    case ColCount: return QString::number(task.m_nCount);
    case ColLength: return QString::number(task.m_nLength);
    case ColInterval: return QString::number(task.m_nInterval);
    default: return {};
    }
}

QVariant CTaskModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount)
        return {};
    if (role == Qt::DisplayRole)
        return QString::fromUtf8(kHeaders[section]);
    if ((role == Qt::AccessibleTextRole || role == Qt::ToolTipRole) && section == ColCheck)
        return QString::fromUtf8(kCheckName);
    return {};
}

Qt::ItemFlags CTaskModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    if (index.isValid() && index.column() == ColCheck)
        f |= Qt::ItemIsUserCheckable;
    return f;
}

bool CTaskModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || index.column() != ColCheck || role != Qt::CheckStateRole)
        return false;
    int bEnable = value.toInt() == Qt::Checked ? 1 : 0;
    emit enableToggled(index.row(), bEnable);
    return true;
}

void CTaskModel::Reset() {
    beginResetModel();
    endResetModel();
}

void CTaskModel::RowChanged(int nRow) {
    emit dataChanged(index(nRow, 0), index(nRow, ColumnCount - 1));
}
