/* The script host: the bridge between the interpreter and the rest of Tandemoor.
 *
 * zelmain.cpp owns the registry of built-ins, the dispatcher, script errors, runfile/runsafe
 * and safe mode. Each family of built-ins lives in its own file (zel_console.cpp,
 * zel_hooks.cpp, zel_users.cpp, zel_utility.cpp, zel_messages.cpp, zel_files.cpp): one
 * handler per built-in, called with the per-call record below, and at the end of the file the
 * family's registry rows. Adding a built-in is one handler and one row there. This header
 * gives the family files what they need: reading the arguments, handing back a result, safe
 * mode, failing with an error line of source "zelmain", and the confined path.
 *
 * Includes run downward only: a family file may include this header, host/tandemoor.h, the
 * modules below the host (messages/, files/, users/, text/, terminal/, platform/) and zel/zel.h.
 * It reaches the message base through messages/ (not msgapi/ itself) and the interpreter
 * through zel_Instance(); no family file calls into another, and no module below includes a
 * host header.
 *
 * A handler never sees a call of a function marked "no effect" in safe mode: the dispatcher
 * answers those itself (nothing handed back). Confined, capped and reads-only functions check
 * zel_SafeMode() themselves. */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/errline.h"
#include "zel/zel.h"

/* ==== Per-call record ==== */

constexpr int ZEL_RESULT_SIZE = 1024; /* text results hold at most 1023 characters */

/* How a handler ends the call. */
enum {
    ZEL_CALL_DONE = 0,    /* go on to the common end: hand back what is set, check carrier */
    ZEL_CALL_NOW = 1,     /* "ends at once": the dispatcher returns 0, no result, no check */
    ZEL_CALL_FAILED = -1, /* "fails": the error line is written; the dispatcher returns -1 */
};

/* The state of one dispatcher call, fresh for each; calls nest (hooks, runfile, runsafe). */
struct ZelCall {
    const ZelCallRecord* rec; /* the interpreter's record: arguments, count, type letters */
    int id;
    bool intSet;
    int32_t intValue;
    bool textSet;
    size_t textLen;
    char text[ZEL_RESULT_SIZE];
    int rc; /* the dispatcher's result; a long text handed back directly sets it */
};

/* ==== Arguments ==== */

/* Number of arguments given (optional ones are recognised by this count). */
int zel_Count(const ZelCall& c);

/* Type letter of argument i: 'S', 'I', 'B', or 0 when not given. */
char zel_Type(const ZelCall& c, int i);

/* Argument i as an integer (0 when not given or not an integer). */
int32_t zel_Int(const ZelCall& c, int i);

/* Argument i as a text ("" when not given or not a text); valid until the call returns. */
const char* zel_Text(const ZelCall& c, int i);
size_t zel_TextLen(const ZelCall& c, int i);

/* Argument i as an array (nullptr when not an array). */
ZelArrayRef zel_Array(const ZelCall& c, int i);

/* ==== Arrays (argument i must be an array; failures are -1 / false) ==== */

int zel_ArraySize(const ZelCall& c, int i);
bool zel_ArrayGet(const ZelCall& c, int i, int index, std::string* out);
bool zel_ArraySet(const ZelCall& c, int i, int index, const char* text, size_t len);
/* Leaves exactly n elements; new ones are empty texts. */
bool zel_ArrayResize(const ZelCall& c, int i, int n);

/* ==== Results ==== */

void zel_ReturnInt(ZelCall& c, int32_t value);
/* A text into the result buffer, cut at 1023 characters. */
void zel_ReturnText(ZelCall& c, const char* text);
void zel_ReturnBytes(ZelCall& c, const char* data, size_t len);
void zel_ReturnTextF(ZelCall& c, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
/* A text that may be longer than the buffer, handed to the interpreter now; the result of
 * that hand-over becomes the call's return code. */
void zel_ReturnLongText(ZelCall& c, const char* data, size_t len);

/* ==== Failing ==== */

/* Every family reports with source name zelmain: `return ERROR_LINE(num, fmt, ...);` writes
 * the error line and gives -1, which is ZEL_CALL_FAILED. */
static const char* const ERR_SRC = "zelmain";
static_assert(ZEL_CALL_FAILED == -1, "ERROR_LINE's result fails the call");

/* ==== Safe mode and the instance ==== */

/* True while a runsafe run is in progress. */
bool zel_SafeMode();

/* Sets the safe-mode depth and gives the one it replaces; the hook runners leave safe mode
 * for the outer script's own hook texts. */
int zel_SwapSafeDepth(int depth);

/* The name's base part (after its last backslash, else colon, else slash) inside the safe
 * directory. The text is valid until the next call. */
const char* zel_SafePath(const char* name);

/* The safe directory, "." while it is empty (the current folder, never the root). */
const char* zel_SafeFolder();

/* zel_SafePath, and a check that the file lies inside the safe folder once symbolic links
 * are followed (for a file yet to be written: its folder). False after an error line when a
 * link leads out; *path is then not to be used. */
bool zel_ConfinedPath(const char* name, std::string* path);

/* The interpreter instance (nullptr before ZEL_Run has started it). */
ZelHandle zel_Instance();

/* The interpreter's version and revision. 0, or -1 after the error line. */
int zel_Version(int* version, int* revision);

/* ==== The host's operations ==== */

/* Starts the instance, registers the built-ins, runs the script, ends the instance. Result:
 * the run's result, or -1 when the interpreter's version cannot be read. */
int ZEL_Run(const char* file);

/* The interpreter's single callback (see zel.h). */
int ZEL_Dispatch(const ZelCallRecord* rec);

/* Steps of ZEL_Run before the script runs, and its end; tests use them to drive the hooks. */
int zel_Open();
void zel_Close();

/* Hook runners (installed into terminal/comm): 0, or -1 after an error line. */
int ZEL_MorePrompt(int* answer);
int ZEL_TimeLeft();
int ZEL_Timeout();

/* ==== The registry ==== */

/* What a built-in does in safe mode: works; no effect (the dispatcher answers, the handler
 * never runs); confined file names, capped sleep and reads-only screen length (the handler
 * checks zel_SafeMode() itself). */
enum ZelSafe { ZEL_SAFE_WORKS, ZEL_SAFE_NONE, ZEL_SAFE_CONFINED, ZEL_SAFE_CAPPED, ZEL_SAFE_READS };

/* A built-in's code: gives one of the ZEL_CALL_ ends. */
using ZelHandler = int (*)(ZelCall& c);

/* One built-in function or variable. */
struct ZelRow {
    const char* name;   /* the name scripts use */
    int id;             /* the dispatcher's number, 0 to ZEL_MAX_ID */
    char result;        /* 'I' or 'S' */
    const char* format; /* argument letters, "-" for a variable */
    ZelSafe safe;
    ZelHandler handler;
};

constexpr int ZEL_MAX_ID = 90;

/* A family's rows. Each family file ends with its own table:
 *     static const ZelRow zel_ConsoleTable[] = {{"getint", 0, 'I', "si", ZEL_SAFE_WORKS, zel_GetInt}, ...};
 *     const ZelRows zel_ConsoleRows = zel_Rows(zel_ConsoleTable);
 * and zelmain.cpp lists the family tables. */
struct ZelRows {
    const ZelRow* rows;
    size_t count;
};

template <size_t N>
constexpr ZelRows zel_Rows(const ZelRow (&rows)[N])
{
    return ZelRows{rows, N};
}

extern const ZelRows zel_MainRows;     /* zelmain.cpp: runfile, runsafe */
extern const ZelRows zel_ConsoleRows;  /* zel_console.cpp */
extern const ZelRows zel_HooksRows;    /* zel_hooks.cpp: hooks, settings, bye, the variables */
extern const ZelRows zel_UtilityRows;  /* zel_utility.cpp */
extern const ZelRows zel_UsersRows;    /* zel_users.cpp */
extern const ZelRows zel_MessagesRows; /* zel_messages.cpp */
extern const ZelRows zel_FilesRows;    /* zel_files.cpp */

/* The row of an id, or nullptr when no built-in has it. */
const ZelRow* zel_RowById(int id);
