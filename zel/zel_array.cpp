/* ZEL on Lua 5.4 (see zel.h): array arguments.
 *
 * An array argument is a script table; element i is t[i + 1]. The host reads its size and its
 * element texts, resizes it and puts texts into it through zelArray while the built-in call
 * that got it is in progress. Every change of the table runs inside a protected call (it may
 * raise for memory); the element texts handed out and the zelNewString blocks not taken over
 * belong to the call's frame and go when the call ends. */
#include "zel/zel_int.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

/* ==== Table operations ==== */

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

/* Runs op on its table in protected mode, leaving nresults values on success. Result: ZEL_OK
 * or the code of the failure (its error value popped). */
static int zel_ArrayDo(const zel_ArrayOp& op, int nresults)
{
    lua_State* L = op.arr->L;
    int st = zel_Protected(L, zel_ArrayP, const_cast<zel_ArrayOp*>(&op), nresults, op.arr->index);
    if (st != LUA_OK) {
        lua_pop(L, 1);
        return zel_CodeOf(st);
    }
    return ZEL_OK;
}

static int zel_ArraySize(const ZelArrayArg* a)
{
    lua_Unsigned n = lua_rawlen(a->L, a->index);
    return n > INT_MAX ? INT_MAX : (int)n;
}

/* ==== Texts of the call ==== */

/* Keeps a copy of s (len bytes) for the rest of the call, with its length word before it, and
 * sets *out to it. Result: false without memory (*out then untouched). */
static bool zel_KeepText(zel_Frame* f, const char* s, size_t len, const char** out)
{
    try {
        uint32_t n = (uint32_t)len;
        std::string& e = f->elemTexts.emplace_back(sizeof n, '\0');
        memcpy(e.data(), &n, sizeof n);
        e.append(s, len);
        *out = e.c_str() + sizeof n;
        return true;
    } catch (...) {
        return false;
    }
}

/* Takes the zelNewString block of text s out of the call's list; *len is the text's length
 * (never more than the block was made for). Result: the block, now the caller's to free, or
 * nullptr when s is no text of this call's zelNewString. */
static char* zel_TakeBlock(zel_Frame* f, const char* s, size_t* len)
{
    char* block = s ? const_cast<char*>(s) - ZEL_STR_HEAD : nullptr;
    auto it = std::find(f->newStrings.begin(), f->newStrings.end(), block);
    if (!block || it == f->newStrings.end())
        return nullptr;
    f->newStrings.erase(it);
    uint32_t alloc;
    memcpy(&alloc, block, sizeof alloc);
    *len = std::min<size_t>(ZEL_TextLength(s), alloc);
    return block;
}

/* ==== zelArray ==== */

int zelArray(ZelHandle z, ZelArrayRef array, const ZelTag* tags)
{
    if (!z || !array || z->depth == 0)
        return array ? ZEL_ERR_NOCALL : ZEL_ERR_TAG;
    zel_Frame* f = z->frames[z->depth - 1].get();
    lua_State* L = array->L;
    const int* index = nullptr;
    int rc = ZEL_OK, code;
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
            if ((code = zel_ArrayDo({array, 'R', d->sizes[0], nullptr, 0}, 0)) != ZEL_OK)
                return code;
            break;
        }
        case ZEL_TAG_ARR_INDEX:
            index = reinterpret_cast<const int*>(v);
            if (!index || index[0] < 0 || index[1] != -1 || index[0] >= zel_ArraySize(array))
                return ZEL_ERR_ARRAY;
            break;
        case ZEL_TAG_ARR_TEXT: {
            if (!index)
                return ZEL_ERR_ARRAY;
            if ((code = zel_ArrayDo({array, 'G', (lua_Integer)index[0] + 1, nullptr, 0}, 1)) != ZEL_OK)
                return code;
            size_t len = 0;
            const char* s = lua_tolstring(L, -1, &len);
            if (!s) {
                lua_pop(L, 1);
                return ZEL_ERR_ARRAY;
            }
            if (!zel_KeepText(f, s, len, reinterpret_cast<const char**>(v)))
                rc = ZEL_ERR_MEMORY;
            lua_pop(L, 1);
            break;
        }
        case ZEL_TAG_ARR_COPY:
        case ZEL_TAG_ARR_TAKE: {
            if (!index)
                return ZEL_ERR_ARRAY;
            const char* s = reinterpret_cast<const char*>(v);
            char* block = nullptr;
            size_t len = 0;
            if (tags->tag == ZEL_TAG_ARR_TAKE) {
                if (!(block = zel_TakeBlock(f, s, &len)))
                    return ZEL_ERR_TAG;
            } else {
                len = s ? strlen(s) : 0;
                s = s ? s : "";
            }
            code = zel_ArrayDo({array, 'P', (lua_Integer)index[0] + 1, s, len}, 0);
            free(block);
            if (code != ZEL_OK)
                return code;
            break;
        }
        default:
            rc = ZEL_ERR_TAG;
            break;
        }
    }
    return rc;
}
