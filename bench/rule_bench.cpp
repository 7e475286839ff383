// SPDX-License-Identifier: MIT
// One monitor pass: the count, then a copy of every task and the alarm rule
// for it. Prints nanoseconds per task.
#include "RandomTasks.h"
#include "alarm/AlarmRule.h"
#include "tasks/TinkoDoc.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

void MonitorPass(benchmark::State& state, bool distinctSeconds) {
    const int n = static_cast<int>(state.range(0));
    CTinkoDoc doc;
    FillRandomTasks(doc, n, 365, distinctSeconds);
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
