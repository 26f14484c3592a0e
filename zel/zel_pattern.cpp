/* ZEL on Lua 5.4 (see zel.h): the pattern cost of safe runs.
 *
 * Lua's pattern matcher backtracks, and a pattern like ("a*"):rep(40) .. "b" takes longer
 * than any door may run; it runs in C, where the count hook never fires. So a safe run's
 * find, match, gmatch and gsub first walk the same search as the library does (the same
 * order of tries, counting each step) against the run's instruction budget, and call the
 * library only when the walk ends within it; the steps are charged to the budget. The walk
 * also reads the clock now and then: one that runs past the run's deadline, or would leave
 * the library's own search (about as long as the walk) ending past it, ends the run with the
 * time limit. The walk only decides cost: a pattern it cannot read is left to the library to
 * refuse.
 *
 * The cost: a step for every level of the search entered (every try of the rest of the
 * pattern), one for every character a greedy repetition or a balance runs over, and one for
 * every character a back reference compares. */
#include "zel/zel_int.h"

#include <cctype>
#include <climits>
#include <cstring>

struct zel_PatternWalk {
    const char* src;
    const char* srcEnd;
    const char* pat;
    const char* patEnd;
    long long steps = 0;
    long long limit;
    long long deadline = 0;  /* monotonic milliseconds; 0 none */
    long long nextClock = 0; /* steps at which the clock is read again */
    bool bad = false;  /* over the limit, unreadable or late: stop walking */
    bool late = false; /* the walk ran past the deadline */
    int level = 0;
    struct {
        const char* at;
        ptrdiff_t len; /* -1 open, -2 position */
    } cap[32];
};

static const char* zel_Walk(zel_PatternWalk& w, const char* s, const char* p);

/* ==== Character classes ==== */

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

/* ==== Captures ==== */

/* '(' at p: opens the first free capture (a position capture for "()") and walks on. */
static const char* zel_OpenCapture(zel_PatternWalk& w, const char* s, const char* p)
{
    int n = -1;
    for (int i = 0; i < 32; i++)
        if (w.cap[i].at == nullptr) {
            n = i;
            break;
        }
    if (n < 0) {
        w.bad = true;
        return nullptr;
    }
    bool position = p + 1 < w.patEnd && *(p + 1) == ')';
    w.cap[n].at = s;
    w.cap[n].len = position ? -2 : -1;
    const char* result = zel_Walk(w, s, p + (position ? 2 : 1));
    if (!result)
        w.cap[n].at = nullptr;
    return result;
}

/* ')' at p: closes the last open capture and walks on. */
static const char* zel_CloseCapture(zel_PatternWalk& w, const char* s, const char* p)
{
    int n = -1;
    for (int i = 31; i >= 0; i--)
        if (w.cap[i].at && w.cap[i].len == -1) {
            n = i;
            break;
        }
    if (n < 0) {
        w.bad = true;
        return nullptr;
    }
    w.cap[n].len = s - w.cap[n].at;
    const char* result = zel_Walk(w, s, p + 1);
    if (!result)
        w.cap[n].len = -1;
    return result;
}

/* ==== Items that match in one way ====
 *
 * Each takes the item at *p against the subject at *s. Result: true when it matched, *s and
 * *p then past it; false when it did not (or is unreadable: bad is set). */

/* "%bxy": x, then the subject up to the y that balances it. */
static bool zel_Balance(zel_PatternWalk& w, const char** sp, const char** pp)
{
    const char *s = *sp, *p = *pp;
    if (p + 3 >= w.patEnd) {
        w.bad = true;
        return false;
    }
    if (s >= w.srcEnd || *s != *(p + 2))
        return false;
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
    if (e >= w.srcEnd)
        return false;
    *sp = e + 1;
    *pp = p + 4;
    return true;
}

/* "%f[set]": the place between a character not in the set and one in it (the subject's ends
 * count as character 0). */
static bool zel_Frontier(zel_PatternWalk& w, const char** sp, const char** pp)
{
    const char *s = *sp, *p = *pp + 2;
    if (p >= w.patEnd || *p != '[') {
        w.bad = true;
        return false;
    }
    const char* ep = zel_ClassEnd(w, p);
    if (!ep) {
        w.bad = true;
        return false;
    }
    int prev = s == w.src ? 0 : (unsigned char)*(s - 1);
    int cur = s < w.srcEnd ? (unsigned char)*s : 0;
    if (!zel_SetMatch(prev, p, ep - 1) && zel_SetMatch(cur, p, ep - 1)) {
        *pp = ep;
        return true;
    }
    return false;
}

/* "%1".."%9": the text of that closed capture again. */
static bool zel_BackReference(zel_PatternWalk& w, const char** sp, const char** pp)
{
    const char *s = *sp, *p = *pp;
    int n = *(p + 1) - '1';
    if (n < 0 || n >= 32 || !w.cap[n].at || w.cap[n].len < 0) {
        w.bad = true;
        return false;
    }
    size_t len = (size_t)w.cap[n].len;
    w.steps += (long long)len;
    if ((size_t)(w.srcEnd - s) >= len && memcmp(w.cap[n].at, s, len) == 0) {
        *sp = s + len;
        *pp = p + 2;
        return true;
    }
    return false;
}

/* ==== Quantifiers ==== */

/* The class at p..ep repeated as often as it matches ('*', and '+' with min 1), then the rest
 * of the pattern after each shorter run in turn down to min. */
static const char* zel_Greedy(zel_PatternWalk& w, const char* s, const char* p, const char* ep,
                              int min)
{
    ptrdiff_t i = 0;
    while (zel_SingleMatch(w, s + i, p, ep))
        i++, w.steps++;
    for (; i >= min && !w.bad; i--) {
        const char* r = zel_Walk(w, s + i, ep + 1);
        if (r)
            return r;
    }
    return nullptr;
}

/* The class at p..ep repeated lazily ('-'): the rest of the pattern first, then one more
 * character of the class before each new try. */
static const char* zel_Lazy(zel_PatternWalk& w, const char* s, const char* p, const char* ep)
{
    for (;;) {
        const char* r = zel_Walk(w, s, ep + 1);
        if (r || w.bad)
            return r;
        if (!zel_SingleMatch(w, s, p, ep))
            return nullptr;
        s++;
    }
}

/* ==== The walk ==== */

/* The cost accounting of one level: false, with bad set, once the walk is over the run's
 * budget or 200 levels deep (the library has a depth limit of its own and refuses such a
 * pattern itself). */
static bool zel_ChargeLevel(zel_PatternWalk& w)
{
    if (w.bad || ++w.steps > w.limit || ++w.level > 200) {
        w.bad = true;
        return false;
    }
    if (w.deadline && w.steps >= w.nextClock) {
        w.nextClock = w.steps + (1 << 16);
        if (zel_NowMs() >= w.deadline) {
            w.bad = w.late = true;
            return false;
        }
    }
    return true;
}

/* The pattern from p on against the subject from s, item by item: the end of the match or
 * nullptr. */
static const char* zel_WalkItems(zel_PatternWalk& w, const char* s, const char* p)
{
    for (;;) {
        if (p == w.patEnd)
            return s;
        if (*p == '(')
            return zel_OpenCapture(w, s, p);
        if (*p == ')')
            return zel_CloseCapture(w, s, p);
        if (*p == '$' && p + 1 == w.patEnd)
            return s == w.srcEnd ? s : nullptr;
        char k = *p == '%' && p + 1 < w.patEnd ? *(p + 1) : '\0';
        if (k == 'b' || k == 'f' || (k >= '0' && k <= '9')) {
            bool on = k == 'b'   ? zel_Balance(w, &s, &p)
                      : k == 'f' ? zel_Frontier(w, &s, &p)
                                 : zel_BackReference(w, &s, &p);
            if (!on)
                return nullptr;
            continue;
        }
        const char* ep = zel_ClassEnd(w, p);
        if (!ep) {
            w.bad = true;
            return nullptr;
        }
        bool m = zel_SingleMatch(w, s, p, ep);
        switch (ep < w.patEnd ? *ep : '\0') {
        case '?': { /* with the character, else without it */
            const char* r;
            if (m && (r = zel_Walk(w, s + 1, ep + 1)) != nullptr)
                return r;
            p = ep + 1;
            continue;
        }
        case '+': return zel_Greedy(w, s, p, ep, 1);
        case '*': return zel_Greedy(w, s, p, ep, 0);
        case '-': return zel_Lazy(w, s, p, ep);
        default:
            if (!m)
                return nullptr;
            s++;
            p = ep;
        }
    }
}

/* The library's search, step for step; the end of the match or nullptr. */
static const char* zel_Walk(zel_PatternWalk& w, const char* s, const char* p)
{
    if (!zel_ChargeLevel(w))
        return nullptr;
    const char* result = zel_WalkItems(w, s, p);
    w.level--;
    return result;
}

/* The walk of one library call: every start the call tries (all of them for gmatch and
 * gsub, up to the first match for find and match). Result: false when over the limit, or
 * (late set) when the walk itself ran past the deadline. */
static bool zel_PatternWithin(const char* src, size_t slen, const char* pat, size_t plen,
                              lua_Integer init, bool all, long long limit, long long deadline,
                              long long* steps, bool* late)
{
    zel_PatternWalk w;
    w.src = src;
    w.srcEnd = src + slen;
    w.pat = pat;
    w.patEnd = pat + plen;
    w.limit = limit;
    w.deadline = deadline;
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
    *late = w.late;
    return w.steps <= limit && !w.late;
}

/* ==== The library functions of a safe run ==== */

void zel_ChargePattern(lua_State* L, bool all)
{
    ZelInstance* z = zel_Inst(L);
    size_t slen = 0, plen = 0;
    const char* src = lua_tolstring(L, 1, &slen);
    const char* pat = lua_tolstring(L, 2, &plen);
    zel_Run* run = zel_SafeRun(z);
    if (!src || !pat || !run || (!run->counted && !run->deadline))
        return;
    lua_Integer init = lua_isinteger(L, 3) && !all ? lua_tointeger(L, 3) : 1;
    if (init < 0)
        init = (lua_Integer)slen + init + 1;
    long long steps = 0, start = zel_NowMs();
    bool late = false;
    bool within = zel_PatternWithin(src, slen, pat, plen, init, all,
                                    run->counted ? run->stepsLeft : LLONG_MAX, run->deadline,
                                    &steps, &late);
    if (run->counted)
        run->stepsLeft -= steps;
    /* The library's search takes about as long as the walk did: one that would end past
     * the deadline is not started. */
    long long now = zel_NowMs();
    if (!run->tripped && (late || (run->deadline && now + (now - start) >= run->deadline)))
        run->tripped = ZEL_TEXT_TIME;
    if (!run->tripped && !within)
        run->tripped = ZEL_TEXT_STEPS;
    if (run->tripped)
        zel_RaiseLimit(L, run->tripped);
    zel_Look(L, 0);
}

/* match, gmatch and gsub of a safe run (find is zel_budget.cpp's). Upvalue 1: the library
 * function; upvalue 2: true for the ones that walk every start (gmatch, gsub). */
int zel_SafePattern(lua_State* L)
{
    zel_ChargePattern(L, lua_toboolean(L, lua_upvalueindex(2)));
    return zel_CallOriginal(L, LUA_MULTRET);
}
