// SPDX-License-Identifier: MIT
#pragma once
// One alarm task: a plain value. The task file stores the fields in this order.

#include "platform/Time.h"

#include <array>
#include <cstdint>
#include <string>

class CTask {
public:
    std::int32_t m_bEnable = 0;             // 0: off; anything else: on
    std::string m_strName;                  // UTF-8
    CTime m_timeAlarm;                      // only the local time of day counts
    std::int32_t m_nDayMode = 0;            // 1: one date (m_timeDate); else weekdays
    std::array<std::int32_t, 7> m_bWeek{};  // Sunday first
    CTime m_timeDate;                       // only the local date counts
    std::int32_t m_nPitch = 0;              // semitones, 21 = 440 Hz
    std::int32_t m_nCount = 0;              // beeps
    std::int32_t m_nLength = 0;             // ms per beep
    std::int32_t m_nInterval = 0;           // ms of pause after each beep

    friend bool operator==(const CTask&, const CTask&) = default;
};
