/* ZEL on Lua 5.4 (see zel.h): a built-in call, from the script to the host's dispatcher.
 *
 * A built-in is a C closure. It checks its arguments against the registered format at the
 * boundary, with one argument error for every built-in (zel_ArgError), so that what the
 * dispatcher receives is already of the right kind; then it fills a call record in a fresh
 * frame, calls the dispatcher and pushes what the host handed back. Events (errors, print)
 * reach the dispatcher the same way. The checks raise and hold no C++ object; the dispatch
 * runs in plain C++ and raises nothing (see zel_int.h). */
#include "zel/zel_int.h"

#include <climits>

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

bool zel_IntArg(lua_State* L, int a, int32_t* out)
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

int zel_CallBuiltin(lua_State* L)
{
    ZelInstance* z = zel_Inst(L);
    const zel_Builtin* b = static_cast<const zel_Builtin*>(lua_touserdata(L, lua_upvalueindex(1)));
    int n = zel_CheckArgs(L, b->name.c_str(), b->format.c_str());
    int32_t value = 0;
    int kind = zel_Invoke(z, L, b, n, &value);
    return zel_PushResult(L, z, kind, value);
}

/* ==== Dispatch ==== */

int zel_Invoke(ZelInstance* z, lua_State* L, const zel_Builtin* b, int n, int32_t* iout)
{
    size_t depth = z->depth;
    try {
        /* The frame's containers keep their room from call to call: a call of a few
         * arguments allocates nothing. */
        zel_Frame* f = zel_EnterFrame(z, L);
        f->args.resize(n);
        f->lens.resize(n);
        f->types.resize(n);
        f->arrays.reserve(n); /* stable addresses for the array references */
        for (int k = 0; k < n; k++) {
            int a = k + 1;
            f->lens[k] = 0;
            switch (lua_type(L, a)) {
            case LUA_TSTRING:
                f->args[k].s = lua_tolstring(L, a, &f->lens[k]);
                f->types[k] = 'S';
                break;
            case LUA_TNUMBER: {
                int isnum = 0;
                f->args[k].i = (int32_t)lua_tointegerx(L, a, &isnum);
                f->types[k] = 'I';
                break;
            }
            case LUA_TTABLE:
                f->arrays.push_back({L, lua_absindex(L, a), 0});
                f->args[k].b = &f->arrays.back();
                f->types[k] = 'B';
                break;
            default: /* cannot happen after the checks */
                f->args[k].i = 0;
                f->types[k] = 'I';
                break;
            }
        }
        ZelCallRecord rec = {b->id, n, f->args.data(), f->lens.data(), f->types.c_str(), z, f->result};
        int rc = z->dispatch(&rec);
        f = z->frames[depth].get();
        int kind = 0;
        if (rc == 0 && f->resultKind == 'I') {
            *iout = f->intResult;
            kind = 'I';
        } else if (rc == 0 && f->resultKind == 'S') {
            /* The frame's result buffer stays as it is until the next call at this depth,
             * which cannot come before zel_PushResult. */
            if (f->textInResult) {
                z->pendingData = f->result;
                z->pendingLen = f->resultLen;
            } else {
                z->pendingText.swap(f->text);
                z->pendingData = z->pendingText.data();
                z->pendingLen = z->pendingText.size();
            }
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

void zel_Event(ZelInstance* z, lua_State* L, int id, char type, int32_t value,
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
        ZelCallRecord rec = {id, 1, f->args.data(), f->lens.data(), f->types.c_str(), z, f->result};
        z->dispatch(&rec);
    } catch (...) {
    }
    while (z->depth > depth)
        zel_LeaveFrame(z);
}

/* Holds nothing that needs freeing when it raises. */
int zel_PushResult(lua_State* L, ZelInstance* z, int kind, int32_t value)
{
    if (kind < 0)
        return luaL_error(L, "not enough memory");
    if (kind == 'I') {
        lua_pushinteger(L, value);
        return 1;
    }
    if (kind == 'S') {
        lua_pushlstring(L, z->pendingData, z->pendingLen);
        return 1;
    }
    return 0;
}
