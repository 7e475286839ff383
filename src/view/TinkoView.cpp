// SPDX-License-Identifier: MIT
#include "view/TinkoView.h"

#include "alarm/BeepSequence.h"
#include "alarm/PitchScale.h"
#include "alarm/TinkoAlarm.h"
#include "dialogs/TinkoDialog.h"
#include "dialogs/TinkoDialogCancel.h"
#include "platform/Exceptions.h"
#include "platform/ProfileStore.h"
#include "platform/Time.h"
#include "tasks/TinkoDoc.h"
#include "ui/Logging.h"
#include "ui/Settings.h"
#include "view/TaskListAccessible.h"
#include "view/TaskModel.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionHeader>
#include <QStyledItemDelegate>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

// WM_BEEP_STARTED and WM_BEEP_FINISHED, carried to the view's thread.
const QEvent::Type kBeepStarted = static_cast<QEvent::Type>(QEvent::User + 10);
const QEvent::Type kBeepFinished = static_cast<QEvent::Type>(QEvent::User + 11);
const QEvent::Type kSoundUnavailable = static_cast<QEvent::Type>(QEvent::User + 12);
const QEvent::Type kAlarmsMissed = static_cast<QEvent::Type>(QEvent::User + 13);

// Shown when no sound device took a sequence's samples: once until a device
// sounds again, then again at the next failure.
const char* const kSoundUnavailableMessage =
    "サウンドデバイスを開けないため、アラーム音を鳴らせません。"
    "通知の表示は続けます。";

// Told when the monitor could not be started.
const char* const kMonitorFailedMessage =
    "アラームを監視するスレッドを開始できませんでした。このままではアラームは鳴りません。"
    "Tinko を終了して、もう一度起動してください。";

class CMissedEvent : public QEvent {
public:
    explicit CMissedEvent(std::vector<SMissedAlarm> missed) : QEvent(kAlarmsMissed), m_missed(std::move(missed)) {}
    std::vector<SMissedAlarm> m_missed;
};

class CBeepEvent : public QEvent {
public:
    CBeepEvent(Type type, std::shared_ptr<CBeepSequence> sequence, int nTest)
        : QEvent(type), m_sequence(std::move(sequence)), m_nTest(nTest) {}
    std::shared_ptr<CBeepSequence> m_sequence;
    int m_nTest;
};

QString FromUtf8(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// QHeaderView measures every section in bold, as a highlighted section is
// drawn; ours are never highlighted, and measuring in bold would load a bold
// face at every start for nothing.
class CTaskHeader final : public QHeaderView {
public:
    using QHeaderView::QHeaderView;

protected:
    QSize sectionSizeFromContents(int logicalIndex) const override {
        ensurePolished();
        QStyleOptionHeader opt;
        initStyleOption(&opt);
        opt.section = logicalIndex;
        opt.fontMetrics = fontMetrics();
        if (model())
            opt.text = model()->headerData(logicalIndex, orientation(), Qt::DisplayRole).toString();
        return style()->sizeFromContents(QStyle::CT_HeaderSection, &opt, QSize(), this);
    }
};

// Contrast ratio of two colours as readers of text perceive it (1 to 21).
double Contrast(const QColor& a, const QColor& b) {
    const auto luminance = [](const QColor& c) {
        const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

bool IsDark(const QPalette& pal) {
    return pal.color(QPalette::Base).lightness() < 128;
}

// Keeps the list readable in any palette: the gray of a switched-off task
// stays the list's gray unless it would melt into the background, and the
// check boxes get an outline where the style draws them dark on dark.
class CTaskDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        if (!index.data(Qt::ForegroundRole).isValid())
            return;
        const QColor base = option->palette.color(QPalette::Base);
        if (Contrast(option->palette.color(QPalette::Text), base) >= 3.0)
            return;
        const QColor text = option->widget ? option->widget->palette().color(QPalette::Text) : QColor(Qt::black);
        const QColor mixed((text.red() + base.red()) / 2, (text.green() + base.green()) / 2,
                           (text.blue() + base.blue()) / 2);
        option->palette.setColor(QPalette::Text, mixed);
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyledItemDelegate::paint(painter, option, index);
        if (index.column() != CTaskModel::ColCheck || !IsDark(option.palette))
            return;
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        const QWidget* widget = option.widget;
        const QStyle* style = widget ? widget->style() : QApplication::style();
        const QRect box = style->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &opt, widget);
        if (!box.isValid())
            return;
        painter->save();
        QColor edge = option.palette.color(QPalette::WindowText);
        edge.setAlpha(170);
        painter->setPen(edge);
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(box.adjusted(0, 0, -1, -1));
        painter->restore();
    }
};

}  // namespace

CTinkoView::CTinkoView(CTinkoDoc* pDoc, CProfileStore* pProfile, ToneOutputFactory tones, QWidget* parent)
    : QTableView(parent),
      m_pDoc(pDoc),
      m_pProfile(pProfile),
      m_pModel(new CTaskModel(pDoc, this)),
      m_tones(std::move(tones)),
      m_target(std::make_shared<CTargetToken>(this)),
      m_pAlarm(std::make_unique<CTinkoAlarm>(pDoc, m_target, CAlarmDevices{{}, m_tones})) {
    static const bool bAccessible = (QAccessible::installFactory(CTaskListAccessible::Factory), true);
    (void)bAccessible;
    setAccessibleName(QStringLiteral("タスク一覧"));
    setHorizontalHeader(new CTaskHeader(Qt::Horizontal, this));
    setModel(m_pModel);
    setItemDelegate(new CTaskDelegate(this));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(false);
    setWordWrap(false);
    setTabKeyNavigation(false);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setStretchLastSection(false);
    // Widths are taken as stored, however narrow.
    horizontalHeader()->setMinimumSectionSize(0);
    connect(m_pModel, &CTaskModel::enableToggled, this, &CTinkoView::OnEnableToggled);
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, &CTinkoView::UpdateTaskMenu);
    connect(m_pModel, &QAbstractItemModel::modelReset, this, &CTinkoView::UpdateTaskMenu);
}

CTinkoView::~CTinkoView() {
    m_pDoc->SetSaveListener(nullptr);
    // No message may reach a view that is gone: beep threads that play on
    // (the editor's included) drop theirs once the token is detached.
    if (m_pAlarm)
        m_pAlarm->StopMonitor();
    m_target->Detach();
}

void CTinkoView::SetTaskActions(const CTaskActions& actions) {
    m_actions = actions;
    connect(actions.pNew, &QAction::triggered, this, &CTinkoView::OnTaskNew);
    connect(actions.pEdit, &QAction::triggered, this, &CTinkoView::OnTaskEdit);
    connect(actions.pDelete, &QAction::triggered, this, &CTinkoView::OnTaskDelete);
    connect(actions.pUp, &QAction::triggered, this, &CTinkoView::OnTaskUp);
    connect(actions.pDown, &QAction::triggered, this, &CTinkoView::OnTaskDown);
    UpdateTaskMenu();
}

void CTinkoView::OnInitialUpdate() {
    for (int i = 0; i < CTaskModel::ColumnCount; ++i) {
        const settings::Key& key = settings::kColumnWidths[i];
        setColumnWidth(i, m_pProfile->GetProfileInt(key.section, key.name, key.nDefault));
    }
    LoadTasksAtStart();
    RefreshList();
    m_bMonitorRunning = m_pAlarm->StartMonitor();
    if (!m_bMonitorRunning)
        ReportError(kMonitorFailedMessage);
    m_bInitialized = true;
}

void CTinkoView::LoadTasksAtStart() {
    try {
        m_pDoc->LoadTasksAtStart();
    } catch (const CException& e) {
        std::string report = e.GetErrorMessage();
        const std::string note = CTinkoDoc::BackupNote(m_pDoc->GetBackupOutcome());
        if (!note.empty())
            report += "\n" + note;
        ReportError(report);
    }
    // Saves after a change run on the document's writer thread; their
    // outcomes come back here through a mailbox of our own, and a queued
    // call tells this thread to empty it. The outcome crosses threads under
    // our lock, not inside Qt's event, so ThreadSanitizer sees the hand-over.
    m_pDoc->SetSaveListener([this](const std::string& report) {
        {
            std::lock_guard lock(m_saveResultLock);
            m_saveResults.push_back(report);
        }
        QMetaObject::invokeMethod(this, "DeliverSaveResults", Qt::QueuedConnection);
    });
}

void CTinkoView::DeliverSaveResults() {
    std::vector<std::string> results;
    {
        std::lock_guard lock(m_saveResultLock);
        results.swap(m_saveResults);
    }
    for (const std::string& report : results)
        OnSaveResult(report);
}

void CTinkoView::OnDestroy(bool bQuiet) {
    if (!m_bInitialized || m_bDestroyed)
        return;
    m_bDestroyed = true;
    m_pAlarm->StopMonitor();
    // The save in progress ends first; then the final list is written here.
    m_pDoc->StopWriter();
    m_pDoc->SetSaveListener(nullptr);
    if (m_pDoc->SavesWithheld()) {
        ReportError(WithheldReport(), bQuiet);
    } else {
        try {
            m_pDoc->SaveTasks();
        } catch (const CException& e) {
            ReportError(e.GetErrorMessage(), bQuiet);
        }
    }
    for (int i = 0; i < CTaskModel::ColumnCount; ++i) {
        const settings::Key& key = settings::kColumnWidths[i];
        m_pProfile->WriteProfileInt(key.section, key.name, columnWidth(i));
    }
}

void CTinkoView::ReportError(const std::string& text, bool bQuiet) {
    if (bQuiet) {
        qCWarning(lcFiles, "%s", text.c_str());
        return;
    }
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Tinko"), FromUtf8(text), QMessageBox::Ok,
                    isVisible() ? window() : nullptr);
    box.exec();
}

void CTinkoView::SaveNow() {
    m_pDoc->RequestSave();
}

void CTinkoView::OnSaveResult(const std::string& report) {
    if (report.empty()) {
        m_bSaveFailReported = false;
    } else if (!m_bSaveFailReported && !m_bDestroyed) {
        m_bSaveFailReported = true;
        ReportError(report);
    }
}

std::string CTinkoView::WithheldReport() const {
    return "Tinko.dat を読み込めなかったため、この実行中の変更は保存していません。\n"
           "元のファイルはそのまま残っています: " +
           m_pDoc->GetPath();
}

void CTinkoView::RefreshList() {
    m_pModel->Reset();
}

int CTinkoView::GetSelectedRow() const {
    const QModelIndexList rows = selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.front().row();
}

void CTinkoView::Reselect(int nRow) {
    if (nRow < 0 || nRow >= m_pModel->rowCount())
        return;
    QModelIndex index = m_pModel->index(nRow, CTaskModel::ColName);
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    scrollTo(index);
}

void CTinkoView::UpdateTaskMenu() {
    if (!m_actions.pEdit)
        return;
    const int s = GetSelectedRow();
    const int n = m_pDoc->GetTaskCount();
    const bool selected = s >= 0 && s < n;
    m_actions.pNew->setEnabled(true);
    m_actions.pEdit->setEnabled(selected);
    m_actions.pDelete->setEnabled(selected);
    m_actions.pUp->setEnabled(selected && s > 0);
    m_actions.pDown->setEnabled(selected && s < n - 1);
}

QString CTinkoView::GetDayText(int nIndex) const {
    return FromUtf8(CTaskModel::GetDayText(m_pDoc->GetTask(nIndex)));
}

QString CTinkoView::GetPitchText(int nIndex) const {
    return FromUtf8(PitchToNoteName(m_pDoc->GetTask(nIndex).m_nPitch));
}

namespace {

void TaskToDialog(const CTask& task, CTinkoDialog& dlg) {
    dlg.m_strName = FromUtf8(task.m_strName);
    dlg.m_timeAlarm = task.m_timeAlarm;
    dlg.m_nDayMode = task.m_nDayMode;
    dlg.m_bSun = task.m_bWeek[0];
    dlg.m_bMon = task.m_bWeek[1];
    dlg.m_bTue = task.m_bWeek[2];
    dlg.m_bWed = task.m_bWeek[3];
    dlg.m_bThu = task.m_bWeek[4];
    dlg.m_bFri = task.m_bWeek[5];
    dlg.m_bSat = task.m_bWeek[6];
    dlg.m_timeDate = task.m_timeDate;
    dlg.m_nPitch = task.m_nPitch;
    dlg.m_nCount = task.m_nCount;
    dlg.m_nLength = task.m_nLength;
    dlg.m_nInterval = task.m_nInterval;
}

void DialogToTask(const CTinkoDialog& dlg, CTask& task) {
    task.m_strName = dlg.m_strName.toStdString();
    task.m_timeAlarm = dlg.m_timeAlarm;
    task.m_nDayMode = dlg.m_nDayMode;
    task.m_bWeek = {dlg.m_bSun, dlg.m_bMon, dlg.m_bTue, dlg.m_bWed, dlg.m_bThu, dlg.m_bFri, dlg.m_bSat};
    task.m_timeDate = dlg.m_timeDate;
    task.m_nPitch = dlg.m_nPitch;
    task.m_nCount = dlg.m_nCount;
    task.m_nLength = dlg.m_nLength;
    task.m_nInterval = dlg.m_nInterval;
}

}  // namespace

// The editor belongs to the main window it is opened over, so that desktops
// keep it above that window and place it there.
void CTinkoView::NewTaskDialog() {
    CTinkoDialog dlg(m_tones, m_target, isVisible() ? window() : nullptr);
    dlg.m_bNewTask = true;
    dlg.m_nPitch = 48;
    dlg.m_nCount = 3;
    dlg.m_nLength = 500;
    dlg.m_nInterval = 500;
    if (dlg.exec() != QDialog::Accepted)
        return;
    CTask task;
    task.m_bEnable = 1;
    DialogToTask(dlg, task);
    m_pDoc->AddTask(task);
    RefreshList();
    SaveNow();
}

void CTinkoView::EditTaskDialog(int nIndex) {
    CTinkoDialog dlg(m_tones, m_target, isVisible() ? window() : nullptr);
    dlg.m_bNewTask = false;
    CTask task = m_pDoc->GetTask(nIndex);
    TaskToDialog(task, dlg);
    if (dlg.exec() != QDialog::Accepted)
        return;
    DialogToTask(dlg, task);
    m_pDoc->SetTask(nIndex, task);
    RefreshList();
    SaveNow();
}

// Each command checks the rule once more: a command must not run past the
// list's ends even if something triggers a disabled action.
void CTinkoView::OnTaskNew() {
    NewTaskDialog();
}

void CTinkoView::OnTaskEdit() {
    const int s = GetSelectedRow();
    if (s < 0)
        return;
    EditTaskDialog(s);
    Reselect(s);
}

void CTinkoView::OnTaskDelete() {
    if (GetSelectedRow() < 0)
        return;
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Tinko"), QStringLiteral("タスクを削除しますか？"),
                    QMessageBox::Yes | QMessageBox::No, this);
    if (box.exec() != QMessageBox::Yes)
        return;
    const int s = GetSelectedRow();
    if (s < 0)
        return;
    m_pDoc->DeleteTask(s);
    RefreshList();
    Reselect(s);
    SaveNow();
}

void CTinkoView::OnTaskUp() {
    const int s = GetSelectedRow();
    if (s <= 0)
        return;
    m_pDoc->SwapTask(s, s - 1);
    RefreshList();
    Reselect(s - 1);
    SaveNow();
}

void CTinkoView::OnTaskDown() {
    const int s = GetSelectedRow();
    if (s < 0 || s + 1 >= m_pDoc->GetTaskCount())
        return;
    m_pDoc->SwapTask(s, s + 1);
    RefreshList();
    Reselect(s + 1);
    SaveNow();
}

void CTinkoView::OnEnableToggled(int nRow, int bEnable) {
    try {
        m_pDoc->SetTaskEnable(nRow, bEnable);
    } catch (const CInvalidArgException&) {
        return;
    }
    m_pModel->RowChanged(nRow);
    if (QAccessible::isActive()) {
        const QModelIndex check = m_pModel->index(nRow, CTaskModel::ColCheck);
        QAccessible::State changed;
        changed.checked = true;
        QAccessibleStateChangeEvent event(this, changed);
        event.setChild(CTaskListAccessible::ChildIndex(check));
        QAccessible::updateAccessibility(&event);
    }
    SaveNow();
}

void CTinkoView::AccessibleFocus(const QModelIndex& index) {
    if (!QAccessible::isActive() || !index.isValid())
        return;
    QAccessibleEvent event(this, QAccessible::Focus);
    event.setChild(CTaskListAccessible::ChildIndex(index));
    QAccessible::updateAccessibility(&event);
}

void CTinkoView::focusInEvent(QFocusEvent* e) {
    QTableView::focusInEvent(e);
    // Qt tells only that the table has the focus: the row under it, with
    // the task's name, state, days and time, goes unsaid. Told after Qt's
    // own word on the table, which comes after this handler.
    QMetaObject::invokeMethod(
        this, [this] { AccessibleFocus(hasFocus() ? currentIndex() : QModelIndex()); }, Qt::QueuedConnection);
}

void CTinkoView::keyPressEvent(QKeyEvent* e) {
    const bool bToggle = (e->key() == Qt::Key_Space || e->key() == Qt::Key_Select) &&
                         (e->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    const QModelIndex current = currentIndex();
    if (!bToggle || !current.isValid()) {
        QTableView::keyPressEvent(e);
        return;
    }
    const QModelIndex check = m_pModel->index(current.row(), CTaskModel::ColCheck);
    const bool bChecked = check.data(Qt::CheckStateRole).toInt() == Qt::Checked;
    m_pModel->setData(check, bChecked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
    // The row stays the selected one, as a click on its box leaves it.
    if (!selectionModel()->isRowSelected(current.row(), {}))
        Reselect(current.row());
    // Screen readers speak the state of the cell that has the focus: the
    // focus goes to the switched box, within the row, as a click on it puts
    // it; the row stays the selected one.
    if (currentIndex() != check)
        selectionModel()->setCurrentIndex(check, QItemSelectionModel::NoUpdate);
    e->accept();
}

bool CTinkoView::edit(const QModelIndex& index, EditTrigger trigger, QEvent* e) {
    if (trigger == AnyKeyPressed)
        return false;
    return QTableView::edit(index, trigger, e);
}

void CTinkoView::mousePressEvent(QMouseEvent* e) {
    // A click below the rows leaves no row selected, as in a plain list.
    if (!indexAt(e->position().toPoint()).isValid())
        clearSelection();
    QTableView::mousePressEvent(e);
}

void CTinkoView::mouseDoubleClickEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) {
        QTableView::mouseDoubleClickEvent(e);
        return;
    }
    if (!indexAt(e->position().toPoint()).isValid())
        clearSelection();
    const int s = GetSelectedRow();
    if (s < 0) {
        NewTaskDialog();
    } else {
        EditTaskDialog(s);
        Reselect(s);
    }
    e->accept();
}

void CTinkoView::PostBeepStarted(std::shared_ptr<CBeepSequence> sequence, int nTest) {
    QCoreApplication::postEvent(this, new CBeepEvent(kBeepStarted, std::move(sequence), nTest));
}

void CTinkoView::PostBeepFinished(std::shared_ptr<CBeepSequence> sequence) {
    QCoreApplication::postEvent(this, new CBeepEvent(kBeepFinished, std::move(sequence), 0));
}

void CTinkoView::PostSoundUnavailable() {
    QCoreApplication::postEvent(this, new QEvent(kSoundUnavailable));
}

void CTinkoView::PostAlarmsMissed(std::vector<SMissedAlarm> missed) {
    QCoreApplication::postEvent(this, new CMissedEvent(std::move(missed)));
}

QString MissedAlarmsText(const std::vector<SMissedAlarm>& missed) {
    QString text = QStringLiteral(
        "次のアラームは、コンピューターのスリープ中か時計の変更で時刻が過ぎたため、"
        "鳴りませんでした。\n");
    for (std::size_t k = 0; k < missed.size() && k < kMissedShown; ++k) {
        const CTime due(missed[k].due);
        text += QStringLiteral("\n%1 %2  %3")
                    .arg(FromUtf8(FormatLocal(due, "%Y/%m/%d")), FromUtf8(FormatLocal(due, "%H:%M:%S")),
                         FromUtf8(missed[k].name));
    }
    if (missed.size() > kMissedShown)
        text += QStringLiteral("\nほか %1 件").arg(missed.size() - kMissedShown);
    return text;
}

void CTinkoView::OnAlarmsMissed(std::vector<SMissedAlarm> missed) {
    for (const SMissedAlarm& m : missed)
        qCWarning(lcAlarms, "not rung, passed over in a sleep or a clock step: %s %s %s",
                  FormatLocal(CTime(m.due), "%Y/%m/%d").c_str(), FormatLocal(CTime(m.due), "%H:%M:%S").c_str(),
                  m.name.c_str());
    // One message, at once and in front as the notice is; alarms passed over
    // while it stands join it.
    m_missed.insert(m_missed.end(), std::make_move_iterator(missed.begin()), std::make_move_iterator(missed.end()));
    if (!m_missedBox) {
        QWidget* owner = window()->isVisible() ? window() : nullptr;
        m_missedBox =
            new QMessageBox(QMessageBox::Information, QStringLiteral("Tinko"), QString(), QMessageBox::Ok, owner);
        m_missedBox->setTextFormat(Qt::PlainText);  // task names are the user's own text
        m_missedBox->setAttribute(Qt::WA_DeleteOnClose);
        m_missedBox->setWindowModality(Qt::NonModal);
        connect(m_missedBox, &QDialog::finished, this, [this] { m_missed.clear(); });
    }
    m_missedBox->setText(MissedAlarmsText(m_missed));
    m_missedBox->show();
    m_missedBox->raise();
    m_missedBox->activateWindow();
}

bool CTinkoView::event(QEvent* e) {
    if (e->type() == kSoundUnavailable) {
        // Without blocking: the notice and the alarms go on.
        auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Tinko"),
                                    QString::fromUtf8(kSoundUnavailableMessage), QMessageBox::Ok, window());
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::NonModal);
        box->show();
        return true;
    }
    if (e->type() == kAlarmsMissed) {
        OnAlarmsMissed(std::move(static_cast<CMissedEvent*>(e)->m_missed));
        return true;
    }
    if (e->type() == kBeepStarted) {
        auto* beep = static_cast<CBeepEvent*>(e);
        OnBeepStarted(beep->m_sequence, beep->m_nTest);
        return true;
    }
    if (e->type() == kBeepFinished) {
        OnBeepFinished(static_cast<CBeepEvent*>(e)->m_sequence);
        return true;
    }
    return QTableView::event(e);
}

void CTinkoView::OnBeepStarted(std::shared_ptr<CBeepSequence> sequence, int nTest) {
    if (nTest == 0)
        emit alarmStarted();
    CTinkoDialogCancel* notice = GetNotice();
    const bool bOpen = notice->isVisible();
    notice->AddSequence(std::move(sequence));
    // A notice that stands already covers this sequence too.
    if (!bOpen)
        notice->exec();
}

void CTinkoView::OnBeepFinished(const std::shared_ptr<CBeepSequence>& sequence) {
    if (m_dlgNotice && m_dlgNotice->isVisible())
        m_dlgNotice->SequenceFinished(sequence);
}

CTinkoDialogCancel* CTinkoView::GetNotice() {
    // Made at the first alarm: most starts never need it.
    if (!m_dlgNotice)
        m_dlgNotice = std::make_unique<CTinkoDialogCancel>();
    return m_dlgNotice.get();
}
