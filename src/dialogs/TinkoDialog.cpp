#include "dialogs/TinkoDialog.h"

#include "alarm/PitchScale.h"
#include "alarm/TinkoAlarm.h"
#include "ui/Icons.h"

#include <QAbstractSlider>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <ctime>
#include <iconv.h>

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

enum class IntParse { Ok, NoDigits, TooLarge };

// Reads an integer as sscanf "%d" does from the first 63 characters: white
// space skipped, an optional sign, decimal digits, the rest ignored. A value
// that needs more than 32 bits is reported as such, held at INT_MIN/INT_MAX.
IntParse ParseInt(const QString& text, int& value) {
    const QString s = text.left(63);
    qsizetype i = 0;
    const auto isSpace = [](QChar c) {
        return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r';
    };
    while (i < s.size() && isSpace(s[i]))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) {
        negative = s[i] == u'-';
        ++i;
    }
    const qsizetype firstDigit = i;
    std::int64_t magnitude = 0;
    bool tooLarge = false;
    for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i) {
        if (!tooLarge) {
            magnitude = magnitude * 10 + (s[i].unicode() - u'0');
            if (magnitude > std::int64_t{INT_MAX} + 1)
                tooLarge = true;
        }
    }
    if (i == firstDigit)
        return IntParse::NoDigits;
    const std::int64_t signedValue = negative ? -magnitude : magnitude;
    if (tooLarge || signedValue > INT_MAX || signedValue < INT_MIN) {
        value = negative ? INT_MIN : INT_MAX;
        return IntParse::TooLarge;
    }
    value = static_cast<int>(signedValue);
    return IntParse::Ok;
}

// Bytes of one character in code page 932 when no converter is at hand.
int Cp932CharBytes(char32_t c) {
    return c < 0x80 || (c >= 0xFF61 && c <= 0xFF9F) ? 1 : 2;
}

int NarrowLengthByRule(const QString& text) {
    int n = 0;
    for (char32_t c : text.toUcs4())
        n += Cp932CharBytes(c);
    return n;
}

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
    // The same converter, by the same name, as the task file's names use.
    const iconv_t cd = iconv_open("CP932", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return NarrowLengthByRule(text);
    QByteArray utf8 = text.toUtf8();
    char* in = utf8.data();
    std::size_t inLeft = static_cast<std::size_t>(utf8.size());
    int n = 0;
    char buf[256];
    while (inLeft > 0) {
        char* out = buf;
        std::size_t outLeft = sizeof buf;
        const std::size_t r = iconv(cd, &in, &inLeft, &out, &outLeft);
        n += static_cast<int>(out - buf);
        if (r != static_cast<std::size_t>(-1) || errno == E2BIG)
            continue;
        // A character the code page lacks: skip its UTF-8 bytes, count two.
        const auto lead = static_cast<unsigned char>(*in);
        std::size_t len = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        len = std::min(len, inLeft);
        in += len;
        inLeft -= len;
        n += 2;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    iconv_close(cd);
    return n;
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

    const auto makeEdit = [this](const char* id) {
        auto* p = new QLineEdit(this);
        p->setObjectName(QLatin1String(id));
        return p;
    };
    const auto makeLabel = [this](const QString& text, QWidget* buddy) {
        auto* p = new QLabel(text, this);
        p->setBuddy(buddy);
        return p;
    };

    m_btnOk = new QPushButton(QStringLiteral("OK"), this);
    m_btnOk->setObjectName(QStringLiteral("IDOK"));
    m_btnOk->setDefault(true);
    m_btnCancel = new QPushButton(QStringLiteral("キャンセル"), this);
    m_btnCancel->setObjectName(QStringLiteral("IDCANCEL"));
    m_editName = makeEdit("IDC_TASKNAME");

    m_editTime = new QTimeEdit(this);
    m_editTime->setObjectName(QStringLiteral("IDC_TIME"));
    m_editTime->setDisplayFormat(QStringLiteral("H:mm:ss"));
    m_editTime->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    m_radioWeekday = new QRadioButton(QStringLiteral("曜日"), this);
    m_radioWeekday->setObjectName(QStringLiteral("IDC_RADIO_WEEKDAY"));
    m_radioDate = new QRadioButton(QStringLiteral("日付"), this);
    m_radioDate->setObjectName(QStringLiteral("IDC_RADIO_DATE"));
    m_groupDayMode = new QButtonGroup(this);
    m_groupDayMode->addButton(m_radioWeekday, 0);
    m_groupDayMode->addButton(m_radioDate, 1);

    static const char* const kWeekIds[7] = {"IDC_MON", "IDC_TUE", "IDC_WED", "IDC_THU",
                                            "IDC_FRI", "IDC_SAT", "IDC_SUN"};
    static const char16_t* const kWeekTexts[7] = {u"月", u"火", u"水", u"木", u"金", u"土", u"日"};
    for (int i = 0; i < 7; ++i) {
        m_checkWeek[i] = new QCheckBox(QString::fromUtf16(kWeekTexts[i]), this);
        m_checkWeek[i]->setObjectName(QLatin1String(kWeekIds[i]));
        m_checkWeek[i]->setEnabled(false);
    }

    m_editDate = new QDateEdit(this);
    m_editDate->setObjectName(QStringLiteral("IDC_DATE"));
    m_editDate->setDisplayFormat(QStringLiteral("yyyy/MM/dd"));
    m_editDate->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_editDate->setCalendarPopup(true);
    m_editDate->setDateRange(kFirstDate, kLastDate);

    m_sliderPitch = new CPitchSlider(Qt::Horizontal, this);
    m_sliderPitch->setObjectName(QStringLiteral("IDC_PITCH"));
    m_labelPitchName = new QLabel(this);
    m_labelPitchName->setObjectName(QStringLiteral("IDC_PITCHNAME"));
    // Wide enough for the widest name, so the slider keeps its length.
    m_labelPitchName->setMinimumWidth(m_labelPitchName->fontMetrics().horizontalAdvance(QStringLiteral("C\u266F8")) +
                                      2);
    m_editCount = makeEdit("IDC_COUNT");
    m_editLength = makeEdit("IDC_LENGTH");
    m_editInterval = makeEdit("IDC_INTERVAL");
    for (QLineEdit* p : {m_editCount, m_editLength, m_editInterval})
        p->setFixedWidth(p->fontMetrics().horizontalAdvance(QStringLiteral("0000000")) + 16);
    m_btnTest = new QPushButton(QStringLiteral("テスト"), this);
    m_btnTest->setObjectName(QStringLiteral("IDC_TEST"));

    // Layout: the name on top, the two groups, the buttons at the bottom right.
    auto* nameRow = new QHBoxLayout;
    nameRow->addWidget(makeLabel(QStringLiteral("タスク名:"), m_editName));
    nameRow->addWidget(m_editName, 1);

    auto* groupDate = new QGroupBox(QStringLiteral("アラーム日時"), this);
    auto* gridDate = new QGridLayout(groupDate);
    gridDate->addWidget(makeLabel(QStringLiteral("時刻:"), m_editTime), 0, 0, 1, 3);
    gridDate->addWidget(m_editTime, 1, 0, 1, 3, Qt::AlignLeft);
    gridDate->addWidget(makeLabel(QStringLiteral("日付指定:"), m_editDate), 2, 0, 1, 3);
    gridDate->addWidget(m_radioDate, 3, 0);
    gridDate->addWidget(m_editDate, 3, 1, 1, 3, Qt::AlignLeft);
    gridDate->addWidget(m_radioWeekday, 4, 0);
    for (int i = 0; i < 7; ++i)
        gridDate->addWidget(m_checkWeek[i], 4, 1 + i);
    gridDate->setRowMinimumHeight(2, 0);
    gridDate->setColumnStretch(8, 1);

    auto* groupSound = new QGroupBox(QStringLiteral("アラーム音"), this);
    auto* gridSound = new QGridLayout(groupSound);
    gridSound->addWidget(makeLabel(QStringLiteral("音程:"), m_sliderPitch), 0, 0);
    gridSound->addWidget(m_sliderPitch, 0, 1, 1, 3);
    gridSound->addWidget(m_labelPitchName, 0, 4);
    gridSound->addWidget(makeLabel(QStringLiteral("回数:"), m_editCount), 1, 0);
    gridSound->addWidget(m_editCount, 1, 1);
    gridSound->addWidget(makeLabel(QStringLiteral("長さ[ms]:"), m_editLength), 2, 0);
    gridSound->addWidget(m_editLength, 2, 1);
    gridSound->addWidget(makeLabel(QStringLiteral("間隔[ms]:"), m_editInterval), 3, 0);
    gridSound->addWidget(m_editInterval, 3, 1);
    gridSound->addWidget(m_btnTest, 3, 3, 1, 2, Qt::AlignRight);
    gridSound->setColumnStretch(2, 1);

    auto* buttonRow = new QHBoxLayout;
    buttonRow->addStretch(1);
    buttonRow->addWidget(m_btnOk);
    buttonRow->addWidget(m_btnCancel);

    auto* top = new QVBoxLayout(this);
    top->addLayout(nameRow);
    top->addWidget(groupDate);
    top->addWidget(groupSound);
    top->addLayout(buttonRow);
    top->setSizeConstraint(QLayout::SetFixedSize);

    // The template's order, which is also the tab order.
    QWidget* const order[] = {m_btnOk,        m_btnCancel,    m_editName,     m_editTime,     m_radioWeekday,
                              m_radioDate,    m_checkWeek[0], m_checkWeek[1], m_checkWeek[2], m_checkWeek[3],
                              m_checkWeek[4], m_checkWeek[5], m_checkWeek[6], m_editDate,     m_sliderPitch,
                              m_editCount,    m_editLength,   m_editInterval, m_btnTest};
    for (std::size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);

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
    const bool save = dx.m_bSaveAndValidate;

    // 1. The name. A stored name longer than the input limit opens in full.
    if (save) {
        m_strName = m_editName->text();
        if (NarrowLength(m_strName) > kMaxNameBytes) {
            dx.Fail(m_editName, QStringLiteral("%1 文字以内で入力してください。").arg(kMaxNameBytes));
            return false;
        }
    } else {
        m_nNameLimit = std::max(kMaxNameBytes, NarrowLength(m_strName));
        m_editName->setText(m_strName);
    }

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

    // 4-10. The weekday boxes, in the order the rows have always run.
    struct WeekRow {
        QCheckBox* box;
        int* member;
    };
    const WeekRow weekRows[] = {
        {m_checkWeek[4], &m_bFri}, {m_checkWeek[0], &m_bMon}, {m_checkWeek[5], &m_bSat}, {m_checkWeek[6], &m_bSun},
        {m_checkWeek[3], &m_bThu}, {m_checkWeek[1], &m_bTue}, {m_checkWeek[2], &m_bWed},
    };
    for (const WeekRow& row : weekRows) {
        if (save) {
            const Qt::CheckState s = row.box->checkState();
            *row.member = s == Qt::Checked ? 1 : s == Qt::PartiallyChecked ? 2 : 0;
        } else {
            if (*row.member < 0 || *row.member > 2)
                *row.member = 0;
            // 2 is the third state; keep it rather than lose it.
            row.box->setTristate(*row.member == 2);
            row.box->setCheckState(*row.member == 2   ? Qt::PartiallyChecked
                                   : *row.member == 1 ? Qt::Checked
                                                      : Qt::Unchecked);
        }
    }

    // 11. The date: the picker edits the date, the time of day is kept.
    if (save) {
        CTime t;
        if (Combine(m_editDate->date(), TimeOf(m_timeDate), t))
            m_timeDate = t;
    } else {
        m_editDate->setDate(DateOf(m_timeDate));
    }

    // 12. The pitch. While the slider reports a move its new place is in
    // sliderPosition(); value() follows after the report.
    if (save)
        m_nPitch = m_sliderPitch->sliderPosition();
    else
        m_sliderPitch->setValue(m_nPitch);

    // 13-15. The three sound numbers.
    struct NumberRow {
        QLineEdit* edit;
        int* member;
    };
    const NumberRow numberRows[] = {
        {m_editCount, &m_nCount}, {m_editLength, &m_nLength}, {m_editInterval, &m_nInterval}};
    for (const NumberRow& row : numberRows) {
        if (!save) {
            row.edit->setText(QString::number(*row.member));
            continue;
        }
        int value = 0;
        const IntParse parsed = ParseInt(row.edit->text(), value);
        if (parsed == IntParse::NoDigits) {
            dx.Fail(row.edit, QStringLiteral("整数を入力してください。"));
            return false;
        }
        *row.member = value;
        if (parsed == IntParse::TooLarge || value < kMinNumber || value > kMaxNumber) {
            dx.Fail(row.edit,
                    QStringLiteral("%1 から %2 までの整数を入力してください。").arg(kMinNumber).arg(kMaxNumber));
            return false;
        }
    }

    // 16. The note name beside the slider.
    if (save)
        m_strPitchName = m_labelPitchName->text();
    else
        m_labelPitchName->setText(m_strPitchName);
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
    if (NarrowLength(text) <= m_nNameLimit)
        return;
    int pos = m_editName->cursorPosition();
    while (pos > 0 && NarrowLength(text) > m_nNameLimit) {
        const int len = pos >= 2 && text[pos - 1].isLowSurrogate() && text[pos - 2].isHighSurrogate() ? 2 : 1;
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
