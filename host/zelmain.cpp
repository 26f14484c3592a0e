/* The script host (see zelmain.h): the registry of built-ins, the dispatcher, script errors
 * and their log, runfile, runsafe and safe mode.
 *
 * Host state is shared by every dispatcher call (the instance, the safe-mode depth, the safe
 * directory); the per-call state lives in each call's BiCall, because calls nest: a hook or
 * a runfile/runsafe run calls built-ins again while the outer call is still in progress. */
#include "host/zelmain.h"

#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "host/tandemoor.h"
#include "platform/console.h"
#include "platform/port.h"
#include "platform/system.h"
#include "platform/textfile.h"
#include "terminal/comm.h"
#include "terminal/serial.h"
#include "text/mystring.h"

/* The limits a door runs under and the interpreter's memory ceiling, from the environment
 * (generous defaults: they stop runaways, not games). */
struct BiLimits {
    long long doorSteps;   /* TANDEMOOR_DOOR_INSTRUCTIONS */
    long long doorSeconds; /* TANDEMOOR_DOOR_SECONDS */
    long long doorMemory;  /* TANDEMOOR_DOOR_MEMORY_MB, in bytes */
    long long doorSize;    /* TANDEMOOR_DOOR_FILE_KB, in bytes */
    long long memory;      /* TANDEMOOR_MEMORY_MB, in bytes */
    long long grace;       /* TANDEMOOR_CALL_GRACE: seconds past the call's end */
    long long output;      /* TANDEMOOR_OUTPUT_SECONDS: a caller who takes no output is gone */
    long long doorWrite;   /* TANDEMOOR_DOOR_WRITE_KB, in bytes */
    long long message;     /* TANDEMOOR_MESSAGE_KB, in bytes */
};

static BiLimits bi_ReadLimits()
{
    const long long MB = 1024 * 1024;
    return {PLT_Setting("TANDEMOOR_DOOR_INSTRUCTIONS", 1000000000LL, 1000, 1LL << 50),
            PLT_Setting("TANDEMOOR_DOOR_SECONDS", 3600, 1, 1LL << 30),
            PLT_Setting("TANDEMOOR_DOOR_MEMORY_MB", 64, 1, 1 << 20) * MB,
            PLT_Setting("TANDEMOOR_DOOR_FILE_KB", 1024, 1, 1 << 20) * 1024,
            PLT_Setting("TANDEMOOR_MEMORY_MB", 512, 2, 1 << 20) * MB,
            PLT_Setting("TANDEMOOR_CALL_GRACE", 60, 1, 1LL << 30),
            PLT_Setting("TANDEMOOR_OUTPUT_SECONDS", 120, 1, 1 << 20),
            PLT_Setting("TANDEMOOR_DOOR_WRITE_KB", 1024, 1, 1 << 20) * 1024,
            PLT_Setting("TANDEMOOR_MESSAGE_KB", 64, 1, 1 << 20) * 1024};
}

static BiLimits bi_Limit;
static ZelHandle bi_Handle = nullptr;
static int bi_SafeDepth = 0;
static long long bi_DoorWritten = 0; /* bytes the door in progress has written */
static std::string zel_SafeDir;  /* replaced by each runsafe, kept after the run */
static std::string bi_SafeBuf;  /* the confined path zel_SafePath hands out */

/* ==== Registry ==== */

static const BiRows* const bi_FamilyList[] = {
    &bi_MainRows,  &bi_ConsoleRows,  &bi_HooksRows, &bi_UtilityRows,
    &bi_UsersRows, &bi_MessagesRows, &bi_FilesRows, &bi_NodesRows,
};

std::span<const BiRows* const> bi_Families()
{
    return bi_FamilyList;
}

/* The rows by id. A second row with the same id, or one outside the range, would leave a
 * built-in unreachable or misrouted: the registry is refused then (nullptr). */
static const BiRow* const* bi_RowsById()
{
    static const BiRow* byId[BI_MAX_ID + 1];
    static int state = 0; /* 0 not built, 1 sound, -1 refused */
    if (state == 0) {
        state = 1;
        for (const BiRows* f : bi_FamilyList)
            for (size_t i = 0; i < f->count; i++) {
                const BiRow& r = f->rows[i];
                if (r.id < 0 || r.id > BI_MAX_ID || byId[r.id] || !r.handler) {
                    ERROR_LINE(r.id, "Bad registry row for %s!", r.name);
                    state = -1;
                    continue;
                }
                byId[r.id] = &r;
            }
    }
    return state > 0 ? byId : nullptr;
}

const BiRow* bi_RowById(int id)
{
    const BiRow* const* byId = bi_RowsById();
    return byId && id >= 0 && id <= BI_MAX_ID ? byId[id] : nullptr;
}

/* ==== Per-call helpers ==== */

int bi_Count(const BiCall& c)
{
    return c.rec ? c.rec->count : 0;
}

char bi_Type(const BiCall& c, int i)
{
    return i >= 0 && i < bi_Count(c) ? c.rec->types[i] : 0;
}

int32_t bi_Int(const BiCall& c, int i)
{
    return bi_Type(c, i) == 'I' ? c.rec->args[i].i : 0;
}

const char* bi_Text(const BiCall& c, int i)
{
    return bi_Type(c, i) == 'S' ? c.rec->args[i].s : "";
}

size_t bi_TextLen(const BiCall& c, int i)
{
    return bi_Type(c, i) == 'S' ? c.rec->lens[i] : 0;
}

ZelArrayRef bi_Array(const BiCall& c, int i)
{
    return bi_Type(c, i) == 'B' ? c.rec->args[i].b : nullptr;
}

int bi_ArraySize(const BiCall& c, int i)
{
    ZelDims dims = {0, nullptr};
    ZelTag tags[] = {{ZEL_TAG_ARR_DIMS, (intptr_t)&dims}, {ZEL_TAG_END, 0}};
    ZelArrayRef a = bi_Array(c, i);
    if (!a || zelArray(bi_Handle, a, tags) != ZEL_OK || dims.count != 1)
        return -1;
    return dims.sizes[0];
}

bool bi_ArrayGet(const BiCall& c, int i, int index, std::string* out)
{
    int list[] = {index, -1};
    const char* text = nullptr;
    ZelTag tags[] = {{ZEL_TAG_ARR_INDEX, (intptr_t)list}, {ZEL_TAG_ARR_TEXT, (intptr_t)&text},
                     {ZEL_TAG_END, 0}};
    ZelArrayRef a = bi_Array(c, i);
    if (!a || zelArray(bi_Handle, a, tags) != ZEL_OK || !text)
        return false;
    out->assign(text, ZEL_TextLength(text));
    return true;
}

bool bi_ArraySet(const BiCall& c, int i, int index, const char* text, size_t len)
{
    ZelArrayRef a = bi_Array(c, i);
    char* s = a ? zelNewString(bi_Handle, len) : nullptr;
    if (!s)
        return false;
    memcpy(s, text, len);
    int list[] = {index, -1};
    ZelTag tags[] = {{ZEL_TAG_ARR_INDEX, (intptr_t)list}, {ZEL_TAG_ARR_TAKE, (intptr_t)s},
                     {ZEL_TAG_END, 0}};
    return zelArray(bi_Handle, a, tags) == ZEL_OK;
}

bool bi_ArrayResize(const BiCall& c, int i, int n)
{
    int sizes[] = {n};
    ZelDims dims = {1, sizes};
    ZelTag tags[] = {{ZEL_TAG_ARR_SETDIMS, (intptr_t)&dims}, {ZEL_TAG_END, 0}};
    ZelArrayRef a = bi_Array(c, i);
    return a && zelArray(bi_Handle, a, tags) == ZEL_OK;
}

void bi_ReturnInt(BiCall& c, int32_t value)
{
    c.intSet = true;
    c.intValue = value;
}

void bi_ReturnBytes(BiCall& c, const char* data, size_t len)
{
    if (len > BI_RESULT_SIZE - 1)
        len = BI_RESULT_SIZE - 1;
    memcpy(c.text, data, len);
    c.text[len] = '\0';
    c.textLen = len;
    c.textSet = true;
}

void bi_ReturnText(BiCall& c, const char* text)
{
    bi_ReturnBytes(c, text, strlen(text));
}

void bi_ReturnTextF(BiCall& c, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(c.text, BI_RESULT_SIZE, fmt, ap);
    va_end(ap);
    c.textLen = n < 0 ? 0 : n >= BI_RESULT_SIZE ? BI_RESULT_SIZE - 1 : (size_t)n;
    c.textSet = true;
}

void bi_ReturnLongText(BiCall& c, const char* data, size_t len)
{
    ZelTag tags[] = {{ZEL_TAG_RESULT_TEXT, (intptr_t)data}, {ZEL_TAG_RESULT_LEN, (intptr_t)len},
                     {ZEL_TAG_END, 0}};
    c.rc = zelSend(bi_Handle, tags);
}

bool bi_SafeMode()
{
    return bi_SafeDepth != 0;
}

int bi_SwapSafeDepth(int depth)
{
    int old = bi_SafeDepth;
    bi_SafeDepth = depth;
    return old;
}

ZelHandle bi_Instance()
{
    return bi_Handle;
}

/* ==== Safe mode ==== */

/* True when a relative path has a ".." part between its slashes. */
static bool bi_Climbs(const std::string& path)
{
    size_t start = 0;
    for (;;) {
        size_t end = path.find('/', start);
        if (path.compare(start, end == std::string::npos ? std::string::npos : end - start, "..") == 0)
            return end != std::string::npos || start > 0;
        if (end == std::string::npos)
            return false;
        start = end + 1;
    }
}

const char* zel_SafePath(const char* name)
{
    const char* sep = strrchr(name, '\\');
    if (!sep)
        sep = strrchr(name, ':');
    if (!sep)
        sep = strrchr(name, '/');
    std::string base = sep ? sep + 1 : name;
    /* A cut at a backslash or colon may leave slashes, which are folders here: a base that
     * climbs out with ".." keeps only its last part, so the path stays in the safe folder. */
    if (bi_Climbs(base))
        base.erase(0, base.rfind('/') + 1);
    bi_SafeBuf = bi_SafeFolder() + ("/" + base);
    return bi_SafeBuf.c_str();
}

const char* bi_SafeFolder()
{
    /* An empty folder is the current one: "" + "/" + name would be a name in the root. */
    return zel_SafeDir.empty() ? "." : zel_SafeDir.c_str();
}

/* The real path of a folder with a '/' at the end, or "" when it cannot be told. */
static std::string bi_RealDir(const std::string& dir)
{
    char* real = realpath(dir.c_str(), nullptr);
    if (!real)
        return "";
    std::string r = real;
    free(real);
    return r == "/" ? r : r + "/";
}

/* The folder a path lies in once every link is followed, or "" when it cannot be told. A file
 * yet to be written counts by its folder; a link that leads nowhere could still create a
 * file anywhere, so it counts as outside. */
static std::string bi_RealFolder(const std::string& path)
{
    std::string full = path;
    if (char* real = realpath(path.c_str(), nullptr)) {
        full = real;
        free(real);
    } else {
        struct stat st;
        if (lstat(path.c_str(), &st) == 0)
            return "";
    }
    size_t slash = full.rfind('/');
    return bi_RealDir(slash == std::string::npos ? "." : full.substr(0, slash ? slash : 1));
}

bool bi_ConfinedPath(const char* name, std::string* path)
{
    *path = zel_SafePath(name);
    std::string folder = bi_RealDir(bi_SafeFolder());
    std::string real = bi_RealFolder(*path);
    if (!folder.empty() && real.compare(0, folder.size(), folder) == 0)
        return true;
    ERROR_LINE(0, "'%s' lies outside the safe folder!", name);
    return false;
}

static int bi_RunFile(BiCall& c)
{
    c.rc = zelRunFile(bi_Handle, bi_Text(c, 0), nullptr);
    return BI_CALL_DONE;
}

bool bi_DoorMayWrite(size_t bytes)
{
    if (!bi_SafeMode())
        return true;
    if ((long long)bytes > bi_Limit.doorWrite - bi_DoorWritten) {
        ERROR_LINE((int)(bi_Limit.doorWrite / 1024), "A door may write no more than %lld KB in one run!",
                   bi_Limit.doorWrite / 1024);
        return false;
    }
    bi_DoorWritten += (long long)bytes;
    return true;
}

long long bi_MessageLimit()
{
    return bi_Limit.message;
}

static int bi_RunSafe(BiCall& c)
{
    bi_SafeDepth++;
    bi_DoorWritten = 0;
    SYS_WatchDoor(bi_Limit.doorSeconds + bi_Limit.grace);
    zel_SafeDir = bi_Text(c, 1);
    ZelTag tags[] = {{ZEL_TAG_SHARE, 0}, {ZEL_TAG_SAFE, 1},
                     {ZEL_TAG_STEPS, (intptr_t)bi_Limit.doorSteps},
                     {ZEL_TAG_MILLIS, (intptr_t)(bi_Limit.doorSeconds * 1000)},
                     {ZEL_TAG_SAFE_MEMORY, (intptr_t)bi_Limit.doorMemory},
                     {ZEL_TAG_MAX_SIZE, (intptr_t)bi_Limit.doorSize}, {ZEL_TAG_END, 0}};
    zelRunFile(bi_Handle, bi_Text(c, 0), tags);
    SYS_WatchDoor(0);
    bi_SafeDepth--;
    c.rc = 0;
    return BI_CALL_DONE;
}

static const BiRow bi_MainTable[] = {
    {"runfile", 5, 'I', "S", BI_SAFE_NONE, bi_RunFile},
    {"runsafe", 6, 'I', "SS", BI_SAFE_NONE, bi_RunSafe},
};

const BiRows bi_MainRows = bi_Rows(bi_MainTable);

/* ==== Script errors ==== */

/* Shows a script-error message on the console and, in remote mode, to the caller. */
static void bi_ShowError(const std::string& text)
{
    COM_Print(text.c_str());
}

/* Longest file name and error text that the log and the message carry; the text comes from
 * the script, and a door can make it as long as it likes. */
constexpr size_t BI_LOG_FILE_MAX = 256;
constexpr size_t BI_LOG_TEXT_MAX = 512;

/* A copy of a script-made text fit for one log line and the caller's screen: cut at max
 * bytes (marked "..."), every control byte written as \xNN, so that a door can neither forge
 * a second log line nor send the terminal a sequence. */
static std::string bi_Clean(const char* text, size_t max)
{
    size_t n = strlen(text);
    return PLT_Escaped(std::string_view(text, n < max ? n : max), false) + (n > max ? "..." : "");
}

static void bi_LogError(const char* file, int line, const char* text)
{
    FILE* f = fopen("zelerr.log", "ab");
    if (!f)
        return;
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    PLT_TPrintf(f, "%04d-%02d-%02d,%02d:%02d:%02d%c%s, line %d - %s\n", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                bi_SafeMode() ? '*' : ' ', file, line, text);
    fclose(f);
}

/* Event -1: tell console and caller, log it, and end the call (or only the safe run). */
static int bi_ScriptError(BiCall& c)
{
    char text[1024];
    zelErrorText(bi_Handle, bi_Int(c, 0), text, sizeof text);
    int line = 0;
    const char* file = "";
    ZelTag tags[] = {{ZEL_TAG_ERROR_LINE, (intptr_t)&line}, {ZEL_TAG_ERROR_FILE, (intptr_t)&file},
                     {ZEL_TAG_END, 0}};
    zelSend(bi_Handle, tags);
    /* A copy: showing the message may run a hook whose own error replaces the interpreter's. */
    std::string where = bi_Clean(file ? file : "", BI_LOG_FILE_MAX);
    std::string what = bi_Clean(text, BI_LOG_TEXT_MAX);
    file = where.c_str();
    const char* shown = what.c_str();

    /* Logged before it is shown: showing may run the more prompt, whose own failure ends
     * the call, and the first error must not go unlogged. */
    bool safe = bi_SafeMode();
    bi_LogError(file, line, shown);
    if (safe)
        bi_ShowError(STR_Format("\r\n>>> ZEL error in %s, line %d - %s\n\n", file, line, shown));
    else
        bi_ShowError(STR_Format("\r\n%s>>> %s, line %d - %s\n\n",
                                "!!! Fatal ZEL error! Report the following line to SysOp:\n",
                                file, line, shown));
    PLT_Sleep(1000);
    if (!bi_SafeMode()) {
        SYS_SetEnd("error");
        SYS_Shutdown();
    }
    return BI_CALL_DONE;
}

/* ==== Dispatcher ==== */

/* When the host first saw the call's time run out (0: it has not run out). */
static time_t bi_TimeOutSeen = 0;

/* The call's time limit holds even for a script that set no timeleft hook, or whose hook
 * does not end the call: a grace period after the time has run out, the call ends. The
 * watchdog is told the same end, for a host that no longer gets here. */
static void bi_CheckCallEnd()
{
    time_t now = time(nullptr);
    if (now < com_CallEnd) {
        bi_TimeOutSeen = 0;
        SYS_WatchCall(com_CallEnd + (time_t)bi_Limit.grace);
        return;
    }
    if (bi_TimeOutSeen == 0)
        bi_TimeOutSeen = now;
    SYS_WatchCall(bi_TimeOutSeen + (time_t)bi_Limit.grace);
    if (now - bi_TimeOutSeen >= bi_Limit.grace) {
        PLT_DebugLine("The call's time is up");
        SYS_SetEnd("time");
        SYS_Shutdown();
    }
}

void bi_ChildEnded(time_t started)
{
    /* The host could not look while the child ran: a call whose time ran out meanwhile has
     * had its grace from then on, as the watchdog counted it. */
    time_t since = started > com_CallEnd ? started : com_CallEnd;
    if (bi_TimeOutSeen == 0 && time(nullptr) >= com_CallEnd)
        bi_TimeOutSeen = since;
}

/* A hang-up signal, or a caller found gone by the port's own carrier check, ends the call.
 * Result 0 (the poll form of the interpreter's count hook). */
static int bi_CheckCarrier()
{
    if (PLT_HangupSeen())
        com_Carrier = false;
    if (!com_Local && com_Carrier) {
        char carrier = 1;
        SER_Online(&carrier);
    }
    if (!com_Carrier) {
        SYS_SetEnd("hangup");
        SYS_Shutdown();
    }
    bi_CheckCallEnd();
    return 0;
}

static int bi_Select(BiCall& c)
{
    if (c.id == ZEL_EV_ERROR)
        return bi_ScriptError(c);
    if (c.id == ZEL_EV_PRINT) {
        if (bi_Type(c, 0) == 'S')
            printf("%s", bi_Text(c, 0));
        else
            printf("%d", (int)bi_Int(c, 0));
        fflush(stdout);
        return BI_CALL_DONE;
    }
    const BiRow* r = bi_RowById(c.id);
    if (!r)
        return BI_CALL_DONE;
    if (r->safe == BI_SAFE_NONE && bi_SafeMode())
        return BI_CALL_DONE;
    return r->handler(c);
}

int ZEL_Dispatch(const ZelCallRecord* rec)
{
    BiCall c;
    c.rec = rec;
    c.id = rec->id;
    c.intSet = false;
    c.intValue = 0;
    c.textSet = false;
    c.textLen = 0;
    c.text = rec->result;
    c.text[0] = '\0';
    c.rc = 0;

    int end = bi_Select(c);
    if (end == BI_CALL_FAILED)
        return -1;
    if (end == BI_CALL_NOW)
        return 0;

    if (c.intSet) {
        ZelTag tags[] = {{ZEL_TAG_RESULT_INT, (intptr_t)c.intValue}, {ZEL_TAG_END, 0}};
        c.rc = zelSend(bi_Handle, tags);
    }
    if (c.textSet) {
        ZelTag tags[] = {{ZEL_TAG_RESULT_TEXT, (intptr_t)c.text},
                         {ZEL_TAG_RESULT_LEN, (intptr_t)c.textLen}, {ZEL_TAG_END, 0}};
        c.rc = zelSend(bi_Handle, tags);
    }
    bi_CheckCarrier();
    return c.rc;
}

/* ==== Run ==== */

int bi_Version(int* version, int* revision)
{
    *version = *revision = 0;
    ZelTag ask[] = {{ZEL_TAG_VERSION, (intptr_t)version}, {ZEL_TAG_REVISION, (intptr_t)revision},
                    {ZEL_TAG_END, 0}};
    int rc = zelSend(bi_Handle, ask);
    return rc == ZEL_OK ? 0 : ERROR_LINE(rc, "Error getting ZEL version");
}

int bi_Open()
{
    srand(PLT_Milliseconds() % 1000);
    bi_Limit = bi_ReadLimits();
    PLT_SetPortWriteTimeout((unsigned)(bi_Limit.output * 1000));
    /* The count hook polls the line too, so a caller who hangs up ends a script that loops
     * without calling a built-in. */
    ZelTag init[] = {{ZEL_TAG_PRINT, 1}, {ZEL_TAG_ERRORS, 1},
                     {ZEL_TAG_MEMORY, (intptr_t)bi_Limit.memory},
                     {ZEL_TAG_POLL, (intptr_t)bi_CheckCarrier}, {ZEL_TAG_END, 0}};
    bi_Handle = zelInit(ZEL_Dispatch, init);

    int version, revision;
    if (bi_Version(&version, &revision) != 0)
        return -1;
    printf("Using ZEL.DLL version %d.%d.\n", version, revision);
    fflush(stdout);

    if (!bi_RowsById())
        return -1;
    for (const BiRows* f : bi_FamilyList)
        for (size_t i = 0; i < f->count; i++) {
            const BiRow& r = f->rows[i];
            if (r.format[0] == '-')
                zelAddVariable(bi_Handle, r.name, r.id, r.result, nullptr, nullptr);
            else
                zelAddFunction(bi_Handle, r.name, r.id, r.result, r.format, nullptr);
        }
    COM_SetHooks(ComHooks{ZEL_MorePrompt, ZEL_TimeLeft, ZEL_Timeout, bi_CheckCarrier, ZEL_NodeWait});
    return 0;
}

void bi_Close()
{
    zelFree(bi_Handle);
    bi_Handle = nullptr;
}

int ZEL_Run(const char* file)
{
    if (bi_Open() != 0)
        return -1;
    int rc = zelRunFile(bi_Handle, file, nullptr);
    bi_Close();
    return rc;
}
