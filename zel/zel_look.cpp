/* ZEL on Lua 5.4 (see zel.h): the looks at the limits while script code runs.
 *
 * Once a thread has a hook, Lua tests for it at every instruction, which costs the outer
 * script about half its speed. So outside safe runs no thread has one: a timer of the
 * process's CPU time (ITIMER_VIRTUAL, every ZEL_LOOK_MS) sets the count hook of the thread
 * running at that moment from its signal handler, as Lua's stand-alone interpreter does for
 * Ctrl-C (lua_sethook may be called asynchronously), and the hook takes its look (the host's
 * poll, a stop) and clears itself. A safe run keeps the count hook every ZEL_HOOK_COUNT
 * instructions on its threads for its instruction budget; the timer's looks come in between,
 * so one slow instruction (a compare of two long strings) does not hold off the deadline.
 *
 * A CPU-time timer fires only while the process computes: a host waiting for keys or for a
 * child gets no signals, and its waits are not cut short. The signal can only set the hook of
 * a thread it knows, so every run notes the instance and the thread it starts (zel_Call),
 * every resume of a coroutine notes the coroutine (the library's resume and wrap are replaced
 * here), and each restores what was noted before when it returns. A look lost to the signal
 * arriving while the main flow sets a hook itself comes with the next tick. */
#include "zel/zel_int.h"

#include <cerrno>
#include <csignal>
#include <sys/time.h>

/* ==== The timer ==== */

/* The instance whose run is in progress: the one the signal looks at. */
static std::atomic<ZelInstance*> zel_Looking{nullptr};
static int zel_Instances = 0;

static void zel_OnLookTimer(int)
{
    int saved = errno;
    ZelInstance* z = zel_Looking.load(std::memory_order_relaxed);
    lua_State* L = z ? z->running.load(std::memory_order_relaxed) : nullptr;
    if (L)
        lua_sethook(L, zel_Hook, LUA_MASKCOUNT, 1);
    errno = saved;
}

void zel_TimerUse(bool start)
{
    if (start ? zel_Instances++ > 0 : --zel_Instances > 0)
        return;
    struct itimerval tv = {};
    if (start) {
        struct sigaction sa = {};
        sa.sa_handler = zel_OnLookTimer;
        sa.sa_flags = SA_RESTART;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGVTALRM, &sa, nullptr);
        tv.it_interval.tv_usec = tv.it_value.tv_usec = ZEL_LOOK_MS * 1000;
    }
    setitimer(ITIMER_VIRTUAL, &tv, nullptr);
}

zel_Running zel_EnterRunning(ZelInstance* z, lua_State* L)
{
    zel_Running before = {zel_Looking.load(std::memory_order_relaxed),
                          z->running.load(std::memory_order_relaxed)};
    z->running.store(L, std::memory_order_relaxed);
    zel_Looking.store(z, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    return before;
}

void zel_LeaveRunning(ZelInstance* z, zel_Running before)
{
    zel_Looking.store(before.inst, std::memory_order_relaxed);
    z->running.store(before.thread, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

/* ==== The look ==== */

bool zel_Due(ZelInstance* z)
{
    long long now = zel_NowMs();
    if (z->poll && now - z->lastPoll >= ZEL_POLL_MS) {
        z->lastPoll = now;
        if (z->poll() != 0 && !z->runs.empty())
            z->stopped = true;
    }
    if (z->stopped)
        return true;
    if (z->runs.empty() || !z->runs.back().safe)
        return false;
    zel_Run& r = z->runs.back();
    if (!r.tripped && r.deadline && now >= r.deadline)
        r.tripped = ZEL_TEXT_TIME;
    return r.tripped != nullptr;
}

void zel_Charge(lua_State* L, long long steps)
{
    ZelInstance* z = zel_Inst(L);
    if (z->runs.empty() || !z->runs.back().safe)
        return;
    zel_Run& r = z->runs.back();
    if (!r.tripped && r.counted && (steps < 0 || (r.stepsLeft -= steps) <= 0))
        r.tripped = ZEL_TEXT_STEPS;
    if (r.tripped)
        zel_RaiseLimit(L, r.tripped);
}

void zel_Look(lua_State* L, long long steps)
{
    ZelInstance* z = zel_Inst(L);
    if (steps)
        zel_Charge(L, steps);
    if (!zel_Due(z))
        return;
    zel_Run* r = z->stopped ? nullptr : &z->runs.back();
    zel_RaiseLimit(L, r ? r->tripped : ZEL_TEXT_STOPPED);
}

void zel_Hook(lua_State* L, lua_Debug* ar)
{
    ZelInstance* z = zel_Inst(L);
    z->running.store(L, std::memory_order_relaxed);
    zel_NoteLine(z, L, ar);
    if (ar->event == LUA_HOOKLINE)
        return;
    zel_Look(L, z->runs.empty() || !z->runs.back().safe ? 0 : ZEL_HOOK_COUNT);
    if (int mask = zel_HookMask(z))
        lua_sethook(L, zel_Hook, mask, ZEL_HOOK_COUNT);
    else
        lua_sethook(L, nullptr, 0, 0);
}

/* ==== Coroutines ==== */

/* Lua's own resume of co with narg arguments from L, with co noted as the thread running
 * while it runs; a memory error the coroutine ended with counts as caught here. Result: the
 * number of values moved to L, or -1 with the error value on top of L. */
static int zel_AuxResume(lua_State* L, lua_State* co, int narg)
{
    ZelInstance* z = zel_Inst(L);
    if (!lua_checkstack(co, narg)) {
        lua_pushliteral(L, "too many arguments to resume");
        return -1;
    }
    unsigned mark = zel_RefusalMark(z);
    lua_xmove(L, co, narg);
    lua_State* before = z->running.load(std::memory_order_relaxed);
    z->running.store(co, std::memory_order_relaxed);
    int nres = 0;
    int status = lua_resume(co, L, narg, &nres);
    z->running.store(before, std::memory_order_relaxed);
    if (status == LUA_OK || status == LUA_YIELD) {
        if (!lua_checkstack(L, nres + 1)) {
            lua_pop(co, nres);
            lua_pushliteral(L, "too many results to resume");
            return -1;
        }
        lua_xmove(co, L, nres);
        return nres;
    }
    lua_xmove(co, L, 1);
    zel_CaughtError(L, status, mark);
    return -1;
}

int zel_Resume(lua_State* L)
{
    lua_State* co = lua_tothread(L, 1);
    luaL_argexpected(L, co, 1, "coroutine");
    int r = zel_AuxResume(L, co, lua_gettop(L) - 1);
    if (r < 0) {
        lua_pushboolean(L, 0);
        lua_insert(L, -2);
        return 2;
    }
    lua_pushboolean(L, 1);
    lua_insert(L, -(r + 1));
    return r + 1;
}

/* The function coroutine.wrap hands out (upvalue 1: its coroutine): errors go on to the
 * caller, as in the library. */
static int zel_AuxWrap(lua_State* L)
{
    lua_State* co = lua_tothread(L, lua_upvalueindex(1));
    int r = zel_AuxResume(L, co, lua_gettop(L));
    if (r >= 0)
        return r;
    int status = lua_status(co);
    if (status != LUA_OK && status != LUA_YIELD) {
        status = lua_resetthread(co); /* its to-be-closed variables */
        lua_xmove(co, L, 1);
    }
    if (status != LUA_ERRMEM && lua_type(L, -1) == LUA_TSTRING) {
        luaL_where(L, 1);
        lua_insert(L, -2);
        lua_concat(L, 2);
    }
    return lua_error(L);
}

int zel_Wrap(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TFUNCTION);
    lua_State* co = lua_newthread(L);
    lua_pushvalue(L, 1);
    lua_xmove(L, co, 1);
    lua_pushcclosure(L, zel_AuxWrap, 1);
    return 1;
}
