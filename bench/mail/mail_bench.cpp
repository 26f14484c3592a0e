/* mail_bench: the toss of 10,000 messages into 3 areas and the library's batch append of the
 * same messages (toss_bench.h), with the commits and flushes per area and packet. */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <vector>
#include <unistd.h>

#include "bench/mail/toss_bench.h"

// Times only the toss: each iteration also builds a packet and runs the baseline append, so the
// time is set by hand from the toss figure, and medians over the rounds go out as counters.
static void BM_Toss10000Into3Areas(benchmark::State& state)
{
    char tmpl[] = "/tmp/mail-bench-XXXXXX";
    if (!mkdtemp(tmpl)) {
        state.SkipWithError("mkdtemp");
        return;
    }
    MsgApiInit init{1, 2, 0};
    MsgOpenApi(&init);
    int round = 0;
    std::vector<double> toss, batch;
    TossFigures last;
    for (auto _ : state) {
        // The round number sets the board folder's name and the message ids: round 1 starts 10,000
        // ids after round 0.
        last = MeasureToss(tmpl, round++);
        if (!last.ok) {
            state.SkipWithError("the toss failed");
            break;
        }
        toss.push_back(last.toss_ms);
        batch.push_back(last.batch_ms);
        state.SetIterationTime(last.toss_ms / 1000);
    }
    // Sorts its own copy; four values give the mean of the middle two, and none, after a failed
    // first round, gives 0.
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    };
    double t = median(toss), b = median(batch);
    state.counters["toss_ms"] = t;
    state.counters["batch_ms"] = b;
    state.counters["ratio"] = b > 0 ? t / b : 0; /* target <= 1.5 */
    // Commits and flushes come from the last round alone, not a median.
    state.counters["commits_per_area"] = last.commits_per_area; /* target <= 1 */
    state.counters["flushes_per_area"] = last.flushes_per_area;
    // Also clears the board a failed round leaves behind.
    std::filesystem::remove_all(tmpl);
}
BENCHMARK(BM_Toss10000Into3Areas)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);
