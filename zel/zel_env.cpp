/* ZEL on Lua 5.4 (see zel.h): the global environments scripts run in.
 *
 * At start the standard libraries are opened (no file or module access), load is replaced by
 * one that takes source text only and gives a chunk the environment of the script loading
 * it, pcall, xpcall, coroutine.resume and coroutine.wrap by those of zel_sandbox.cpp and
 * zel_look.cpp, and a pristine copy of the libraries is kept, from which every safe run gets its own
 * (zel_sandbox.cpp). Every environment shares one metatable: a read of a name that is a
 * built-in variable asks the dispatcher, and assigning to one is an error. The string
 * metatable is shared by all strings, so it is sealed here and only zel_SetStringIndex
 * points its __index at the string library of the run in progress. */
#include "zel/zel_int.h"

#include <cstring>

/* ==== Built-in variables ==== */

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

/* ==== load and print ==== */

/* load for scripts: source text only, and a chunk without an environment of its own gets
 * the environment of the script that loads it (upvalue 1), not the outer globals. */
static int zel_Load(lua_State* L)
{
    ZelInstance* z = zel_Inst(L);
    bool hasEnv = !lua_isnone(L, 4);
    lua_settop(L, 4);
    unsigned mark = zel_RefusalMark(z);
    lua_rawgeti(L, LUA_REGISTRYINDEX, z->refLoad);
    lua_pushvalue(L, 1);
    lua_pushvalue(L, 2);
    lua_pushliteral(L, "t");
    if (hasEnv)
        lua_pushvalue(L, 4);
    else
        lua_pushvalue(L, lua_upvalueindex(1));
    lua_call(L, 4, LUA_MULTRET);
    if (lua_gettop(L) == 6 && lua_isnil(L, 5))
        zel_CaughtError(L, LUA_ERRRUN, mark);
    return lua_gettop(L) - 4;
}

void zel_SetLoad(lua_State* L, int envIndex)
{
    envIndex = lua_absindex(L, envIndex);
    lua_pushvalue(L, envIndex);
    lua_pushcclosure(L, zel_Load, 1);
    lua_setfield(L, envIndex, "load");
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

/* ==== Library copies ==== */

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

void zel_CopyEntries(lua_State* L, int from, int to, const char* skip)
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

void zel_WrapBase(lua_State* L, int env, const char* name, lua_CFunction fn)
{
    lua_getfield(L, env, name);
    lua_pushcclosure(L, fn, 1);
    lua_setfield(L, env, name);
}

/* ==== The standard environment ==== */

int zel_OpenLibs(lua_State* L)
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
    lua_pushcfunction(L, zel_Pcall);
    lua_setfield(L, g, "pcall");
    lua_pushcfunction(L, zel_Xpcall);
    lua_setfield(L, g, "xpcall");
    lua_getfield(L, g, LUA_COLIBNAME);
    lua_pushcfunction(L, zel_Resume);
    lua_setfield(L, -2, "resume");
    lua_pushcfunction(L, zel_Wrap);
    lua_setfield(L, -2, "wrap");
    lua_pop(L, 1);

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

/* ==== String methods ==== */

static int zel_SetStringIndexP(lua_State* L)
{
    ZelInstance* z = static_cast<ZelInstance*>(lua_touserdata(L, 1));
    lua_rawgeti(L, LUA_REGISTRYINDEX, z->refStringMeta);
    lua_rawgeti(L, LUA_REGISTRYINDEX, z->stringNow);
    lua_setfield(L, -2, "__index");
    return 0;
}

bool zel_SetStringIndex(ZelInstance* z, lua_State* L, int ref)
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
