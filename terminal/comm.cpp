/* Terminal output and input of the host (see comm.h).
 *
 * Output: raw write (console, and the port with LF as CR LF), paged write with the more
 * prompt, the printers and the character sets by number. Input: the key wait that also drives
 * the call's clock hooks, the key poll, line and number entry, the stop check. */
#include "terminal/comm.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/errline.h"
#include "platform/console.h"
#include "platform/portwait.h"
#include "platform/system.h"
#include "terminal/os.h"
#include "platform/port.h"
#include "terminal/charset.h"
#include "terminal/serial.h"
#include "terminal/utf8.h"

static const char* const ERR_SRC = "comm";

/* ==== Call settings ==== */

bool com_Local = true;
int com_Handle = 0;
time_t com_CallEnd = 0;

/* Their start values are written once, in COM_ResetSettings, which also gives them to the
 * process before main. */
bool com_Carrier;
int com_Charset;
int com_TextCharset;
int com_ScreenWidth;
int com_ScreenLen;
int com_LineCount;
bool com_Stop;
bool com_Colour;
int com_WrapIndent;
int com_MinutesShown;
int com_IdleTimeout;
int com_Errno;
bool com_ConsoleShown = true;

/* A key read but not used: the key that broke a UTF-8 sequence, delivered by the next read.
 * -1 when none. */
static int com_HeldKey = -1;

void COM_ResetSettings()
{
    com_HeldKey = -1;
    com_Carrier = true;
    com_Charset = 0;
    com_TextCharset = 0;
    com_ScreenWidth = 80;
    com_ScreenLen = 43;
    com_LineCount = 0;
    com_Stop = false;
    com_Colour = true;
    com_WrapIndent = 0;
    com_MinutesShown = -1;
    com_IdleTimeout = 0;
    com_Errno = 0;
    com_ConsoleShown = PLT_ConsoleShown();
}

[[maybe_unused]] static const bool com_Started = (COM_ResetSettings(), true);

/* ==== Hooks ==== */

static ComHooks com_Hooks = {nullptr, nullptr, nullptr};

static int com_WriteWait(unsigned waitedMs);

void COM_SetHooks(const ComHooks& hooks)
{
    com_Hooks = hooks;
    PLT_SetPortWriteWait(com_WriteWait);
}

static time_t com_SystemClock()
{
    return time(nullptr);
}

static time_t (*com_Clock)() = com_SystemClock;

void COM_SetClock(time_t (*now)())
{
    com_Clock = now ? now : com_SystemClock;
}

/* ==== Character sets ==== */

/* The tables themselves are terminal/charset's; this is the host's numbering of them. */
const unsigned char* COM_InTable(int set)
{
    switch (set) {
    case COM_CS_CP437: return CHS_Cp437ToCp850();
    case COM_CS_LATIN1: return CHS_Latin1ToCp850();
    case COM_CS_SWEDISH7: return CHS_Swedish7ToCp850();
    default: return nullptr;
    }
}

const unsigned char* COM_OutTable(int set)
{
    switch (set) {
    case COM_CS_LATIN1: return CHS_Cp850ToLatin1();
    case COM_CS_SWEDISH7: return CHS_Cp850ToSwedish7();
    default: return nullptr;
    }
}

/* The UTF-8 form of a character a caller sees (an 850 byte). */
static std::string com_Utf8Char(unsigned char c)
{
    std::string s;
    UTF_Put(&s, CHS_Cp850ToUnicode(c));
    return s;
}

/* ==== Translation ==== */

static void com_TranslateWith(char* bytes, size_t n, int set)
{
    const unsigned char* table = COM_OutTable(set);
    if (table == nullptr)
        return;
    unsigned char last = 0;
    for (size_t i = 0; i < n; i++) {
        unsigned char c = (unsigned char)bytes[i];
        /* 7-bit Swedish uses "[" for a letter; the one that opens ESC [ sequences must stay. */
        if (set == COM_CS_SWEDISH7 && c == '[' && last == 0x1B)
            continue;
        if (table[c] != 0)
            bytes[i] = (char)table[c];
        /* In these sets 0x80 to 0x9F are control codes (0x9B opens a sequence on its own):
         * an 850 character the table does not map must not reach the terminal as one. */
        unsigned char o = (unsigned char)bytes[i];
        if (o >= 0x80 && o <= 0x9F)
            bytes[i] = '?';
        last = c;
    }
}

void COM_TranslateOut(char* bytes, size_t n)
{
    if (com_Charset != COM_CS_CP850)
        com_TranslateWith(bytes, n, com_Charset);
}

void COM_TranslateIn(char* text, int set)
{
    if (set == COM_CS_UTF8) {
        text[UTF_DecodeText850(text, strlen(text))] = '\0';
        return;
    }
    const unsigned char* table = COM_InTable(set);
    if (table == nullptr)
        return;
    for (char* p = text; *p; p++) {
        unsigned char e = table[(unsigned char)*p];
        if (e != 0)
            *p = (char)e;
    }
}

/* n bytes of a text in set `from` as set `to` has them: into code page 850 with the input
 * table of `from`, then out with the output table of `to`; code page 437 goes to UTF-8 by
 * its own mapping instead, which keeps the characters 850 lacks. May throw bad_alloc. */
static std::string com_Converted(const char* text, size_t n, int from, int to)
{
    std::string out;
    if (from == COM_CS_CP437 && to == COM_CS_UTF8) {
        UTF_Append437(&out, text, n);
        return out;
    }
    std::string s(text, n);
    if (from == COM_CS_UTF8)
        s.resize(UTF_DecodeText850(s.data(), s.size()));
    else
        COM_TranslateIn(s.data(), from);
    if (to != COM_CS_UTF8) {
        com_TranslateWith(s.data(), s.size(), to);
        return s;
    }
    UTF_Append850(&out, s.data(), s.size());
    return out;
}

int COM_Translate(const char* text, int from, int to, char** result)
{
    *result = nullptr;
    if (from == to || text == nullptr || text[0] == '\0')
        return 0;
    size_t len = strlen(text);
    char* copy = nullptr;
    try {
        std::string out = com_Converted(text, len, from, to);
        copy = (char*)malloc(out.size() + 1);
        if (copy != nullptr)
            memcpy(copy, out.c_str(), out.size() + 1);
    } catch (const std::bad_alloc&) {
    }
    if (copy == nullptr)
        return ERROR_LINE((int)len, "Out of memory!");
    *result = copy;
    return 0;
}

/* ==== Raw and paged output ==== */

/* ==== The line the cursor is on ==== */

/* Longer than any prompt with its answer: a line past it is not drawn again. */
constexpr size_t COM_LINE_MAX = 4096;

static std::string com_Line;
static bool com_LineLost = false; /* the line outgrew COM_LINE_MAX */
static unsigned long com_Written = 0;

/* The end of the ESC [ sequence that starts at p (one past its final byte), or end. */
static const char* com_SequenceEnd(const char* p, const char* end)
{
    p += 2;
    while (p < end && !((unsigned char)*p >= 0x40 && (unsigned char)*p <= 0x7E))
        p++;
    return p < end ? p + 1 : end;
}

/* Follows what a write does to the cursor's line: a line end starts a new one; a sequence
 * that moves the cursor to a place of its own (a position, a cleared screen) leaves a line
 * that drawing again would only undo. */
static void com_TrackLine(const char* bytes, size_t n)
{
    com_Written += n;
    const char* end = bytes + n;
    const char* start = bytes;
    for (const char* p = bytes; p < end;) {
        if (*p == '\n') {
            com_Line.clear();
            com_LineLost = false;
            start = ++p;
        } else if (*p == 0x1b && p + 1 < end && p[1] == '[') {
            const char* q = com_SequenceEnd(p, end);
            char final = q[-1];
            if (final == 'H' || final == 'f' || final == 'J') {
                com_Line.clear();
                com_LineLost = false;
                start = q;
            }
            p = q;
        } else {
            p++;
        }
    }
    if (com_LineLost)
        return;
    com_Line.append(start, (size_t)(end - start));
    if (com_Line.size() > COM_LINE_MAX) {
        com_Line.clear();
        com_LineLost = true;
    }
}

std::string COM_CurrentLine()
{
    return com_Line;
}

unsigned long COM_WriteCount()
{
    return com_Written;
}

int COM_Write(const char* bytes, size_t n)
{
    com_TrackLine(bytes, n);
    /* A console that reaches no one (the launcher's /dev/null) is not given the copy, nor a
     * call's log unless it keeps a transcript. */
    FILE* copy = com_ConsoleShown ? PLT_ScreenCopy() : nullptr;
    if (n > 0 && copy)
        fwrite(bytes, 1, n, copy);
    /* With a caller on the line the console is flushed with the port, at the flush points
     * of the serial driver. */
    if (com_Local) {
        if (com_ConsoleShown)
            fflush(stdout);
        return 0;
    }
    const char* p = bytes;
    const char* end = bytes + n;
    while (p < end) {
        const char* lf = (const char*)memchr(p, '\n', (size_t)(end - p));
        if (lf == nullptr)
            return SER_Write(p, (int)(end - p));
        if (lf > p && SER_Write(p, (int)(lf - p)) != 0)
            return -1;
        if (SER_Write("\r\n", 2) != 0)
            return -1;
        p = lf + 1;
    }
    return 0;
}

/* Above 0 while a more prompt, timeleft or timeout hook runs: the node hook waits for a key
 * wait of the call's own. */
static int com_HookDepth = 0;

static int com_MorePrompt(int* answer)
{
    *answer = 0;
    if (!com_Hooks.morePrompt)
        return 0;
    com_HookDepth++;
    int rc = com_Hooks.morePrompt(answer);
    com_HookDepth--;
    return rc;
}

/* COM_Write of one line: n bytes without a LF, then its LF (known to follow them). */
static int com_WriteLine(const char* line, size_t n)
{
    /* The LF starts a new line: what the line tracker would keep of it is nothing, unless a
     * sequence runs on over the LF. */
    if (memchr(line, 0x1b, n) == nullptr) {
        com_Written += n + 1;
        com_Line.clear();
        com_LineLost = false;
    } else {
        com_TrackLine(line, n + 1);
    }
    FILE* copy = com_ConsoleShown ? PLT_ScreenCopy() : nullptr;
    if (copy)
        fwrite(line, 1, n + 1, copy);
    if (com_Local) {
        if (com_ConsoleShown)
            fflush(stdout);
        return 0;
    }
    if (n > 0 && SER_Write(line, (int)n) != 0)
        return -1;
    return SER_Write("\r\n", 2);
}

int COM_WritePaged(const char* bytes, size_t n)
{
    if (n == 0)
        return 0;
    const char* p = bytes;
    const char* end = bytes + n;
    /* Each byte is looked at once: the line end found here is the one com_WriteLine sends. */
    const char* lf = (const char*)memchr(bytes, '\n', n);
    if (lf == nullptr)
        return COM_Write(bytes, n);
    for (; lf != nullptr; lf = (const char*)memchr(p, '\n', (size_t)(end - p))) {
        if (com_WriteLine(p, (size_t)(lf - p)) != 0)
            return -1;
        p = lf + 1;
        com_LineCount++;
        /* Widened: a script may set any screen length, the lowest int included. */
        if (com_LineCount >= (long long)com_ScreenLen - 1) {
            int answer = 0;
            if (com_MorePrompt(&answer) != 0)
                return -1;
            if (answer == 1) {
                com_Stop = true;
                return 0;
            }
        }
    }
    if (p < end && !com_Stop)
        return COM_Write(p, (size_t)(end - p));
    return 0;
}

/* n code page 850 bytes as the terminal gets them. */
static std::string com_ForTerminal(const char* bytes, size_t n)
{
    return com_Converted(bytes, n, COM_CS_CP850, com_Charset);
}

int COM_Print(const char* text)
{
    return COM_PrintBytes(text ? text : "", text ? strlen(text) : 0);
}

int COM_PrintBytes(const char* text, size_t n)
{
    com_Stop = false;
    if (com_Charset == COM_CS_CP850) /* nothing to convert: no copy */
        return COM_WritePaged(text, n);
    std::string copy = com_ForTerminal(text, n);
    return COM_WritePaged(copy.data(), copy.size());
}

int COM_Show(const char* text)
{
    if (com_Charset == COM_CS_CP850)
        return COM_Write(text, strlen(text));
    std::string copy = com_ForTerminal(text, strlen(text));
    return COM_Write(copy.data(), copy.size());
}

int COM_PrintStored(const char* text, int set)
{
    com_Stop = false;
    std::string out = com_Converted(text, strlen(text), set, com_Charset);
    return COM_WritePaged(out.data(), out.size());
}

/* ==== Word-wrapped output ==== */

static const char com_Blanks[] =
    "                                                                                     "
    "                ";
static_assert(sizeof com_Blanks - 1 == 101, "the indent text holds 101 blanks");

static int com_PutIndent()
{
    int n = com_WrapIndent < 0 ? 0 : com_WrapIndent > 101 ? 101 : com_WrapIndent;
    return COM_WritePaged(com_Blanks, (size_t)n);
}

static bool com_IsBlank(char c)
{
    return isspace((unsigned char)c) != 0;
}

/* One piece of the wrapped text. The one-byte sets were translated as a whole before the
 * line was measured (as they always were: 7-bit Swedish turns some characters into
 * hyphens, which then break lines); UTF-8 is measured in 850 characters, one column each,
 * and each piece becomes its sequences on the way out. */
static int com_WrapPiece(const char* bytes, size_t n)
{
    if (com_Charset != COM_CS_UTF8)
        return COM_WritePaged(bytes, n);
    std::string out = com_ForTerminal(bytes, n);
    return COM_WritePaged(out.data(), out.size());
}

int COM_PrintWrapped(const char* text)
{
    if (text == nullptr || text[0] == '\0')
        return 0;
    com_Stop = false;
    std::string copy(text);
    if (com_Charset != COM_CS_UTF8)
        COM_TranslateOut(copy.data(), copy.size());
    const char* s = copy.c_str();
    long len = (long)copy.size();
    long limit = com_ScreenWidth - 1;

    while (len > limit && limit > 0) {
        long b = limit;
        if (com_Colour) {
            long k = 0;
            for (long i = 0; i < limit; i++)
                if (s[i] == 0x1B)
                    k++;
            if (len - 7 * k <= limit)
                break;
            b = limit + 7 * k;
            if (b > len) {
                b = len;
                fputs("\xFE\n", stderr);
            }
        }
        long p = b - 1;
        while (p >= 1 && !com_IsBlank(s[p]) && s[p] != '-')
            p--;
        if (p >= 1) {
            if (com_WrapPiece(s, (size_t)p + 1) != 0)
                return -1;
            if (com_Stop)
                return 0;
            s += p + 1;
            while (*s && com_IsBlank(*s))
                s++;
            if (COM_WritePaged("\n", 1) != 0)
                return -1;
            if (com_Stop)
                return 0;
            if (*s && com_PutIndent() != 0)
                return -1;
        } else {
            /* No place to break: cut hard and let the terminal's own wrap move on. */
            if (com_WrapPiece(s, (size_t)limit) != 0)
                return -1;
            com_LineCount++;
            s += limit;
            if (com_PutIndent() != 0)
                return -1;
        }
        while (*s && com_IsBlank(*s))
            s++;
        len = (long)strlen(s);
        if (len == 0)
            break;
        limit = com_ScreenWidth - com_WrapIndent - 1;
        if (com_Stop)
            break;
    }
    if (!com_Stop && len > 0)
        return com_WrapPiece(s, (size_t)len);
    return 0;
}

/* ==== ANSI sequences ==== */

void COM_GotoSeq(char* buf, size_t size, int x, int y)
{
    snprintf(buf, size, "\x1b[%d;%dH", y, x);
}

struct com_Colour_T {
    const char* name;
    const char* seq;
};

static const com_Colour_T com_Colours[] = {
    {"black", "\x1b[0;30m"},    {"red", "\x1b[0;31m"},     {"green", "\x1b[0;32m"},
    {"brown", "\x1b[0;33m"},    {"blue", "\x1b[0;34m"},    {"magenta", "\x1b[0;35m"},
    {"cyan", "\x1b[0;36m"},     {"gray", "\x1b[0;37m"},    {"dgray", "\x1b[1;30m"},
    {"lred", "\x1b[1;31m"},     {"lgreen", "\x1b[1;32m"},  {"yellow", "\x1b[1;33m"},
    {"lblue", "\x1b[1;34m"},    {"lmagenta", "\x1b[1;35m"}, {"lcyan", "\x1b[1;36m"},
    {"white", "\x1b[1;37m"},
};

/* Only a to z fold: the names are plain ASCII, and a code page 850 letter must not match. */
static bool com_SameName(const char* a, const char* b)
{
    for (;; a++, b++) {
        int ca = (unsigned char)*a, cb = (unsigned char)*b;
        if (ca >= 'A' && ca <= 'Z')
            ca += 32;
        if (cb >= 'A' && cb <= 'Z')
            cb += 32;
        if (ca != cb)
            return false;
        if (ca == 0)
            return true;
    }
}

const char* COM_ColourSeq(const char* name)
{
    for (const com_Colour_T& c : com_Colours)
        if (com_SameName(c.name, name))
            return c.seq;
    return nullptr;
}

/* ==== Key input ==== */

/* A console key, made into the terminal's character set like a key from the caller. The
 * 0xFE byte on the console marks that such a conversion happened. A console that shows UTF-8
 * types UTF-8 as well: its keys are already in the caller's set and pass unchanged. */
static int com_ConsoleKey(int key)
{
    if (com_Charset == COM_CS_CP850 || com_Charset == COM_CS_UTF8)
        return key;
    fputc(0xFE, stdout);
    fflush(stdout);
    const unsigned char* table = COM_OutTable(com_Charset);
    if (table != nullptr && key >= 0 && key <= 255 && table[key] != 0)
        key = table[key];
    return key;
}

/* The carrier check of the remote waits; 0 with *online, -1 after a failed query. */
static int com_Online(bool* online)
{
    char carrier = 0;
    if (SER_Online(&carrier) != 0)
        return -1;
    com_Carrier = carrier != 0;
    *online = com_Carrier;
    return 0;
}

/* The local wait's clock duties: the timeleft hook on each change of the whole minutes left,
 * the timeout hook after each idle period. */
static void com_ClockHooks(time_t* idleStart)
{
    time_t now = com_Clock();
    long minutes = (long)(com_CallEnd - now) / 60;
    if (minutes != com_MinutesShown) {
        /* Noted before the hook runs, so that a hook text that itself waits for a key does
         * not report the same change again. */
        com_MinutesShown = (int)minutes;
        if (com_Hooks.timeLeft) {
            com_HookDepth++;
            com_Hooks.timeLeft();
            com_HookDepth--;
        }
    }
    if (com_IdleTimeout > 0 && now - *idleStart > com_IdleTimeout) {
        *idleStart = now;
        if (com_Hooks.timeout) {
            com_HookDepth++;
            com_Hooks.timeout();
            com_HookDepth--;
        }
    }
}

/* The caller is gone for good when a hang-up signal came or, in local mode, when the console
 * can never deliver a key again; waiting on would never end. */
static bool com_CallerGone()
{
    return PLT_HangupSeen() || (com_Local && PLT_ConsoleEnded());
}

/* The echo of an accepted key (see comm.h); with utf8 the key is an 850 character, which a
 * UTF-8 terminal gets as its sequence. */
static void com_Echo(int key, int echo, bool utf8)
{
    if (echo == 0)
        return;
    if (echo < 0 && utf8) {
        std::string seq = com_Utf8Char((unsigned char)key);
        COM_Write(seq.data(), seq.size());
        return;
    }
    char c = (char)(echo < 0 ? key : (echo & 0xFF));
    COM_Write(&c, 1);
}

/* The port write's wait hook: a caller who is gone ends the write at once, and the call's
 * clock keeps running while the caller takes no output. */
static int com_WriteWait(unsigned)
{
    if (com_CallerGone())
        com_Carrier = false;
    if (!com_Carrier)
        return 1;
    time_t idleStart = com_Clock();
    com_ClockHooks(&idleStart);
    if (com_Hooks.poll && com_Hooks.poll() != 0)
        return 1;
    return com_Carrier ? 0 : 1;
}

/* The node hook's pass; true when it ends the wait. */
static bool com_NodeWait()
{
    return com_Hooks.nodeWait && com_HookDepth == 0 && com_Hooks.nodeWait() != 0;
}

int COM_WaitKey(int* key, int echo)
{
    com_LineCount = 1;
    time_t idleStart = com_Clock();
    int k = com_HeldKey;
    com_HeldKey = -1;
    while (k < 0) {
        k = OS_GetKey();
        if (k >= 0) {
            k = com_ConsoleKey(k);
            break;
        }
        if (com_CallerGone()) {
            com_Carrier = false;
            *key = -1;
            return -1;
        }
        if (!com_Local) {
            bool online = false;
            if (com_Online(&online) != 0 || !online) {
                *key = -1;
                return -1;
            }
            if (SER_ReadC(&k) != 0) {
                *key = -1;
                return -1;
            }
            if (k >= 0)
                break;
            /* The time limit and the idle timeout exist for the caller on the line above
             * all, so their hooks run here as they do at the console. */
            com_ClockHooks(&idleStart);
            if (com_NodeWait()) {
                *key = -1;
                return -1;
            }
            /* Nothing yet: park on the line instead of spinning; the console is looked at
             * again at least every 20 ms. */
            PLT_PortWaitInput(SER_Handle(), 20);
            continue;
        }
        com_ClockHooks(&idleStart);
        if (com_NodeWait()) {
            *key = -1;
            return -1;
        }
        OS_Sleep(20);
    }
    com_Echo(k, echo, false);
    *key = k;
    return 0;
}

int COM_PollKey(int* key)
{
    /* A script that polls for keys is as ready for the caller as one that waits. */
    com_NodeWait();
    if (com_HeldKey >= 0) {
        *key = com_HeldKey;
        com_HeldKey = -1;
        return 0;
    }
    *key = OS_GetKey();
    if (*key >= 0 || com_Local)
        return 0;
    bool online = false;
    if (com_Online(&online) != 0)
        return -1;
    if (!online)
        return 0;
    return SER_ReadC(key);
}

/* One character from a UTF-8 terminal: keys until its sequence is complete. A sequence that
 * a key breaks off gives '?', and that key is held for the next read, so it is never lost.
 * 0 with the 850 character, -1 as COM_WaitKey. */
static int com_WaitUtf8(int* ch)
{
    UtfDecoder d;
    for (;;) {
        int key = -1;
        if (COM_WaitKey(&key, 0) != 0) {
            *ch = -1;
            return -1;
        }
        int c = UTF_Decode850(&d, (unsigned char)key);
        if (c == UTF_MORE)
            continue;
        if (c == UTF_BROKEN) {
            com_HeldKey = key;
            c = '?';
        }
        *ch = c;
        return 0;
    }
}

int COM_GetChar(int* key, int echo)
{
    if (com_Charset == COM_CS_UTF8) {
        if (com_WaitUtf8(key) != 0)
            return -1;
        com_Echo(*key, echo, true);
        return 0;
    }
    if (COM_WaitKey(key, echo) != 0)
        return -1;
    const unsigned char* table = COM_InTable(com_Charset);
    if (table != nullptr && *key != 0 && table[*key & 0xFF] != 0)
        *key = table[*key & 0xFF];
    *key &= 0xFF;
    return 0;
}

/* Line entry shared by COM_GetLine and COM_GetNumber; `accept` says which keys are stored.
 * With utf8 each step takes a whole character (already in code page 850), so that one
 * Backspace erases one character from the text and one column from the screen. Characters
 * made from sequences are never control keys: their 850 bytes are 0x80 and above, or '?'. */
static int com_Entry(char* buf, size_t size, int echo, bool (*accept)(int key), bool utf8)
{
    if (size == 0)
        return 0;
    size_t p = 0;
    for (;;) {
        if (p >= size - 1)
            break; /* full: the entry ends without a line end */
        int key = -1;
        if ((utf8 ? com_WaitUtf8(&key) : COM_WaitKey(&key, 0)) != 0)
            break; /* the caller is gone or the port failed: what was typed stands */
        if (key == 8 || key == 127) {
            if (p > 0) {
                p--;
                if (echo != 0)
                    COM_Print("\b \b");
            }
        } else if (key == 13 || key == 10) {
            com_Errno = p == 0 ? -1 : 0;
            break;
        } else if (accept(key)) {
            buf[p++] = (char)key;
            com_Echo(key, echo, utf8);
        }
    }
    buf[p] = '\0';
    return 0;
}

/* Control keys that line entry does not handle are ignored: ESC, and also SO, BEL, FF and
 * the rest of C0, which act on every terminal that a stored line is later shown on (NUL
 * would cut the stored text short). TAB is text. */
static bool com_LineKey(int key)
{
    return key >= 0x20 || key == '\t';
}

static bool com_NumberKey(int key)
{
    return key == '+' || key == '-' || (key >= '0' && key <= '9');
}

int COM_GetLine(char* buf, size_t size, int echo)
{
    if (size == 0)
        return 0;
    bool utf8 = com_Charset == COM_CS_UTF8;
    com_Entry(buf, size, echo, com_LineKey, utf8);
    if (!utf8)
        COM_TranslateIn(buf, com_Charset);
    return 0;
}

/* Byte by byte in every set: a UTF-8 sequence is never a digit or a sign, so its bytes are
 * simply not taken. */
int COM_GetNumber(char* buf, size_t size, int echo)
{
    return com_Entry(buf, size, echo, com_NumberKey, false);
}

int COM_CheckStop()
{
    if (com_HeldKey >= 0) {
        com_Stop = true;
    } else if (com_Local) {
        if (OS_KeyHit())
            com_Stop = true;
    } else if (SER_KeyWaiting()) {
        com_Stop = true;
    }
    return 0;
}

/* ==== Dropping what was typed ==== */

/* A telnet or SSH client may still be delivering keys typed just before the child ended. */
constexpr int COM_DROP_QUIET_MS = 250;
constexpr int COM_DROP_MAX_MS = 3000;

void COM_DropInput()
{
    com_HeldKey = -1;
    if (com_Local) {
        while (OS_GetKey() >= 0) {
        }
        return;
    }
    SER_DropInput(COM_DROP_QUIET_MS, COM_DROP_MAX_MS);
}
