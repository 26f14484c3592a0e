/* Console built-ins: the caller's terminal from a script.
 *
 * getint getstring getchar getkey printf lprintf clear gotoxy colour translate sleep charset
 * screenlen: thin layers over terminal/comm (output, input, translation), terminal/sprintf
 * and terminal/os. What they add is the argument defaults, the result handed back and the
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

constexpr int ZEL_SAFE_SLEEP_MS = 10000;

/* ==== Prompts and entry ==== */

/* The optional prompt (argument 0) and the echo setting (argument 1, -1 when omitted). */
static int zel_Prompt(const ZelCall& c)
{
    if (zel_Count(c) >= 1)
        COM_Print(zel_Text(c, 0));
    return zel_Count(c) >= 2 ? zel_Int(c, 1) : -1;
}

/* An optional sign and the leading digits; no digits give 0. Held at the 32-bit range. */
static int32_t zel_Number(const char* text)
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

static int zel_GetString(ZelCall& c)
{
    int echo = zel_Prompt(c);
    char line[ZEL_RESULT_SIZE];
    COM_GetLine(line, sizeof line, echo);
    zel_ReturnText(c, line);
    return ZEL_CALL_DONE;
}

static int zel_GetInt(ZelCall& c)
{
    int echo = zel_Prompt(c);
    char line[ZEL_RESULT_SIZE];
    COM_GetNumber(line, sizeof line, echo);
    zel_ReturnInt(c, zel_Number(line));
    return ZEL_CALL_DONE;
}

static int zel_GetChar(ZelCall& c)
{
    int echo = zel_Prompt(c);
    int key = -1;
    /* -1 when the port failed or the caller is gone (the common end then ends the call). */
    COM_GetChar(&key, echo);
    zel_ReturnInt(c, key);
    return ZEL_CALL_DONE;
}

static int zel_GetKey(ZelCall& c)
{
    int key = -1;
    if (COM_PollKey(&key) != 0)
        key = -1;
    zel_ReturnInt(c, key);
    return ZEL_CALL_DONE;
}

/* ==== Formatted output ==== */

/* SPR_Format over the call's arguments (argument 0 is the format). nullptr after its error
 * line. */
static char* zel_Format(const ZelCall& c)
{
    int n = zel_Count(c);
    std::vector<intptr_t> args((size_t)n);
    std::string types((size_t)n, 'I');
    for (int i = 0; i < n; i++) {
        char t = zel_Type(c, i);
        if (t == 'S')
            args[(size_t)i] = (intptr_t)zel_Text(c, i);
        else
            args[(size_t)i] = zel_Int(c, i);
        types[(size_t)i] = t;
    }
    char* text = nullptr;
    if (SPR_Format(&text, zel_Text(c, 0), args.data(), types.c_str()) != 0)
        return nullptr;
    return text;
}

/* Formats the call's arguments and hands the text to show; an empty format shows nothing and
 * hands back nothing. */
static int zel_FormatOut(ZelCall& c, void (*show)(ZelCall& c, const char* text))
{
    if (zel_Text(c, 0)[0] == '\0')
        return ZEL_CALL_DONE;
    char* text = zel_Format(c);
    if (text == nullptr)
        return ZEL_CALL_FAILED;
    show(c, text);
    free(text);
    return ZEL_CALL_DONE;
}

/* To the caller (and the console), paged; hands back whether the caller wants it stopped. */
static int zel_Printf(ZelCall& c)
{
    return zel_FormatOut(c, [](ZelCall& c, const char* text) {
        COM_Print(text);
        COM_CheckStop();
        zel_ReturnInt(c, com_Stop ? 1 : 0);
    });
}

/* To the local console only. */
static int zel_LPrintf(ZelCall& c)
{
    return zel_FormatOut(c, [](ZelCall& c, const char* text) {
        printf("%s", text);
        fflush(stdout);
    });
}

/* ==== Screen ==== */

static int zel_Clear(ZelCall& c)
{
    if (zel_Count(c) >= 1 && zel_Int(c, 0) == 1)
        COM_Print(COM_SEQ_CLEAR);
    com_LineCount = 1;
    return ZEL_CALL_DONE;
}

static int zel_GotoXY(ZelCall& c)
{
    char seq[32];
    COM_GotoSeq(seq, sizeof seq, zel_Int(c, 0), zel_Int(c, 1));
    COM_Print(seq);
    return ZEL_CALL_DONE;
}

static int zel_Colour(ZelCall& c)
{
    if (const char* seq = COM_ColourSeq(zel_Text(c, 0)))
        zel_ReturnText(c, seq);
    return ZEL_CALL_DONE;
}

static int zel_ScreenLen(ZelCall& c)
{
    if (zel_Count(c) >= 1 && !zel_SafeMode())
        com_ScreenLen = zel_Int(c, 0);
    else
        zel_ReturnInt(c, com_ScreenLen);
    return ZEL_CALL_DONE;
}

/* ==== Character sets ==== */

/* The translated copy can be as long as the script's text, so it is handed back directly
 * rather than through the 1024-byte result buffer. A set number outside 1 to 5 has no
 * table: its side of the conversion leaves the bytes as they are. */
static int zel_SetNumber(int32_t scriptNumber)
{
    return scriptNumber >= 1 && scriptNumber <= COM_CS_COUNT ? scriptNumber - 1 : -1;
}

static int zel_Translate(ZelCall& c)
{
    char* copy = nullptr;
    COM_Translate(zel_Text(c, 0), zel_SetNumber(zel_Int(c, 1)), zel_SetNumber(zel_Int(c, 2)), &copy);
    if (copy != nullptr) {
        zel_ReturnLongText(c, copy, strlen(copy));
        free(copy);
    } else {
        zel_ReturnLongText(c, zel_Text(c, 0), zel_TextLen(c, 0));
    }
    return ZEL_CALL_DONE;
}

/* Script numbers 1 to 5; anything else would index past the tables. */
static int zel_Charset(ZelCall& c)
{
    int32_t terminal = zel_Int(c, 0), stored = zel_Int(c, 1);
    if (terminal < 1 || terminal > COM_CS_COUNT)
        return ERROR_LINE(terminal, "Invalid charset value");
    if (stored < 1 || stored > COM_CS_COUNT)
        return ERROR_LINE(stored, "Invalid charset value");
    com_Charset = terminal - 1;
    com_TextCharset = stored - 1;
    return ZEL_CALL_DONE;
}

static int zel_Sleep(ZelCall& c)
{
    int ms = zel_Int(c, 0);
    if (zel_SafeMode() && ms > ZEL_SAFE_SLEEP_MS)
        ms = ZEL_SAFE_SLEEP_MS;
    OS_Sleep(ms);
    return ZEL_CALL_DONE;
}

/* ==== Registry rows ==== */

static const ZelRow zel_ConsoleTable[] = {
    {"getint", 0, 'I', "si", ZEL_SAFE_WORKS, zel_GetInt},
    {"getstring", 1, 'S', "si", ZEL_SAFE_WORKS, zel_GetString},
    {"getchar", 2, 'I', "si", ZEL_SAFE_WORKS, zel_GetChar},
    {"getkey", 3, 'I', "", ZEL_SAFE_WORKS, zel_GetKey},
    {"printf", 7, 'I', "So>", ZEL_SAFE_WORKS, zel_Printf},
    {"lprintf", 8, 'I', "So>", ZEL_SAFE_WORKS, zel_LPrintf},
    {"clear", 10, 'I', "i", ZEL_SAFE_WORKS, zel_Clear},
    {"gotoxy", 11, 'I', "II", ZEL_SAFE_WORKS, zel_GotoXY},
    {"colour", 12, 'S', "Si", ZEL_SAFE_WORKS, zel_Colour},
    {"translate", 18, 'S', "SII", ZEL_SAFE_WORKS, zel_Translate},
    {"sleep", 28, 'I', "I", ZEL_SAFE_CAPPED, zel_Sleep},
    {"charset", 38, 'I', "II", ZEL_SAFE_NONE, zel_Charset},
    {"screenlen", 39, 'I', "i", ZEL_SAFE_READS, zel_ScreenLen},
};

const ZelRows zel_ConsoleRows = zel_Rows(zel_ConsoleTable);
