// SPDX-License-Identifier: MIT
#pragma once
// The task of the 84-byte example task file, under any name: alarm at
// 2010-01-01 07:30:00 UTC, Monday and Friday, a new task's sound.

#include "support/TaskBuilder.h"

#include <string>

inline CTask ExampleTask(const std::string& name = "abc") {
    return TaskBuilder().Name(name).At(CTime(1262331000)).On({1, 5}).Date(CTime(0));
}
