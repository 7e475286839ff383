// One monitor pass: the count, then a copy of every task and the alarm rule
// for it. Prints nanoseconds per task.
#include "alarm/AlarmRule.h"
#include "tasks/TinkoDoc.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <random>

namespace {

// A realistic list: 20-byte names, nine in ten enabled, weekday tasks with a
// few date tasks, times set in the editor (whole minutes, taken on the day the
// task was made, over a week). distinctSeconds makes every time value a different second,
// the worst case for what the rule remembers.
void Fill(CTinkoDoc& doc, int n, bool distinctSeconds) {
    std::mt19937 rng(7);
    const std::int64_t madeOn = 1714940000;  // early May 2024
    for (int i = 0; i < n; ++i) {
        CTask t;
        t.m_bEnable = rng() % 10 != 0;
        t.m_strName = "alarm task no. " + std::to_string(10000 + i % 90000);
        t.m_strName.resize(20, ' ');
        const std::int64_t day = madeOn + 86400 * static_cast<std::int64_t>(rng() % 7);
        const std::int64_t offset =
            distinctSeconds ? static_cast<std::int64_t>(rng() % 86400) : 60 * static_cast<std::int64_t>(rng() % 1440);
        t.m_timeAlarm = CTime(day + offset);
        if (rng() % 4 == 0) {
            t.m_nDayMode = 1;
            t.m_timeDate = CTime(madeOn + 86400 * static_cast<std::int64_t>(rng() % 365) +
                                 (distinctSeconds ? static_cast<std::int64_t>(rng() % 86400) : 0));
        } else {
            for (auto& f : t.m_bWeek)
                f = rng() % 2;
        }
        t.m_nPitch = 48;
        t.m_nCount = 3;
        t.m_nLength = 500;
        t.m_nInterval = 500;
        doc.AddTask(t);
    }
}

void MonitorPass(benchmark::State& state, bool distinctSeconds) {
    const int n = static_cast<int>(state.range(0));
    CTinkoDoc doc;
    Fill(doc, n, distinctSeconds);
    CTime last(0);
    CTask copy;
    std::int64_t now = 1715000000;
    std::int64_t tasks = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // Ten passes a second: a new second every tenth pass.
        const CTime t(now + tasks / (10 * static_cast<std::int64_t>(n)));
        last = CTime(0);  // keep the shared guard open: every task is worked out in full
        for (int i = 0; i < doc.GetTaskCount(); ++i) {
            doc.GetTask(i, copy);
            benchmark::DoNotOptimize(IsDueAt(copy, t, last));
        }
        tasks += n;
    }
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    state.counters["ns_per_task"] = ns / static_cast<double>(tasks);
    state.SetItemsProcessed(tasks);
}

void BM_MonitorPass(benchmark::State& state) {
    MonitorPass(state, false);
}
void BM_MonitorPassDistinctSeconds(benchmark::State& state) {
    MonitorPass(state, true);
}

}  // namespace

BENCHMARK(BM_MonitorPass)->Arg(1000)->Arg(100000);
BENCHMARK(BM_MonitorPassDistinctSeconds)->Arg(1000)->Arg(100000);

BENCHMARK_MAIN();
