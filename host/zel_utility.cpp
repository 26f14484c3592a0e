/* Utility built-ins: text files, arrays, time, environment, sorting, commands.
 *
 * Registered already; their work comes with the utility functions. Until then each handler
 * below does nothing and hands back nothing. */
#include "host/zelmain.h"

// Ties script names to handlers through a table of rows giving id, result type, argument format
// and safe-mode rule. The dispatcher finds a row by id, applies the safe-mode rule and then calls
// the handler with the per-call state. The handlers share no state with one another.
static int zel_ToUpper(ZelCall& c)
{
    // Done with no result set makes ZEL_Dispatch skip both result sends, poll the carrier and
    // return 0.
    return ZEL_CALL_DONE;
}

// Its row is ZEL_SAFE_NONE, so in a safe run bi_Select returns before this handler is entered.
static int zel_System(ZelCall& c)
{
    return ZEL_CALL_DONE;
}

// A confined row still reaches its handler in a safe run, as bi_Select turns away only
// ZEL_SAFE_NONE.
static int zel_LoadString(ZelCall& c)
{
    return ZEL_CALL_DONE;
}

static int zel_SaveString(ZelCall& c)
{
    return ZEL_CALL_DONE;
}

static int zel_LoadArray(ZelCall& c)
{
    return ZEL_CALL_DONE;
}

static int zel_SaveArray(ZelCall& c)
{
    return ZEL_CALL_DONE;
}

static int zel_FAppend(ZelCall& c)
{
    return ZEL_CALL_DONE;
}

static int zel_FPrepend(ZelCall& c)
{
    return ZEL_CALL_DONE;
}

static int zel_FExists(ZelCall& c)
{
    return ZEL_CALL_DONE;
}

static int zel_GetEnv(ZelCall& c)
{
    return ZEL_CALL_DONE;
}

// The lowercase s in "SIs" marks an optional argument: with two given, the count is 2 and index 2
// reads as empty text.
static int zel_TokStr(ZelCall& c)
{
    return ZEL_CALL_DONE;
}

static int zel_SetDateStr(ZelCall& c)
{
    return ZEL_CALL_DONE;
}

static int zel_ParseCmnd(ZelCall& c)
{
    return ZEL_CALL_DONE;
}

static int zel_Random(ZelCall& c)
{
    return ZEL_CALL_DONE;
}

static int zel_Sort(ZelCall& c)
{
    return ZEL_CALL_DONE;
}

static int zel_NowTime(ZelCall& c)
{
    return ZEL_CALL_DONE;
}

static int zel_Time2Str(ZelCall& c)
{
    return ZEL_CALL_DONE;
}

static int zel_Str2Time(ZelCall& c)
{
    return ZEL_CALL_DONE;
}

static int zel_TimePart(ZelCall& c)
{
    return ZEL_CALL_DONE;
}

/* ==== Registry rows ==== */

static const ZelRow zel_UtilityTable[] = {
    {"toupper", 4, 'I', "I", ZEL_SAFE_WORKS, zel_ToUpper},
    {"system", 13, 'I', "S", ZEL_SAFE_NONE, zel_System},
    {"loadstring", 14, 'S', "S", ZEL_SAFE_CONFINED, zel_LoadString},
    {"savestring", 15, 'I', "SSi", ZEL_SAFE_CONFINED, zel_SaveString},
    {"loadarray", 16, 'I', "SB", ZEL_SAFE_CONFINED, zel_LoadArray},
    {"savearray", 17, 'I', "BSi", ZEL_SAFE_CONFINED, zel_SaveArray},
    {"fappend", 19, 'I', "SS", ZEL_SAFE_NONE, zel_FAppend},
    {"fprepend", 20, 'I', "SS", ZEL_SAFE_NONE, zel_FPrepend},
    {"fexists", 21, 'I', "S", ZEL_SAFE_WORKS, zel_FExists},
    {"getenv", 22, 'S', "S", ZEL_SAFE_WORKS, zel_GetEnv},
    {"tokstr", 24, 'S', "SIs", ZEL_SAFE_WORKS, zel_TokStr},
    {"setdatestr", 25, 'I', "BB", ZEL_SAFE_WORKS, zel_SetDateStr},
    {"parsecmnd", 26, 'S', "SB", ZEL_SAFE_WORKS, zel_ParseCmnd},
    {"random", 27, 'I', "", ZEL_SAFE_WORKS, zel_Random},
    {"sort", 29, 'I', "B", ZEL_SAFE_WORKS, zel_Sort},
    {"nowtime", 77, 'I', "", ZEL_SAFE_WORKS, zel_NowTime},
    {"time2str", 78, 'S', "I", ZEL_SAFE_WORKS, zel_Time2Str},
    {"str2time", 79, 'I', "S", ZEL_SAFE_WORKS, zel_Str2Time},
    {"timepart", 80, 'I', "IS", ZEL_SAFE_WORKS, zel_TimePart},
};

// Ids must be unique across all families and within 0 to BI_MAX_ID; one bad row makes bi_RowsById
// refuse the whole registry, and bi_Open then fails.
const ZelRows zel_UtilityRows = zel_Rows(zel_UtilityTable);
