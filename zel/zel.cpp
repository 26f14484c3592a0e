/* ZEL on Lua 5.4 (see zel.h).
 *
 * One lua_State per instance. Built-in functions are C closures that check their arguments
 * against the registered format, build a call record and call the host's dispatcher; built-in
 * variables live in no table at all: the environments' metatable asks the dispatcher on every
 * read. Script errors are caught by a message handler that reports them (event -1) while the
 * failing stack is still there, so the host sees the true file and line.
 *
 * Lua raises errors with longjmp, which would skip C++ destructors. So every place that may
 * raise (argument checks, pushing results) runs with no C++ object alive in its frame, and the
 * host-facing parts (dispatch, arrays) run either in plain C++ or inside a protected call. */
#include "zel/zel.h"

#include <lua.hpp>

#include <cctype>
#include <cerrno>
#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/textfile.h"

/* ==== Instance ==== */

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
    std::string text;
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

/* Instructions between two runs of the count hook. */
constexpr int ZEL_HOOK_COUNT = 1000;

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
    std::string pendingText; /* a text result on its way from the frame to the Lua stack */

    size_t memUsed = 0;  /* bytes the allocator has handed out */
    size_t memLimit = 0; /* the instance's limit (0: none) */
    size_t memCap = 0;   /* the limit in force now: lower during a safe run */
    ZelPollFn poll = nullptr;
    long long lastPoll = 0;
    bool stopped = false; /* the poll asked to end the runs in progress */
};

static long long zel_NowMs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

/* ==== Limits ==== */

/* Lua's allocator with a ceiling: a request past memCap fails, which Lua answers with an
 * emergency collection and then its memory error. */
static void* zel_Alloc(void* ud, void* ptr, size_t osize, size_t nsize)
{
    ZelInstance* z = static_cast<ZelInstance*>(ud);
    size_t old = ptr ? osize : 0;
    if (nsize == 0) {
        free(ptr);
        z->memUsed -= old;
        return nullptr;
    }
    if (z->memCap && nsize > old && (nsize - old > z->memCap || z->memUsed + (nsize - old) > z->memCap))
        return nullptr;
    void* p = realloc(ptr, nsize);
    if (!p)
        return nullptr;
    z->memUsed = z->memUsed - old + nsize;
    return p;
}

static int zel_Panic(lua_State* L)
{
    const char* msg = lua_tostring(L, -1);
    fprintf(stderr, "ZEL: unprotected error: %s\n", msg ? msg : "(no message)");
    return 0; /* Lua aborts */
}

/* The count hook of every thread: polls the host, and ends the innermost safe run once it
 * has used up its instructions or time. A run that ran out raises at every instruction of
 * every thread it reaches, so a pcall inside the door cannot catch the end and go on. */
static void zel_Hook(lua_State* L, lua_Debug*)
{
    ZelInstance* z = *static_cast<ZelInstance**>(lua_getextraspace(L));
    long long now = zel_NowMs();
    if (z->poll && now - z->lastPoll >= ZEL_POLL_MS) {
        z->lastPoll = now;
        if (z->poll() != 0 && !z->runs.empty())
            z->stopped = true;
    }
    if (z->stopped) {
        lua_sethook(L, zel_Hook, LUA_MASKCOUNT, 1);
        lua_pushstring(L, ZEL_TEXT_STOPPED);
        lua_error(L);
    }
    if (z->runs.empty() || !z->runs.back().safe) {
        lua_sethook(L, zel_Hook, LUA_MASKCOUNT, ZEL_HOOK_COUNT);
        return;
    }
    zel_Run& r = z->runs.back();
    if (!r.tripped) {
        if (r.counted && (r.stepsLeft -= ZEL_HOOK_COUNT) <= 0)
            r.tripped = ZEL_TEXT_STEPS;
        else if (r.deadline && now >= r.deadline)
            r.tripped = ZEL_TEXT_TIME;
    }
    if (r.tripped) {
        lua_sethook(L, zel_Hook, LUA_MASKCOUNT, 1);
        lua_pushstring(L, r.tripped);
        lua_error(L);
    }
}

static ZelInstance* zel_Inst(lua_State* L)
{
    return *static_cast<ZelInstance**>(lua_getextraspace(L));
}

/* The thread the next run or array operation uses: the one of the innermost call. */
static lua_State* zel_CurrentThread(ZelInstance* z)
{
    return z->depth > 0 ? z->frames[z->depth - 1]->L : z->L;
}

static zel_Frame* zel_EnterFrame(ZelInstance* z, lua_State* L)
{
    if (z->depth == z->frames.size())
        z->frames.push_back(std::make_unique<zel_Frame>());
    zel_Frame* f = z->frames[z->depth++].get();
    f->L = L;
    f->args.clear();
    f->lens.clear();
    f->types.clear();
    f->arrays.clear();
    f->resultKind = 0;
    f->intResult = 0;
    f->text.clear();
    f->elemTexts.clear();
    f->newStrings.clear();
    return f;
}

static void zel_FreeStrings(std::vector<char*>& blocks)
{
    for (char* p : blocks)
        free(p);
    blocks.clear();
}

static void zel_LeaveFrame(ZelInstance* z)
{
    zel_Frame* f = z->frames[z->depth - 1].get();
    zel_FreeStrings(f->newStrings);
    f->elemTexts.clear();
    z->depth--;
}

/* Runs fn(L) in protected mode with ud as its light-userdata argument 1 and, when arg is not
 * 0, the value at stack index arg as argument 2; fn may leave nresults values. Result: the
 * Lua status (on failure the error value is left on the stack). */
static int zel_Protected(lua_State* L, lua_CFunction fn, void* ud, int nresults, int arg = 0)
{
    if (!lua_checkstack(L, 8))
        return LUA_ERRMEM;
    if (arg)
        arg = lua_absindex(L, arg);
    lua_pushcfunction(L, fn);
    lua_pushlightuserdata(L, ud);
    if (arg)
        lua_pushvalue(L, arg);
    return lua_pcall(L, arg ? 2 : 1, nresults, 0);
}

static int zel_CodeOf(int status)
{
    switch (status) {
    case LUA_OK: return ZEL_OK;
    case LUA_ERRSYNTAX: return ZEL_ERR_SYNTAX;
    case LUA_ERRMEM: return ZEL_ERR_MEMORY;
    case LUA_ERRERR: return ZEL_ERR_HANDLER;
    default: return ZEL_ERR_RUN;
    }
}

/* ==== Dispatch ==== */

/* Fills the call record from the checked arguments at stack 1..n and calls the dispatcher.
 * Result: 0 nothing handed back, 'I' (*iout), 'S' (z->pendingText), or -1 without memory.
 * Raises nothing. */
static int zel_Invoke(ZelInstance* z, lua_State* L, const zel_Builtin* b, int n, int32_t* iout)
{
    size_t depth = z->depth;
    try {
        zel_Frame* f = zel_EnterFrame(z, L);
        f->args.resize(n);
        f->lens.assign(n, 0);
        f->arrays.reserve(n); /* stable addresses for the array references */
        for (int k = 0; k < n; k++) {
            int a = k + 1;
            switch (lua_type(L, a)) {
            case LUA_TSTRING:
                f->args[k].s = lua_tolstring(L, a, &f->lens[k]);
                f->types += 'S';
                break;
            case LUA_TNUMBER: {
                int isnum = 0;
                f->args[k].i = (int32_t)lua_tointegerx(L, a, &isnum);
                f->types += 'I';
                break;
            }
            case LUA_TTABLE:
                f->arrays.push_back({L, lua_absindex(L, a), 0});
                f->args[k].b = &f->arrays.back();
                f->types += 'B';
                break;
            default: /* cannot happen after the checks */
                f->args[k].i = 0;
                f->types += 'I';
                break;
            }
        }
        ZelCallRecord rec = {b->id, n, f->args.data(), f->lens.data(), f->types.c_str(), z};
        int rc = z->dispatch(&rec);
        f = z->frames[depth].get();
        int kind = 0;
        if (rc == 0 && f->resultKind == 'I') {
            *iout = f->intResult;
            kind = 'I';
        } else if (rc == 0 && f->resultKind == 'S') {
            z->pendingText.swap(f->text);
            kind = 'S';
        }
        zel_LeaveFrame(z);
        return kind;
    } catch (...) {
        while (z->depth > depth)
            zel_LeaveFrame(z);
        return -1;
    }
}

/* Sends an event (-1, -7) to the dispatcher. type 'S' with text, or 'I' with value. */
static void zel_Event(ZelInstance* z, lua_State* L, int id, char type, int32_t value,
                      const char* text, size_t len)
{
    size_t depth = z->depth;
    try {
        zel_Frame* f = zel_EnterFrame(z, L);
        f->args.resize(1);
        f->lens.assign(1, 0);
        if (type == 'S') {
            f->args[0].s = text;
            f->lens[0] = len;
        } else {
            f->args[0].i = value;
        }
        f->types = type;
        ZelCallRecord rec = {id, 1, f->args.data(), f->lens.data(), f->types.c_str(), z};
        z->dispatch(&rec);
    } catch (...) {
    }
    while (z->depth > depth)
        zel_LeaveFrame(z);
}

/* Pushes what zel_Invoke produced; may raise (memory), but holds nothing that needs freeing. */
static int zel_PushResult(lua_State* L, ZelInstance* z, int kind, int32_t value)
{
    if (kind < 0)
        return luaL_error(L, "not enough memory");
    if (kind == 'I') {
        lua_pushinteger(L, value);
        return 1;
    }
    if (kind == 'S') {
        lua_pushlstring(L, z->pendingText.data(), z->pendingText.size());
        return 1;
    }
    return 0;
}

/* ==== Argument checks ==== */

/* Format letter for argument k (0-based), or 0 when the format has none; *repeated tells
 * that it comes from '>'. */
static char zel_LetterAt(const char* fmt, int k, bool* repeated)
{
    char last = 0;
    *repeated = false;
    for (int i = 0; *fmt; fmt++) {
        if (*fmt == '>') {
            *repeated = true;
            return last;
        }
        if (i == k)
            return *fmt;
        last = *fmt;
        i++;
    }
    return 0;
}

/* Raises the one argument error every built-in uses. */
static int zel_ArgError(lua_State* L, int pos, const char* name, const char* what)
{
    return luaL_error(L, "bad argument #%d to '%s' (%s expected)", pos, name, what);
}

static bool zel_IntArg(lua_State* L, int a, int32_t* out)
{
    int isnum = 0;
    lua_Integer v = lua_tointegerx(L, a, &isnum);
    if (!isnum || v < INT32_MIN || v > INT32_MAX)
        return false;
    *out = (int32_t)v;
    return true;
}

/* Checks the arguments against the format, turning numbers given for texts into texts.
 * Result: the number of arguments given (trailing nils and extra arguments dropped). Raises
 * the script error for a wrong or missing argument. */
static int zel_CheckArgs(lua_State* L, const char* name, const char* fmt)
{
    int n = lua_gettop(L);
    while (n > 0 && lua_isnil(L, n))
        n--;
    bool rep;
    int k = 0;
    for (; k < n; k++) {
        char letter = zel_LetterAt(fmt, k, &rep);
        if (!letter)
            break;
        int a = k + 1, t = lua_type(L, a);
        int32_t iv;
        switch (letter) {
        case 'S': case 's':
            if (t == LUA_TNUMBER)
                lua_tolstring(L, a, nullptr);
            else if (t != LUA_TSTRING)
                return zel_ArgError(L, a, name, "string");
            break;
        case 'I': case 'i':
            if (t != LUA_TNUMBER || !zel_IntArg(L, a, &iv))
                return zel_ArgError(L, a, name, "integer");
            break;
        case 'B': case 'b':
            if (t != LUA_TTABLE)
                return zel_ArgError(L, a, name, "table");
            break;
        case 'o':
            if (t == LUA_TNUMBER) {
                if (!zel_IntArg(L, a, &iv)) {
                    if (lua_isinteger(L, a)) /* an integer too big for 32 bits */
                        return zel_ArgError(L, a, name, "string or 32-bit integer");
                    lua_tolstring(L, a, nullptr); /* a fraction travels as its text */
                }
            } else if (t != LUA_TSTRING) {
                return zel_ArgError(L, a, name, "string or integer");
            }
            break;
        default:
            break;
        }
    }
    lua_settop(L, k);
    char letter = zel_LetterAt(fmt, k, &rep);
    if (letter && !rep && (letter == 'S' || letter == 'I' || letter == 'B'))
        return zel_ArgError(L, k + 1, name,
                            letter == 'S' ? "string" : letter == 'I' ? "integer" : "table");
    return k;
}

static int zel_CallBuiltin(lua_State* L)
{
    ZelInstance* z = zel_Inst(L);
    const zel_Builtin* b = static_cast<const zel_Builtin*>(lua_touserdata(L, lua_upvalueindex(1)));
    int n = zel_CheckArgs(L, b->name.c_str(), b->format.c_str());
    int32_t value = 0;
    int kind = zel_Invoke(z, L, b, n, &value);
    return zel_PushResult(L, z, kind, value);
}

/* ==== Environments ==== */

static const zel_Builtin* zel_FindVariable(ZelInstance* z, lua_State* L, int keyIndex)
{
    if (lua_type(L, keyIndex) != LUA_TSTRING)
        return nullptr;
    size_t len;
    const char* key = lua_tolstring(L, keyIndex, &len);
    try {
        auto it = z->variables.find(std::string(key, len));
        return it == z->variables.end() ? nullptr : it->second;
    } catch (...) {
        return nullptr;
    }
}

/* __index of the global environments: built-in variables are read through the dispatcher. */
static int zel_EnvIndex(lua_State* L)
{
    ZelInstance* z = zel_Inst(L);
    const zel_Builtin* v = zel_FindVariable(z, L, 2);
    if (!v)
        return 0;
    lua_settop(L, 0);
    int32_t value = 0;
    int kind = zel_Invoke(z, L, v, 0, &value);
    return zel_PushResult(L, z, kind, value);
}

static int zel_EnvNewIndex(lua_State* L)
{
    ZelInstance* z = zel_Inst(L);
    if (zel_FindVariable(z, L, 2))
        return luaL_error(L, "cannot assign to built-in variable '%s'", lua_tostring(L, 2));
    lua_settop(L, 3);
    lua_rawset(L, 1);
    return 0;
}

/* load for scripts: source text only, and a chunk without an environment of its own gets
 * the environment of the script that loads it (upvalue 1), not the outer globals. */
static int zel_Load(lua_State* L)
{
    ZelInstance* z = zel_Inst(L);
    bool hasEnv = !lua_isnone(L, 4);
    lua_settop(L, 4);
    lua_rawgeti(L, LUA_REGISTRYINDEX, z->refLoad);
    lua_pushvalue(L, 1);
    lua_pushvalue(L, 2);
    lua_pushliteral(L, "t");
    if (hasEnv)
        lua_pushvalue(L, 4);
    else
        lua_pushvalue(L, lua_upvalueindex(1));
    lua_call(L, 4, LUA_MULTRET);
    return lua_gettop(L) - 4;
}

/* print: each value as event -7, a tab between values, a line end at the end. */
static int zel_Print(lua_State* L)
{
    ZelInstance* z = zel_Inst(L);
    int n = lua_gettop(L);
    for (int a = 1; a <= n; a++) {
        if (a > 1)
            zel_Event(z, L, ZEL_EV_PRINT, 'S', 0, "\t", 1);
        int32_t iv;
        if (lua_isinteger(L, a) && zel_IntArg(L, a, &iv)) {
            zel_Event(z, L, ZEL_EV_PRINT, 'I', iv, nullptr, 0);
        } else {
            size_t len;
            const char* s = luaL_tolstring(L, a, &len);
            zel_Event(z, L, ZEL_EV_PRINT, 'S', 0, s, len);
            lua_pop(L, 1);
        }
    }
    zel_Event(z, L, ZEL_EV_PRINT, 'S', 0, "\n", 1);
    return 0;
}

static void zel_SetLoad(lua_State* L, int envIndex)
{
    envIndex = lua_absindex(L, envIndex);
    lua_pushvalue(L, envIndex);
    lua_pushcclosure(L, zel_Load, 1);
    lua_setfield(L, envIndex, "load");
}

static void zel_CopyTable(lua_State* L, int from)
{
    from = lua_absindex(L, from);
    lua_newtable(L);
    lua_pushnil(L);
    while (lua_next(L, from)) {
        lua_pushvalue(L, -2);
        lua_insert(L, -2);
        lua_rawset(L, -4);
    }
}

/* The message handler of every xpcall: the script's own handler, except once the safe run
 * has used up its limits or the host stopped the runs. Lua calls a message handler before it unwinds, with hooks still off
 * when the error came from the count hook, so the door's handler could then loop for ever.
 * Upvalue 1: the door's handler. */
static int zel_SafeHandler(lua_State* L)
{
    ZelInstance* z = zel_Inst(L);
    if (z->stopped)
        return 1;
    for (auto it = z->runs.rbegin(); it != z->runs.rend(); ++it)
        if (it->safe) {
            if (it->tripped)
                return 1;
            break;
        }
    int n = lua_gettop(L);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, n, LUA_MULTRET);
    return lua_gettop(L);
}

/* xpcall for every environment: the handler goes through zel_SafeHandler. Upvalue 1: the
 * library's xpcall. */
static int zel_SafeXpcall(lua_State* L)
{
    luaL_checkany(L, 2);
    lua_pushvalue(L, 2);
    lua_pushcclosure(L, zel_SafeHandler, 1);
    lua_replace(L, 2);
    int n = lua_gettop(L);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, n, LUA_MULTRET);
    return lua_gettop(L);
}

/* Replaces env[name] (a library function) by fn with the original as its upvalue. */
static void zel_WrapBase(lua_State* L, int env, const char* name, lua_CFunction fn)
{
    lua_getfield(L, env, name);
    lua_pushcclosure(L, fn, 1);
    lua_setfield(L, env, name);
}

/* Copies every entry of the table at index from into the table at index to (both absolute),
 * a table value as a private copy of it (one level deep); the entry named skip (when given)
 * is left out. */
static void zel_CopyEntries(lua_State* L, int from, int to, const char* skip)
{
    lua_pushnil(L);
    while (lua_next(L, from)) {
        if (skip && lua_type(L, -2) == LUA_TSTRING && strcmp(lua_tostring(L, -2), skip) == 0) {
            lua_pop(L, 1);
            continue;
        }
        if (lua_istable(L, -1)) {
            zel_CopyTable(L, -1);
            lua_remove(L, -2);
        }
        lua_pushvalue(L, -2);
        lua_insert(L, -2);
        lua_rawset(L, to);
    }
}

/* Builds the standard environment and keeps what safe runs are made from. */
static int zel_OpenLibs(lua_State* L)
{
    ZelInstance* z = static_cast<ZelInstance*>(lua_touserdata(L, 1));
    static const luaL_Reg libs[] = {
        {LUA_GNAME, luaopen_base},         {LUA_STRLIBNAME, luaopen_string},
        {LUA_TABLIBNAME, luaopen_table},   {LUA_MATHLIBNAME, luaopen_math},
        {LUA_UTF8LIBNAME, luaopen_utf8},   {LUA_COLIBNAME, luaopen_coroutine},
    };
    for (const luaL_Reg& lib : libs) {
        luaL_requiref(L, lib.name, lib.func, 1);
        lua_pop(L, 1);
    }
    lua_pushglobaltable(L);
    int g = lua_gettop(L);

    lua_getfield(L, g, "load");
    z->refLoad = luaL_ref(L, LUA_REGISTRYINDEX);
    for (const char* gone : {"dofile", "loadfile", "load", "print"}) {
        lua_pushnil(L);
        lua_setfield(L, g, gone);
    }
    if (z->printOn) {
        lua_pushcfunction(L, zel_Print);
        lua_setfield(L, g, "print");
    }
    zel_WrapBase(L, g, "xpcall", zel_SafeXpcall);

    /* Strings share one metatable whose __index is the string library: protect it, so that
     * no run can change string methods under another. Each run points its __index at its
     * own environment's library (zel_Call). */
    lua_pushliteral(L, "");
    if (lua_getmetatable(L, -1)) {
        lua_pushboolean(L, 0);
        lua_setfield(L, -2, "__metatable");
        lua_getfield(L, -1, "__index");
        z->refStringLib = luaL_ref(L, LUA_REGISTRYINDEX);
        z->stringNow = z->refStringLib;
        z->refStringMeta = luaL_ref(L, LUA_REGISTRYINDEX);
    }
    lua_pop(L, 1);

    /* Pristine snapshot: base functions as they are, library tables as private copies. */
    lua_newtable(L);
    int p = lua_gettop(L);
    zel_CopyEntries(L, g, p, LUA_GNAME);
    z->refPristine = luaL_ref(L, LUA_REGISTRYINDEX);

    lua_newtable(L);
    z->refBuiltins = luaL_ref(L, LUA_REGISTRYINDEX);

    lua_newtable(L);
    lua_pushcfunction(L, zel_EnvIndex);
    lua_setfield(L, -2, "__index");
    lua_pushcfunction(L, zel_EnvNewIndex);
    lua_setfield(L, -2, "__newindex");
    lua_pushboolean(L, 0);
    lua_setfield(L, -2, "__metatable");
    lua_pushvalue(L, -1);
    z->refEnvMeta = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_setmetatable(L, g);

    zel_SetLoad(L, g);
    return 0;
}

/* setmetatable for safe runs: no finalizers. A finalizer runs whenever the collector gets
 * to it, long after the safe run may have ended, and its built-in calls would then no longer
 * be in safe mode. Lua marks a table for finalization only if __gc is in the metatable when
 * it is set, so the check here is enough. Upvalue 1: the library's setmetatable. */
static int zel_SafeSetMetatable(lua_State* L)
{
    if (lua_type(L, 2) == LUA_TTABLE) {
        lua_pushliteral(L, "__gc");
        if (lua_rawget(L, 2) != LUA_TNIL)
            return luaL_argerror(L, 2, "no finalizer (__gc) in a safe run");
        lua_pop(L, 1);
    }
    int n = lua_gettop(L);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, n, 1);
    return 1;
}

/* collectgarbage for safe runs: the collector is shared with the outer script, so a safe run
 * may ask, but not stop it or change how it works; "collect" and "step" do nothing, since
 * a collection would run the outer script's finalizers inside the run (the run's garbage is
 * collected at its memory share). Upvalue 1: the library's collectgarbage. */
static int zel_SafeCollectGarbage(lua_State* L)
{
    static const char* const allowed[] = {"collect", "step", "count", "isrunning", nullptr};
    const char* opt = luaL_optstring(L, 1, "collect");
    int i = 0;
    while (allowed[i] && strcmp(allowed[i], opt) != 0)
        i++;
    if (!allowed[i])
        return luaL_argerror(L, 1, lua_pushfstring(L, "'%s' is not available in a safe run", opt));
    if (i < 2) {
        lua_pushinteger(L, 0);
        return 1;
    }
    if (i == 3) { /* stopped for the run: tell how the outer script left it */
        ZelInstance* z = zel_Inst(L);
        bool running = false;
        for (auto it = z->runs.rbegin(); it != z->runs.rend(); ++it)
            if (it->safe) {
                running = it->collecting;
                break;
            }
        lua_pushboolean(L, running);
        return 1;
    }
    int n = lua_gettop(L);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, n, LUA_MULTRET);
    return lua_gettop(L);
}

/* ==== Pattern cost ====
 *
 * Lua's pattern matcher backtracks, and a pattern like ("a*"):rep(40) .. "b" takes longer
 * than any door may run; it runs in C, where the count hook never fires. So a safe run's
 * find, match, gmatch and gsub first walk the same search as the library does (the same
 * order of tries, counting each step) against the run's instruction budget, and call the
 * library only when the walk ends within it; the steps are charged to the budget. The walk
 * only decides cost: a pattern it cannot read is left to the library to refuse. */

struct zel_PatternWalk {
    const char* src;
    const char* srcEnd;
    const char* pat;
    const char* patEnd;
    long long steps = 0;
    long long limit;
    bool bad = false; /* over the limit or unreadable: stop walking */
    int level = 0;
    struct {
        const char* at;
        ptrdiff_t len; /* -1 open, -2 position */
    } cap[32];
};

static bool zel_ClassMatch(int c, int cl)
{
    bool res;
    switch (tolower(cl)) {
    case 'a': res = isalpha(c); break;
    case 'c': res = iscntrl(c); break;
    case 'd': res = isdigit(c); break;
    case 'g': res = isgraph(c); break;
    case 'l': res = islower(c); break;
    case 'p': res = ispunct(c); break;
    case 's': res = isspace(c); break;
    case 'u': res = isupper(c); break;
    case 'w': res = isalnum(c); break;
    case 'x': res = isxdigit(c); break;
    default: return cl == c;
    }
    return isupper(cl) ? !res : res;
}

/* The end of the single-character class at p (p < patEnd), or nullptr when unreadable. */
static const char* zel_ClassEnd(zel_PatternWalk& w, const char* p)
{
    if (*p == '%')
        return p + 1 < w.patEnd ? p + 2 : nullptr;
    if (*p != '[')
        return p + 1;
    p++;
    if (p < w.patEnd && *p == '^')
        p++;
    do {
        if (p >= w.patEnd)
            return nullptr;
        if (*p++ == '%' && p < w.patEnd)
            p++;
    } while (p >= w.patEnd || *p != ']');
    return p + 1;
}

static bool zel_SetMatch(int c, const char* p, const char* ec)
{
    bool sig = true;
    if (*(p + 1) == '^') {
        sig = false;
        p++;
    }
    while (++p < ec) {
        if (*p == '%') {
            p++;
            if (zel_ClassMatch(c, (unsigned char)*p))
                return sig;
        } else if (*(p + 1) == '-' && p + 2 < ec) {
            p += 2;
            if ((unsigned char)*(p - 2) <= c && c <= (unsigned char)*p)
                return sig;
        } else if ((unsigned char)*p == c) {
            return sig;
        }
    }
    return !sig;
}

static bool zel_SingleMatch(zel_PatternWalk& w, const char* s, const char* p, const char* ep)
{
    if (s >= w.srcEnd)
        return false;
    int c = (unsigned char)*s;
    switch (*p) {
    case '.': return true;
    case '%': return zel_ClassMatch(c, (unsigned char)*(p + 1));
    case '[': return zel_SetMatch(c, p, ep - 1);
    default: return (unsigned char)*p == c;
    }
}

/* The library's search, step for step; the end of the match or nullptr. */
static const char* zel_Walk(zel_PatternWalk& w, const char* s, const char* p)
{
    if (w.bad || ++w.steps > w.limit || ++w.level > 200) {
        w.bad = true;
        return nullptr;
    }
    const char* result = nullptr;
    for (;;) {
        if (p == w.patEnd) {
            result = s;
            break;
        }
        if (*p == '(') {
            int n = -1;
            for (int i = 0; i < 32; i++)
                if (w.cap[i].at == nullptr) {
                    n = i;
                    break;
                }
            if (n < 0) {
                w.bad = true;
                break;
            }
            bool position = p + 1 < w.patEnd && *(p + 1) == ')';
            w.cap[n].at = s;
            w.cap[n].len = position ? -2 : -1;
            result = zel_Walk(w, s, p + (position ? 2 : 1));
            if (!result) {
                w.cap[n].at = nullptr;
            }
            break;
        }
        if (*p == ')') {
            int n = -1;
            for (int i = 31; i >= 0; i--)
                if (w.cap[i].at && w.cap[i].len == -1) {
                    n = i;
                    break;
                }
            if (n < 0) {
                w.bad = true;
                break;
            }
            w.cap[n].len = s - w.cap[n].at;
            result = zel_Walk(w, s, p + 1);
            if (!result)
                w.cap[n].len = -1;
            break;
        }
        if (*p == '$' && p + 1 == w.patEnd) {
            result = s == w.srcEnd ? s : nullptr;
            break;
        }
        if (*p == '%' && p + 1 < w.patEnd && (*(p + 1) == 'b' || *(p + 1) == 'f' ||
                                              (*(p + 1) >= '0' && *(p + 1) <= '9'))) {
            char k = *(p + 1);
            if (k == 'b') {
                if (p + 3 >= w.patEnd) {
                    w.bad = true;
                    break;
                }
                if (s >= w.srcEnd || *s != *(p + 2)) {
                    result = nullptr;
                    break;
                }
                int depth = 1;
                const char* e = s + 1;
                for (; e < w.srcEnd; e++, w.steps++) {
                    if (*e == *(p + 3)) {
                        if (--depth == 0)
                            break;
                    } else if (*e == *(p + 2)) {
                        depth++;
                    }
                }
                if (e >= w.srcEnd) {
                    result = nullptr;
                    break;
                }
                s = e + 1;
                p += 4;
                continue;
            }
            if (k == 'f') {
                p += 2;
                if (p >= w.patEnd || *p != '[') {
                    w.bad = true;
                    break;
                }
                const char* ep = zel_ClassEnd(w, p);
                if (!ep) {
                    w.bad = true;
                    break;
                }
                int prev = s == w.src ? 0 : (unsigned char)*(s - 1);
                int cur = s < w.srcEnd ? (unsigned char)*s : 0;
                if (!zel_SetMatch(prev, p, ep - 1) && zel_SetMatch(cur, p, ep - 1)) {
                    p = ep;
                    continue;
                }
                result = nullptr;
                break;
            }
            /* a back reference */
            int n = *(p + 1) - '1';
            if (n < 0 || n >= 32 || !w.cap[n].at || w.cap[n].len < 0) {
                w.bad = true;
                break;
            }
            size_t len = (size_t)w.cap[n].len;
            w.steps += (long long)len;
            if ((size_t)(w.srcEnd - s) >= len && memcmp(w.cap[n].at, s, len) == 0) {
                s += len;
                p += 2;
                continue;
            }
            result = nullptr;
            break;
        }
        const char* ep = zel_ClassEnd(w, p);
        if (!ep) {
            w.bad = true;
            break;
        }
        bool m = zel_SingleMatch(w, s, p, ep);
        char q = ep < w.patEnd ? *ep : '\0';
        if (q == '?') {
            const char* r;
            if (m && (r = zel_Walk(w, s + 1, ep + 1)) != nullptr) {
                result = r;
                break;
            }
            p = ep + 1;
            continue;
        }
        if (q == '+' || q == '*') {
            if (q == '+' && !m) {
                result = nullptr;
                break;
            }
            ptrdiff_t i = 0;
            while (zel_SingleMatch(w, s + i, p, ep))
                i++, w.steps++;
            for (; i >= (q == '+' ? 1 : 0) && !w.bad; i--) {
                const char* r = zel_Walk(w, s + i, ep + 1);
                if (r) {
                    result = r;
                    break;
                }
            }
            break;
        }
        if (q == '-') {
            for (;;) {
                const char* r = zel_Walk(w, s, ep + 1);
                if (r || w.bad) {
                    result = r;
                    break;
                }
                if (!zel_SingleMatch(w, s, p, ep))
                    break;
                s++;
            }
            break;
        }
        if (!m) {
            result = nullptr;
            break;
        }
        s++;
        p = ep;
    }
    w.level--;
    return result;
}

/* The walk of one library call: every start the call tries (all of them for gmatch and
 * gsub, up to the first match for find and match). Result: false when over the limit. */
static bool zel_PatternWithin(const char* src, size_t slen, const char* pat, size_t plen,
                              lua_Integer init, bool all, long long limit, long long* steps)
{
    zel_PatternWalk w;
    w.src = src;
    w.srcEnd = src + slen;
    w.pat = pat;
    w.patEnd = pat + plen;
    w.limit = limit;
    bool anchor = plen > 0 && *pat == '^';
    if (anchor)
        w.pat++;
    const char* s = src + (init > 0 && (size_t)init <= slen + 1 ? init - 1 : 0);
    for (;;) {
        for (auto& c : w.cap)
            c.at = nullptr;
        w.level = 0;
        const char* e = zel_Walk(w, s, w.pat);
        if (w.bad)
            break;
        if (e && !all)
            break;
        if (anchor || s >= w.srcEnd)
            break;
        s = e && e > s ? e : s + 1;
    }
    *steps = w.steps;
    return w.steps <= limit;
}

/* find, match, gmatch and gsub of a safe run. Upvalue 1: the library function; upvalue 2:
 * true for the ones that walk every start (gmatch, gsub). A plain find is not walked. */
static int zel_SafePattern(lua_State* L)
{
    ZelInstance* z = zel_Inst(L);
    size_t slen = 0, plen = 0;
    const char* src = lua_tolstring(L, 1, &slen);
    const char* pat = lua_tolstring(L, 2, &plen);
    bool all = lua_toboolean(L, lua_upvalueindex(2));
    bool plain = !all && lua_toboolean(L, 4);
    zel_Run* run = nullptr;
    for (auto it = z->runs.rbegin(); it != z->runs.rend(); ++it)
        if (it->safe) {
            run = &*it;
            break;
        }
    if (src && pat && !plain && run && run->counted) {
        lua_Integer init = lua_isinteger(L, 3) && !all ? lua_tointeger(L, 3) : 1;
        if (init < 0)
            init = (lua_Integer)slen + init + 1;
        long long steps = 0;
        bool within = zel_PatternWithin(src, slen, pat, plen, init, all, run->stepsLeft, &steps);
        run->stepsLeft -= steps;
        if (!within) {
            run->tripped = ZEL_TEXT_STEPS;
            lua_sethook(L, zel_Hook, LUA_MASKCOUNT, 1);
            lua_pushstring(L, ZEL_TEXT_STEPS);
            return lua_error(L);
        }
    }
    int n = lua_gettop(L);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, n, LUA_MULTRET);
    return lua_gettop(L);
}

/* Puts the pattern wrappers into the safe run's string library at index lib. */
static void zel_WrapPatterns(lua_State* L, int lib)
{
    static const struct {
        const char* name;
        bool all;
    } fns[] = {{"find", false}, {"match", false}, {"gmatch", true}, {"gsub", true}};
    for (const auto& f : fns) {
        lua_getfield(L, lib, f.name);
        lua_pushboolean(L, f.all);
        lua_pushcclosure(L, zel_SafePattern, 2);
        lua_setfield(L, lib, f.name);
    }
}

struct zel_SafeEnvArgs {
    ZelInstance* z;
    int stringRef; /* out: a registry reference to the environment's string library */
};

/* Leaves a fresh environment for a safe run: copies of the start-up libraries and the
 * built-ins, its own _G and load, setmetatable and collectgarbage without their ways out of
 * the run, and the variables' metatable. */
static int zel_NewSafeEnv(lua_State* L)
{
    zel_SafeEnvArgs* a = static_cast<zel_SafeEnvArgs*>(lua_touserdata(L, 1));
    ZelInstance* z = a->z;
    lua_newtable(L);
    int env = lua_gettop(L);
    for (int ref : {z->refPristine, z->refBuiltins}) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
        int from = lua_gettop(L);
        zel_CopyEntries(L, from, env, nullptr);
        lua_pop(L, 1);
    }
    lua_pushvalue(L, env);
    lua_setfield(L, env, LUA_GNAME);
    zel_SetLoad(L, env);
    zel_WrapBase(L, env, "setmetatable", zel_SafeSetMetatable);
    zel_WrapBase(L, env, "collectgarbage", zel_SafeCollectGarbage);
    lua_getfield(L, env, LUA_STRLIBNAME);
    zel_WrapPatterns(L, lua_gettop(L));
    a->stringRef = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_rawgeti(L, LUA_REGISTRYINDEX, z->refEnvMeta);
    lua_setmetatable(L, env);
    return 1;
}

static int zel_SetStringIndexP(lua_State* L)
{
    ZelInstance* z = static_cast<ZelInstance*>(lua_touserdata(L, 1));
    lua_rawgeti(L, LUA_REGISTRYINDEX, z->refStringMeta);
    lua_rawgeti(L, LUA_REGISTRYINDEX, z->stringNow);
    lua_setfield(L, -2, "__index");
    return 0;
}

/* Makes ref (a registry reference to a string library) the source of the string methods.
 * Result: false when that could not be done (the methods then stay as they were). */
static bool zel_SetStringIndex(ZelInstance* z, lua_State* L, int ref)
{
    if (ref == z->stringNow || z->refStringMeta == LUA_NOREF)
        return true;
    int prev = z->stringNow;
    z->stringNow = ref;
    if (zel_Protected(L, zel_SetStringIndexP, z, 0) != LUA_OK) {
        lua_pop(L, 1);
        z->stringNow = prev;
        return false;
    }
    return true;
}

/* ==== Errors ==== */

/* Splits "<src>:<line>: <text>" (the form Lua gives compile errors). */
static bool zel_SplitPosition(const std::string& msg, int* line, std::string* text)
{
    for (size_t at = msg.find(':'); at != std::string::npos; at = msg.find(':', at + 1)) {
        size_t d = at + 1;
        while (d < msg.size() && msg[d] >= '0' && msg[d] <= '9')
            d++;
        if (d > at + 1 && msg.compare(d, 2, ": ") == 0) {
            *line = atoi(msg.c_str() + at + 1);
            *text = msg.substr(d + 2);
            return true;
        }
    }
    return false;
}

static void zel_Report(ZelInstance* z, lua_State* L, int code)
{
    if (z->errorsOn)
        zel_Event(z, L, ZEL_EV_ERROR, 'I', code, nullptr, 0);
}

/* Records an error found without a stack (compile errors, unreadable files, memory). */
static void zel_RecordPlain(ZelInstance* z, int code, const char* file, const char* msg)
{
    try {
        z->errCode = code;
        z->errFile = file;
        z->errLine = 0;
        int line = 0;
        std::string text;
        if (zel_SplitPosition(msg, &line, &text)) {
            z->errLine = line;
            z->errText = text;
        } else {
            z->errText = msg;
        }
    } catch (...) {
    }
}

/* The rest of the message handler, where C++ may run (nothing below raises). */
static void zel_RecordRuntime(ZelInstance* z, const char* msg, const lua_Debug* ar, bool found)
{
    try {
        z->errCode = ZEL_ERR_RUN;
        std::string text = msg;
        if (found) {
            const char* src = ar->source;
            z->errFile = (src[0] == '@' || src[0] == '=') ? src + 1 : ar->short_src;
            z->errLine = ar->currentline;
            std::string prefix = std::string(ar->short_src) + ":" + std::to_string(ar->currentline) + ": ";
            if (text.compare(0, prefix.size(), prefix) == 0)
                text.erase(0, prefix.size());
        } else {
            z->errFile = z->runs.empty() ? "" : z->runs.back().file;
            z->errLine = 0;
        }
        z->errText = text;
    } catch (...) {
    }
}

/* Message handler of every run: records text, line and file while the stack that failed is
 * still there, and tells the host (event -1) before Lua unwinds. */
static int zel_MsgHandler(lua_State* L)
{
    ZelInstance* z = zel_Inst(L);
    const char* msg = lua_tostring(L, 1);
    if (!msg) {
        if (luaL_callmeta(L, 1, "__tostring") && lua_type(L, -1) == LUA_TSTRING)
            msg = lua_tostring(L, -1);
        else
            msg = lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, 1));
    }
    lua_Debug ar;
    bool found = false;
    for (int level = 1; lua_getstack(L, level, &ar); level++) {
        if (lua_getinfo(L, "Sl", &ar) && ar.currentline > 0) {
            found = true;
            break;
        }
    }
    zel_RecordRuntime(z, msg, &ar, found);
    if (!z->runs.empty())
        z->runs.back().reported = true;
    zel_Report(z, L, ZEL_ERR_RUN);
    lua_pushstring(L, msg);
    return 1;
}

/* Calls the function on top of L (no arguments) under the message handler, with the string
 * methods of stringRef (LUA_NOREF: the outer library). Result: the Lua status; the results
 * (nresults) are left on success. */
static int zel_Call(ZelInstance* z, lua_State* L, int nresults, zel_Run run,
                    int stringRef = LUA_NOREF)
{
    const char* file = run.file.c_str();
    size_t depth = z->depth;
    int prevStrings = z->stringNow;
    if (!zel_SetStringIndex(z, L, stringRef == LUA_NOREF ? z->refStringLib : stringRef)) {
        lua_pop(L, 1);
        return LUA_ERRMEM;
    }
    try {
        z->runs.push_back(std::move(run));
        file = z->runs.back().file.c_str();
    } catch (...) {
        lua_pop(L, 1);
        zel_SetStringIndex(z, L, prevStrings);
        return LUA_ERRMEM;
    }
    int fn = lua_gettop(L);
    lua_pushcfunction(L, zel_MsgHandler);
    lua_insert(L, fn);
    int status = lua_pcall(L, 0, nresults, fn);
    lua_remove(L, fn);
    zel_SetStringIndex(z, L, prevStrings);
    while (z->depth > depth)
        zel_LeaveFrame(z);
    if (status != LUA_OK) {
        if (!z->runs.back().reported) {
            zel_RecordPlain(z, zel_CodeOf(status), file, lua_isstring(L, -1) ? lua_tostring(L, -1) : "error");
            zel_Report(z, L, zel_CodeOf(status));
        }
        lua_pop(L, 1);
    }
    z->runs.pop_back();
    if (z->runs.empty())
        z->stopped = false;
    return status;
}

static int zel_LoadFailed(ZelInstance* z, lua_State* L, int status, const char* file)
{
    int code = zel_CodeOf(status);
    zel_RecordPlain(z, code, file, lua_isstring(L, -1) ? lua_tostring(L, -1) : "error");
    lua_pop(L, 1);
    zel_Report(z, L, code);
    return code;
}

/* ==== Operations ==== */

static intptr_t zel_TagLong(const ZelTag* tags, int tag, intptr_t dflt)
{
    for (; tags && tags->tag != ZEL_TAG_END; tags++)
        if (tags->tag == tag)
            return tags->value;
    return dflt;
}

static int zel_TagValue(const ZelTag* tags, int tag, intptr_t dflt)
{
    return (int)zel_TagLong(tags, tag, dflt);
}

ZelHandle zelInit(ZelDispatchFn dispatch, const ZelTag* tags)
{
    ZelInstance* z = new ZelInstance;
    z->memLimit = z->memCap = (size_t)zel_TagLong(tags, ZEL_TAG_MEMORY, 0);
    z->poll = reinterpret_cast<ZelPollFn>(zel_TagLong(tags, ZEL_TAG_POLL, 0));
    lua_State* L = lua_newstate(zel_Alloc, z);
    if (!L) {
        delete z;
        return nullptr;
    }
    lua_atpanic(L, zel_Panic);
    z->L = L;
    z->dispatch = dispatch;
    z->printOn = zel_TagValue(tags, ZEL_TAG_PRINT, 0) != 0;
    z->errorsOn = zel_TagValue(tags, ZEL_TAG_ERRORS, 0) != 0;
    *static_cast<ZelInstance**>(lua_getextraspace(L)) = z;
    /* Threads made later inherit the hook. */
    lua_sethook(L, zel_Hook, LUA_MASKCOUNT, ZEL_HOOK_COUNT);
    if (zel_Protected(L, zel_OpenLibs, z, 0) != LUA_OK) {
        lua_close(L);
        delete z;
        return nullptr;
    }
    return z;
}

struct zel_AddArgs {
    ZelInstance* z;
    const zel_Builtin* b;
};

static int zel_AddFunctionP(lua_State* L)
{
    zel_AddArgs* a = static_cast<zel_AddArgs*>(lua_touserdata(L, 1));
    lua_pushlightuserdata(L, const_cast<zel_Builtin*>(a->b));
    lua_pushcclosure(L, zel_CallBuiltin, 1);
    lua_rawgeti(L, LUA_REGISTRYINDEX, a->z->refBuiltins);
    lua_pushvalue(L, -2);
    lua_setfield(L, -2, a->b->name.c_str());
    lua_pop(L, 1);
    lua_pushglobaltable(L);
    lua_insert(L, -2);
    lua_pushstring(L, a->b->name.c_str());
    lua_insert(L, -2);
    lua_rawset(L, -3);
    return 0;
}

int zelAddFunction(ZelHandle z, const char* name, int id, char result, const char* format,
                   const ZelTag* tags)
{
    if (!z || !name)
        return ZEL_ERR_TAG;
    try {
        z->builtins.push_back(zel_Builtin{name, id, result, format ? format : ""});
    } catch (...) {
        return ZEL_ERR_MEMORY;
    }
    zel_AddArgs a = {z, &z->builtins.back()};
    return zel_CodeOf(zel_Protected(z->L, zel_AddFunctionP, &a, 0));
}

int zelAddVariable(ZelHandle z, const char* name, int id, char type, const char* format,
                   const ZelTag* tags)
{
    if (!z || !name)
        return ZEL_ERR_TAG;
    try {
        z->builtins.push_back(zel_Builtin{name, id, type, ""});
        z->variables[name] = &z->builtins.back();
    } catch (...) {
        return ZEL_ERR_MEMORY;
    }
    return ZEL_OK;
}

/* Reads a script file: a regular file of at most maxSize bytes (0: any size). Opened without
 * waiting, so a FIFO or a device is refused instead of blocking or reading without end;
 * noLink refuses a symbolic link as the last part of the name. */
static bool zel_ReadFile(const char* file, bool noLink, size_t maxSize, std::string* data,
                         std::string* why)
{
    int fd = open(file, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (noLink ? O_NOFOLLOW : 0));
    if (fd < 0) {
        int err = errno;
        struct stat st;
        if (noLink && err == ELOOP && lstat(file, &st) == 0 && S_ISLNK(st.st_mode))
            *why = "cannot open file (a symbolic link is not accepted)";
        else
            *why = std::string("cannot open file (") + strerror(err) + ")";
        return false;
    }
    struct stat st;
    bool ok = false;
    if (fstat(fd, &st) != 0)
        *why = std::string("cannot read file (") + strerror(errno) + ")";
    else if (S_ISDIR(st.st_mode))
        *why = std::string("cannot read file (") + strerror(EISDIR) + ")";
    else if (!S_ISREG(st.st_mode))
        *why = "cannot open file (not a regular file)";
    else if (maxSize && (unsigned long long)st.st_size > maxSize)
        *why = "cannot open file (larger than " + std::to_string(maxSize) + " bytes)";
    else
        ok = true;
    char buf[65536];
    while (ok) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *why = std::string("cannot read file (") + strerror(errno) + ")";
            ok = false;
        } else if (n == 0) {
            break;
        } else if (maxSize && data->size() + (size_t)n > maxSize) {
            *why = "cannot open file (larger than " + std::to_string(maxSize) + " bytes)";
            ok = false;
        } else {
            data->append(buf, (size_t)n);
        }
    }
    close(fd);
    return ok;
}

int zelRunFile(ZelHandle z, const char* file, const ZelTag* tags)
{
    if (!z || !file)
        return ZEL_ERR_TAG;
    lua_State* L = zel_CurrentThread(z);
    bool safe = zel_TagValue(tags, ZEL_TAG_SAFE, 0) == 1;
    std::string data, why, chunk;
    try {
        if (!zel_ReadFile(file, safe, (size_t)zel_TagLong(tags, ZEL_TAG_MAX_SIZE, 0), &data, &why)) {
            zel_RecordPlain(z, ZEL_ERR_FILE, file, why.c_str());
            zel_Report(z, L, ZEL_ERR_FILE);
            return ZEL_ERR_FILE;
        }
        chunk = std::string("@") + file;
    } catch (...) {
        return ZEL_ERR_MEMORY;
    }
    /* A first line starting with '#' (an interpreter line) is blanked, keeping line numbers. */
    if (!data.empty() && data[0] == '#')
        for (size_t i = 0; i < data.size() && data[i] != '\n'; i++)
            data[i] = ' ';
    if (!lua_checkstack(L, 8))
        return ZEL_ERR_MEMORY;
    int status = luaL_loadbufferx(L, data.data(), data.size(), chunk.c_str(), "t");
    if (status != LUA_OK)
        return zel_LoadFailed(z, L, status, file);
    zel_Run run;
    try {
        run.file = file;
    } catch (...) {
        lua_pop(L, 1);
        return ZEL_ERR_MEMORY;
    }
    if (!safe)
        return zel_CodeOf(zel_Call(z, L, 0, std::move(run)));
    zel_SafeEnvArgs env = {z, LUA_NOREF};
    status = zel_Protected(L, zel_NewSafeEnv, &env, 1);
    if (status != LUA_OK) {
        lua_remove(L, -2); /* the chunk; the error stays on top */
        luaL_unref(L, LUA_REGISTRYINDEX, env.stringRef);
        return zel_LoadFailed(z, L, status, file);
    }
    if (!lua_setupvalue(L, -2, 1))
        lua_pop(L, 1);
    run.safe = true;
    long long steps = zel_TagLong(tags, ZEL_TAG_STEPS, 0);
    long long millis = zel_TagLong(tags, ZEL_TAG_MILLIS, 0);
    size_t share = (size_t)zel_TagLong(tags, ZEL_TAG_SAFE_MEMORY, 0);
    run.counted = steps > 0;
    run.stepsLeft = steps;
    run.deadline = millis > 0 ? zel_NowMs() + millis : 0;
    /* The collector stays stopped for the run, so no finalizer of the outer script runs with
     * the door's string methods and in safe mode; the door's garbage is still taken by the
     * emergency collections at its memory share, which run no finalizers. */
    size_t prevCap = z->memCap;
    if (share && (!z->memCap || z->memUsed + share < z->memCap))
        z->memCap = z->memUsed + share;
    bool collecting = lua_gc(L, LUA_GCISRUNNING) != 0;
    run.collecting = collecting;
    lua_gc(L, LUA_GCSTOP);
    status = zel_Call(z, L, 0, std::move(run), env.stringRef);
    lua_sethook(L, zel_Hook, LUA_MASKCOUNT, ZEL_HOOK_COUNT);
    if (collecting)
        lua_gc(L, LUA_GCRESTART);
    z->memCap = prevCap;
    luaL_unref(L, LUA_REGISTRYINDEX, env.stringRef);
    return zel_CodeOf(status);
}

int zelRunText(ZelHandle z, const char* const* lines, int count, const ZelTag* tags)
{
    if (!z || (count > 0 && !lines))
        return ZEL_ERR_TAG;
    static const char* const name = "=(text)";
    lua_State* L = zel_CurrentThread(z);
    std::string text, expr;
    try {
        for (int i = 0; i < count; i++) {
            if (i > 0)
                text += '\n';
            text += lines[i] ? lines[i] : "";
        }
        expr = "return " + text;
    } catch (...) {
        return ZEL_ERR_MEMORY;
    }
    if (!lua_checkstack(L, 8))
        return ZEL_ERR_MEMORY;
    int base = lua_gettop(L);
    int status = luaL_loadbufferx(L, expr.data(), expr.size(), name, "t");
    if (status != LUA_OK) {
        lua_pop(L, 1);
        status = luaL_loadbufferx(L, text.data(), text.size(), name, "t");
        if (status != LUA_OK)
            return zel_LoadFailed(z, L, status, name + 1);
    }
    zel_Run run;
    try {
        run.file = name + 1;
    } catch (...) {
        lua_pop(L, 1);
        return ZEL_ERR_MEMORY;
    }
    status = zel_Call(z, L, LUA_MULTRET, std::move(run));
    if (status == LUA_OK) {
        int32_t v = 0;
        z->textResult = (lua_gettop(L) > base && lua_type(L, base + 1) == LUA_TNUMBER &&
                         zel_IntArg(L, base + 1, &v)) ? v : 0;
    }
    lua_settop(L, base);
    return zel_CodeOf(status);
}

void zelFree(ZelHandle z)
{
    if (!z)
        return;
    lua_close(z->L);
    for (auto& f : z->frames)
        zel_FreeStrings(f->newStrings);
    zel_FreeStrings(z->looseStrings);
    delete z;
}

const char* zelErrorText(ZelHandle z, int code, char* buf, size_t size)
{
    static const char* const texts[] = {
        "no error", "run-time error", "syntax error", "not enough memory",
        "cannot read the script file", "bad tag", "no built-in call in progress",
        "array index or dimensions out of range", "error in the error handler",
    };
    if (!buf || size == 0)
        return buf;
    const char* text = "unknown error";
    if (z && code != 0 && code == z->errCode && !z->errText.empty())
        text = z->errText.c_str();
    else if (code >= 0 && code < (int)(sizeof texts / sizeof texts[0]))
        text = texts[code];
    snprintf(buf, size, "%s", text);
    return buf;
}

int zelSend(ZelHandle z, const ZelTag* tags)
{
    if (!z)
        return ZEL_ERR_TAG;
    int rc = ZEL_OK;
    zel_Frame* f = z->depth > 0 ? z->frames[z->depth - 1].get() : nullptr;
    const char* text = nullptr;
    intptr_t len = -1;
    for (; tags && tags->tag != ZEL_TAG_END; tags++) {
        intptr_t v = tags->value;
        switch (tags->tag) {
        case ZEL_TAG_RESULT_TEXT: text = reinterpret_cast<const char*>(v); break;
        case ZEL_TAG_RESULT_LEN: len = v; break;
        case ZEL_TAG_RESULT_INT:
            if (!f) {
                rc = ZEL_ERR_NOCALL;
                break;
            }
            f->resultKind = 'I';
            f->intResult = (int32_t)v;
            break;
        case ZEL_TAG_TEXT_RESULT: *reinterpret_cast<int32_t*>(v) = z->textResult; break;
        case ZEL_TAG_ERROR_LINE: *reinterpret_cast<int*>(v) = z->errLine; break;
        case ZEL_TAG_ERROR_FILE: *reinterpret_cast<const char**>(v) = z->errFile.c_str(); break;
        case ZEL_TAG_VERSION: *reinterpret_cast<int*>(v) = (int)lua_version(z->L) / 100; break;
        case ZEL_TAG_REVISION: *reinterpret_cast<int*>(v) = (int)lua_version(z->L) % 100; break;
        default: rc = ZEL_ERR_TAG; break;
        }
    }
    if (text) {
        if (!f)
            return ZEL_ERR_NOCALL;
        try {
            f->text.assign(text, len < 0 ? strlen(text) : (size_t)len);
            f->resultKind = 'S';
        } catch (...) {
            return ZEL_ERR_MEMORY;
        }
    }
    return rc;
}

/* A zelNewString block: its allocated length, the length word the host may lower, the text. */
enum { ZEL_STR_HEAD = 2 * sizeof(uint32_t) };

char* zelNewString(ZelHandle z, size_t length)
{
    if (!z || length > UINT32_MAX - 16)
        return nullptr;
    char* block = static_cast<char*>(calloc(1, ZEL_STR_HEAD + length + 1));
    if (!block)
        return nullptr;
    uint32_t n = (uint32_t)length;
    memcpy(block, &n, sizeof n);
    memcpy(block + sizeof n, &n, sizeof n);
    try {
        if (z->depth > 0)
            z->frames[z->depth - 1]->newStrings.push_back(block);
        else
            z->looseStrings.push_back(block);
    } catch (...) {
        free(block);
        return nullptr;
    }
    return block + ZEL_STR_HEAD;
}

/* ==== Arrays ==== */

struct zel_ArrayOp {
    const ZelArrayArg* arr;
    int op;           /* 'R' resize, 'G' get, 'P' put */
    lua_Integer n;    /* new size, or index + 1 */
    const char* text; /* for 'P' */
    size_t len;
};

static int zel_ArrayP(lua_State* L)
{
    const zel_ArrayOp* op = static_cast<const zel_ArrayOp*>(lua_touserdata(L, 1));
    const int t = 2; /* the table, passed in by zel_Protected */
    if (op->op == 'G') {
        lua_rawgeti(L, t, op->n);
        /* A number reads as its text; anything else (a table, a boolean, a hole) is no
         * text, and reading it as "" would let a sort or save put "" in its place. */
        if (lua_type(L, -1) == LUA_TNUMBER)
            lua_tolstring(L, -1, nullptr);
        else if (lua_type(L, -1) != LUA_TSTRING) {
            lua_pop(L, 1);
            lua_pushnil(L);
        }
        return 1;
    }
    if (op->op == 'P') {
        lua_pushlstring(L, op->text, op->len);
        lua_rawseti(L, t, op->n);
        return 0;
    }
    /* Resize: exactly t[1]..t[n] remain; new elements are empty texts. */
    lua_pushnil(L);
    while (lua_next(L, t)) {
        lua_pop(L, 1);
        int isnum = 0;
        lua_Integer k = lua_isinteger(L, -1) ? lua_tointegerx(L, -1, &isnum) : 0;
        if (!isnum || k < 1 || k > op->n) {
            lua_pushvalue(L, -1);
            lua_pushnil(L);
            lua_rawset(L, t);
        }
    }
    for (lua_Integer k = 1; k <= op->n; k++) {
        if (lua_rawgeti(L, t, k) == LUA_TNIL) {
            lua_pushliteral(L, "");
            lua_rawseti(L, t, k);
        }
        lua_pop(L, 1);
    }
    return 0;
}

static int zel_ArraySize(const ZelArrayArg* a)
{
    lua_Unsigned n = lua_rawlen(a->L, a->index);
    return n > INT_MAX ? INT_MAX : (int)n;
}

int zelArray(ZelHandle z, ZelArrayRef array, const ZelTag* tags)
{
    if (!z || !array || z->depth == 0)
        return array ? ZEL_ERR_NOCALL : ZEL_ERR_TAG;
    zel_Frame* f = z->frames[z->depth - 1].get();
    lua_State* L = array->L;
    const int* index = nullptr;
    const char** textOut = nullptr;
    int rc = ZEL_OK;
    for (; tags && tags->tag != ZEL_TAG_END; tags++) {
        intptr_t v = tags->value;
        switch (tags->tag) {
        case ZEL_TAG_ARR_DIMS: {
            array->size = zel_ArraySize(array);
            ZelDims* d = reinterpret_cast<ZelDims*>(v);
            d->count = 1;
            d->sizes = &array->size;
            break;
        }
        case ZEL_TAG_ARR_SETDIMS: {
            const ZelDims* d = reinterpret_cast<const ZelDims*>(v);
            if (!d || d->count != 1 || !d->sizes || d->sizes[0] < 0)
                return ZEL_ERR_ARRAY;
            zel_ArrayOp op = {array, 'R', d->sizes[0], nullptr, 0};
            int st = zel_Protected(L, zel_ArrayP, &op, 0, array->index);
            if (st != LUA_OK) {
                lua_pop(L, 1);
                return zel_CodeOf(st);
            }
            break;
        }
        case ZEL_TAG_ARR_INDEX:
            index = reinterpret_cast<const int*>(v);
            if (!index || index[0] < 0 || index[1] != -1 || index[0] >= zel_ArraySize(array))
                return ZEL_ERR_ARRAY;
            break;
        case ZEL_TAG_ARR_TEXT:
            if (!index)
                return ZEL_ERR_ARRAY;
            textOut = reinterpret_cast<const char**>(v);
            {
                zel_ArrayOp op = {array, 'G', (lua_Integer)index[0] + 1, nullptr, 0};
                int st = zel_Protected(L, zel_ArrayP, &op, 1, array->index);
                if (st != LUA_OK) {
                    lua_pop(L, 1);
                    return zel_CodeOf(st);
                }
                size_t len = 0;
                const char* s = lua_tolstring(L, -1, &len);
                if (!s) {
                    lua_pop(L, 1);
                    return ZEL_ERR_ARRAY;
                }
                try {
                    uint32_t n = (uint32_t)len;
                    std::string& e = f->elemTexts.emplace_back(sizeof n, '\0');
                    memcpy(e.data(), &n, sizeof n);
                    e.append(s, len);
                    *textOut = e.c_str() + sizeof n;
                } catch (...) {
                    rc = ZEL_ERR_MEMORY;
                }
                lua_pop(L, 1);
            }
            break;
        case ZEL_TAG_ARR_COPY:
        case ZEL_TAG_ARR_TAKE: {
            if (!index)
                return ZEL_ERR_ARRAY;
            const char* s = reinterpret_cast<const char*>(v);
            size_t len = 0;
            if (tags->tag == ZEL_TAG_ARR_TAKE) {
                char* block = s ? const_cast<char*>(s) - ZEL_STR_HEAD : nullptr;
                bool ours = false;
                for (auto it = f->newStrings.begin(); it != f->newStrings.end(); ++it)
                    if (*it == block) {
                        f->newStrings.erase(it);
                        ours = true;
                        break;
                    }
                if (!ours)
                    return ZEL_ERR_TAG;
                uint32_t alloc;
                memcpy(&alloc, block, sizeof alloc);
                len = std::min<size_t>(ZEL_TextLength(s), alloc);
                zel_ArrayOp op = {array, 'P', (lua_Integer)index[0] + 1, s, len};
                int st = zel_Protected(L, zel_ArrayP, &op, 0, array->index);
                free(block);
                if (st != LUA_OK) {
                    lua_pop(L, 1);
                    return zel_CodeOf(st);
                }
            } else {
                len = s ? strlen(s) : 0;
                zel_ArrayOp op = {array, 'P', (lua_Integer)index[0] + 1, s ? s : "", len};
                int st = zel_Protected(L, zel_ArrayP, &op, 0, array->index);
                if (st != LUA_OK) {
                    lua_pop(L, 1);
                    return zel_CodeOf(st);
                }
            }
            break;
        }
        default:
            rc = ZEL_ERR_TAG;
            break;
        }
    }
    return rc;
}
