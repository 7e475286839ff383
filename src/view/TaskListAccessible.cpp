// SPDX-License-Identifier: MIT
#include "view/TaskListAccessible.h"

#include "view/TaskModel.h"
#include "view/TinkoView.h"

#include <QAbstractItemView>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPointer>
#include <QTableView>

#include <utility>

namespace {

// AT-SPI's name of the action, which Orca looks for to read a cell as a
// check box (Qt's own toggleAction() is "Toggle").
const QString kToggle = QStringLiteral("toggle");

// One child of the list: a cell (row, column), a column header (row -1),
// a row header (column -1) or the corner (both -1).
class CTaskListPart final : public QAccessibleInterface,
                            public QAccessibleTableCellInterface,
                            public QAccessibleActionInterface {
public:
    // Made only by CTaskListAccessible::child(), which turns a child index into this row and
    // column. The part keeps just those two numbers and reads everything else from the view and
    // its model when asked.
    CTaskListPart(QAbstractItemView* view, int row, int column) : m_view(view), m_row(row), m_column(column) {}

    // Headers and the corner offer neither interface. The casts matter: the caller gets a bare
    // void*, so it has to point at the right base of the three.
    void* interface_cast(QAccessible::InterfaceType t) override {
        if (m_row < 0 || m_column < 0)
            return nullptr;
        if (t == QAccessible::TableCellInterface)
            return static_cast<QAccessibleTableCellInterface*>(this);
        if (t == QAccessible::ActionInterface)
            return static_cast<QAccessibleActionInterface*>(this);
        return nullptr;
    }

    // Only upper bounds are tested, so the -1 of a header passes even in an empty list. A cell
    // whose row has since gone fails, as does any part whose view was destroyed.
    bool isValid() const override {
        if (!m_view || !m_view->model())
            return false;
        return m_row < m_view->model()->rowCount() && m_column < m_view->model()->columnCount();
    }
    // A part has no QObject behind it, so Qt cannot find it through one; child() registers it and
    // keeps the id instead.
    QObject* object() const override { return nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(m_view); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    void setText(QAccessible::Text, const QString&) override {}

    // The corner has to be tested first, since it also meets both header tests below.
    QAccessible::Role role() const override {
        if (m_row < 0 && m_column < 0)
            return QAccessible::Pane;
        if (m_row < 0)
            return QAccessible::ColumnHeader;
        if (m_column < 0)
            return QAccessible::RowHeader;
        return QAccessible::Cell;
    }

    // A name falls back to the display text when the model has no accessible text; a description
    // does not. The check column's header is thus read as "有効" and the next one by its shown
    // title. A check cell has neither text, so its name stays empty.
    QString text(QAccessible::Text t) const override {
        if (!isValid() || (t != QAccessible::Name && t != QAccessible::Description))
            return {};
        const QAbstractItemModel* model = m_view->model();
        const int role = t == QAccessible::Name ? Qt::AccessibleTextRole : Qt::AccessibleDescriptionRole;
        if (m_row < 0 && m_column >= 0) {
            const QString s = model->headerData(m_column, Qt::Horizontal, role).toString();
            return s.isEmpty() && t == QAccessible::Name
                       ? model->headerData(m_column, Qt::Horizontal, Qt::DisplayRole).toString()
                       : s;
        }
        if (m_row < 0 || m_column < 0)
            return {};
        const QModelIndex index = Index();
        const QString s = index.data(role).toString();
        return s.isEmpty() && t == QAccessible::Name ? index.data(Qt::DisplayRole).toString() : s;
    }

    QAccessible::State state() const override {
        QAccessible::State st;
        if (!isValid())
            return st;
        // Headers report visibility alone. The row headers follow the vertical header, which
        // CTinkoView hides, and the corner is invisible in every case.
        if (m_row < 0 || m_column < 0) {
            const QTableView* table = qobject_cast<const QTableView*>(m_view.data());
            const QHeaderView* header = !table      ? nullptr
                                        : m_row < 0 ? table->horizontalHeader()
                                                    : table->verticalHeader();
            st.invisible = !header || header->isHidden() || (m_row < 0 && m_column < 0);
            return st;
        }
        const QModelIndex index = Index();
        // Both rectangles are in viewport coordinates, so a cell scrolled out of sight does not
        // intersect and is marked invisible.
        QRect view = m_view->viewport()->rect();
        if (!view.intersects(m_view->visualRect(index)))
            st.invisible = true;
        st.focusable = true;
        st.selectable = true;
        st.selected = m_view->selectionModel()->isSelected(index);
        // The current cell counts as focused only while the view itself has the keyboard focus.
        st.focused = m_view->currentIndex() == index && m_view->hasFocus();
        if (index.flags() & Qt::ItemIsUserCheckable) {
            st.checkable = true;
            st.checked = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
        }
        return st;
    }

    // Screen coordinates. Row headers and the corner have an empty rectangle.
    QRect rect() const override {
        if (!isValid())
            return {};
        if (m_row < 0 || m_column < 0) {
            const QTableView* table = qobject_cast<const QTableView*>(m_view.data());
            const QHeaderView* header = table && m_row < 0 ? table->horizontalHeader() : nullptr;
            if (!header || m_column < 0)
                return {};
            const QPoint zero = header->mapToGlobal(QPoint(0, 0));
            // The section position already allows for horizontal scrolling. With the default
            // widths 25 and 300, unscrolled, column 2 starts 325 pixels right of the header's left
            // edge.
            return QRect(zero.x() + header->sectionViewportPosition(m_column), zero.y(), header->sectionSize(m_column),
                         header->height());
        }
        QRect r = m_view->visualRect(Index());
        // visualRect() counts from the viewport, not from the view, whose origin lies above the
        // column headers; hence the viewport's own mapping.
        r.translate(m_view->viewport()->mapToGlobal(QPoint(0, 0)));
        return r;
    }

    // QAccessibleTableCellInterface
    bool isSelected() const override { return isValid() && m_view->selectionModel()->isSelected(Index()); }
    // Asks the table for the header, so that the caller gets the same registered object as through
    // child().
    QList<QAccessibleInterface*> columnHeaderCells() const override {
        if (auto* table = Table())
            if (QAccessibleInterface* header = table->Header(m_column))
                return {header};
        return {};
    }
    QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return m_column; }
    int rowIndex() const override { return m_row; }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface* table() const override { return parent(); }

    // QAccessibleActionInterface: the check cell switches its task.
    QStringList actionNames() const override { return IsCheck() ? QStringList{kToggle} : QStringList{}; }
    // Qt has no translation under our lower-case name, so its own toggle action is asked for one.
    QString localizedActionName(const QString& name) const override {
        return name == kToggle ? QAccessibleActionInterface::localizedActionName(toggleAction()) : name;
    }
    // Takes the same path as the space key: the model's setData() changes nothing itself but emits
    // enableToggled, and CTinkoView then updates the document, announces the new state and
    // requests a save.
    void doAction(const QString& name) override {
        if (name != kToggle || !IsCheck())
            return;
        const QModelIndex index = Index();
        const bool bChecked = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
        m_view->model()->setData(index, bChecked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    // Made anew on each call, as a stored QModelIndex would not outlive a model reset. It
    // dereferences the view and the model, so call it only after isValid().
    QModelIndex Index() const { return m_view->model()->index(m_row, m_column, m_view->rootIndex()); }
    // The cast holds because Factory() makes the interface of every CTinkoView.
    CTaskListAccessible* Table() const { return static_cast<CTaskListAccessible*>(parent()); }
    // Goes by the model's flag, not by a column number. The row test keeps out the check column's
    // header.
    bool IsCheck() const { return isValid() && m_row >= 0 && (Index().flags() & Qt::ItemIsUserCheckable); }

    QPointer<QAbstractItemView> m_view;
    int m_row, m_column;
};

}  // namespace

CTaskListAccessible::CTaskListAccessible(QAbstractItemView* view, int nCheckColumn)
    : QAccessibleWidget(view, QAccessible::Table), m_nCheckColumn(nCheckColumn) {
}

// The parts belong to Qt's registry, not to this object, so they have to be removed there by id.
CTaskListAccessible::~CTaskListAccessible() {
    ForgetChildren();
}

// Qt asks this for objects of every class; null lets it go on to its other factories.
QAccessibleInterface* CTaskListAccessible::Factory(const QString&, QObject* object) {
    if (auto* view = qobject_cast<CTinkoView*>(object))
        return new CTaskListAccessible(view, CTaskModel::ColCheck);
    return nullptr;
}

// The inverse of the arithmetic in child(), and the two must stay in step. With 8 columns a line
// has 9 children: row 2, column 3 gives 3 * 9 + 4 = 31, and child(31) finds 31 / 9 - 1 = 2 and 31
// % 9 - 1 = 3. The index must be valid, since its model is used.
int CTaskListAccessible::ChildIndex(const QModelIndex& index) {
    // As QTableView counts: the header row first, each row led by its header.
    const int columns = index.model()->columnCount() + 1;
    return (index.row() + 1) * columns + index.column() + 1;
}

QAbstractItemView* CTaskListAccessible::View() const {
    return static_cast<QAbstractItemView*>(object());
}

void* CTaskListAccessible::interface_cast(QAccessible::InterfaceType t) {
    if (t == QAccessible::TableInterface)
        return static_cast<QAccessibleTableInterface*>(this);
    return QAccessibleWidget::interface_cast(t);
}

int CTaskListAccessible::columnCount() const {
    return View()->model() ? View()->model()->columnCount() : 0;
}

int CTaskListAccessible::rowCount() const {
    return View()->model() ? View()->model()->rowCount() : 0;
}

// Counts the header line and the row headers too: 3 tasks in 8 columns make 4 * 9 = 36, and an
// empty list still has 9.
int CTaskListAccessible::childCount() const {
    return (rowCount() + 1) * (columnCount() + 1);
}

// Parts are made on first request and then reused, so a screen reader meets the same object for
// the same cell until ForgetChildren().
QAccessibleInterface* CTaskListAccessible::child(int index) const {
    const int columns = columnCount() + 1;
    if (index < 0 || index >= childCount())
        return nullptr;
    const auto found = m_children.constFind(index);
    if (found != m_children.constEnd())
        return QAccessible::accessibleInterface(found.value());
    auto* part = new CTaskListPart(View(), index / columns - 1, index % columns - 1);
    // Registering hands the part to Qt and yields the id by which indexOfChild() and
    // ForgetChildren() know it.
    m_children.insert(index, QAccessible::registerAccessibleInterface(part));
    return part;
}

// Searches the parts made so far; an interface that is not among them gives -1.
int CTaskListAccessible::indexOfChild(const QAccessibleInterface* iface) const {
    if (!iface)
        return -1;
    const QAccessible::Id id = QAccessible::uniqueId(const_cast<QAccessibleInterface*>(iface));
    for (auto it = m_children.constBegin(); it != m_children.constEnd(); ++it)
        if (it.value() == id)
            return it.key();
    return -1;
}

QAccessibleInterface* CTaskListAccessible::Header(int column) const {
    return column >= 0 && column < columnCount() ? child(column + 1) : nullptr;
}

// The column check is needed because a column too far would run into the next line: row 0, column
// 8 gives 9 + 8 + 1 = 18, the header of row 1.
QAccessibleInterface* CTaskListAccessible::cellAt(int row, int column) const {
    if (row < 0 || column < 0 || row >= rowCount() || column >= columnCount())
        return nullptr;
    return child((row + 1) * (columnCount() + 1) + column + 1);
}

QAccessibleInterface* CTaskListAccessible::focusChild() const {
    const QModelIndex current = View()->currentIndex();
    return current.isValid() ? cellAt(current.row(), current.column()) : nullptr;
}

// Takes screen coordinates. A point that hits no cell, such as one below the last row, gives null.
QAccessibleInterface* CTaskListAccessible::childAt(int x, int y) const {
    const QPoint p = View()->viewport()->mapFromGlobal(QPoint(x, y));
    const QModelIndex index = View()->indexAt(p);
    return index.isValid() ? cellAt(index.row(), index.column()) : nullptr;
}

// Counts cells, not rows: the view selects whole rows, so one selected task counts as 8.
int CTaskListAccessible::selectedCellCount() const {
    return static_cast<int>(View()->selectionModel()->selectedIndexes().size());
}

QList<QAccessibleInterface*> CTaskListAccessible::selectedCells() const {
    QList<QAccessibleInterface*> cells;
    for (const QModelIndex& index : View()->selectionModel()->selectedIndexes())
        cells.append(cellAt(index.row(), index.column()));
    return cells;
}

QString CTaskListAccessible::columnDescription(int column) const {
    const QAccessibleInterface* header = Header(column);
    return header ? header->text(QAccessible::Name) : QString();
}

int CTaskListAccessible::selectedRowCount() const {
    return static_cast<int>(View()->selectionModel()->selectedRows().size());
}

QList<int> CTaskListAccessible::selectedRows() const {
    QList<int> rows;
    for (const QModelIndex& index : View()->selectionModel()->selectedRows())
        rows.append(index.row());
    return rows;
}

bool CTaskListAccessible::isRowSelected(int row) const {
    return View()->selectionModel()->isRowSelected(row, View()->rootIndex());
}

// Replaces the selection, which keeps to the view's single selected row, and makes the row's first
// cell current. The selection model's signal then updates the task menu.
bool CTaskListAccessible::selectRow(int row) {
    if (row < 0 || row >= rowCount())
        return false;
    const QModelIndex index = View()->model()->index(row, 0, View()->rootIndex());
    View()->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    return true;
}

// Qt calls this when a table model change is announced for the view. Parts are keyed by position,
// so after a move a kept one would speak for another task.
void CTaskListAccessible::modelChange(QAccessibleTableModelChangeEvent* event) {
    // A cell keeps its object while its text or state changes: a screen
    // reader holding it as the focus hears its new state. When rows come
    // and go (a reset, a move) every cell is made anew.
    if (event->modelChangeType() != QAccessibleTableModelChangeEvent::DataChanged)
        ForgetChildren();
}

// Deletes the parts themselves, so no pointer got from child() may be used afterwards.
void CTaskListAccessible::ForgetChildren() const {
    for (const QAccessible::Id id : std::as_const(m_children))
        QAccessible::deleteAccessibleInterface(id);
    // The ids are dead now; left in place, they would make child() look up parts that no longer
    // exist instead of making new ones.
    m_children.clear();
}
