/* ZEL on Lua 5.4 (see zel.h): safe runs, the sealed environments they run in, and the limits.
 *
 * A safe run gets a fresh environment made of copies of the start-up libraries and the
 * built-ins, so nothing it changes reaches the outer script or another run; its setmetatable
 * and collectgarbage have no way out of the run, and its pattern functions keep within its
 * budget (zel_pattern.cpp). This file owns the limits: the instance's memory ceiling (the
 * allocator), and for the innermost safe run its instruction budget, its deadline and its
 * share of memory, enforced by the count hook of its threads (zel_look.cpp), the library
 * functions of zel_budget.cpp and the allocator.
 *
 * A run that ran out of a limit stays ended: the hook then raises at every instruction of
 * every thread it reaches and the message handlers of the door's xpcalls are passed over, so
 * neither a pcall nor an xpcall inside the door can catch the end and go on. The memory limit
 * is one of them: pcall, xpcall, coroutine.resume and load (the ways a door can catch an
 * error) end the run when the error they caught is the memory error. */
#include "zel/zel_int.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <time.h>

/* ==== Limits ==== */

long long zel_NowMs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

/* A request past memCap fails, which Lua answers with an emergency collection and then its
 * memory error. Refusals are counted, so that a protected call can tell a memory error from
 * a script's own error of that text (zel_CaughtError). */
void* zel_Alloc(void* ud, void* ptr, size_t osize, size_t nsize)
{
    ZelInstance* z = static_cast<ZelInstance*>(ud);
    size_t old = ptr ? osize : 0;
    if (nsize == 0) {
        free(ptr);
        z->memUsed -= old;
        return nullptr;
    }
    if (z->memCap && nsize > old && (nsize - old > z->memCap || z->memUsed + (nsize - old) > z->memCap)) {
        z->memRefusals++;
        return nullptr;
    }
    void* p = realloc(ptr, nsize);
    if (!p) {
        z->memRefusals++;
        return nullptr;
    }
    z->memUsed = z->memUsed - old + nsize;
    /* Near the limit every line is noted, so that a memory error names the line it came
     * from. lua_sethook may be called at any moment (it only sets fields). */
    if (z->memCap && !z->lineWatch && z->memUsed > z->memCap / 8 * 7) {
        lua_State* L = z->running.load(std::memory_order_relaxed);
        if (L) {
            z->lineWatch = true;
            lua_sethook(L, zel_Hook, zel_HookMask(z) | LUA_MASKCOUNT, ZEL_HOOK_COUNT);
        }
    }
    return p;
}

int zel_HookMask(const ZelInstance* z)
{
    return (z->safeRuns > 0 ? LUA_MASKCOUNT : 0) | (z->lineWatch ? LUA_MASKLINE : 0);
}

void zel_NoteLine(ZelInstance* z, lua_State* L, lua_Debug* ar)
{
    if (!lua_getinfo(L, "Sl", ar) || ar->currentline <= 0)
        return;
    z->seenLine = ar->currentline;
    const char* src = ar->source;
    if (src[0] == '@' || src[0] == '=')
        src++;
    snprintf(z->seenSource, sizeof z->seenSource, "%s", src);
}

int zel_RaiseLimit(lua_State* L, const char* text)
{
    lua_sethook(L, zel_Hook, LUA_MASKCOUNT, 1);
    lua_pushstring(L, text);
    return lua_error(L);
}

zel_Run* zel_SafeRun(ZelInstance* z)
{
    for (auto it = z->runs.rbegin(); it != z->runs.rend(); ++it)
        if (it->safe)
            return &*it;
    return nullptr;
}

/* ==== Wrapped library functions ==== */

int zel_CallOriginal(lua_State* L, int nresults)
{
    int n = lua_gettop(L);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, n, nresults);
    return lua_gettop(L);
}

/* The message handler of every xpcall: the script's own handler, except once the safe run
 * has used up its limits or the host stopped the runs. Lua calls a message handler before it
 * unwinds, with hooks still off when the error came from the count hook, so the door's
 * handler could then loop for ever. Upvalue 1: the door's handler. */
static int zel_SafeHandler(lua_State* L)
{
    ZelInstance* z = zel_Inst(L);
    if (z->stopped)
        return 1;
    zel_Run* run = zel_SafeRun(z);
    if (run && run->tripped)
        return 1;
    return zel_CallOriginal(L, LUA_MULTRET);
}

unsigned zel_RefusalMark(ZelInstance* z)
{
    return z->memRefusals & 0xFFFFFFu;
}

void zel_CaughtError(lua_State* L, int status, unsigned mark)
{
    ZelInstance* z = zel_Inst(L);
    if (z->runs.empty() || !z->runs.back().safe)
        return;
    bool memory = status == LUA_ERRMEM;
    if (!memory && zel_RefusalMark(z) != mark && lua_type(L, -1) == LUA_TSTRING) {
        /* The library's buffers raise an ordinary error with this text when the allocator
         * refuses them; a rethrow may have put a position before it. */
        static const char text[] = "not enough memory";
        size_t len = 0;
        const char* msg = lua_tolstring(L, -1, &len);
        memory = len >= sizeof text - 1 && strcmp(msg + len - (sizeof text - 1), text) == 0;
    }
    if (!memory)
        return;
    zel_Run& r = z->runs.back();
    if (!r.tripped)
        r.tripped = ZEL_TEXT_MEMORY;
    zel_RaiseLimit(L, r.tripped);
}

/* Lua's finishpcall, with the memory check. ctx: the refusal mark of the call's start,
 * times 4, plus the number of values below the results (0 for pcall, 2 for xpcall). */
static int zel_FinishPcall(lua_State* L, int status, lua_KContext ctx)
{
    if (status != LUA_OK && status != LUA_YIELD) {
        zel_CaughtError(L, status, (unsigned)(ctx >> 2));
        lua_pushboolean(L, 0);
        lua_pushvalue(L, -2);
        return 2;
    }
    return lua_gettop(L) - (int)(ctx & 3);
}

int zel_Pcall(lua_State* L)
{
    luaL_checkany(L, 1);
    lua_pushboolean(L, 1); /* the first result when nothing fails */
    lua_insert(L, 1);
    lua_KContext ctx = (lua_KContext)zel_RefusalMark(zel_Inst(L)) << 2;
    int status = lua_pcallk(L, lua_gettop(L) - 2, LUA_MULTRET, 0, ctx, zel_FinishPcall);
    return zel_FinishPcall(L, status, ctx);
}

/* The handler goes through zel_SafeHandler. */
int zel_Xpcall(lua_State* L)
{
    int n = lua_gettop(L);
    luaL_checktype(L, 2, LUA_TFUNCTION);
    lua_pushvalue(L, 2);
    lua_pushcclosure(L, zel_SafeHandler, 1);
    lua_replace(L, 2);
    lua_pushboolean(L, 1);
    lua_pushvalue(L, 1);
    lua_rotate(L, 3, 2); /* true and the function below the function's arguments */
    lua_KContext ctx = ((lua_KContext)zel_RefusalMark(zel_Inst(L)) << 2) | 2;
    int status = lua_pcallk(L, n - 2, LUA_MULTRET, 2, ctx, zel_FinishPcall);
    return zel_FinishPcall(L, status, ctx);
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
    return zel_CallOriginal(L, 1);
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
        zel_Run* run = zel_SafeRun(zel_Inst(L));
        lua_pushboolean(L, run ? run->collecting : false);
        return 1;
    }
    return zel_CallOriginal(L, LUA_MULTRET);
}

/* ==== The sealed environment ==== */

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
    /* A generator of its own: the door can neither reseed nor read ahead the outer
     * script's numbers. */
    lua_getfield(L, env, LUA_MATHLIBNAME);
    lua_pushcfunction(L, luaopen_math);
    lua_call(L, 0, 1);
    for (const char* name : {"random", "randomseed"}) {
        lua_getfield(L, -1, name);
        lua_setfield(L, -3, name);
    }
    lua_pop(L, 2);
    lua_getfield(L, env, LUA_STRLIBNAME);
    lua_getfield(L, env, LUA_TABLIBNAME);
    zel_WrapLibraries(L, lua_gettop(L) - 1, lua_gettop(L));
    lua_pop(L, 1);
    a->stringRef = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_rawgeti(L, LUA_REGISTRYINDEX, z->refEnvMeta);
    lua_setmetatable(L, env);
    return 1;
}

/* ==== A safe run ==== */

int zel_RunSandboxed(ZelInstance* z, lua_State* L, zel_Run run, const ZelTag* tags)
{
    zel_SafeEnvArgs env = {z, LUA_NOREF};
    int status = zel_Protected(L, zel_NewSafeEnv, &env, 1);
    if (status != LUA_OK) {
        lua_remove(L, -2); /* the chunk; the error stays on top */
        luaL_unref(L, LUA_REGISTRYINDEX, env.stringRef);
        return zel_LoadFailed(z, L, status, run.file.c_str());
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
    /* The budget is counted by the count hook on this thread and on the coroutines made
     * from it, which inherit it. */
    z->safeRuns++;
    lua_sethook(L, zel_Hook, LUA_MASKCOUNT, ZEL_HOOK_COUNT);
    status = zel_Call(z, L, 0, std::move(run), env.stringRef);
    if (--z->safeRuns > 0)
        lua_sethook(L, zel_Hook, LUA_MASKCOUNT, ZEL_HOOK_COUNT);
    else
        lua_sethook(L, nullptr, 0, 0);
    if (collecting)
        lua_gc(L, LUA_GCRESTART);
    z->memCap = prevCap;
    luaL_unref(L, LUA_REGISTRYINDEX, env.stringRef);
    return zel_CodeOf(status);
}
