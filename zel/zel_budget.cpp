/* ZEL on Lua 5.4 (see zel.h): the library functions of safe runs that would loop in C.
 *
 * The count hook sees only virtual-machine instructions, and a library function that loops in
 * C runs none: string.rep("", 1 << 62) or table.move({}, 1, 1 << 62, 1, {}) would run for
 * ever inside one instruction, past every limit and every hang-up. So a safe run gets its own
 * versions of those functions. Each takes its cost from the run's budget before it runs, or
 * refuses (the run then ends with the instruction limit), and the ones that loop take a look
 * (the host's poll, the deadline) every few thousand rounds. The cost: a step per element,
 * piece or comparison, and one per ZEL_BYTES_PER_STEP bytes copied or searched. A plain find
 * searches in linear time instead of the library's quadratic one. What a function does and
 * the errors it gives are the library's (ltablib.c and lstrlib.c of Lua 5.4); the pattern
 * functions are walked in zel_pattern.cpp. */
#include "zel/zel_int.h"

#include <climits>
#include <cstring>

/* Rounds of a loop between two looks. */
constexpr lua_Integer ZEL_ROUNDS_PER_LOOK = 4096;

/* The steps of count elements from lo to hi (hi >= lo), -1 when too many to count. */
static long long zel_Span(lua_Integer lo, lua_Integer hi)
{
    lua_Unsigned n = (lua_Unsigned)hi - (lua_Unsigned)lo;
    return n >= (lua_Unsigned)LLONG_MAX ? -1 : (long long)n + 1;
}

static long long zel_Bytes(size_t n)
{
    return (long long)(n / ZEL_BYTES_PER_STEP);
}

/* ==== Tables (ltablib.c) ==== */

enum { TAB_R = 1, TAB_W = 2, TAB_L = 4, TAB_RW = TAB_R | TAB_W };

static bool zel_HasField(lua_State* L, const char* key, int n)
{
    lua_pushstring(L, key);
    return lua_rawget(L, -n) != LUA_TNIL;
}

/* A table, or a value whose metatable gives what is asked; raises otherwise. */
static void zel_CheckTable(lua_State* L, int arg, int what)
{
    if (lua_type(L, arg) == LUA_TTABLE)
        return;
    int n = 1;
    if (lua_getmetatable(L, arg) && (!(what & TAB_R) || zel_HasField(L, "__index", ++n)) &&
        (!(what & TAB_W) || zel_HasField(L, "__newindex", ++n)) &&
        (!(what & TAB_L) || zel_HasField(L, "__len", ++n))) {
        lua_pop(L, n);
        return;
    }
    luaL_checktype(L, arg, LUA_TTABLE);
}

static lua_Integer zel_Length(lua_State* L, int arg, int what)
{
    zel_CheckTable(L, arg, what | TAB_L);
    return luaL_len(L, arg);
}

/* t[to] = t[from] of the table at index t. */
static void zel_MoveField(lua_State* L, int from, lua_Integer i, int to, lua_Integer j)
{
    lua_geti(L, from, i);
    lua_seti(L, to, j);
}

static int zel_SafeInsert(lua_State* L)
{
    lua_Integer e = (lua_Integer)((lua_Unsigned)zel_Length(L, 1, TAB_RW) + 1u); /* first empty */
    lua_Integer pos;
    switch (lua_gettop(L)) {
    case 2:
        pos = e;
        break;
    case 3: {
        pos = luaL_checkinteger(L, 2);
        luaL_argcheck(L, (lua_Unsigned)pos - 1u < (lua_Unsigned)e, 2, "position out of bounds");
        if (e > pos)
            zel_Charge(L, zel_Span(pos, e - 1));
        lua_Integer round = 0;
        for (lua_Integer i = e; i > pos; i--) {
            zel_MoveField(L, 1, i - 1, 1, i);
            if (++round % ZEL_ROUNDS_PER_LOOK == 0)
                zel_Look(L, 0);
        }
        break;
    }
    default:
        return luaL_error(L, "wrong number of arguments to 'insert'");
    }
    lua_seti(L, 1, pos);
    return 0;
}

static int zel_SafeRemove(lua_State* L)
{
    lua_Integer size = zel_Length(L, 1, TAB_RW);
    lua_Integer pos = luaL_optinteger(L, 2, size);
    if (pos != size)
        luaL_argcheck(L, (lua_Unsigned)pos - 1u <= (lua_Unsigned)size, 2, "position out of bounds");
    if (pos < size)
        zel_Charge(L, zel_Span(pos, size - 1));
    lua_geti(L, 1, pos); /* the result */
    for (lua_Integer round = 1; pos < size; pos++, round++) {
        zel_MoveField(L, 1, pos + 1, 1, pos);
        if (round % ZEL_ROUNDS_PER_LOOK == 0)
            zel_Look(L, 0);
    }
    lua_pushnil(L);
    lua_seti(L, 1, pos);
    return 1;
}

static int zel_SafeMove(lua_State* L)
{
    lua_Integer f = luaL_checkinteger(L, 2);
    lua_Integer e = luaL_checkinteger(L, 3);
    lua_Integer t = luaL_checkinteger(L, 4);
    int tt = !lua_isnoneornil(L, 5) ? 5 : 1;
    zel_CheckTable(L, 1, TAB_R);
    zel_CheckTable(L, tt, TAB_W);
    if (e >= f) {
        luaL_argcheck(L, f > 0 || e < LUA_MAXINTEGER + f, 3, "too many elements to move");
        lua_Integer n = e - f + 1;
        luaL_argcheck(L, t <= LUA_MAXINTEGER - n + 1, 4, "destination wrap around");
        zel_Charge(L, n);
        /* Backwards when the destination overlaps the source from above. */
        bool forward = t > e || t <= f || (tt != 1 && !lua_compare(L, 1, tt, LUA_OPEQ));
        for (lua_Integer k = 0; k < n; k++) {
            lua_Integer i = forward ? k : n - 1 - k;
            zel_MoveField(L, 1, f + i, tt, t + i);
            if ((k + 1) % ZEL_ROUNDS_PER_LOOK == 0)
                zel_Look(L, 0);
        }
    }
    lua_pushvalue(L, tt);
    return 1;
}

static void zel_AddField(lua_State* L, luaL_Buffer* b, lua_Integer i)
{
    lua_geti(L, 1, i);
    if (!lua_isstring(L, -1))
        luaL_error(L, "invalid value (at index %I) in table for 'concat'", (LUAI_UACINT)i);
    luaL_addvalue(b);
}

static int zel_SafeConcat(lua_State* L)
{
    lua_Integer last = zel_Length(L, 1, TAB_R);
    size_t lsep;
    const char* sep = luaL_optlstring(L, 2, "", &lsep);
    lua_Integer i = luaL_optinteger(L, 3, 1);
    last = luaL_optinteger(L, 4, last);
    if (i <= last)
        zel_Charge(L, zel_Span(i, last));
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    size_t charged = 0; /* bytes already taken from the budget */
    for (lua_Integer round = 1; i < last; i++, round++) {
        zel_AddField(L, &b, i);
        luaL_addlstring(&b, sep, lsep);
        if (round % ZEL_ROUNDS_PER_LOOK == 0) {
            zel_Look(L, zel_Bytes(luaL_bufflen(&b) - charged));
            charged = luaL_bufflen(&b);
        }
    }
    if (i == last)
        zel_AddField(L, &b, i);
    zel_Charge(L, zel_Bytes(luaL_bufflen(&b) - charged));
    luaL_pushresult(&b);
    return 1;
}

/* The order of sort: the door's function (upvalue 1) or the < of Lua, each comparison
 * charged (two texts by their common length, which a compare may run over). */
static int zel_SortLess(lua_State* L)
{
    static long long sinceLook = 0; /* steps charged since the last look */
    long long steps = 1;
    if (lua_type(L, 1) == LUA_TSTRING && lua_type(L, 2) == LUA_TSTRING) {
        size_t a = 0, b = 0;
        lua_tolstring(L, 1, &a);
        lua_tolstring(L, 2, &b);
        steps += zel_Bytes(a < b ? a : b);
    }
    zel_Charge(L, steps);
    if ((sinceLook += steps) >= ZEL_ROUNDS_PER_LOOK) {
        sinceLook = 0;
        zel_Look(L, 0);
    }
    if (lua_isnil(L, lua_upvalueindex(1))) {
        lua_pushboolean(L, lua_compare(L, 1, 2, LUA_OPLT));
        return 1;
    }
    lua_settop(L, 2);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, 2, 1);
    return 1;
}

/* Upvalue 1: the library's sort, which runs with zel_SortLess as its order. */
static int zel_SafeSort(lua_State* L)
{
    lua_Integer n = zel_Length(L, 1, TAB_RW);
    if (n > 1) {
        luaL_argcheck(L, n < INT_MAX, 1, "array too big");
        if (!lua_isnoneornil(L, 2))
            luaL_checktype(L, 2, LUA_TFUNCTION);
        zel_Charge(L, n);
        lua_settop(L, 2);
        lua_pushcclosure(L, zel_SortLess, 1);
        lua_pushvalue(L, lua_upvalueindex(1));
        lua_insert(L, 1);
        lua_call(L, 2, 0);
    }
    return 0;
}

/* ==== Strings (lstrlib.c) ==== */

/* The library's limit for a result of rep. */
constexpr size_t ZEL_MAX_STRING = (size_t)INT_MAX;

static int zel_SafeRep(lua_State* L)
{
    size_t l, lsep;
    const char* s = luaL_checklstring(L, 1, &l);
    lua_Integer n = luaL_checkinteger(L, 2);
    const char* sep = luaL_optlstring(L, 3, "", &lsep);
    if (n <= 0) {
        lua_pushliteral(L, "");
        return 1;
    }
    if (l + lsep < l || l + lsep > ZEL_MAX_STRING / (lua_Unsigned)n)
        return luaL_error(L, "resulting string too large");
    size_t total = (size_t)n * l + (size_t)(n - 1) * lsep;
    long long pieces = (long long)n;
    zel_Charge(L, pieces > LLONG_MAX - zel_Bytes(total) ? -1 : pieces + zel_Bytes(total));
    if (total == 0) { /* the library would copy nothing n times */
        lua_pushliteral(L, "");
        return 1;
    }
    luaL_Buffer b;
    char* p = luaL_buffinitsize(L, &b, total);
    for (lua_Integer i = 1; i <= n; i++) {
        memcpy(p, s, l);
        p += l;
        if (lsep > 0 && i < n) {
            memcpy(p, sep, lsep);
            p += lsep;
        }
        if (i % ZEL_ROUNDS_PER_LOOK == 0)
            zel_Look(L, 0);
    }
    luaL_pushresultsize(&b, total);
    return 1;
}

static size_t zel_PosRelat(lua_Integer pos, size_t len)
{
    if (pos > 0)
        return (size_t)pos;
    if (pos == 0 || pos < -(lua_Integer)len)
        return 1;
    return len + (size_t)pos + 1;
}

/* True when the pattern has no character the matcher treats specially: find then searches
 * for it as it is. */
static bool zel_NoSpecials(const char* p, size_t l)
{
    size_t upto = 0;
    do {
        if (strpbrk(p + upto, "^$*+?.([%-"))
            return false;
        upto += strlen(p + upto) + 1; /* there may be more after a NUL */
    } while (upto <= l);
    return true;
}

/* Upvalue 1: the library's find, for a pattern search (walked first). */
static int zel_SafeFind(lua_State* L)
{
    size_t ls, lp;
    const char* s = luaL_checklstring(L, 1, &ls);
    const char* p = luaL_checklstring(L, 2, &lp);
    size_t init = zel_PosRelat(luaL_optinteger(L, 3, 1), ls) - 1;
    if (init > ls) {
        luaL_pushfail(L);
        return 1;
    }
    if (!lua_toboolean(L, 4) && !zel_NoSpecials(p, lp)) {
        zel_ChargePattern(L, false);
        return zel_CallOriginal(L, LUA_MULTRET);
    }
    zel_Charge(L, 1 + zel_Bytes(ls - init + lp));
    const char* at = lp == 0 ? s + init
                   : lp > ls - init ? nullptr
                   : static_cast<const char*>(memmem(s + init, ls - init, p, lp));
    if (!at) {
        luaL_pushfail(L);
        return 1;
    }
    lua_pushinteger(L, (at - s) + 1);
    lua_pushinteger(L, (lua_Integer)(at - s) + (lua_Integer)lp);
    return 2;
}

/* ==== Into the safe run's libraries ==== */

/* lib[name] = fn, with the library's own function as upvalue 1 when original is set (and
 * the upvalue 2 of the pattern wrappers). */
static void zel_Put(lua_State* L, int lib, const char* name, lua_CFunction fn, bool original,
                    int all = -1)
{
    int n = 0;
    if (original) {
        lua_getfield(L, lib, name);
        n++;
    }
    if (all >= 0) {
        lua_pushboolean(L, all);
        n++;
    }
    lua_pushcclosure(L, fn, n);
    lua_setfield(L, lib, name);
}

void zel_WrapLibraries(lua_State* L, int lib, int tab)
{
    lib = lua_absindex(L, lib);
    tab = lua_absindex(L, tab);
    zel_Put(L, lib, "rep", zel_SafeRep, false);
    zel_Put(L, lib, "find", zel_SafeFind, true);
    zel_Put(L, lib, "match", zel_SafePattern, true, 0);
    zel_Put(L, lib, "gmatch", zel_SafePattern, true, 1);
    zel_Put(L, lib, "gsub", zel_SafePattern, true, 1);
    zel_Put(L, tab, "concat", zel_SafeConcat, false);
    zel_Put(L, tab, "insert", zel_SafeInsert, false);
    zel_Put(L, tab, "move", zel_SafeMove, false);
    zel_Put(L, tab, "remove", zel_SafeRemove, false);
    zel_Put(L, tab, "sort", zel_SafeSort, true);
}
