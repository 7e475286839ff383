// SPDX-License-Identifier: MIT
#pragma once
// The task list: one row per task with its check box. Adds, changes, deletes
// and reorders tasks through the editor, keeps the task commands' enabled
// state right at all times, owns the program's alarm engine, and shows the
// alarm notice while beep sequences play.

#include "alarm/MessageTarget.h"
#include "platform/ToneOutput.h"

#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QTableView>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CTinkoDoc;
class CTinkoAlarm;
class CTinkoDialogCancel;
class CProfileStore;
class CTaskModel;
class CTask;
class QAction;

// The text that names the alarms a sleep or a clock step passed over, each
// with the local date and time it was due, the first kMissedShown of them.
inline constexpr std::size_t kMissedShown = 20;
QString MissedAlarmsText(const std::vector<SMissedAlarm>& missed);

// The task commands of the frame's menu; the view decides their state.
struct CTaskActions {
    QAction* pNew = nullptr;
    QAction* pEdit = nullptr;
    QAction* pDelete = nullptr;
    QAction* pUp = nullptr;
    QAction* pDown = nullptr;
};

class CTinkoView : public QTableView, public IMessageTarget {
    Q_OBJECT
public:
    // tones: what the alarms and the editor's Test sound through.
    CTinkoView(CTinkoDoc* pDoc, CProfileStore* pProfile, ToneOutputFactory tones = {}, QWidget* parent = nullptr);
    ~CTinkoView() override;

    // Columns and their widths, the task file, the rows, the monitor.
    void OnInitialUpdate();
    // The end: monitor stopped, tasks saved, widths written. Does nothing for
    // a view whose initial update did not run. bQuiet: report a failed save on
    // stderr instead of a message box (the session is ending).
    void OnDestroy(bool bQuiet = false);

    void SetTaskActions(const CTaskActions& actions);
    void RefreshList();
    int GetSelectedRow() const;
    void Reselect(int nRow);
    void UpdateTaskMenu();

    // The texts of the day and pitch columns for task nIndex; an index out
    // of range throws CInvalidArgException.
    QString GetDayText(int nIndex) const;
    QString GetPitchText(int nIndex) const;

    void NewTaskDialog();
    void EditTaskDialog(int nIndex);

    // The notice, made when first asked for.
    CTinkoDialogCancel* GetNotice();
    CTaskModel* GetModel() const { return m_pModel; }

    // IMessageTarget: called on any thread; posted to this view's thread.
    void PostBeepStarted(std::shared_ptr<CBeepSequence> sequence, int nTest) override;
    void PostBeepFinished(std::shared_ptr<CBeepSequence> sequence) override;
    void PostSoundUnavailable() override;
    void PostAlarmsMissed(std::vector<SMissedAlarm> missed) override;

    // False once the alarm monitor could not be started: no alarm rings in
    // this run (the user was told), and the exit status says so.
    bool MonitorRunning() const { return m_bMonitorRunning; }
    // The message that names alarms a sleep or a clock step passed over;
    // null when none stands.
    QMessageBox* GetMissedMessage() const { return m_missedBox; }

public slots:
    void OnTaskNew();
    void OnTaskEdit();
    void OnTaskDelete();
    void OnTaskUp();
    void OnTaskDown();

signals:
    // An alarm (not a test) started: the frame raises itself when visible.
    void alarmStarted();

protected:
    bool event(QEvent* e) override;
    // Space switches the current row's task on or off, as in a list with
    // check boxes.
    void keyPressEvent(QKeyEvent* e) override;
    // Screen readers are told the focused row as the list takes the focus.
    void focusInEvent(QFocusEvent* e) override;
    // Keys switch a task only as keyPressEvent does (Space without a
    // modifier), also where the focus is on the check box itself.
    using QTableView::edit;
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;

private:
    void OnBeepStarted(std::shared_ptr<CBeepSequence> sequence, int nTest);
    void OnBeepFinished(const std::shared_ptr<CBeepSequence>& sequence);
    void OnAlarmsMissed(std::vector<SMissedAlarm> missed);
    void OnEnableToggled(int nRow, int bEnable);
    // Tells screen readers that the cell at index has the focus.
    void AccessibleFocus(const QModelIndex& index);
    void LoadTasksAtStart();
    // Saves after a change, on the document's writer thread; a failure is
    // reported once until a save works.
    void SaveNow();
    void OnSaveResult(const std::string& report);
    Q_INVOKABLE void DeliverSaveResults();
    // What the user is told at the end when saves were withheld all along.
    std::string WithheldReport() const;
    void ReportError(const std::string& text, bool bQuiet = false);

    CTinkoDoc* m_pDoc;
    CProfileStore* m_pProfile;
    CTaskModel* m_pModel;
    ToneOutputFactory m_tones;
    // The way the engines (this view's and its editors') report to this view.
    std::shared_ptr<CTargetToken> m_target;
    std::unique_ptr<CTinkoAlarm> m_pAlarm;
    std::unique_ptr<CTinkoDialogCancel> m_dlgNotice;
    CTaskActions m_actions;
    bool m_bInitialized = false;
    bool m_bDestroyed = false;
    bool m_bSaveFailReported = false;
    bool m_bMonitorRunning = true;
    // Alarms passed over, told in one message that grows while it stands.
    std::vector<SMissedAlarm> m_missed;
    QPointer<QMessageBox> m_missedBox;
    std::mutex m_saveResultLock;  // the writer thread's outcomes, not yet shown
    std::vector<std::string> m_saveResults;
};
