// SPDX-License-Identifier: MIT
#include "dialogs/TinkoDialog.h"

#include "alarm/PitchScale.h"
#include "alarm/TinkoAlarm.h"
#include "platform/ScanInt.h"
#include "platform/TextConv.h"
#include "ui/Icons.h"

#include <QAbstractSlider>
#include <QAccessibleWidget>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <ctime>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace {

constexpr int kPitchPage = 6;
// The pickers refuse dates the task list cannot sensibly hold.
const QDate kFirstDate(1970, 1, 1);
const QDate kLastDate(3000, 12, 31);

// The slider, with a way to end a held page-step click early.
class CPitchSlider : public QSlider {
public:
    using QSlider::QSlider;
    void StopRepeat() { setRepeatAction(SliderNoAction); }
};

// The slider as screen readers see it: its value is the note shown beside
// it ("C6"), not the step number; the numbers stay for moving it.
class CPitchSliderAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit CPitchSliderAccessible(QSlider* slider) : QAccessibleWidget(slider, QAccessible::Slider) {}

    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value)
            return QString::fromStdString(PitchToNoteName(Slider()->value()));
        return QAccessibleWidget::text(t);
    }

    QVariant currentValue() const override { return Slider()->value(); }
    void setCurrentValue(const QVariant& value) override { Slider()->setValue(value.toInt()); }
    QVariant maximumValue() const override { return Slider()->maximum(); }
    QVariant minimumValue() const override { return Slider()->minimum(); }
    QVariant minimumStepSize() const override { return Slider()->singleStep(); }

private:
    QSlider* Slider() const { return static_cast<QSlider*>(widget()); }
};

QAccessibleInterface* EditorAccessibleFactory(const QString&, QObject* object) {
    if (auto* slider = dynamic_cast<CPitchSlider*>(object))
        return new CPitchSliderAccessible(slider);
    return nullptr;
}

using C = CTinkoDialog::ControlSpec;
constexpr Qt::Alignment kFill = {}, kLeft = Qt::AlignLeft, kRight = Qt::AlignRight;

// The template's controls, each with the grid cell that stands for its
// rectangle, in the order the eye reads the dialog (top to bottom, left to
// right; OK and Cancel first, as the chain is a ring that starts at the
// name): the tab order.
// clang-format off
const C kTemplate[] = {
    // kind, id, text, buddy (a label's field); x, y, w, h in dialog units; the grid: box, row, column, columns
    // spanned, alignment in the cell (none: the control fills it)
    {C::DefaultButton, "IDOK",              u"OK",           nullptr,        130, 262, 50,  14,  C::ButtonRow,  0, 1, 1, kFill},
    {C::Button,        "IDCANCEL",          u"キャンセル",   nullptr,        186, 262, 50,  14,  C::ButtonRow,  0, 2, 1, kFill},
    {C::NameEdit,      "IDC_TASKNAME",      nullptr,         nullptr,        40,  7,   196, 14,  C::NameRow,    0, 1, 1, kFill},
    {C::Label,         nullptr,             u"タスク名:",    "IDC_TASKNAME", 9,   10,  26,  8,   C::NameRow,    0, 0, 1, kFill},
    {C::Group,         nullptr,             u"アラーム日時", nullptr,        7,   32,  229, 110, C::DateGroup,  0, 0, 0, kFill},
    {C::TimePicker,    "IDC_TIME",          nullptr,         nullptr,        16,  60,  75,  13,  C::DateGroup,  1, 0, 3, kLeft},
    {C::Label,         nullptr,             u"時刻:",        "IDC_TIME",     14,  49,  16,  8,   C::DateGroup,  0, 0, 3, kFill},
    {C::Label,         nullptr,             u"日付指定:",    "IDC_DATE",     14,  87,  30,  8,   C::DateGroup,  2, 0, 3, kFill},
    {C::Radio,         "IDC_RADIO_DATE",    u"日付",         nullptr,        16,  101, 30,  10,  C::DateGroup,  3, 0, 1, kFill},
    {C::DatePicker,    "IDC_DATE",          nullptr,         nullptr,        50,  99,  62,  13,  C::DateGroup,  3, 1, 3, kLeft},
    {C::Radio,         "IDC_RADIO_WEEKDAY", u"曜日",         nullptr,        16,  119, 30,  10,  C::DateGroup,  4, 0, 1, kFill},
    {C::WeekdayBox,    "IDC_MON",           u"月",           nullptr,        50,  119, 23,  10,  C::DateGroup,  4, 1, 1, kFill},
    {C::WeekdayBox,    "IDC_TUE",           u"火",           nullptr,        75,  119, 23,  10,  C::DateGroup,  4, 2, 1, kFill},
    {C::WeekdayBox,    "IDC_WED",           u"水",           nullptr,        100, 119, 23,  10,  C::DateGroup,  4, 3, 1, kFill},
    {C::WeekdayBox,    "IDC_THU",           u"木",           nullptr,        125, 119, 23,  10,  C::DateGroup,  4, 4, 1, kFill},
    {C::WeekdayBox,    "IDC_FRI",           u"金",           nullptr,        150, 119, 23,  10,  C::DateGroup,  4, 5, 1, kFill},
    {C::WeekdayBox,    "IDC_SAT",           u"土",           nullptr,        175, 119, 23,  10,  C::DateGroup,  4, 6, 1, kFill},
    {C::WeekdayBox,    "IDC_SUN",           u"日",           nullptr,        200, 119, 23,  10,  C::DateGroup,  4, 7, 1, kFill},
    {C::Group,         nullptr,             u"アラーム音",   nullptr,        7,   153, 229, 97,  C::SoundGroup, 0, 0, 0, kFill},
    {C::Label,         nullptr,             u"音程:",        "IDC_PITCH",    14,  175, 16,  8,   C::SoundGroup, 0, 0, 1, kFill},
    {C::Label,         nullptr,             u"長さ[ms]:",    "IDC_LENGTH",   14,  213, 27,  8,   C::SoundGroup, 2, 0, 1, kFill},
    {C::Label,         nullptr,             u"回数:",        "IDC_COUNT",    14,  197, 16,  8,   C::SoundGroup, 1, 0, 1, kFill},
    {C::Label,         nullptr,             u"間隔[ms]:",    "IDC_INTERVAL", 14,  229, 29,  8,   C::SoundGroup, 3, 0, 1, kFill},
    {C::Slider,        "IDC_PITCH",         nullptr,         nullptr,        39,  173, 169, 12,  C::SoundGroup, 0, 1, 3, kFill},
    {C::NoteName,      "IDC_PITCHNAME",     nullptr,         nullptr,        213, 175, 17,  8,   C::SoundGroup, 0, 4, 1, kFill},
    {C::NumberEdit,    "IDC_COUNT",         nullptr,         nullptr,        47,  194, 54,  13,  C::SoundGroup, 1, 1, 1, kFill},
    {C::NumberEdit,    "IDC_LENGTH",        nullptr,         nullptr,        47,  210, 54,  13,  C::SoundGroup, 2, 1, 1, kFill},
    {C::NumberEdit,    "IDC_INTERVAL",      nullptr,         nullptr,        47,  226, 54,  13,  C::SoundGroup, 3, 1, 1, kFill},
    {C::Button,        "IDC_TEST",          u"テスト",       nullptr,        171, 226, 54,  14,  C::SoundGroup, 3, 3, 2, kRight},
};
// clang-format on

// The column of each grid that takes the width left over: the name field's;
// an empty one right of the weekday boxes; an empty one between the numbers
// and Test; an empty one left of OK.
constexpr int kStretchColumn[C::BoxCount] = {1, 8, 2, 0};

// The local instant of a date and a time of day; false when there is none.
bool Combine(const QDate& date, const QTime& time, CTime& out) {
    return CTime::FromLocalFields(date.year(), date.month(), date.day(), time.hour(), time.minute(), time.second(), -1,
                                  out) == 0;
}

QDate DateOf(CTime t) {
    std::tm tm{};
    if (!t.GetLocalTm(tm))
        return kFirstDate;
    return QDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

QTime TimeOf(CTime t) {
    std::tm tm{};
    if (!t.GetLocalTm(tm))
        return QTime(0, 0, 0);
    return QTime(tm.tm_hour, tm.tm_min, std::min(tm.tm_sec, 59));
}

}  // namespace

// One pass over the exchange rows: the direction, and where a read failed.
class CTinkoDialog::CDataExchange {
public:
    CDataExchange(CTinkoDialog* pDlg, bool bSaveAndValidate) : m_pDlg(pDlg), m_bSaveAndValidate(bSaveAndValidate) {}

    // Shows the message, then puts the focus on the failing field with all
    // of its text selected.
    void Fail(QWidget* pControl, const QString& strMessage) {
        m_bFailed = true;
        // A page-step repeat must not fire again behind the message box.
        static_cast<CPitchSlider*>(m_pDlg->m_sliderPitch)->StopRepeat();
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Tinko"), strMessage, QMessageBox::Ok, m_pDlg);
        box.exec();
        pControl->setFocus(Qt::OtherFocusReason);
        if (auto* pEdit = qobject_cast<QLineEdit*>(pControl))
            pEdit->selectAll();
    }

    CTinkoDialog* const m_pDlg;
    const bool m_bSaveAndValidate;
    bool m_bFailed = false;
};

int CTinkoDialog::NarrowLength(const QString& text) {
    return static_cast<int>(Cp932Length(text.toStdString()));
}

std::span<const CTinkoDialog::ControlSpec> CTinkoDialog::Template() {
    return kTemplate;
}

CTinkoDialog::CTinkoDialog(ToneOutputFactory tones, std::shared_ptr<CTargetToken> target, QWidget* parent)
    : QDialog(parent),
      m_strName(QStringLiteral("新規タスク")),
      m_timeAlarm(CTime::GetCurrentTime()),
      m_timeDate(m_timeAlarm),
      m_strPitchName(QStringLiteral("A")),
      m_tones(std::move(tones)),
      m_target(std::move(target)) {
    BuildLayout();
}

CTinkoDialog::~CTinkoDialog() {
    if (m_bOpen)
        OnDestroy();
}

void CTinkoDialog::BuildLayout() {
    // A modal frame: caption and close box; no maximise or minimise button,
    // said outright so no window manager adds one to a fixed-size dialog.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setWindowIcon(TinkoIcon());
    setModal(true);
    static const bool bAccessible = (QAccessible::installFactory(EditorAccessibleFactory), true);
    (void)bAccessible;

    std::vector<QWidget*> widgets;
    for (const ControlSpec& c : kTemplate)
        widgets.push_back(MakeControl(c));
    PlaceControls(widgets);
    // The table's order is the tab order.
    QWidget* previous = nullptr;
    for (QWidget* w : widgets) {
        if (w->focusPolicy() == Qt::NoFocus)
            continue;
        if (previous)
            setTabOrder(previous, w);
        previous = w;
    }

    const auto control = [this]<class T>(T*& member, const char* id) { member = findChild<T*>(QLatin1String(id)); };
    control(m_btnOk, "IDOK");
    control(m_btnCancel, "IDCANCEL");
    control(m_editName, "IDC_TASKNAME");
    control(m_editTime, "IDC_TIME");
    control(m_radioWeekday, "IDC_RADIO_WEEKDAY");
    control(m_radioDate, "IDC_RADIO_DATE");
    const char* const weekIds[7] = {"IDC_MON", "IDC_TUE", "IDC_WED", "IDC_THU", "IDC_FRI", "IDC_SAT", "IDC_SUN"};
    for (int i = 0; i < 7; ++i)
        control(m_checkWeek[i], weekIds[i]);
    control(m_editDate, "IDC_DATE");
    control(m_sliderPitch, "IDC_PITCH");
    control(m_labelPitchName, "IDC_PITCHNAME");
    control(m_editCount, "IDC_COUNT");
    control(m_editLength, "IDC_LENGTH");
    control(m_editInterval, "IDC_INTERVAL");
    control(m_btnTest, "IDC_TEST");
    ConnectControls();
}

QWidget* CTinkoDialog::MakeControl(const ControlSpec& c) {
    const QString text = c.text ? QString::fromUtf16(c.text) : QString();
    QWidget* w = nullptr;
    switch (c.kind) {
    case C::DefaultButton:
    case C::Button: {
        auto* p = new QPushButton(text, this);
        p->setDefault(c.kind == C::DefaultButton);
        w = p;
        break;
    }
    case C::NameEdit: w = new QLineEdit(this); break;
    case C::NumberEdit: {
        auto* p = new QLineEdit(this);
        p->setFixedWidth(p->fontMetrics().horizontalAdvance(QStringLiteral("0000000")) + 16);
        w = p;
        break;
    }
    case C::Label: w = new QLabel(text, this); break;
    case C::Group: w = new QGroupBox(text, this); break;
    case C::TimePicker: {
        auto* p = new QTimeEdit(this);
        p->setDisplayFormat(QStringLiteral("H:mm:ss"));
        p->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        w = p;
        break;
    }
    case C::DatePicker: {
        auto* p = new QDateEdit(this);
        p->setDisplayFormat(QStringLiteral("yyyy/MM/dd"));
        p->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        p->setCalendarPopup(true);
        p->setDateRange(kFirstDate, kLastDate);
        w = p;
        break;
    }
    case C::Radio: w = new QRadioButton(text, this); break;
    case C::WeekdayBox:
        w = new QCheckBox(text, this);
        w->setEnabled(false);
        break;
    case C::Slider: w = new CPitchSlider(Qt::Horizontal, this); break;
    case C::NoteName:
        w = new QLabel(this);
        // Wide enough for the widest name, so the slider keeps its length.
        w->setMinimumWidth(w->fontMetrics().horizontalAdvance(QStringLiteral("C\u266F8")) + 2);
        break;
    }
    if (c.id)
        w->setObjectName(QLatin1String(c.id));
    return w;
}

void CTinkoDialog::PlaceControls(const std::vector<QWidget*>& widgets) {
    // The name's row, the two group boxes and the buttons' row, one below the
    // other; the grids of the two rows have no widget of their own.
    QWidget* groups[C::BoxCount] = {};
    QGridLayout* grids[C::BoxCount] = {};
    for (std::size_t i = 0; i < widgets.size(); ++i)
        if (kTemplate[i].kind == C::Group) {
            groups[kTemplate[i].box] = widgets[i];
            grids[kTemplate[i].box] = new QGridLayout(widgets[i]);
        }
    auto* top = new QVBoxLayout(this);
    for (int b = 0; b < C::BoxCount; ++b) {
        if (groups[b]) {
            top->addWidget(groups[b]);
        } else {
            grids[b] = new QGridLayout;
            top->addLayout(grids[b]);
        }
        grids[b]->setColumnStretch(kStretchColumn[b], 1);
    }
    top->setSizeConstraint(QLayout::SetFixedSize);

    for (std::size_t i = 0; i < widgets.size(); ++i) {
        const ControlSpec& c = kTemplate[i];
        if (c.kind == C::Group)
            continue;
        grids[c.box]->addWidget(widgets[i], c.row, c.col, 1, c.colSpan, c.align);
        if (c.buddy)
            static_cast<QLabel*>(widgets[i])->setBuddy(findChild<QWidget*>(QLatin1String(c.buddy)));
    }
}

void CTinkoDialog::ConnectControls() {
    m_groupDayMode = new QButtonGroup(this);
    m_groupDayMode->addButton(m_radioWeekday, 0);
    m_groupDayMode->addButton(m_radioDate, 1);
    connect(m_btnOk, &QPushButton::clicked, this, &CTinkoDialog::accept);
    connect(m_btnCancel, &QPushButton::clicked, this, &CTinkoDialog::reject);
    connect(m_btnTest, &QPushButton::clicked, this, &CTinkoDialog::OnTest);
    connect(m_radioWeekday, &QRadioButton::clicked, this, &CTinkoDialog::OnRadioWeekday);
    connect(m_radioDate, &QRadioButton::clicked, this, &CTinkoDialog::OnRadioDate);
    connect(m_sliderPitch, &QSlider::actionTriggered, this, &CTinkoDialog::OnHScroll);
    connect(m_editName, &QLineEdit::textEdited, this, &CTinkoDialog::OnNameEdited);
}

bool CTinkoDialog::UpdateData(bool bSaveAndValidate) {
    CDataExchange dx(this, bSaveAndValidate);
    return DoDataExchange(dx);
}

bool CTinkoDialog::DoDataExchange(CDataExchange& dx) {
    // The rows in their fixed order; a read stops at the first that fails.
    if (!ExchangeName(dx))  // 1
        return false;
    ExchangeDays(dx);  // 2-11

    // 12. The pitch. While the slider reports a move its new place is in
    // sliderPosition(); value() follows after the report.
    if (dx.m_bSaveAndValidate)
        m_nPitch = m_sliderPitch->sliderPosition();
    else
        m_sliderPitch->setValue(m_nPitch);

    if (!ExchangeNumbers(dx))  // 13-15
        return false;

    // 16. The note name beside the slider.
    if (dx.m_bSaveAndValidate)
        m_strPitchName = m_labelPitchName->text();
    else
        m_labelPitchName->setText(m_strPitchName);
    return true;
}

bool CTinkoDialog::ExchangeName(CDataExchange& dx) {
    // A stored name longer than the input limit opens in full.
    if (!dx.m_bSaveAndValidate) {
        m_nNameLimit = std::max(kMaxNameBytes, NarrowLength(m_strName));
        m_editName->setText(m_strName);
        return true;
    }
    m_strName = m_editName->text();
    if (NarrowLength(m_strName) > kMaxNameBytes) {
        dx.Fail(m_editName, QStringLiteral("%1 文字以内で入力してください。").arg(kMaxNameBytes));
        return false;
    }
    return true;
}

void CTinkoDialog::ExchangeDays(CDataExchange& dx) {
    const bool save = dx.m_bSaveAndValidate;
    // 2. The day mode: -1 when neither radio is selected.
    if (save) {
        m_nDayMode = m_radioWeekday->isChecked() ? 0 : m_radioDate->isChecked() ? 1 : -1;
    } else {
        m_groupDayMode->setExclusive(false);
        m_radioWeekday->setChecked(m_nDayMode == 0);
        m_radioDate->setChecked(m_nDayMode == 1);
        m_groupDayMode->setExclusive(true);
    }

    // 3. The alarm time: the picker edits the time of day, the date is kept.
    if (save) {
        CTime t;
        if (Combine(DateOf(m_timeAlarm), m_editTime->time(), t))
            m_timeAlarm = t;
    } else {
        m_editTime->setTime(TimeOf(m_timeAlarm));
    }

    ExchangeWeekdays(dx);  // 4-10

    // 11. The date: the picker edits the date, the time of day is kept.
    if (save) {
        CTime t;
        if (Combine(m_editDate->date(), TimeOf(m_timeDate), t))
            m_timeDate = t;
    } else {
        m_editDate->setDate(DateOf(m_timeDate));
    }
}

void CTinkoDialog::ExchangeWeekdays(CDataExchange& dx) {
    // Rows 4 to 10. A check box cannot fail, so their order changes nothing.
    const std::pair<QCheckBox*, int*> rows[] = {
        {m_checkWeek[4], &m_bFri}, {m_checkWeek[0], &m_bMon}, {m_checkWeek[5], &m_bSat}, {m_checkWeek[6], &m_bSun},
        {m_checkWeek[3], &m_bThu}, {m_checkWeek[1], &m_bTue}, {m_checkWeek[2], &m_bWed},
    };
    for (const auto& [box, member] : rows) {
        if (dx.m_bSaveAndValidate) {
            const Qt::CheckState s = box->checkState();
            *member = s == Qt::Checked ? 1 : s == Qt::PartiallyChecked ? 2 : 0;
            continue;
        }
        if (*member < 0 || *member > 2)
            *member = 0;
        // 2 is the third state; keep it rather than lose it.
        box->setTristate(*member == 2);
        box->setCheckState(*member == 2 ? Qt::PartiallyChecked : *member == 1 ? Qt::Checked : Qt::Unchecked);
    }
}

bool CTinkoDialog::ExchangeNumbers(CDataExchange& dx) {
    const std::pair<QLineEdit*, int*> rows[] = {
        {m_editCount, &m_nCount}, {m_editLength, &m_nLength}, {m_editInterval, &m_nInterval}};
    for (const auto& [edit, member] : rows) {
        if (!dx.m_bSaveAndValidate) {
            edit->setText(QString::number(*member));
            continue;
        }
        // Read from the first 63 characters, as "%d" reads them. A number
        // that needs more than 32 bits is held at the end of the range,
        // which the range check then refuses.
        int value = 0;
        const ScanIntResult scanned = ScanInt(edit->text().left(63).toStdString(), value);
        if (scanned == ScanIntResult::noDigits) {
            dx.Fail(edit, QStringLiteral("整数を入力してください。"));
            return false;
        }
        *member = value;
        if (scanned == ScanIntResult::outOfRange || value < kMinNumber || value > kMaxNumber) {
            dx.Fail(edit, QStringLiteral("%1 から %2 までの整数を入力してください。").arg(kMinNumber).arg(kMaxNumber));
            return false;
        }
    }
    return true;
}

void CTinkoDialog::setVisible(bool visible) {
    if (visible && !m_bOpen)
        OnInitDialog();
    QDialog::setVisible(visible);
    if (!visible && m_bOpen)
        OnDestroy();
}

void CTinkoDialog::OnInitDialog() {
    m_bOpen = true;
    UpdateData(false);
    if (!m_pAlarm)
        m_pAlarm = new CTinkoAlarm(m_target, CAlarmDevices{{}, m_tones});
    setWindowTitle(m_bNewTask ? QStringLiteral("新規タスクの追加") : QStringLiteral("タスクの変更"));
    m_editName->setFocus(Qt::OtherFocusReason);
    m_editName->selectAll();
    m_sliderPitch->setRange(kPitchMin, kPitchMax);
    m_sliderPitch->setPageStep(kPitchPage);
    m_strPitchName = QString::fromStdString(PitchToNoteName(m_nPitch));
    UpdateData(false);
    EnableDayControls(m_nDayMode);
}

void CTinkoDialog::OnDestroy() {
    m_bOpen = false;
    // A Test sequence still sounding owns what it needs and plays on.
    delete m_pAlarm;
    m_pAlarm = nullptr;
}

void CTinkoDialog::accept() {
    if (!UpdateData(true))
        return;
    QDialog::accept();
}

void CTinkoDialog::EnableDayControls(int nMode) {
    for (QCheckBox* box : m_checkWeek)
        box->setEnabled(nMode == 0);
    m_editDate->setEnabled(nMode != 0);
    // The two radio buttons are one stop of the tab order, the checked one
    // (the arrow keys move between them); with neither checked, both are.
    // Qt's own choice follows the order the buttons were checked in, and may
    // leave the checked one out.
    for (QRadioButton* radio : {m_radioWeekday, m_radioDate}) {
        const bool bStop = radio->isChecked() || m_groupDayMode->checkedId() < 0;
        radio->setFocusPolicy(bStop ? Qt::StrongFocus : Qt::ClickFocus);
    }
}

void CTinkoDialog::OnRadioWeekday() {
    EnableDayControls(0);
}

void CTinkoDialog::OnRadioDate() {
    EnableDayControls(1);
}

void CTinkoDialog::OnNameEdited() {
    // The input limit, in bytes of narrow text: what was just typed or
    // pasted (it ends at the cursor) is cut to what still fits.
    QString text = m_editName->text();
    int excess = NarrowLength(text) - m_nNameLimit;
    if (excess <= 0)
        return;
    int pos = m_editName->cursorPosition();
    while (pos > 0 && excess > 0) {
        const int len = pos >= 2 && text[pos - 1].isLowSurrogate() && text[pos - 2].isHighSurrogate() ? 2 : 1;
        excess -= NarrowLength(text.mid(pos - len, len));
        text.remove(pos - len, len);
        pos -= len;
    }
    m_editName->setText(text);
    m_editName->setCursorPosition(pos);
}

void CTinkoDialog::OnHScroll(int nAction) {
    // A message box of a failed read runs its own event loop; slider events
    // in it must not start a second answer.
    if (m_bInHScroll)
        return;
    m_bInHScroll = true;

    // The slider has already moved one page when it reports a page step, and
    // the read sees that; one more page here makes a step an octave.
    UpdateData(true);
    const int page = m_sliderPitch->pageStep();
    switch (nAction) {
    case QAbstractSlider::SliderPageStepSub: m_nPitch = std::max(m_nPitch - page, m_sliderPitch->minimum()); break;
    case QAbstractSlider::SliderPageStepAdd: m_nPitch = std::min(m_nPitch + page, m_sliderPitch->maximum()); break;
    case QAbstractSlider::SliderMove: m_nPitch = m_sliderPitch->sliderPosition(); break;
    default: break;
    }
    m_strPitchName = QString::fromStdString(PitchToNoteName(m_nPitch));
    UpdateData(false);

    m_bInHScroll = false;
}

void CTinkoDialog::OnTest() {
    if (!UpdateData(true))
        return;
    if (m_pAlarm)
        m_pAlarm->StartBeep(m_nPitch, m_nCount, m_nLength, m_nInterval, 1);
}
