// SPDX-License-Identifier: MIT
#pragma once
// The task list as a table model. It keeps nothing of its own: every cell it
// is asked for is read from a fresh copy of the task, so what is shown is
// always what the list holds.

#include <QAbstractTableModel>

#include <string>

class CTinkoDoc;
class CTask;
class CTime;

// A time's local fields through strftime's format, as the list shows them
// ("--" for a time that has none).
std::string FormatLocal(const CTime& time, const char* format);

class CTaskModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { ColCheck, ColName, ColDay, ColTime, ColTone, ColCount, ColLength, ColInterval, ColumnCount };

    explicit CTaskModel(CTinkoDoc* pDoc, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // A check box switched by the user: asks the view to change the task.
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

    // The whole list may have changed.
    void Reset();
    // Row nRow's task changed in place (its check box).
    void RowChanged(int nRow);

    // Texts of the columns, for one task.
    static std::string GetDayText(const CTask& task);
    static std::string GetTimeText(const CTask& task);

signals:
    void enableToggled(int nRow, int bEnable);

private:
    CTinkoDoc* m_pDoc;
};
