/* Console built-ins: the caller's terminal from a script.
 *
 * getint getstring getchar getkey printf lprintf clear gotoxy colour translate sleep charset
 * screenlen termsize termprobe: thin layers over terminal/comm (output, input, translation,
 * the caller's window), terminal/sprintf and terminal/os. What they add is the argument defaults, the result handed back and the
 * safe-mode rules: sleep is capped at 10 seconds and screenlen only reads (charset has no
 * effect there; the dispatcher answers it). */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/zelmain.h"
#include "terminal/comm.h"
#include "terminal/os.h"
#include "terminal/sprintf.h"
#include "text/mystring.h"

constexpr int BI_SAFE_SLEEP_MS = 10000;

/* ==== Prompts and entry ==== */

/* The optional prompt (argument 0) and the echo setting (argument 1, -1 when omitted). */
static int bi_Prompt(const BiCall& c)
{
    if (bi_Count(c) >= 1)
        COM_Print(bi_Text(c, 0));
    return bi_Count(c) >= 2 ? bi_Int(c, 1) : -1;
}

/* An optional sign and the leading digits; no digits give 0. Held at the 32-bit range. */
static int32_t bi_Number(const char* text)
{
    bool negative = false;
    if (*text == '+' || *text == '-')
        negative = *text++ == '-';
    long long v = 0;
    for (; *text >= '0' && *text <= '9'; text++)
        if (v <= 2147483648LL)
            v = v * 10 + (*text - '0');
    if (negative)
        v = -v;
    if (v > 2147483647LL)
        v = 2147483647LL;
    if (v < -2147483648LL)
        v = -2147483648LL;
    return (int32_t)v;
}

static int bi_GetString(BiCall& c)
{
    int echo = bi_Prompt(c);
    char line[BI_RESULT_SIZE];
    COM_GetLine(line, sizeof line, echo);
    bi_ReturnText(c, line);
    return BI_CALL_DONE;
}

static int bi_GetInt(BiCall& c)
{
    int echo = bi_Prompt(c);
    char line[BI_RESULT_SIZE];
    COM_GetNumber(line, sizeof line, echo);
    bi_ReturnInt(c, bi_Number(line));
    return BI_CALL_DONE;
}

static int bi_GetChar(BiCall& c)
{
    int echo = bi_Prompt(c);
    int key = -1;
    /* -1 when the port failed or the caller is gone (the common end then ends the call). */
    COM_GetChar(&key, echo);
    bi_ReturnInt(c, key);
    return BI_CALL_DONE;
}

static int bi_GetKey(BiCall& c)
{
    int key = -1;
    if (COM_PollKey(&key) != 0)
        key = -1;
    bi_ReturnInt(c, key);
    return BI_CALL_DONE;
}

/* ==== Formatted output ==== */

/* SPR_Format over the call's arguments (argument 0 is the format). nullptr after its error
 * line. A usual call's few arguments are gathered on the stack, not in a new vector. */
static char* bi_Format(const BiCall& c)
{
    constexpr int FEW = 16;
    int n = bi_Count(c);
    intptr_t few[FEW];
    std::vector<intptr_t> many;
    if (n > FEW)
        many.resize((size_t)n);
    intptr_t* args = n > FEW ? many.data() : few;
    std::string types((size_t)n, 'I');
    for (int i = 0; i < n; i++) {
        char t = bi_Type(c, i);
        if (t == 'S')
            args[i] = (intptr_t)bi_Text(c, i);
        else
            args[i] = bi_Int(c, i);
        types[(size_t)i] = t;
    }
    char* text = nullptr;
    if (SPR_Format(&text, bi_Text(c, 0), args, types.c_str()) != 0)
        return nullptr;
    return text;
}

/* Formats the call's arguments and hands the text (and its length) to show; an empty format
 * shows nothing and hands back nothing. A format without a directive is its own text up to
 * its first NUL, as the engine would make it: it is shown as it is, without a copy. */
static int bi_FormatOut(BiCall& c, void (*show)(BiCall& c, const char* text, size_t len))
{
    const char* format = bi_Text(c, 0);
    if (format[0] == '\0')
        return BI_CALL_DONE;
    const char* directive = strchrnul(format, '%');
    if (*directive == '\0') {
        show(c, format, (size_t)(directive - format));
        return BI_CALL_DONE;
    }
    char* text = bi_Format(c);
    if (text == nullptr)
        return BI_CALL_FAILED;
    show(c, text, strlen(text));
    free(text);
    return BI_CALL_DONE;
}

/* To the caller (and the console), paged; hands back whether the caller wants it stopped. */
static int bi_Printf(BiCall& c)
{
    return bi_FormatOut(c, [](BiCall& c, const char* text, size_t len) {
        COM_PrintBytes(text, len);
        COM_CheckStop();
        bi_ReturnInt(c, com_Stop ? 1 : 0);
    });
}

/* To the local console only. */
static int bi_LPrintf(BiCall& c)
{
    return bi_FormatOut(c, [](BiCall&, const char* text, size_t len) {
        fwrite(text, 1, len, stdout);
        fflush(stdout);
    });
}

/* ==== Screen ==== */

static int bi_Clear(BiCall& c)
{
    if (bi_Count(c) >= 1 && bi_Int(c, 0) == 1)
        COM_Print(COM_SEQ_CLEAR);
    com_LineCount = 1;
    return BI_CALL_DONE;
}

static int bi_GotoXY(BiCall& c)
{
    char seq[32];
    COM_GotoSeq(seq, sizeof seq, bi_Int(c, 0), bi_Int(c, 1));
    COM_Print(seq);
    return BI_CALL_DONE;
}

static int bi_Colour(BiCall& c)
{
    if (const char* seq = COM_ColourSeq(bi_Text(c, 0)))
        bi_ReturnText(c, seq);
    return BI_CALL_DONE;
}

static int bi_ScreenLen(BiCall& c)
{
    if (bi_Count(c) >= 1 && !bi_SafeMode())
        com_ScreenLen = bi_Int(c, 0);
    else
        bi_ReturnInt(c, com_ScreenLen);
    return BI_CALL_DONE;
}

/* The caller's window: termsize("lines") or termsize("columns"), 0 while unknown. */
static const StrKeyword bi_SizeParts[] = {"lines", "columns", ""};

static int bi_TermSize(BiCall& c)
{
    int part = STR_Keyword(bi_Text(c, 0), bi_SizeParts);
    if (part < 0)
        return ERROR_LINE(0, "Unknown termsize() part: %s", bi_Text(c, 0));
    int rows = 0, cols = 0;
    if (!COM_WindowSize(&rows, &cols))
        rows = cols = 0;
    bi_ReturnInt(c, part == 0 ? rows : cols);
    return BI_CALL_DONE;
}

/* Asks the terminal whether it decodes UTF-8 (and how big it is): 1, 0, or -1 when it did
 * not answer within the wait (milliseconds, 2000 when not given). */
constexpr int BI_PROBE_MS = 2000;
constexpr int BI_PROBE_MAX_MS = 60000;

static int bi_TermProbe(BiCall& c)
{
    int ms = bi_Count(c) >= 1 ? bi_Int(c, 0) : BI_PROBE_MS;
    if (ms < 0 || ms > BI_PROBE_MAX_MS)
        return ERROR_LINE(ms, "termprobe() waits 0 to %d milliseconds", BI_PROBE_MAX_MS);
    int utf8 = -1;
    COM_ProbeTerminal(ms, &utf8);
    bi_ReturnInt(c, utf8);
    return BI_CALL_DONE;
}

/* ==== Character sets ==== */

/* The translated copy can be as long as the script's text, so it is handed back directly
 * rather than through the 1024-byte result buffer. A set number outside 1 to 5 has no
 * table: its side of the conversion leaves the bytes as they are. */
static int bi_SetNumber(int32_t scriptNumber)
{
    return scriptNumber >= 1 && scriptNumber <= COM_CS_COUNT ? scriptNumber - 1 : -1;
}

static int bi_Translate(BiCall& c)
{
    char* copy = nullptr;
    COM_Translate(bi_Text(c, 0), bi_SetNumber(bi_Int(c, 1)), bi_SetNumber(bi_Int(c, 2)), &copy);
    if (copy != nullptr) {
        bi_ReturnLongText(c, copy, strlen(copy));
        free(copy);
    } else {
        bi_ReturnLongText(c, bi_Text(c, 0), bi_TextLen(c, 0));
    }
    return BI_CALL_DONE;
}

/* Script numbers 1 to 5; anything else would index past the tables. */
static int bi_Charset(BiCall& c)
{
    int32_t terminal = bi_Int(c, 0), stored = bi_Int(c, 1);
    if (terminal < 1 || terminal > COM_CS_COUNT)
        return ERROR_LINE(terminal, "Invalid charset value");
    if (stored < 1 || stored > COM_CS_COUNT)
        return ERROR_LINE(stored, "Invalid charset value");
    com_Charset = terminal - 1;
    com_TextCharset = stored - 1;
    return BI_CALL_DONE;
}

/* A door's pause counts against its wall-clock limit: it ends there, and the door with it. */
static int bi_Sleep(BiCall& c)
{
    int ms = bi_Int(c, 0);
    long long left = -1;
    if (bi_SafeMode()) {
        ms = ms > BI_SAFE_SLEEP_MS ? BI_SAFE_SLEEP_MS : ms;
        ZelTag ask[] = {{ZEL_TAG_SAFE_LEFT, (intptr_t)&left}, {ZEL_TAG_END, 0}};
        zelSend(bi_Instance(), ask);
        if (left >= 0 && ms >= left)
            ms = (int)left;
    }
    OS_Sleep(ms);
    if (left >= 0 && ms >= left) {
        ZelTag look[] = {{ZEL_TAG_LOOK, 1}, {ZEL_TAG_END, 0}};
        zelSend(bi_Instance(), look);
    }
    return BI_CALL_DONE;
}

/* ==== Registry rows ==== */

static const BiRow bi_ConsoleTable[] = {
    {"getint", 0, 'I', "si", BI_SAFE_WORKS, bi_GetInt},
    {"getstring", 1, 'S', "si", BI_SAFE_WORKS, bi_GetString},
    {"getchar", 2, 'I', "si", BI_SAFE_WORKS, bi_GetChar},
    {"getkey", 3, 'I', "", BI_SAFE_WORKS, bi_GetKey},
    {"printf", 7, 'I', "So>", BI_SAFE_WORKS, bi_Printf},
    {"lprintf", 8, 'I', "So>", BI_SAFE_WORKS, bi_LPrintf},
    {"clear", 10, 'I', "i", BI_SAFE_WORKS, bi_Clear},
    {"gotoxy", 11, 'I', "II", BI_SAFE_WORKS, bi_GotoXY},
    {"colour", 12, 'S', "Si", BI_SAFE_WORKS, bi_Colour},
    {"translate", 18, 'S', "SII", BI_SAFE_WORKS, bi_Translate},
    {"sleep", 28, 'I', "I", BI_SAFE_CAPPED, bi_Sleep},
    {"charset", 38, 'I', "II", BI_SAFE_NONE, bi_Charset},
    {"screenlen", 39, 'I', "i", BI_SAFE_READS, bi_ScreenLen},
    {"termsize", 110, 'I', "S", BI_SAFE_WORKS, bi_TermSize},
    {"termprobe", 111, 'I', "i", BI_SAFE_NONE, bi_TermProbe},
};

const BiRows bi_ConsoleRows = bi_Rows(bi_ConsoleTable);
