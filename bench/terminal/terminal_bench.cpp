/* The terminal's hot paths: the print engine on a typical listing line and on long outputs,
 * the word-wrapping printer on a message body, and the output translation. The console is
 * sent to /dev/null, so what is measured is the host's own work. */
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "terminal/comm.h"
#include "terminal/sprintf.h"

namespace {

/* The console goes to /dev/null while a printer runs (the report shares standard output). */
struct QuietConsole {
    int saved;
    QuietConsole()
    {
        fflush(stdout);
        saved = dup(STDOUT_FILENO);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        close(null);
    }
    ~QuietConsole()
    {
        fflush(stdout);
        dup2(saved, STDOUT_FILENO);
        close(saved);
    }
};

void BM_SprFormatListingLine(benchmark::State& state)
{
    const char* fmt = "%-12s %8u %02d-%02d-%02d %s\n";
    const char* name = "TANDEM11.ZIP";
    const char* desc = "The sample BBS with its scripts";
    std::vector<intptr_t> args = {(intptr_t)fmt, (intptr_t)name, 123456, 3, 10, 95, (intptr_t)desc};
    for (auto _ : state) {
        char* out = nullptr;
        SPR_Format(&out, fmt, args.data(), "SSIIIIS");
        benchmark::DoNotOptimize(out);
        free(out);
    }
}
BENCHMARK(BM_SprFormatListingLine);

/* Many single characters: the 32-byte stage and the 128-byte growth slack at work. */
void BM_SprFormatManyChars(benchmark::State& state)
{
    std::string fmt;
    std::vector<intptr_t> args = {0};
    std::string types = "S";
    for (int i = 0; i < state.range(0); i++) {
        fmt += "%c";
        args.push_back('a' + i % 26);
        types += 'I';
    }
    args[0] = (intptr_t)fmt.c_str();
    for (auto _ : state) {
        char* out = nullptr;
        SPR_Format(&out, fmt.c_str(), args.data(), types.c_str());
        benchmark::DoNotOptimize(out);
        free(out);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SprFormatManyChars)->Arg(64)->Arg(4096);

void BM_PrintWrappedMessage(benchmark::State& state)
{
    std::string body;
    while (body.size() < 8000)
        body += "The quick brown fox jumps over the lazy dog, \x1b[1;33mtwice\x1b[0;37m. ";
    COM_ResetSettings();
    com_Local = true;
    com_ScreenLen = 1 << 30; /* no paging: the hook is not what is measured */
    QuietConsole quiet;
    for (auto _ : state) {
        com_LineCount = 0;
        COM_PrintWrapped(body.c_str());
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)body.size());
}
BENCHMARK(BM_PrintWrappedMessage);

void BM_TranslateOutSwedish(benchmark::State& state)
{
    std::string text(4096, '\0');
    for (size_t i = 0; i < text.size(); i++)
        text[i] = (char)(i % 256);
    com_Charset = COM_CS_SWEDISH7;
    for (auto _ : state) {
        std::string copy = text;
        COM_TranslateOut(copy.data(), copy.size());
        benchmark::DoNotOptimize(copy.data());
    }
    com_Charset = COM_CS_CP850;
    state.SetBytesProcessed(state.iterations() * (int64_t)text.size());
}
BENCHMARK(BM_TranslateOutSwedish);

/* Every code page 850 character to UTF-8 (arg 0) or back (arg 1), as translate() does it. */
void BM_TranslateUtf8(benchmark::State& state)
{
    std::string text(4096, '\0');
    for (size_t i = 0; i < text.size(); i++)
        text[i] = (char)(1 + i % 255);
    char* utf8 = nullptr;
    COM_Translate(text.c_str(), COM_CS_CP850, COM_CS_UTF8, &utf8);
    bool back = state.range(0) == 1;
    const char* in = back ? utf8 : text.c_str();
    for (auto _ : state) {
        char* out = nullptr;
        COM_Translate(in, back ? COM_CS_UTF8 : COM_CS_CP850, back ? COM_CS_CP850 : COM_CS_UTF8, &out);
        benchmark::DoNotOptimize(out);
        free(out);
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)text.size());
    free(utf8);
}
BENCHMARK(BM_TranslateUtf8)->Arg(0)->Arg(1);

} // namespace
