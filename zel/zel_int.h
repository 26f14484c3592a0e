/* ZEL's private header: the records of an instance and the helpers the zel/ files share with
 * each other. The host sees only zel.h; this header refuses to compile outside the zel target
 * (which alone defines ZEL_BUILDING).
 *
 * The files: zel_instance.cpp (the instance, its frames, tags and results), zel_call.cpp
 * (argument checks and dispatch), zel_env.cpp (the global environments), zel_run.cpp
 * (running scripts, errors), zel_sandbox.cpp (safe runs and their limits), zel_pattern.cpp
 * (the pattern-cost walk of safe runs), zel_array.cpp (array arguments), zel_look.cpp (the
 * look timer, the count hook and the thread running), zel_budget.cpp (the library functions
 * of safe runs that would loop in C).
 *
 * Lua raises errors with longjmp, which would skip C++ destructors. So every place that may
 * raise (argument checks, pushing results) runs with no C++ object alive in its frame, and the
 * host-facing parts (dispatch, arrays) run either in plain C++ or inside a protected call. */
#pragma once

#ifndef ZEL_BUILDING
#error "zel/zel_int.h is private to zel/; include zel/zel.h"
#endif

#include <lua.hpp>

#include <atomic>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "zel/zel.h"

/* ==== Records ==== */

struct zel_Builtin {
    std::string name;
    int id;
    char result;
    std::string format;
};

struct ZelArrayArg {
    lua_State* L;
    int index; /* absolute stack index of the table in the call's frame */
    int size;  /* kept for the ZelDims that tag 407 hands out */
};

/* The state of one built-in call (or event) in progress; calls nest through hooks and runs. */
struct zel_Frame {
    lua_State* L = nullptr;
    std::vector<ZelValue> args;
    std::vector<size_t> lens;
    std::string types;
    std::vector<ZelArrayArg> arrays;
    int resultKind = 0; /* 0 none, 'I', 'S' */
    int32_t intResult = 0;
    std::string text;   /* a text result handed over from elsewhere, copied */
    bool textInResult = false; /* the text result is in result[0, resultLen) instead */
    size_t resultLen = 0;
    char result[ZEL_RESULT_SIZE]; /* the record's result buffer */
    std::deque<std::string> elemTexts; /* length word + text + NUL, per tag 402 */
    std::vector<char*> newStrings;     /* zelNewString blocks not taken over yet */
};

/* One run (zelRunFile/zelRunText) in progress. A safe run carries its limits; they apply
 * while it is the innermost run (a hook text of the outer script running meanwhile is not
 * charged to the door). */
struct zel_Run {
    bool reported = false;
    std::string file;
    bool safe = false;
    long long stepsLeft = 0; /* instructions still allowed; 0 with no budget */
    bool counted = false;    /* the run has an instruction budget */
    long long deadline = 0;  /* monotonic milliseconds; 0 with no limit */
    const char* tripped = nullptr; /* the limit it ran out of */
    bool collecting = false; /* the collector ran when the run started */
};

/* Instructions between two runs of the count hook during a safe run. */
constexpr int ZEL_HOOK_COUNT = 1000;

/* Milliseconds of the process's CPU time between two looks of the timer. */
constexpr int ZEL_LOOK_MS = 50;

/* Bytes a library function of a safe run may copy for the cost of one instruction. */
constexpr long long ZEL_BYTES_PER_STEP = 32;

struct ZelInstance {
    lua_State* L = nullptr;
    ZelDispatchFn dispatch = nullptr;
    bool printOn = false, errorsOn = false;
    std::deque<zel_Builtin> builtins;
    std::unordered_map<std::string, const zel_Builtin*> variables;
    std::vector<std::unique_ptr<zel_Frame>> frames;
    size_t depth = 0;
    std::vector<zel_Run> runs;
    std::vector<char*> looseStrings; /* zelNewString outside any call */

    int refLoad = LUA_NOREF;     /* the library's own load */
    int refPristine = LUA_NOREF; /* base functions and library copies, as at start */
    int refBuiltins = LUA_NOREF; /* name -> built-in closure */
    int refEnvMeta = LUA_NOREF;  /* metatable of every global environment */
    int refStringMeta = LUA_NOREF; /* the metatable all strings share */
    int refStringLib = LUA_NOREF;  /* the outer string library, its __index at start */
    int stringNow = LUA_NOREF;     /* the library the string methods come from now */

    int errCode = 0;
    int errLine = 0;
    std::string errText, errFile;
    int32_t textResult = 0;
    /* A text result on its way from the frame to the Lua stack: in the frame's result buffer
     * (which stays as it is until the next call at its depth), or in pendingText. */
    std::string pendingText;
    const char* pendingData = nullptr;
    size_t pendingLen = 0;

    size_t memUsed = 0;  /* bytes the allocator has handed out */
    size_t memLimit = 0; /* the instance's limit (0: none) */
    size_t memCap = 0;   /* the limit in force now: lower during a safe run */
    unsigned memRefusals = 0; /* requests the allocator refused, counted on */
    ZelPollFn poll = nullptr;
    long long lastPoll = 0;
    bool stopped = false; /* the poll asked to end the runs in progress */

    /* Where the script was last seen running (by the count hook; line by line once memory
     * nears its limit): a memory error has no stack left to tell its line from. */
    int seenLine = 0;
    char seenSource[256] = "";
    bool lineWatch = false; /* the line hook is on: memory is near the limit */
    int safeRuns = 0;     /* safe runs in progress: their threads keep the count hook */
    std::atomic<lua_State*> running{nullptr}; /* the thread running script code now */
};

/* The hook mask the instance's threads keep between looks: the count hook while a safe run
 * is in progress, the line hook once memory nears its limit. */
int zel_HookMask(const ZelInstance* z);

/* Notes where the script runs now (for a memory error's line); from the hook. */
void zel_NoteLine(ZelInstance* z, lua_State* L, lua_Debug* ar);

/* A zelNewString block: its allocated length, the length word the host may lower, the text. */
enum { ZEL_STR_HEAD = 2 * sizeof(uint32_t) };

/* ==== The instance (zel_instance.cpp) ==== */

/* The instance a Lua thread belongs to. */
ZelInstance* zel_Inst(lua_State* L);

/* The thread the next run or array operation uses: the one of the innermost call. */
lua_State* zel_CurrentThread(ZelInstance* z);

/* A fresh frame for a call on thread L (may throw std::bad_alloc); zel_LeaveFrame ends the
 * innermost one and frees what it still holds. */
zel_Frame* zel_EnterFrame(ZelInstance* z, lua_State* L);
void zel_LeaveFrame(ZelInstance* z);

/* Runs fn(L) in protected mode with ud as its light-userdata argument 1 and, when arg is not
 * 0, the value at stack index arg as argument 2; fn may leave nresults values. Result: the
 * Lua status (on failure the error value is left on the stack). */
int zel_Protected(lua_State* L, lua_CFunction fn, void* ud, int nresults, int arg = 0);

/* The ZEL error code of a Lua status. */
int zel_CodeOf(int status);

/* The value of tag in the list (ended by ZEL_TAG_END; nullptr is empty), else dflt. */
intptr_t zel_TagLong(const ZelTag* tags, int tag, intptr_t dflt);
int zel_TagValue(const ZelTag* tags, int tag, intptr_t dflt);

/* ==== Argument checks and dispatch (zel_call.cpp) ==== */

/* The C function of every built-in; upvalue 1: its zel_Builtin. */
int zel_CallBuiltin(lua_State* L);

/* Calls the dispatcher for built-in b with the checked arguments at stack 1..n. Result: 0
 * nothing handed back, 'I' (*iout), 'S' (z->pendingData, z->pendingLen), or -1 without
 * memory. Raises nothing. */
int zel_Invoke(ZelInstance* z, lua_State* L, const zel_Builtin* b, int n, int32_t* iout);

/* Pushes what zel_Invoke produced. Result: the number of values pushed; raises on -1. */
int zel_PushResult(lua_State* L, ZelInstance* z, int kind, int32_t value);

/* Sends an event (-1, -7) to the dispatcher: type 'S' with text and len, or 'I' with value.
 * Raises nothing. */
void zel_Event(ZelInstance* z, lua_State* L, int id, char type, int32_t value,
               const char* text, size_t len);

/* The number at stack index a as a 32-bit integer. Result: false when it is none. */
bool zel_IntArg(lua_State* L, int a, int32_t* out);

/* ==== Environments (zel_env.cpp) ==== */

/* Builds the standard environment and keeps what safe runs are made from (argument 1: the
 * instance); run by zel_Protected. */
int zel_OpenLibs(lua_State* L);

/* Gives the environment at envIndex its own load (source text only, that environment by
 * default). */
void zel_SetLoad(lua_State* L, int envIndex);

/* Copies every entry of the table at index from into the table at index to (both absolute),
 * a table value as a private copy of it (one level deep); the entry named skip (when given)
 * is left out. */
void zel_CopyEntries(lua_State* L, int from, int to, const char* skip);

/* Replaces env[name] (a library function) by fn with the original as its upvalue. */
void zel_WrapBase(lua_State* L, int env, const char* name, lua_CFunction fn);

/* Makes ref (a registry reference to a string library) the source of the string methods.
 * Result: false when that could not be done (the methods then stay as they were). */
bool zel_SetStringIndex(ZelInstance* z, lua_State* L, int ref);

/* ==== Runs and errors (zel_run.cpp) ==== */

/* Calls the function on top of L (no arguments) under the message handler, with the string
 * methods of stringRef (LUA_NOREF: the outer library). Result: the Lua status; the results
 * (nresults) are left on success, and a failure has been recorded and reported. */
int zel_Call(ZelInstance* z, lua_State* L, int nresults, zel_Run run, int stringRef = LUA_NOREF);

/* Records and reports the failure of loading file (its error value on top of L, popped).
 * Result: its ZEL error code. */
int zel_LoadFailed(ZelInstance* z, lua_State* L, int status, const char* file);

/* ==== Safe runs and limits (zel_sandbox.cpp) ==== */

/* Monotonic milliseconds. */
long long zel_NowMs();

/* Lua's allocator with the instance's ceiling (ud: the instance). */
void* zel_Alloc(void* ud, void* ptr, size_t osize, size_t nsize);

/* The innermost safe run in progress, or nullptr. */
zel_Run* zel_SafeRun(ZelInstance* z);

/* Ends the runs with the error text of a limit: the count hook then fires at every
 * instruction, so no pcall can catch the end and go on. Raises. */
int zel_RaiseLimit(lua_State* L, const char* text);

/* Calls upvalue 1, the library function a wrapper stands in for, with the wrapper's
 * arguments. Result: the number of values it left (nresults, or all with LUA_MULTRET). */
int zel_CallOriginal(lua_State* L, int nresults);

/* pcall and xpcall for every environment: a memory error caught inside a safe run ends the
 * run, and the door's message handler cannot run on past a limit. */
int zel_Pcall(lua_State* L);
int zel_Xpcall(lua_State* L);

/* The refusal count as a protected call notes it when it begins. */
unsigned zel_RefusalMark(ZelInstance* z);

/* A protected call (pcall, xpcall, resume, load) of the innermost safe run caught the error
 * on top of L with status: when it is the memory error (the status, or the text "not enough
 * memory" after the allocator refused a request since mark), the run has reached its memory
 * limit and ends. Raises then; otherwise nothing happens. */
void zel_CaughtError(lua_State* L, int status, unsigned mark);

/* Runs the chunk on top of L as a safe run with the limits of tags. Result: the ZEL code;
 * a failure has been recorded and reported. */
int zel_RunSandboxed(ZelInstance* z, lua_State* L, zel_Run run, const ZelTag* tags);

/* ==== Looks (zel_look.cpp) ==== */

/* The count hook: the look, then the hook again after ZEL_HOOK_COUNT instructions while a
 * safe run is in progress, else no hook until the timer's next look. */
void zel_Hook(lua_State* L, lua_Debug* ar);

/* The look without raising: the host's poll when it is due, and the innermost safe run's
 * deadline. Result: true when the runs are to end (stopped, or the safe run's limit is
 * reached). */
bool zel_Due(ZelInstance* z);

/* The look of the hook and of the library loops of safe runs: steps are taken from the
 * innermost safe run's budget first. Raises the limit error once one is reached. */
void zel_Look(lua_State* L, long long steps);

/* Takes steps from the innermost safe run's budget before a library function runs, or
 * refuses: when they are more than is left the run ends with the instruction limit. Raises
 * then. */
void zel_Charge(lua_State* L, long long steps);

/* The timer's looks while runs of z are in progress on thread L: zel_Call notes them here
 * and gives back what was noted before. */
struct zel_Running {
    ZelInstance* inst;
    lua_State* thread;
};
zel_Running zel_EnterRunning(ZelInstance* z, lua_State* L);
void zel_LeaveRunning(ZelInstance* z, zel_Running before);

/* The timer of the process: started with the first instance, stopped with the last. */
void zel_TimerUse(bool start);

/* coroutine.resume and coroutine.wrap, noting the thread they run. */
int zel_Resume(lua_State* L);
int zel_Wrap(lua_State* L);

/* ==== Library functions of safe runs (zel_budget.cpp, zel_pattern.cpp) ==== */

/* Puts the safe versions of rep and find (zel_budget.cpp) and the pattern wrappers of match,
 * gmatch and gsub (zel_pattern.cpp) into the safe run's string library at index lib, and
 * those of concat, insert, move, remove and sort into its table library at index tab. */
void zel_WrapLibraries(lua_State* L, int lib, int tab);

/* The pattern wrapper (upvalue 1: the library function; upvalue 2: true when it walks every
 * start). */
int zel_SafePattern(lua_State* L);

/* The pattern walk of find, match, gmatch or gsub at the arguments on the stack, charged to
 * the innermost safe run's budget; raises when the walk does not end within it. */
void zel_ChargePattern(lua_State* L, bool all);
