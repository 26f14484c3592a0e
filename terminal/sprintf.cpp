/* The formatted print engine (see sprintf.h).
 *
 * Output grows in one buffer with 128 bytes of slack per growth; single characters are
 * staged 32 at a time, long literal runs and long texts are copied as blocks. */
#include "terminal/sprintf.h"

#include <cstdlib>
#include <cstring>

#include "platform/errline.h"

static const char* const ERR_SRC = "sprintf";

static const char spr_Lower[] = "0123456789abcdefghijklmnopqrstuvwxyz";
static const char spr_Upper[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

struct SprBuf {
    char* text;
    size_t cap;
    size_t used;
};

/* ==== Output buffer and staging ==== */

enum { SPR_RESET = -1, SPR_FLUSH = -2 };

static char spr_Stage[32];
static size_t spr_Staged = 0;

static int spr_Append(SprBuf* b, const char* bytes, size_t n)
{
    if (b->used + n > SPR_MAX_OUTPUT) {
        ERROR_LINE((int)SPR_MAX_OUTPUT, "Formatted text too long!");
        return -1;
    }
    if (b->used + n + 1 > b->cap) {
        size_t want = b->used + n + 128;
        char* t = (char*)realloc(b->text, want);
        if (t == nullptr) {
            ERROR_LINE((int)want, "Out of memory!");
            return -1;
        }
        b->text = t;
        b->cap = want;
    }
    memcpy(b->text + b->used, bytes, n);
    b->used += n;
    b->text[b->used] = '\0';
    return 0;
}

static int spr_PutChar(SprBuf* b, int c)
{
    if (c == SPR_RESET) {
        spr_Staged = 0;
        return 0;
    }
    if (c == SPR_FLUSH) {
        int rc = spr_Staged ? spr_Append(b, spr_Stage, spr_Staged) : 0;
        spr_Staged = 0;
        return rc;
    }
    if (spr_Staged >= sizeof spr_Stage) {
        if (spr_Append(b, spr_Stage, spr_Staged) != 0)
            return -1;
        spr_Staged = 0;
    }
    spr_Stage[spr_Staged++] = (char)c;
    return 0;
}

static int spr_Repeat(SprBuf* b, int c, long count)
{
    for (; count > 0; count--)
        if (spr_PutChar(b, c) != 0)
            return -1;
    return 0;
}

/* n bytes as one block (after what is staged) or one at a time through the stage. */
static int spr_PutRun(SprBuf* b, const char* s, size_t n, bool block)
{
    if (block)
        return (spr_PutChar(b, SPR_FLUSH) == 0 && spr_Append(b, s, n) == 0) ? 0 : -1;
    for (size_t i = 0; i < n; i++)
        if (spr_PutChar(b, (unsigned char)s[i]) != 0)
            return -1;
    return 0;
}

/* Texts of 10 characters or more go in as a block, shorter ones through the stage. */
static int spr_PutText(SprBuf* b, const char* s, size_t n)
{
    return spr_PutRun(b, s, n, n >= 10);
}

/* ==== Directives ==== */

struct SprSpec {
    bool left, plus, blank, alt, zero;
    long width;
    long prec; /* -1: none */
    char conv;
};

static int spr_Padded(SprBuf* b, const SprSpec& d, const char* s, size_t n)
{
    long pad = d.width - (long)n;
    if (!d.left && spr_Repeat(b, ' ', pad) != 0)
        return -1;
    if (spr_PutText(b, s, n) != 0)
        return -1;
    return d.left ? spr_Repeat(b, ' ', pad) : 0;
}

static int spr_Number(SprBuf* b, const SprSpec& d, uint64_t mag, bool negative)
{
    int base = 10;
    const char* set = spr_Lower;
    switch (d.conv) {
    case 'o': base = 8; break;
    case 'x': case 'p': base = 16; break;
    case 'X': case 'P': base = 16; set = spr_Upper; break;
    case 'b': base = 2; break;
    default: break;
    }
    char digits[64];
    int nd = 0;
    for (; mag != 0; mag /= (unsigned)base)
        digits[nd++] = set[mag % (unsigned)base];

    long width = d.width - nd;
    long prec = (d.prec < 0 ? 1 : d.prec) - nd;
    long lead = 0;
    if (d.conv == 'o' && d.alt && prec <= 0) {
        lead = 1;
        width -= 1;
    }
    if (prec > 0) {
        lead = prec;
        width -= prec;
    }
    bool prefix = d.conv == 'p' || d.conv == 'P' || (d.alt && (d.conv == 'x' || d.conv == 'X'));
    if (prefix)
        width -= 2;
    char sign = negative ? '-' : d.plus ? '+' : d.blank ? ' ' : '\0';
    if (sign)
        width -= 1;
    bool zeros = d.zero && !d.left;

    if (!d.left && !zeros && spr_Repeat(b, ' ', width) != 0)
        return -1;
    if (sign && spr_PutChar(b, sign) != 0)
        return -1;
    if (zeros && spr_Repeat(b, '0', width) != 0)
        return -1;
    if (prefix && (spr_PutChar(b, '0') != 0 ||
                   spr_PutChar(b, (d.conv == 'x' || d.conv == 'p') ? 'x' : 'X') != 0))
        return -1;
    if (spr_Repeat(b, '0', lead) != 0)
        return -1;
    while (nd > 0)
        if (spr_PutChar(b, digits[--nd]) != 0)
            return -1;
    return d.left ? spr_Repeat(b, ' ', width) : 0;
}

/* ==== Arguments ==== */

/* The call's values: entry 0 is the format, the directives take 1 onwards in turn. */
struct SprArgs {
    const intptr_t* values;
    const char* types;
    size_t count;
    size_t next;
};

/* The next value and its type letter; past the last entry, 0 with no type. */
static intptr_t spr_NextArg(SprArgs* a, char* type)
{
    size_t i = a->next++;
    if (i < a->count && a->values != nullptr) {
        *type = a->types[i];
        return a->values[i];
    }
    *type = '\0';
    return 0;
}

/* The next value as a width or precision. A text counts as 0, like a text under a number
 * conversion: the text's address must not shape the output. */
static int32_t spr_NextNumber(SprArgs* a)
{
    char type;
    intptr_t v = spr_NextArg(a, &type);
    return type == 'S' ? 0 : (int32_t)v;
}

/* ==== Parsing a directive ==== */

static long spr_Clamp(long long v)
{
    return v > SPR_MAX_WIDTH ? SPR_MAX_WIDTH : (long)v;
}

/* A run of decimal digits, saturating instead of overflowing. */
static long spr_Digits(const char** f)
{
    long long v = 0;
    while (**f >= '0' && **f <= '9') {
        if (v <= SPR_MAX_WIDTH)
            v = v * 10 + (**f - '0');
        (*f)++;
    }
    return spr_Clamp(v);
}

static void spr_ParseFlags(const char** f, SprSpec* d)
{
    for (;; (*f)++) {
        if (**f == '-') d->left = true;
        else if (**f == '+') d->plus = true;
        else if (**f == ' ') d->blank = true;
        else if (**f == '#') d->alt = true;
        else if (**f == '0') d->zero = true;
        else break;
    }
}

/* "*" takes the width from the arguments (a negative one left-justifies), else digits. */
static void spr_ParseWidth(const char** f, SprArgs* a, SprSpec* d)
{
    if (**f != '*') {
        d->width = spr_Digits(f);
        return;
    }
    (*f)++;
    long long w = spr_NextNumber(a);
    if (w < 0) {
        d->left = true;
        w = -w;
    }
    d->width = spr_Clamp(w);
}

/* "." and "*" (a negative value means none) or "." and digits; anything else means none. */
static void spr_ParsePrecision(const char** f, SprArgs* a, SprSpec* d)
{
    if (**f != '.')
        return;
    (*f)++;
    if (**f == '*') {
        (*f)++;
        long long p = spr_NextNumber(a);
        d->prec = p < 0 ? -1 : spr_Clamp(p);
    } else if (**f >= '0' && **f <= '9') {
        d->prec = spr_Digits(f);
    }
}

/* Reads a directive from just after its "%" up to and including its conversion character,
 * taking the values of "*" from the arguments. False when the format ends first: such a
 * directive produces nothing. */
static bool spr_ParseSpec(const char** f, SprArgs* a, SprSpec* d)
{
    *d = SprSpec{false, false, false, false, false, 0, -1, '\0'};
    spr_ParseFlags(f, d);
    spr_ParseWidth(f, a, d);
    spr_ParsePrecision(f, a, d);
    while (**f == 'h' || **f == 'l' || **f == 'L')
        (*f)++;
    if (**f == '\0')
        return false;
    d->conv = *(*f)++;
    return true;
}

/* ==== Formatting one conversion ==== */

static int spr_Signed(SprBuf* b, const SprSpec& d, int32_t v)
{
    uint64_t mag = v < 0 ? (uint64_t)(-(int64_t)v) : (uint64_t)v;
    return spr_Number(b, d, mag, v < 0);
}

/* A null pointer is "(nil)", padded like a text (its precision does not cut it). */
static int spr_Pointer(SprBuf* b, const SprSpec& d, uint32_t v)
{
    if (v != 0)
        return spr_Number(b, d, v, false);
    SprSpec t = d;
    t.prec = -1;
    return spr_Padded(b, t, "(nil)", 5);
}

/* text nullptr: the argument was no text (or a null one), which shows as "[ERR]" unless a
 * precision below 5 leaves no room for it. */
static int spr_Text(SprBuf* b, const SprSpec& d, const char* text)
{
    const char* s = text ? text : (d.prec < 0 || d.prec >= 5) ? "[ERR]" : "";
    size_t n = d.prec < 0 ? strlen(s) : strnlen(s, (size_t)d.prec);
    return spr_Padded(b, d, s, n);
}

static int spr_Convert(SprBuf* b, const SprSpec& d, intptr_t value, char type)
{
    // A text under a number conversion counts as 0: its address means nothing to the
    // caller, and showing it would give away the host's memory layout.
    if (type == 'S' && d.conv != 's')
        value = 0;
    switch (d.conv) {
    case 'd': case 'i':
        return spr_Signed(b, d, (int32_t)value);
    case 'u': case 'o': case 'x': case 'X': case 'b':
        return spr_Number(b, d, (uint32_t)value, false);
    case 'p': case 'P':
        return spr_Pointer(b, d, (uint32_t)value);
    case 'c': {
        char c = (char)(value & 0xFF);
        return spr_Padded(b, d, &c, 1);
    }
    case 's':
        return spr_Text(b, d, type == 'S' ? (const char*)value : nullptr);
    default:
        return 0; /* unknown conversions print nothing; their argument is used up */
    }
}

/* ==== The engine ==== */

/* The literal text from *f up to the next "%" (searched from the character after *f) or the
 * end; runs longer than 10 characters go in as a block. */
static int spr_Literal(SprBuf* b, const char** f)
{
    const char* end = strchr(*f + 1, '%');
    size_t n = end ? (size_t)(end - *f) : strlen(*f);
    int rc = spr_PutRun(b, *f, n, n > 10);
    *f += n;
    return rc;
}

/* Hands the text to the caller (the empty text when nothing was produced), or after a
 * failure frees it. */
static int spr_Finish(SprBuf* b, int rc, char** out)
{
    if (rc == 0)
        rc = spr_PutChar(b, SPR_FLUSH);
    if (rc == 0 && b->text == nullptr)
        rc = spr_Append(b, "", 0);
    if (rc != 0) {
        free(b->text);
        *out = nullptr;
        return -1;
    }
    *out = b->text;
    return 0;
}

int SPR_Format(char** out, const char* format, const intptr_t* args, const char* types)
{
    SprBuf b = {nullptr, 0, 0};
    SprArgs a = {args, types, types ? strlen(types) : 0, 1};
    const char* f = format ? format : "";
    int rc = 0;
    spr_PutChar(&b, SPR_RESET);
    while (*f && rc == 0) {
        if (*f != '%') {
            rc = spr_Literal(&b, &f);
        } else if (f[1] == '%') {
            rc = spr_PutChar(&b, '%');
            f += 2;
        } else {
            f++;
            SprSpec d;
            if (!spr_ParseSpec(&f, &a, &d))
                break;
            char type;
            intptr_t value = spr_NextArg(&a, &type);
            rc = spr_Convert(&b, d, value, type);
        }
    }
    return spr_Finish(&b, rc, out);
}
