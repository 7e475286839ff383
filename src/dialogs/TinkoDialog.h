// SPDX-License-Identifier: MIT
#pragma once
// The task editor: one task's name, alarm time, weekdays or date, and sound.
// The caller fills the members, runs exec(), and on QDialog::Accepted copies
// the members back into the task list. The dialog never touches the list.

#include <QDialog>
#include <QString>

// moc cannot parse the C++20 standard headers that these pull in, and needs
// nothing from them.
#ifndef Q_MOC_RUN
#include "platform/Time.h"
#include "platform/ToneOutput.h"

#include <array>
#include <memory>
#include <span>
#include <vector>
#endif

class CTinkoAlarm;
class CTargetToken;
class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSlider;
class QTimeEdit;
class QWidget;

class CTinkoDialog : public QDialog {
    Q_OBJECT
public:
    // tones: what Test sounds through; target: where the Test engine's
    // messages go (the view's).
    explicit CTinkoDialog(ToneOutputFactory tones = {}, std::shared_ptr<CTargetToken> target = {},
                          QWidget* parent = nullptr);
    ~CTinkoDialog() override;

    // UpdateData(true) reads the fields into the members with validation and
    // stops at the first failure (its message shown, its field focused);
    // UpdateData(false) writes every member into its field.
    bool UpdateData(bool bSaveAndValidate = true);
    void EnableDayControls(int nMode);

    // OK reads the fields first and stays open when that fails.
    void accept() override;
    // Showing opens the dialog (OnInitDialog); hiding, whether by OK, Cancel
    // or the close box, closes it and deletes the Test engine.
    void setVisible(bool visible) override;

    bool m_bNewTask = true;  // caption: new task or change task
    QString m_strName;       // "新規タスク"
    int m_nDayMode = 1;      // 0 = weekdays, 1 = date
    CTime m_timeAlarm;       // now; its time of day counts
    int m_bMon = 0, m_bTue = 0, m_bWed = 0, m_bThu = 0, m_bFri = 0, m_bSat = 0, m_bSun = 0;
    CTime m_timeDate;  // now; its date counts
    int m_nPitch = 0;  // 0..72
    int m_nCount = 0;
    int m_nLength = 0;                // ms
    int m_nInterval = 0;              // ms
    QString m_strPitchName;           // "A"
    CTinkoAlarm* m_pAlarm = nullptr;  // the dialog's own engine, for Test

    // The most bytes a name may have as narrow text, and the range of the
    // three sound numbers.
    static constexpr int kMaxNameBytes = 100;
    static constexpr int kMinNumber = 0;
    static constexpr int kMaxNumber = 100000;

    // Bytes of text in code page 932, the narrow text the name limit counts:
    // one for ASCII and half-width katakana, two for other characters. One
    // the code page lacks counts two, as a double-byte character would.
    static int NarrowLength(const QString& text);

    // One control of the dialog's template: what it is, its id (its object
    // name, by which tests find it; null for a label or a group box), its
    // text, and its rectangle in dialog units. The Qt layout stands for that
    // rectangle with a cell of a grid; fonts and sizes come from the desktop,
    // so the cells keep the template's arrangement (what stands left of or
    // above what), not its pixels.
    struct ControlSpec {
        enum Kind : unsigned char {
            DefaultButton,
            Button,
            NameEdit,
            NumberEdit,
            Label,  // a label of the control buddy, which its mnemonic focuses
            Group,  // a group box: the grid of box
            TimePicker,
            DatePicker,
            Radio,
            WeekdayBox,
            Slider,
            NoteName,
        };
        // The dialog's grids, top to bottom.
        enum Box : unsigned char { NameRow, DateGroup, SoundGroup, ButtonRow, BoxCount };

        Kind kind;
        const char* id;
        const char16_t* text;
        const char* buddy;
        int x, y, w, h;  // dialog units
        Box box;
        int row, col, colSpan;
        Qt::Alignment align;
    };
    // In the order the eye reads them, which is also the tab order.
    static std::span<const ControlSpec> Template();

private slots:
    void OnTest();
    void OnHScroll(int nAction);
    void OnRadioWeekday();
    void OnRadioDate();
    void OnNameEdited();

private:
    ToneOutputFactory m_tones;
    std::shared_ptr<CTargetToken> m_target;
    class CDataExchange;

    void OnInitDialog();
    void OnDestroy();
    bool DoDataExchange(CDataExchange& dx);
    bool ExchangeName(CDataExchange& dx);
    void ExchangeDays(CDataExchange& dx);
    void ExchangeWeekdays(CDataExchange& dx);
    bool ExchangeNumbers(CDataExchange& dx);
    void BuildLayout();
    QWidget* MakeControl(const ControlSpec& c);
    void PlaceControls(const std::vector<QWidget*>& widgets);
    void ConnectControls();

    // The controls; each carries its template id as its object name
    // ("IDC_COUNT"), by which tests find it.
    QLineEdit* m_editName = nullptr;          // IDC_TASKNAME
    QTimeEdit* m_editTime = nullptr;          // IDC_TIME
    QRadioButton* m_radioWeekday = nullptr;   // IDC_RADIO_WEEKDAY
    QRadioButton* m_radioDate = nullptr;      // IDC_RADIO_DATE
    std::array<QCheckBox*, 7> m_checkWeek{};  // IDC_MON .. IDC_SUN, Monday first
    QDateEdit* m_editDate = nullptr;          // IDC_DATE
    QSlider* m_sliderPitch = nullptr;         // IDC_PITCH
    QLabel* m_labelPitchName = nullptr;       // IDC_PITCHNAME
    QLineEdit* m_editCount = nullptr;         // IDC_COUNT
    QLineEdit* m_editLength = nullptr;        // IDC_LENGTH
    QLineEdit* m_editInterval = nullptr;      // IDC_INTERVAL
    QPushButton* m_btnTest = nullptr;         // IDC_TEST
    QPushButton* m_btnOk = nullptr;           // IDOK
    QPushButton* m_btnCancel = nullptr;       // IDCANCEL
    QButtonGroup* m_groupDayMode = nullptr;
    bool m_bOpen = false;              // between OnInitDialog and OnDestroy
    bool m_bInHScroll = false;         // a slider move is being answered
    int m_nNameLimit = kMaxNameBytes;  // input limit of the name, in bytes
};
