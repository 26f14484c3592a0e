/* The script host: the bridge between the interpreter and the rest of Tandemoor.
 *
 * zelmain.cpp owns the registry of built-ins, the dispatcher, script errors, runfile/runsafe
 * and safe mode. Each family of built-ins lives in its own file (bi_console.cpp,
 * bi_hooks.cpp, bi_users.cpp, bi_utility.cpp, bi_messages.cpp, bi_files.cpp, bi_nodes.cpp): one
 * handler per built-in, called with the per-call record below, and at the end of the file the
 * family's registry rows. Adding a built-in is one handler and one row there. This header
 * gives the family files what they need: reading the arguments, handing back a result, safe
 * mode, failing with an error line of source "zelmain", and the confined path.
 *
 * Names. Everything of the script host is `bi_` (functions, module state, family tables),
 * `Bi` (types) or `BI_` (constants), in zelmain.cpp as in the family files, private or not.
 * The exceptions are the host's established names, kept as they are: its entry points, which
 * the interpreter, the terminal and the program call (ZEL_Run, ZEL_Dispatch, ZEL_MorePrompt,
 * ZEL_TimeLeft, ZEL_Timeout, ZEL_NodeMsg, ZEL_NodeWait), the confined path zel_SafePath with the safe directory
 * zel_SafeDir, and the hook texts zel_Hooks; and ERR_SRC, the error-line name every module
 * defines. Any other `zel`, `Zel` or `ZEL_` name belongs to the interpreter layer (zel/zel.h,
 * and the zel_ statics inside zel/).
 *
 * Includes run downward only: a family file may include this header, host/tandemoor.h, the
 * modules below the host (messages/, files/, users/, nodes/, text/, terminal/, platform/) and
 * zel/zel.h.
 * It reaches the message base through messages/ (not msgapi/ itself) and the interpreter
 * through bi_Instance(); no family file calls into another, and no module below includes a
 * host header.
 *
 * A handler never sees a call of a function marked "no effect" in safe mode: the dispatcher
 * answers those itself (nothing handed back). Confined, capped and reads-only functions check
 * bi_SafeMode() themselves. */
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <span>
#include <string>

#include "platform/errline.h"
#include "zel/zel.h"

/* ==== Per-call record ==== */

/* Text results hold at most 1023 characters: the interpreter lends each call its buffer. */
constexpr int BI_RESULT_SIZE = (int)ZEL_RESULT_SIZE;
static_assert(BI_RESULT_SIZE == 1024, "text results hold at most 1023 characters");

/* How a handler ends the call. */
enum {
    BI_CALL_DONE = 0,    /* go on to the common end: hand back what is set, check carrier */
    BI_CALL_NOW = 1,     /* "ends at once": the dispatcher returns 0, no result, no check */
    BI_CALL_FAILED = -1, /* "fails": the error line is written; the dispatcher returns -1 */
};

/* The state of one dispatcher call, fresh for each; calls nest (hooks, runfile, runsafe). */
struct BiCall {
    const ZelCallRecord* rec; /* the interpreter's record: arguments, count, type letters */
    int id;
    bool intSet;
    int32_t intValue;
    bool textSet;
    size_t textLen;
    char* text; /* BI_RESULT_SIZE bytes: the record's result buffer, handed back uncopied */
    int rc; /* the dispatcher's result; a long text handed back directly sets it */
};

/* ==== Arguments ==== */

/* Number of arguments given (optional ones are recognised by this count). */
int bi_Count(const BiCall& c);

/* Type letter of argument i: 'S', 'I', 'B', or 0 when not given. */
char bi_Type(const BiCall& c, int i);

/* Argument i as an integer (0 when not given or not an integer). */
int32_t bi_Int(const BiCall& c, int i);

/* Argument i as a text ("" when not given or not a text); valid until the call returns. */
const char* bi_Text(const BiCall& c, int i);
size_t bi_TextLen(const BiCall& c, int i);

/* Argument i as an array (nullptr when not an array). */
ZelArrayRef bi_Array(const BiCall& c, int i);

/* ==== Arrays (argument i must be an array; failures are -1 / false) ==== */

int bi_ArraySize(const BiCall& c, int i);
bool bi_ArrayGet(const BiCall& c, int i, int index, std::string* out);
bool bi_ArraySet(const BiCall& c, int i, int index, const char* text, size_t len);
/* Leaves exactly n elements; new ones are empty texts. */
bool bi_ArrayResize(const BiCall& c, int i, int n);

/* ==== Results ==== */

void bi_ReturnInt(BiCall& c, int32_t value);
/* A text into the result buffer, cut at 1023 characters. */
void bi_ReturnText(BiCall& c, const char* text);
void bi_ReturnBytes(BiCall& c, const char* data, size_t len);
void bi_ReturnTextF(BiCall& c, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
/* A text that may be longer than the buffer, handed to the interpreter now; the result of
 * that hand-over becomes the call's return code. */
void bi_ReturnLongText(BiCall& c, const char* data, size_t len);

/* ==== Failing ==== */

/* Every family reports with source name zelmain: `return ERROR_LINE(num, fmt, ...);` writes
 * the error line and gives -1, which is BI_CALL_FAILED. */
static const char* const ERR_SRC = "zelmain";
static_assert(BI_CALL_FAILED == -1, "ERROR_LINE's result fails the call");

/* ==== Safe mode and the instance ==== */

/* True while a runsafe run is in progress. */
bool bi_SafeMode();

/* Sets the safe-mode depth and gives the one it replaces; the hook runners leave safe mode
 * for the outer script's own hook texts. */
int bi_SwapSafeDepth(int depth);

/* The name's base part (after its last backslash, else colon, else slash) inside the safe
 * directory. The text is valid until the next call. */
const char* zel_SafePath(const char* name);

/* The safe directory, "." while it is empty (the current folder, never the root). */
const char* bi_SafeFolder();

/* zel_SafePath, and a check that the file lies inside the safe folder once symbolic links
 * are followed (for a file yet to be written: its folder). False after an error line when a
 * link leads out; *path is then not to be used. */
bool bi_ConfinedPath(const char* name, std::string* path);

/* Outside a safe run true; in one, true when the door may still write bytes in this run
 * (TANDEMOOR_DOOR_WRITE_KB), which are then counted; false after an error line. */
bool bi_DoorMayWrite(size_t bytes);

/* A child program started at `started` has ended: the call's grace counts from the end of
 * its time or from the start of the child, whichever came later, if the time ran out. */
void bi_ChildEnded(time_t started);

/* The largest message body a caller may save, in bytes (TANDEMOOR_MESSAGE_KB). */
long long bi_MessageLimit();

/* The interpreter instance (nullptr before ZEL_Run has started it). */
ZelHandle bi_Instance();

/* The interpreter's version and revision. 0, or -1 after the error line. */
int bi_Version(int* version, int* revision);

/* ==== The host's operations ==== */

/* Starts the instance, registers the built-ins, runs the script, ends the instance. Result:
 * the run's result, or -1 when the interpreter's version cannot be read. */
int ZEL_Run(const char* file);

/* The interpreter's single callback (see zel.h). */
int ZEL_Dispatch(const ZelCallRecord* rec);

/* Steps of ZEL_Run before the script runs, and its end; tests use them to drive the hooks. */
int bi_Open();
void bi_Close();

/* Hook runners (installed into terminal/comm): 0, or -1 after an error line. */
int ZEL_MorePrompt(int* answer);
int ZEL_TimeLeft();
int ZEL_Timeout();

/* The nodemsg hook (bi_hooks.cpp), which the node duties of the key wait run when a message
 * has come: *ran false when no nodemsg text is set (the host then shows the messages
 * itself). 0, or -1 after an error line. */
int ZEL_NodeMsg(bool* ran);

/* The node duties of the key wait (bi_nodes.cpp, installed into terminal/comm): messages
 * from other nodes, the sysop breaking in for a chat. 0 wait on, 1 end the wait. */
int ZEL_NodeWait();

/* ==== The registry ==== */

/* What a built-in does in safe mode: works; no effect (the dispatcher answers, the handler
 * never runs); confined file names, capped sleep, reads-only screen length and environment
 * variables of an allow-list only (the handler checks bi_SafeMode() itself). */
enum BiSafe { BI_SAFE_WORKS, BI_SAFE_NONE, BI_SAFE_CONFINED, BI_SAFE_CAPPED, BI_SAFE_READS,
              BI_SAFE_LISTED };

/* A built-in's code: gives one of the BI_CALL_ ends. */
using BiHandler = int (*)(BiCall& c);

/* One built-in function or variable. */
struct BiRow {
    const char* name;   /* the name scripts use */
    int id;             /* the dispatcher's number, 0 to BI_MAX_ID */
    char result;        /* 'I' or 'S' */
    const char* format; /* argument letters, "-" for a variable */
    BiSafe safe;
    BiHandler handler;
};

constexpr int BI_MAX_ID = 111;

/* A family's rows. Each family file ends with its own table:
 *     static const BiRow bi_ConsoleTable[] = {{"getint", 0, 'I', "si", BI_SAFE_WORKS, bi_GetInt}, ...};
 *     const BiRows bi_ConsoleRows = bi_Rows(bi_ConsoleTable);
 * and zelmain.cpp lists the family tables. */
struct BiRows {
    const BiRow* rows;
    size_t count;
};

template <size_t N>
constexpr BiRows bi_Rows(const BiRow (&rows)[N])
{
    return BiRows{rows, N};
}

extern const BiRows bi_MainRows;     /* zelmain.cpp: runfile, runsafe */
extern const BiRows bi_ConsoleRows;  /* bi_console.cpp */
extern const BiRows bi_HooksRows;    /* bi_hooks.cpp: hooks, settings, bye, the variables */
extern const BiRows bi_UtilityRows;  /* bi_utility.cpp */
extern const BiRows bi_UsersRows;    /* bi_users.cpp */
extern const BiRows bi_MessagesRows; /* bi_messages.cpp */
extern const BiRows bi_FilesRows;    /* bi_files.cpp */
extern const BiRows bi_NodesRows;    /* bi_nodes.cpp */

/* Every family's rows, in the order they are registered: the one place the registry's facts
 * are written (tests/host/registry.txt lists them for review, docs/scripting.md describes
 * them, and tests hold both to these rows). */
std::span<const BiRows* const> bi_Families();

/* The row of an id, or nullptr when no built-in has it. */
const BiRow* bi_RowById(int id);
