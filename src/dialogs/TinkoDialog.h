#pragma once
// The task editor: one task's name, alarm time, weekdays or date, and sound.
// The caller fills the members, runs exec(), and on QDialog::Accepted copies
// the members back into the task list. The dialog never touches the list.

#include "platform/Time.h"

#include <QDialog>
#include <QString>

class CTinkoAlarm;

class CTinkoDialog : public QDialog {
    Q_OBJECT
public:
    explicit CTinkoDialog(QWidget* parent = nullptr);
    ~CTinkoDialog() override;

    bool m_bNewTask = true;             // caption: new task or change task
    QString m_strName;                  // "新規タスク"
    int m_nDayMode = 1;                 // 0 = weekdays, 1 = date
    CTime m_timeAlarm;                  // now; its time of day counts
    int m_bMon = 0, m_bTue = 0, m_bWed = 0, m_bThu = 0, m_bFri = 0, m_bSat = 0, m_bSun = 0;
    CTime m_timeDate;                   // now; its date counts
    int m_nPitch = 0;                   // 0..72
    int m_nCount = 0;
    int m_nLength = 0;                  // ms
    int m_nInterval = 0;                // ms
    QString m_strPitchName;             // "A"
    CTinkoAlarm* m_pAlarm = nullptr;    // the dialog's own engine, for Test
};
