/* The script host: the bridge between the interpreter and the rest of Tandemoor.
 *
 * zelmain.cpp owns the registry of built-ins, the dispatcher, script errors, runfile/runsafe
 * and safe mode. Each family of built-ins lives in its own file (zel_console.cpp,
 * zel_hooks.cpp, zel_users.cpp, zel_utility.cpp, zel_messages.cpp, zel_files.cpp) and exports
 * one handler that the dispatcher calls with the per-call record below. This header gives the
 * family files what they need: reading the arguments, handing back a result, safe mode,
 * failing with an error line of source "zelmain", and the confined path.
 *
 * A handler never sees a call of a function marked "no effect" in safe mode: the dispatcher
 * answers those itself (nothing handed back). Confined, capped and reads-only functions check
 * zel_SafeMode() themselves. */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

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

/* Writes the error line (source "zelmain", the given line) and gives ZEL_CALL_FAILED. */
int zel_FailAt(int line, int num, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
#define ZEL_FAIL(num, ...) zel_FailAt(__LINE__, (num), __VA_ARGS__)

/* ==== Safe mode and the instance ==== */

/* True while a runsafe run is in progress. */
bool zel_SafeMode();

/* Sets the safe-mode depth and gives the one it replaces; the hook runners leave safe mode
 * for the outer script's own hook texts. */
int zel_SwapSafeDepth(int depth);

/* The name's base part (after its last backslash, else colon, else slash) inside the safe
 * directory. The text is valid until the next call. */
const char* zel_SafePath(const char* name);

/* The interpreter instance (nullptr before ZEL_Run has started it). */
ZelHandle zel_Instance();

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

/* ==== Family handlers: one per file, selected by the registry ==== */

int zel_ConsoleCall(ZelCall& c);  /* zel_console.cpp */
int zel_HooksCall(ZelCall& c);    /* zel_hooks.cpp: hooks, settings, bye, the variables */
int zel_UtilityCall(ZelCall& c);  /* zel_utility.cpp */
int zel_UsersCall(ZelCall& c);    /* zel_users.cpp */
int zel_MessagesCall(ZelCall& c); /* zel_messages.cpp */
int zel_FilesCall(ZelCall& c);    /* zel_files.cpp */

/* IDs the families select on. */
enum {
    ZEL_ID_GETINT = 0, ZEL_ID_GETSTRING = 1, ZEL_ID_GETCHAR = 2, ZEL_ID_GETKEY = 3,
    ZEL_ID_TOUPPER = 4, ZEL_ID_RUNFILE = 5, ZEL_ID_RUNSAFE = 6, ZEL_ID_PRINTF = 7,
    ZEL_ID_LPRINTF = 8, ZEL_ID_SETFUNC = 9, ZEL_ID_CLEAR = 10, ZEL_ID_GOTOXY = 11,
    ZEL_ID_COLOUR = 12, ZEL_ID_SYSTEM = 13, ZEL_ID_LOADSTRING = 14, ZEL_ID_SAVESTRING = 15,
    ZEL_ID_LOADARRAY = 16, ZEL_ID_SAVEARRAY = 17, ZEL_ID_TRANSLATE = 18, ZEL_ID_FAPPEND = 19,
    ZEL_ID_FPREPEND = 20, ZEL_ID_FEXISTS = 21, ZEL_ID_GETENV = 22, ZEL_ID_TOKSTR = 24,
    ZEL_ID_SETDATESTR = 25, ZEL_ID_PARSECMND = 26, ZEL_ID_RANDOM = 27, ZEL_ID_SLEEP = 28,
    ZEL_ID_SORT = 29, ZEL_ID_INITUSER = 30, ZEL_ID_LOADUSER = 31, ZEL_ID_SAVEUSER = 32,
    ZEL_ID_GETUSERVAR = 33, ZEL_ID_SETUSERVAR = 34, ZEL_ID_SETUID = 35, ZEL_ID_GETUID = 36,
    ZEL_ID_CHARSET = 38, ZEL_ID_SCREENLEN = 39, ZEL_ID_SETTIMEOUT = 40,
    ZEL_ID_SETUSERTIME = 41, ZEL_ID_GOTOMAREA = 42, ZEL_ID_GETMAREA = 43, ZEL_ID_GETMSG = 45,
    ZEL_ID_PRINTMSG = 46, ZEL_ID_NEXTMSG = 47, ZEL_ID_MARKMSG = 48, ZEL_ID_SAVEMSGMAP = 49,
    ZEL_ID_PUTMSG = 50, ZEL_ID_CREATEMSG = 51, ZEL_ID_SENDMSG = 52, ZEL_ID_MSGID = 53,
    ZEL_ID_MSGMEMBER = 54, ZEL_ID_DELMSG = 55, ZEL_ID_PUTMSGFLAG = 56, ZEL_ID_GETMSGFLAG = 57,
    ZEL_ID_SETMAREASIZE = 58, ZEL_ID_GOTOFAREA = 59, ZEL_ID_FILELIST = 60,
    ZEL_ID_TYPEFILE = 61, ZEL_ID_FILEINFO = 62, ZEL_ID_FILEFLAG = 63, ZEL_ID_DSZFIELD = 64,
    ZEL_ID_SPLITPATH = 65, ZEL_ID_CLRFTAGS = 66, ZEL_ID_GETFTAG = 67, ZEL_ID_NEWFILES = 68,
    ZEL_ID_GETFFIELD = 69, ZEL_ID_SETFFIELD = 70, ZEL_ID_FKILL = 71, ZEL_ID_FMOVE = 72,
    ZEL_ID_FDELETE = 73, ZEL_ID_FRENAME = 74, ZEL_ID_FFINDFIRST = 75, ZEL_ID_FFINDNEXT = 76,
    ZEL_ID_NOWTIME = 77, ZEL_ID_TIME2STR = 78, ZEL_ID_STR2TIME = 79, ZEL_ID_TIMEPART = 80,
    ZEL_ID_SETSYSVAR = 81, ZEL_ID_BYE = 82,
    /* variables */
    ZEL_ID_ERRNO = 83, ZEL_ID_SYS_LOCAL = 84, ZEL_ID_SYS_COMPORT = 85, ZEL_ID_SYS_COMHANDLE = 86,
    ZEL_ID_SYS_TIMELEFT = 87, ZEL_ID_SYS_VERSION = 88, ZEL_ID_ZEL_VERSION = 89,
    ZEL_ID_SYS_SAFEMODE = 90,
};
