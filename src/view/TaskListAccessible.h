// SPDX-License-Identifier: MIT
#pragma once
// What screen readers read of the task list. Qt 6.4's own table interface
// gives a check cell a checked state but neither the checkable state nor an
// action named "toggle", so Orca reads a task that is off like one that is
// on. This one keeps Qt's order of children (a corner, the column headers,
// then each row: its row header and its cells), so the focus and selection
// events the view itself sends still name the right cell, and gives the
// check cell no name of its own (the column header names it), checkable and
// checked states, and a "toggle" action that switches the task.

#include <QAccessibleWidget>
#include <QHash>

class QAbstractItemView;
class QModelIndex;

class CTaskListAccessible : public QAccessibleWidget, public QAccessibleTableInterface {
public:
    // nCheckColumn: the column whose cells are the tasks' switches.
    CTaskListAccessible(QAbstractItemView* view, int nCheckColumn);
    ~CTaskListAccessible() override;

    // The factory for QAccessible::installFactory: the interface of any
    // CTinkoView.
    static QAccessibleInterface* Factory(const QString& className, QObject* object);
    // The child index Qt's events use for a cell of the model.
    static int ChildIndex(const QModelIndex& index);

    // QAccessibleInterface
    void* interface_cast(QAccessible::InterfaceType t) override;
    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* focusChild() const override;
    QAccessibleInterface* childAt(int x, int y) const override;

    // QAccessibleTableInterface
    QAccessibleInterface* caption() const override { return nullptr; }
    QAccessibleInterface* summary() const override { return nullptr; }
    QAccessibleInterface* cellAt(int row, int column) const override;
    int selectedCellCount() const override;
    QList<QAccessibleInterface*> selectedCells() const override;
    QString columnDescription(int column) const override;
    QString rowDescription(int) const override { return {}; }
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override;
    int columnCount() const override;
    int rowCount() const override;
    QList<int> selectedColumns() const override { return {}; }
    QList<int> selectedRows() const override;
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int row) const override;
    bool selectRow(int row) override;
    bool selectColumn(int) override { return false; }
    bool unselectRow(int) override { return false; }
    bool unselectColumn(int) override { return false; }
    void modelChange(QAccessibleTableModelChangeEvent* event) override;

    QAbstractItemView* View() const;
    int CheckColumn() const { return m_nCheckColumn; }
    // The column header's interface (made once per column).
    QAccessibleInterface* Header(int column) const;

private:
    void ForgetChildren() const;

    int m_nCheckColumn;
    mutable QHash<int, QAccessible::Id> m_children;  // child index -> registered interface
};
