// SPDX-License-Identifier: MIT
#pragma once
// Every key of Tinko.ini, declared once with its default.

namespace settings {

struct Key {
    const char* section;
    const char* name;
    int nDefault;
};

inline constexpr const char* kWindow = "Window";
inline constexpr const char* kListWidth = "ListWidth";

inline constexpr Key kShow{kWindow, "Show", 1};
inline constexpr Key kLeft{kWindow, "Left", 100};
inline constexpr Key kTop{kWindow, "Top", 200};
inline constexpr Key kWidth{kWindow, "Width", 720};
inline constexpr Key kHeight{kWindow, "Height", 240};

// The list's eight columns, in column order.
inline constexpr Key kColumnWidths[8] = {
    {kListWidth, "Check", 25}, {kListWidth, "TaskName", 300}, {kListWidth, "Date", 100}, {kListWidth, "Time", 100},
    {kListWidth, "Tone", 60},  {kListWidth, "Number", 40},    {kListWidth, "Span", 40},  {kListWidth, "Interval", 40},
};

}  // namespace settings
