/* ZEL on Lua 5.4 (see zel.h): the instance.
 *
 * One lua_State per instance, started with the limited allocator of zel_sandbox.cpp, the
 * standard environment of zel_env.cpp and the look timer of zel_look.cpp. This file owns the instance's
 * life (zelInit, zelFree), the registration of built-ins, the frames of the built-in calls in
 * progress with what the host sends into them (zelSend, zelNewString), protected calls, tag
 * lists and the error texts. Built-in functions are C closures (zel_call.cpp); built-in
 * variables live in no table at all: the environments' metatable asks the dispatcher on every
 * read. */
#include "zel/zel_int.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

/* ==== Frames and protected calls ==== */

static int zel_Panic(lua_State* L)
{
    const char* msg = lua_tostring(L, -1);
    fprintf(stderr, "ZEL: unprotected error: %s\n", msg ? msg : "(no message)");
    return 0; /* Lua aborts */
}

// Lua copies the main thread's extra space into every new coroutine, so the one pointer stored in
// zelInit is found from any thread of the state.
ZelInstance* zel_Inst(lua_State* L)
{
    return *static_cast<ZelInstance**>(lua_getextraspace(L));
}

lua_State* zel_CurrentThread(ZelInstance* z)
{
    return z->depth > 0 ? z->frames[z->depth - 1]->L : z->L;
}

// Frames are pooled by depth: the slot a finished call leaves behind is taken again by the next
// call at that depth. Each is held by pointer, so a nested call that grows the vector does not
// move the result buffer an outer call is still using. Growing may throw, but that happens before
// depth is raised.
zel_Frame* zel_EnterFrame(ZelInstance* z, lua_State* L)
{
    if (z->depth == z->frames.size())
        z->frames.push_back(std::make_unique<zel_Frame>());
    zel_Frame* f = z->frames[z->depth++].get();
    f->L = L;
    f->arrays.clear();
    f->resultKind = 0;
    f->intResult = 0;
    f->textInResult = false;
    f->resultLen = 0;
    /* What the last call at this depth left is freed when it leaves (zel_LeaveFrame). */
    return f;
}

static void zel_FreeStrings(std::vector<char*>& blocks)
{
    for (char* p : blocks)
        free(p);
    blocks.clear();
}

// Needs a frame in progress, since depth - 1 is used unchecked. The slot, its text and its result
// buffer stay; only the blocks and element texts handed out during the call are released.
void zel_LeaveFrame(ZelInstance* z)
{
    zel_Frame* f = z->frames[z->depth - 1].get();
    if (!f->newStrings.empty())
        zel_FreeStrings(f->newStrings);
    if (!f->elemTexts.empty())
        f->elemTexts.clear();
    z->depth--;
}

int zel_Protected(lua_State* L, lua_CFunction fn, void* ud, int nresults, int arg)
{
    if (!lua_checkstack(L, 8))
        return LUA_ERRMEM;
    // A relative index such as -1 would name the pushed function once the pushes below begin, so
    // it is fixed first.
    if (arg)
        arg = lua_absindex(L, arg);
    lua_pushcfunction(L, fn);
    lua_pushlightuserdata(L, ud);
    if (arg)
        lua_pushvalue(L, arg);
    return lua_pcall(L, arg ? 2 : 1, nresults, 0);
}

int zel_CodeOf(int status)
{
    switch (status) {
    case LUA_OK: return ZEL_OK;
    case LUA_ERRSYNTAX: return ZEL_ERR_SYNTAX;
    case LUA_ERRMEM: return ZEL_ERR_MEMORY;
    case LUA_ERRERR: return ZEL_ERR_HANDLER;
    default: return ZEL_ERR_RUN;
    }
}

// The first entry with the tag wins, unlike zelSend, which acts on each entry in turn.
intptr_t zel_TagLong(const ZelTag* tags, int tag, intptr_t dflt)
{
    for (; tags && tags->tag != ZEL_TAG_END; tags++)
        if (tags->tag == tag)
            return tags->value;
    return dflt;
}

int zel_TagValue(const ZelTag* tags, int tag, intptr_t dflt)
{
    return (int)zel_TagLong(tags, tag, dflt);
}

/* ==== Life of an instance ==== */

ZelHandle zelInit(ZelDispatchFn dispatch, const ZelTag* tags)
{
    ZelInstance* z = new ZelInstance;
    // Set before lua_newstate, which already allocates through zel_Alloc with z as its user data.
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
    // Opening the libraries can raise, and outside a protected call that would end in zel_Panic.
    // The extra space and printOn must be set by now: zel_OpenLibs reads printOn, and its last
    // step assigns load through the environment's __newindex, which calls zel_Inst.
    if (zel_Protected(L, zel_OpenLibs, z, 0) != LUA_OK) {
        lua_close(L);
        delete z;
        return nullptr;
    }
    zel_TimerUse(true);
    return z;
}

void zelFree(ZelHandle z)
{
    if (!z)
        return;
    zel_TimerUse(false);
    // The state is closed while z is still whole, because closing frees through zel_Alloc and may
    // run script finalizers. The string blocks are raw pointers that no destructor releases, so
    // they are freed by hand before z goes.
    lua_close(z->L);
    for (auto& f : z->frames)
        zel_FreeStrings(f->newStrings);
    zel_FreeStrings(z->looseStrings);
    delete z;
}

/* ==== Registration ==== */

struct zel_AddArgs {
    ZelInstance* z;
    const zel_Builtin* b;
};

// Stores one closure twice: by name in the refBuiltins table, then in the globals. The second
// store is raw, so it does not go through zel_EnvNewIndex.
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
        // The deque keeps its elements in place as it grows, which the closure's light userdata
        // and the pointers in variables rely on.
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
        // Registering a name again points it at the newer record.
        z->variables[name] = &z->builtins.back();
    } catch (...) {
        return ZEL_ERR_MEMORY;
    }
    return ZEL_OK;
}

/* ==== What the host sends and asks ==== */

const char* zelErrorText(ZelHandle z, int code, char* buf, size_t size)
{
    // Indexed by error code, so the order must follow the ZEL_ codes.
    static const char* const texts[] = {
        "no error", "run-time error", "syntax error", "not enough memory",
        "cannot read the script file", "bad tag", "no built-in call in progress",
        "array index or dimensions out of range", "error in the error handler",
    };
    if (!buf || size == 0)
        return buf;
    const char* text = "unknown error";
    // The recorded text is used only when code is that of the recorded failure; other codes get
    // the general text.
    if (z && code != 0 && code == z->errCode && !z->errText.empty())
        text = z->errText.c_str();
    else if (code >= 0 && code < (int)(sizeof texts / sizeof texts[0]))
        text = texts[code];
    snprintf(buf, size, "%s", text);
    return buf;
}

// A bad entry does not stop the loop: later tags still take effect, and the last error is
// returned. Text and length are only collected there, so they may come in either order, and a text
// overrides an integer result from the same list.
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
        case ZEL_TAG_SAFE_LEFT: {
            zel_Run* run = zel_SafeRun(z);
            // -1 means no time limit, so a deadline already passed is reported as 0: with deadline
            // 5000 at time 5200, left is -200 and 0 is stored.
            long long left = run && run->deadline ? run->deadline - zel_NowMs() : -1;
            *reinterpret_cast<long long*>(v) = run && run->deadline && left < 0 ? 0 : left;
            break;
        }
        case ZEL_TAG_LOOK: {
            lua_State* L = z->running.load(std::memory_order_relaxed);
            if (L)
                lua_sethook(L, zel_Hook, LUA_MASKCOUNT, 1);
            break;
        }
        // lua_version gives 504 for Lua 5.4, hence 5 here and 4 for the revision.
        case ZEL_TAG_VERSION: *reinterpret_cast<int*>(v) = (int)lua_version(z->L) / 100; break;
        case ZEL_TAG_REVISION: *reinterpret_cast<int*>(v) = (int)lua_version(z->L) % 100; break;
        default: rc = ZEL_ERR_TAG; break;
        }
    }
    if (text) {
        if (!f)
            return ZEL_ERR_NOCALL;
        if (text == f->result) { /* built in place: nothing to copy */
            // The host may fill the whole buffer without a terminator, so the search for one stops
            // at its size.
            size_t n = len < 0 ? strnlen(text, ZEL_RESULT_SIZE) : (size_t)len;
            if (n > ZEL_RESULT_SIZE)
                return ZEL_ERR_TAG;
            f->resultLen = n;
            f->textInResult = true;
            f->resultKind = 'S';
            return rc;
        }
        try {
            // With a length given, the text may contain zero bytes. The kind is set after the
            // copy, so a failed copy leaves it unchanged.
            f->text.assign(text, len < 0 ? strlen(text) : (size_t)len);
            f->textInResult = false;
            f->resultKind = 'S';
        } catch (...) {
            return ZEL_ERR_MEMORY;
        }
    }
    return rc;
}

char* zelNewString(ZelHandle z, size_t length)
{
    if (!z || length > UINT32_MAX - 16)
        return nullptr;
    // For length 5 this is 14 bytes: the length at offsets 0 and 4, the text at 8 and a terminator
    // at 13, already zero from calloc. The block belongs to the innermost call and is freed when
    // that call leaves, unless taken over before; outside any call it lasts until zelFree.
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
