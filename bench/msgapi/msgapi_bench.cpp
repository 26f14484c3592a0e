/* Speed of the message base library: reading the real 1,834-message echo area, writing
 * 1,000 messages to a new area (each one flushed to disk before it counts as written),
 * writing under an area limit (deletion and reuse of freed frames), and uid lookups. */
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/msgapi/bench_header.h"
#include "msgapi/msgapi.h"
#include "tests/harness/shared.h"

namespace fs = std::filesystem;

static const std::string& kFixture = kSharedEchoArea;

static void OpenApi()
{
    static bool open = false;
    if (!open) {
        MsgApiInit init{1, 0, 0};
        MsgOpenApi(&init);
        open = true;
    }
}

static std::string FreshDir()
{
    char tmpl[] = "/tmp/msgapi-bench-XXXXXX";
    return mkdtemp(tmpl);
}

/* The echo area opened for reading, or null with the benchmark skipped and why (a clone
 * without the shared folder says which folder it looked in). */
static HAREA OpenFixture(benchmark::State& state)
{
    static const std::string missing = SharedEchoAreaMissing();
    if (!missing.empty()) {
        state.SkipWithError(missing.c_str());
        return nullptr;
    }
    HAREA a = MsgOpenArea(kFixture.c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH);
    if (!a)
        state.SkipWithError(MsgErrorText());
    return a;
}

/* Open the area, read every message whole (header, control, text), close. */
static void BM_ReadFixtureArea(benchmark::State& state)
{
    OpenApi();
    std::vector<char> text(65536), ctrl(65536);
    size_t bytes = 0;
    for (auto _ : state) {
        HAREA a = OpenFixture(state);
        if (!a)
            return;
        for (uint32_t n = 1; n <= a->num_msg; n++) {
            HMSG m = MsgOpenMsg(a, MOPEN_READ, n);
            MsgHeader h;
            int32_t got = MsgReadMsg(m, &h, 0, (uint32_t)text.size(), text.data(),
                                     (uint32_t)ctrl.size(), ctrl.data());
            bytes += (size_t)got;
            MsgCloseMsg(m);
        }
        MsgCloseArea(a);
    }
    state.SetItemsProcessed(state.iterations() * 1834);
    state.SetBytesProcessed((int64_t)bytes);
}
BENCHMARK(BM_ReadFixtureArea)->Unit(benchmark::kMillisecond);

/* Writes 1,000 new messages into a fresh area per iteration, limited to `limit` messages
 * when it is not 0 (from the 201st on, each new message first deletes the oldest and then
 * reuses its room). */
static void WriteThousand(benchmark::State& state, const std::string& body, const std::string& ctrl,
                          uint32_t limit)
{
    OpenApi();
    for (auto _ : state) {
        state.PauseTiming();
        std::string dir = FreshDir();
        state.ResumeTiming();
        HAREA a = MsgOpenArea((dir + "/area").c_str(), MSGAREA_CRIFNEC, MSGTYPE_SQUISH);
        if (limit != 0)
            SquishSetMaxMsg(a, limit, 0, 0);
        for (int i = 0; i < 1000; i++) {
            MsgHeader h = BenchHeader(i);
            HMSG m = MsgOpenMsg(a, MOPEN_CREATE, 0);
            if (MsgWriteMsg(m, 0, &h, body.data(), (uint32_t)body.size(), (uint32_t)body.size(),
                            (uint32_t)ctrl.size(), ctrl.empty() ? nullptr : ctrl.data()) != 0) {
                state.SkipWithError(MsgErrorText());
                return;
            }
            MsgCloseMsg(m);
        }
        MsgCloseArea(a);
        state.PauseTiming();
        fs::remove_all(dir);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}

/* 1,000 new messages of about 1 KB with control lines, into a new area. */
static void BM_Write1000(benchmark::State& state)
{
    std::string body;
    for (int i = 0; i < 16; i++)
        body += "A line of message text, long enough to look like one.\r";
    WriteThousand(state, body, std::string("\x01MSGID: 2:5020/9696 12345678\x01PID: Tandemoor") + '\0', 0);
}
BENCHMARK(BM_Write1000)->Unit(benchmark::kMillisecond)->UseRealTime();

/* 1,000 messages of 800 bytes into an area limited to 200. */
static void BM_Write1000Limited(benchmark::State& state)
{
    WriteThousand(state, std::string(800, 'x'), "", 200);
}
BENCHMARK(BM_Write1000Limited)->Unit(benchmark::kMillisecond)->UseRealTime();

/* Exact uid to number lookups in the fixture area (each re-reads the header). */
static void BM_UidToMsgn(benchmark::State& state)
{
    OpenApi();
    HAREA a = OpenFixture(state);
    if (!a)
        return;
    uint32_t uid = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(MsgUidToMsgn(a, uid, UID_EXACT));
        uid = uid % 1834 + 1;
    }
    MsgCloseArea(a);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UidToMsgn);
