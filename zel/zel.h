/* ZEL: the script interpreter the host runs its scripts in, built on Lua 5.4.
 *
 * One instance runs the sysop's scripts. The host gives it a single callback, the dispatcher,
 * and registers its built-in functions and variables by name and ID; every call of a built-in,
 * every read of a built-in variable and every interpreter event then reaches the dispatcher as
 * a call record. Values travel between host and interpreter through tag lists: (tag, value)
 * pairs ended by tag 0; an "out" tag's value is an address the interpreter writes through.
 *
 * The host never touches Lua itself; everything it needs is here. Operations return ZEL_OK (0)
 * or one of the error codes below unless they name another result. */
#pragma once

#include <cstddef>
#include <cstdint>

typedef struct ZelInstance* ZelHandle;
typedef struct ZelArrayArg* ZelArrayRef;

/* ==== Error codes ==== */

enum {
    ZEL_OK = 0,
    ZEL_ERR_RUN = 1,     /* a run-time error in the script */
    ZEL_ERR_SYNTAX = 2,  /* the text does not compile (also: a binary chunk) */
    ZEL_ERR_MEMORY = 3,  /* not enough memory */
    ZEL_ERR_FILE = 4,    /* the script file cannot be read */
    ZEL_ERR_TAG = 5,     /* an unknown tag or a tag value that cannot be used */
    ZEL_ERR_NOCALL = 6,  /* a result was sent while no built-in call is in progress */
    ZEL_ERR_ARRAY = 7,   /* an array operation outside the array (index, dimensions) */
    ZEL_ERR_HANDLER = 8, /* the error handler itself failed */
};

/* ==== Tags ==== */

enum {
    ZEL_TAG_END = 0,
    /* zelInit */
    ZEL_TAG_PRINT = 15,     /* 1: scripts get print(), which sends event -7; 0: no print() */
    ZEL_TAG_ERRORS = 29,    /* 1: script errors reach the dispatcher as event -1 */
    ZEL_TAG_MEMORY = 50,    /* size_t: most bytes the instance may hold (0: no limit); an
                               allocation beyond it is the script error "not enough memory" */
    ZEL_TAG_POLL = 51,      /* ZelPollFn: called about every ZEL_POLL_MS while script code
                               runs, also when it calls no built-in (the host's carrier check);
                               non-zero ends every run in progress with a script error */
    /* zelRunFile */
    ZEL_TAG_SHARE = 16,     /* accepted for the host's call form; a safe run never shares */
    ZEL_TAG_SAFE = 36,      /* 1: run in a fresh environment that sees only built-ins and
                               standard libraries */
    /* zelRunFile, safe runs only (0 or absent: no limit) */
    ZEL_TAG_STEPS = 52,     /* the run's budget of virtual-machine instructions */
    ZEL_TAG_MILLIS = 53,    /* the run's wall-clock limit in milliseconds */
    ZEL_TAG_SAFE_MEMORY = 54, /* bytes the run may hold on top of what the instance holds */
    /* zelRunFile */
    ZEL_TAG_MAX_SIZE = 55,  /* the largest script file accepted, in bytes */
    /* zelSend */
    ZEL_TAG_RESULT_TEXT = 101, /* const char*: the current call hands back this text (a copy,
                                  unless it is the call record's result buffer) */
    ZEL_TAG_RESULT_LEN = 102,  /* its byte length (with 101; without it the text ends at NUL) */
    ZEL_TAG_RESULT_INT = 103,  /* the current call hands back this integer */
    ZEL_TAG_TEXT_RESULT = 106, /* out int32_t*: result of the last zelRunText (first result
                                  when it is an integer, else 0) */
    ZEL_TAG_ERROR_LINE = 132,  /* out int*: line of the error last reported */
    ZEL_TAG_ERROR_FILE = 133,  /* out const char**: its file (valid until the next error) */
    ZEL_TAG_SAFE_LEFT = 134,   /* out long long*: milliseconds left to the innermost safe
                                  run's wall-clock limit (0 once it is over), -1 when none */
    ZEL_TAG_LOOK = 135,        /* the script's next instruction looks at the limits (a safe
                                  run past its wall-clock limit then ends) */
    ZEL_TAG_VERSION = 138,     /* out int*: interpreter version (5) */
    ZEL_TAG_REVISION = 139,    /* out int*: interpreter revision (4) */
    /* zelArray */
    ZEL_TAG_ARR_TEXT = 402,    /* out const char**: element text (see ZEL_TextLength); a
                                  number reads as its text, any other value is ZEL_ERR_ARRAY */
    ZEL_TAG_ARR_TAKE = 403,    /* char* from zelNewString: becomes the element; taken over */
    ZEL_TAG_ARR_INDEX = 406,   /* const int*: index list ended by -1 (one index, 0-based) */
    ZEL_TAG_ARR_DIMS = 407,    /* out ZelDims*: dimension count and sizes */
    ZEL_TAG_ARR_COPY = 408,    /* const char*: text copied into the element */
    ZEL_TAG_ARR_SETDIMS = 410, /* const ZelDims*: new dimensions (count 1, one size) */
};

struct ZelTag {
    int tag;
    intptr_t value;
};

/* Array dimensions: script arrays have one dimension; sizes points to count sizes. */
struct ZelDims {
    int count;
    const int* sizes;
};

/* ==== Call record ==== */

/* IDs of interpreter events (negative; built-ins have IDs 0 and up). */
enum {
    ZEL_EV_ERROR = -1, /* a script error: argument 0 (I) is the error code */
    ZEL_EV_PRINT = -7, /* print one value: argument 0, type letter 'S' or 'I' */
};

/* One argument value: an integer, a text (NUL-terminated, length in len), or an array. */
union ZelValue {
    int32_t i;
    const char* s;
    ZelArrayRef b;
};

/* Bytes of the buffer every call record lends the host for a text result. */
constexpr size_t ZEL_RESULT_SIZE = 1024;

/* What the dispatcher receives. Texts and arrays are valid until the dispatcher returns. */
struct ZelCallRecord {
    int id;                   /* the built-in's ID, or an event */
    int count;                /* number of arguments given (trailing nil ones are not given) */
    const ZelValue* args;     /* count values */
    const size_t* lens;       /* byte length of each text argument (0 for others) */
    const char* types;        /* count type letters 'S', 'I', 'B', then NUL */
    ZelHandle handle;
    char* result;             /* ZEL_RESULT_SIZE bytes the host may build a text result in:
                                 handed back with tag 101 at this address, it is taken
                                 without a copy */
};

/* The host's callback: 0 when the call was handled, anything else when it failed (the
 * script then sees no value and goes on). */
typedef int (*ZelDispatchFn)(const ZelCallRecord* call);

/* ==== Operations ==== */

typedef int (*ZelPollFn)(void);
constexpr int ZEL_POLL_MS = 250;

/* The error texts of a safe run that ran out of its limits. */
#define ZEL_TEXT_STEPS "instruction limit reached"
#define ZEL_TEXT_TIME "time limit reached"
#define ZEL_TEXT_STOPPED "stopped by the host"
#define ZEL_TEXT_MEMORY "not enough memory"

/* A new instance with the given dispatcher; tags 15 and 29 (see above). nullptr when Lua
 * cannot be started. */
ZelHandle zelInit(ZelDispatchFn dispatch, const ZelTag* tags);

/* Registers a global function. result 'S' or 'I' (what the host hands back); format letters:
 * S text (a number becomes its text), I integer (32-bit; a float with an integer value is
 * accepted), B a table used as an array, lower case optional, o text or integer, > the
 * previous letter again any number of times. The arguments are checked before the
 * dispatcher sees them; a wrong or missing one is a script error naming the function and
 * position. Trailing nil arguments count as not given; arguments beyond the format are
 * dropped, as Lua's own functions ignore them. */
int zelAddFunction(ZelHandle h, const char* name, int id, char result, const char* format,
                   const ZelTag* tags);

/* Registers a global variable whose every read calls the dispatcher with the ID and no
 * arguments; the value handed back is what the script reads. Assigning to it is an error. */
int zelAddVariable(ZelHandle h, const char* name, int id, char type, const char* format,
                   const ZelTag* tags);

/* Runs a script file (source text only) to its end; tag 36 = 1 for a safe run. The file must
 * be a regular file (a FIFO or device is refused without waiting) within tag 55's size; for a
 * safe run its last part must not be a symbolic link. A safe run ends with a script error when
 * it uses up tag 52's instructions or tag 53's time, or when an allocation would take it past
 * tag 54's share; finalizers never run during a safe run (they run after it), and the run's
 * collectgarbage("collect"/"step") does nothing. Result: 0, or the error code of the failure,
 * which has been reported through event -1 (tag 29). */
int zelRunFile(ZelHandle h, const char* file, const ZelTag* tags);

/* Runs count lines as one program. A text that compiles as an expression runs as
 * "return <text>". Its first result (when an integer) is kept for tag 106. */
int zelRunText(ZelHandle h, const char* const* lines, int count, const ZelTag* tags);

/* Ends the instance. */
void zelFree(ZelHandle h);

/* Text for an error code into buf (at most size-1 characters); for the code of the error
 * last reported it is that error's message. Result: buf. */
const char* zelErrorText(ZelHandle h, int code, char* buf, size_t size);

/* Sends and asks values (tags 101, 102, 103, 106, 132 to 135, 138, 139). */
int zelSend(ZelHandle h, const ZelTag* tags);

/* A text of length bytes (plus a NUL) for the host to fill, with its length in the 32-bit
 * word before it; owned by the instance until zelArray takes it over with tag 403 (or freed
 * when the built-in call ends). nullptr without memory. */
char* zelNewString(ZelHandle h, size_t length);

/* Reads or changes an array argument (tags 402 to 410). Element i is t[i + 1] of the table;
 * element texts stay valid until the built-in call ends. */
int zelArray(ZelHandle h, ZelArrayRef array, const ZelTag* tags);

/* Byte length of an element text or zelNewString text: the 32-bit word before it. */
inline uint32_t ZEL_TextLength(const char* text)
{
    uint32_t n;
    __builtin_memcpy(&n, text - sizeof n, sizeof n);
    return n;
}
