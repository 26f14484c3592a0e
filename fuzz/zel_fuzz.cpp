/* Fuzz target: the interpreter layer (zel/) running a script made of the input, as a safe
 * run (zelRunFile with tag 36) and as a hook text (zelRunText), with test built-ins that
 * cover the argument formats, text and integer results, failures, arrays and nested runs.
 * A Lua error is fine; a crash, a sanitizer report or a broken result is not.
 *
 * A script may loop for ever or eat all memory. So that each input ends, the target uses the
 * interpreter's own limits: a memory ceiling for the instance, an instruction budget for the
 * safe run, and a poll that stops the runs once an input has had a second.
 *
 * With FUZZ_VERBOSE set in the environment, prints and script errors go to standard error.
 *
 * Input: a switch byte (bit 0: also run the text outside safe mode with zelRunText; bit 1:
 * the print event on; bit 2: errors reach the dispatcher), then the script. */
#include <lua.hpp>

#include <cstring>
#include <ctime>
#include <string>

#include "fuzz/fuzz_util.h"
#include "zel/zel.h"

/* ==== The budget of each input ==== */

static struct timespec fz_Start;

constexpr long long FZ_MAX_STEPS = 200000;   /* instructions of the safe run */
constexpr long long FZ_MAX_BYTES = 32 << 20; /* what the instance may hold */

/* The interpreter's poll: ends the runs once an input has had its second. */
static int fz_Poll()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    double spent = (double)(now.tv_sec - fz_Start.tv_sec) + (now.tv_nsec - fz_Start.tv_nsec) / 1e9;
    return spent > 1.0;
}

/* ==== Test built-ins ==== */

enum {
    ID_ECHO, ID_INC, ID_OPT, ID_JOIN, ID_GET, ID_SET, ID_DIMS, ID_TAKE, ID_SIZE, ID_RUN,
    ID_NOTHING, ID_FAIL, ID_BADTAGS, ID_VAR_I = 100, ID_VAR_S,
};

struct FzBuiltin {
    const char* name;
    int id;
    char result;
    const char* format;
};

static const FzBuiltin fz_Builtins[] = {
    {"echo", ID_ECHO, 'S', "S"},     {"inc", ID_INC, 'I', "I"},
    {"opt", ID_OPT, 'I', "Sis"},     {"join", ID_JOIN, 'S', "o>"},
    {"aget", ID_GET, 'S', "BI"},     {"aset", ID_SET, 'I', "BIS"},
    {"adims", ID_DIMS, 'I', "BI"},   {"atake", ID_TAKE, 'I', "BIS"},
    {"asize", ID_SIZE, 'I', "B"},    {"run", ID_RUN, 'I', "S>"},
    {"nothing", ID_NOTHING, 'I', ""}, {"fail", ID_FAIL, 'I', "s"},
    {"badtags", ID_BADTAGS, 'I', "b"},
};

static ZelHandle fz_Zel = nullptr;
static const bool fz_Verbose = getenv("FUZZ_VERBOSE") != nullptr; /* shows prints and errors */
static int fz_Depth = 0;

static int fz_SendInt(int32_t v)
{
    ZelTag t[] = {{ZEL_TAG_RESULT_INT, v}, {ZEL_TAG_END, 0}};
    return zelSend(fz_Zel, t) == ZEL_OK ? 0 : 1;
}

static int fz_SendText(const char* s, size_t len)
{
    ZelTag t[] = {{ZEL_TAG_RESULT_TEXT, (intptr_t)s}, {ZEL_TAG_RESULT_LEN, (intptr_t)len},
                  {ZEL_TAG_END, 0}};
    return zelSend(fz_Zel, t) == ZEL_OK ? 0 : 1;
}

/* The checks every call record must pass before the test built-ins use it. */
static void fz_CheckRecord(const ZelCallRecord* c)
{
    if (c->count < 0 || (c->count > 0 && (!c->args || !c->lens || !c->types)) ||
        strlen(c->types) != (size_t)c->count)
        abort();
    for (int i = 0; i < c->count; i++) {
        char t = c->types[i];
        if (t != 'S' && t != 'I' && t != 'B')
            abort();
        if (t == 'S' && (!c->args[i].s || c->args[i].s[c->lens[i]] != '\0'))
            abort();
    }
}

/* The argument checks must have made the record fit the format. */
static void fz_CheckFormat(const ZelCallRecord* c, const char* format)
{
    for (int i = 0; i < c->count; i++) {
        char f = 0;
        for (int k = 0, j = 0; format[j]; j++) {
            if (format[j] == '>') {
                f = format[j - 1];
                break;
            }
            if (k++ == i) {
                f = format[j];
                break;
            }
        }
        char t = c->types[i];
        bool fits = (f == 'S' || f == 's') ? t == 'S'
                    : (f == 'I' || f == 'i') ? t == 'I'
                    : (f == 'B' || f == 'b') ? t == 'B'
                    : f == 'o' ? (t == 'S' || t == 'I') : false;
        if (!fits)
            abort();
    }
    size_t required = 0;
    for (const char* p = format; *p && *p != '>'; p++)
        if (*p == 'S' || *p == 'I' || *p == 'B')
            required++;
    if ((size_t)c->count < required && !strchr(format, '>'))
        abort();
}

static int fz_Array(const ZelCallRecord* c)
{
    ZelArrayRef a = c->args[0].b;
    int idx[2] = {c->count > 1 ? c->args[1].i : 0, -1};
    switch (c->id) {
    case ID_SIZE: {
        ZelDims d = {0, nullptr};
        ZelTag t[] = {{ZEL_TAG_ARR_DIMS, (intptr_t)&d}, {ZEL_TAG_END, 0}};
        if (zelArray(fz_Zel, a, t) != ZEL_OK || d.count != 1 || !d.sizes || d.sizes[0] < 0)
            abort();
        return fz_SendInt(d.sizes[0]);
    }
    case ID_GET: {
        const char* text = nullptr;
        ZelTag t[] = {{ZEL_TAG_ARR_INDEX, (intptr_t)idx}, {ZEL_TAG_ARR_TEXT, (intptr_t)&text},
                      {ZEL_TAG_END, 0}};
        if (zelArray(fz_Zel, a, t) != ZEL_OK)
            return 1;
        if (!text || text[ZEL_TextLength(text)] != '\0')
            abort();
        return fz_SendText(text, ZEL_TextLength(text));
    }
    case ID_SET: {
        ZelTag t[] = {{ZEL_TAG_ARR_INDEX, (intptr_t)idx}, {ZEL_TAG_ARR_COPY, (intptr_t)c->args[2].s},
                      {ZEL_TAG_END, 0}};
        return zelArray(fz_Zel, a, t) == ZEL_OK ? fz_SendInt(0) : 1;
    }
    case ID_TAKE: {
        size_t len = c->lens[2];
        char* s = zelNewString(fz_Zel, len + 4);
        if (!s)
            return 1;
        memcpy(s, c->args[2].s, len);
        /* The host may shorten the text through its length word. */
        uint32_t n = (uint32_t)len;
        memcpy(s - sizeof n, &n, sizeof n);
        ZelTag t[] = {{ZEL_TAG_ARR_INDEX, (intptr_t)idx}, {ZEL_TAG_ARR_TAKE, (intptr_t)s},
                      {ZEL_TAG_END, 0}};
        return zelArray(fz_Zel, a, t) == ZEL_OK ? fz_SendInt(0) : 1;
    }
    case ID_DIMS: {
        int size = idx[0] > 100000 ? 100000 : idx[0];
        ZelDims d = {1, &size};
        ZelTag t[] = {{ZEL_TAG_ARR_SETDIMS, (intptr_t)&d}, {ZEL_TAG_END, 0}};
        return zelArray(fz_Zel, a, t) == ZEL_OK ? fz_SendInt(size) : 1;
    }
    }
    return 1;
}

static int fz_Dispatch(const ZelCallRecord* c)
{
    fz_CheckRecord(c);
    if (c->id == ZEL_EV_ERROR) {
        char text[256];
        zelErrorText(fz_Zel, c->count > 0 ? c->args[0].i : 0, text, sizeof text);
        int line = -1;
        const char* file = nullptr;
        ZelTag t[] = {{ZEL_TAG_ERROR_LINE, (intptr_t)&line}, {ZEL_TAG_ERROR_FILE, (intptr_t)&file},
                      {ZEL_TAG_END, 0}};
        if (zelSend(fz_Zel, t) != ZEL_OK || !file || strnlen(text, sizeof text) >= sizeof text)
            abort();
        if (fz_Verbose)
            fprintf(stderr, "script error: %s:%d: %s\n", file, line, text);
        return 0;
    }
    if (c->id == ZEL_EV_PRINT) {
        if (fz_Verbose && c->types[0] == 'S')
            fprintf(stderr, "%s", c->args[0].s);
        else if (fz_Verbose)
            fprintf(stderr, "%d", c->args[0].i);
        return 0;
    }
    for (const FzBuiltin& b : fz_Builtins)
        if (b.id == c->id)
            fz_CheckFormat(c, b.format);
    switch (c->id) {
    case ID_ECHO: return fz_SendText(c->args[0].s, c->lens[0]);
    case ID_INC: return fz_SendInt(c->args[0].i + 1);
    case ID_OPT: return fz_SendInt(c->count);
    case ID_JOIN: {
        std::string s;
        for (int i = 0; i < c->count; i++)
            s += c->types[i] == 'S' ? std::string(c->args[i].s, c->lens[i]) : std::to_string(c->args[i].i);
        return fz_SendText(s.c_str(), s.size());
    }
    case ID_GET: case ID_SET: case ID_DIMS: case ID_TAKE: case ID_SIZE:
        return fz_Array(c);
    case ID_RUN: {
        /* A hook text or runfile inside a built-in call, as the host's more prompt runs one. */
        if (fz_Depth >= 4)
            return 1;
        const char* lines[8];
        int n = c->count > 8 ? 8 : c->count;
        for (int i = 0; i < n; i++)
            lines[i] = c->args[i].s;
        fz_Depth++;
        int rc = zelRunText(fz_Zel, lines, n, nullptr);
        fz_Depth--;
        int32_t result = 0;
        ZelTag t[] = {{ZEL_TAG_TEXT_RESULT, (intptr_t)&result}, {ZEL_TAG_END, 0}};
        zelSend(fz_Zel, t);
        return rc == ZEL_OK ? fz_SendInt(result) : 1;
    }
    case ID_NOTHING: return 0;
    case ID_FAIL: return 1;
    case ID_BADTAGS: {
        ZelTag bad[] = {{999, 0}, {ZEL_TAG_END, 0}};
        if (zelSend(fz_Zel, bad) != ZEL_ERR_TAG)
            abort();
        if (c->count > 0) {
            const char* text = nullptr;
            ZelTag noIndex[] = {{ZEL_TAG_ARR_TEXT, (intptr_t)&text}, {ZEL_TAG_END, 0}};
            if (zelArray(fz_Zel, c->args[0].b, noIndex) == ZEL_OK)
                abort();
            int idx[2] = {-1, -1};
            ZelTag badIndex[] = {{ZEL_TAG_ARR_INDEX, (intptr_t)idx}, {ZEL_TAG_END, 0}};
            if (zelArray(fz_Zel, c->args[0].b, badIndex) == ZEL_OK)
                abort();
        }
        return 0;
    }
    case ID_VAR_I: return fz_SendInt(42);
    case ID_VAR_S: return fz_SendText("var", 3);
    }
    return 1;
}

/* ==== The runs ==== */

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    FuzzReader in(data, size);
    uint8_t sw = in.u8();
    std::string script = in.rest();
    const std::string path = Fuzz_ScratchDir() + "/script.lua";
    Fuzz_WriteFile(path, script);

    clock_gettime(CLOCK_MONOTONIC, &fz_Start);
    ZelTag init[] = {{ZEL_TAG_PRINT, (sw & 2) ? 1 : 0}, {ZEL_TAG_ERRORS, (sw & 4) ? 1 : 0},
                     {ZEL_TAG_MEMORY, FZ_MAX_BYTES}, {ZEL_TAG_POLL, (intptr_t)fz_Poll},
                     {ZEL_TAG_END, 0}};
    fz_Zel = zelInit(fz_Dispatch, init);
    if (!fz_Zel)
        abort();
    for (const FzBuiltin& b : fz_Builtins)
        if (zelAddFunction(fz_Zel, b.name, b.id, b.result, b.format, nullptr) != ZEL_OK)
            abort();
    zelAddVariable(fz_Zel, "var_i", ID_VAR_I, 'I', "", nullptr);
    zelAddVariable(fz_Zel, "var_s", ID_VAR_S, 'S', "", nullptr);

    ZelTag safe[] = {{ZEL_TAG_SHARE, 0}, {ZEL_TAG_SAFE, 1}, {ZEL_TAG_STEPS, FZ_MAX_STEPS},
                     {ZEL_TAG_MILLIS, 1000}, {ZEL_TAG_SAFE_MEMORY, FZ_MAX_BYTES / 2},
                     {ZEL_TAG_END, 0}};
    int rc = zelRunFile(fz_Zel, path.c_str(), safe);
    if (rc < ZEL_OK || rc > ZEL_ERR_HANDLER)
        abort();
    if (sw & 1) {
        clock_gettime(CLOCK_MONOTONIC, &fz_Start);
        const char* lines[] = {script.c_str()};
        rc = zelRunText(fz_Zel, lines, 1, nullptr);
        if (rc < ZEL_OK || rc > ZEL_ERR_HANDLER)
            abort();
    }
    zelFree(fz_Zel);
    fz_Zel = nullptr;
    return 0;
}
