/* Call hooks and system variables: setfunc, settimeout, setusertime, setsysvar, bye, the
 * eight built-in variables, and the runners of the three hook texts that the paged output
 * (moreprompt) and the key wait (timeleft, timeout) call.
 *
 * A hook text is a private copy of the script's argument, absent until the first setfunc
 * for it and kept for the rest of the process. */
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>

#include "host/tandemoor.h"
#include "host/zelmain.h"
#include "terminal/comm.h"
#include "text/mystring.h"

enum { HOOK_MOREPROMPT, HOOK_TIMELEFT, HOOK_TIMEOUT, HOOK_COUNT };

/* Hook ids (in HOOK_ order) and setsysvar parts, keyword lists looked up without regard to
 * case. */
static const StrKeyword zel_HookIds[] = {"moreprompt", "timeleft", "timeout", ""};
static const StrKeyword zel_SysvarParts[] = {"colour", ""};

static std::optional<std::string> zel_Hooks[HOOK_COUNT];

/* True while a hook's text runs. Its own output can fill the page (or its own key wait can
 * see the minutes change) and would ask for the same hook again, without end; inside its
 * own text a hook counts as absent. */
static bool zel_HookRunning[HOOK_COUNT];

/* ==== Script functions ==== */

static int zel_SetFunc(ZelCall& c)
{
    const char* id = zel_Text(c, 0);
    int hook = STR_Keyword(id, zel_HookIds);
    if (hook < 0)
        return ERROR_LINE(0, "Unknown setfunc() function id: %s", id);
    size_t len = zel_TextLen(c, 1);
    try {
        zel_Hooks[hook].emplace(zel_Text(c, 1), len);
    } catch (...) {
        zel_Hooks[hook].reset();
        return ERROR_LINE((int)(len + 1), "Out of memory!");
    }
    return ZEL_CALL_DONE;
}

static int zel_SetSysVar(ZelCall& c)
{
    const char* part = zel_Text(c, 0);
    if (STR_Keyword(part, zel_SysvarParts) < 0)
        return ERROR_LINE(0, "Unknown setsysvar() part id: %s", part);
    com_Colour = zel_Int(c, 1) != 0;
    return ZEL_CALL_DONE;
}

static int zel_ZelVersion(ZelCall& c)
{
    int version, revision;
    if (zel_Version(&version, &revision) != 0)
        return ZEL_CALL_FAILED;
    zel_ReturnTextF(c, "%d.%d", version, revision);
    return ZEL_CALL_DONE;
}

static int zel_SetTimeout(ZelCall& c)
{
    com_IdleTimeout = zel_Int(c, 0);
    return ZEL_CALL_DONE;
}

static int zel_SetUserTime(ZelCall& c)
{
    com_CallEnd = time(nullptr) + zel_Int(c, 0);
    return ZEL_CALL_DONE;
}

static int zel_Bye(ZelCall& c)
{
    SYS_Shutdown();
}

/* ==== Variables ==== */

static int zel_Errno(ZelCall& c)
{
    zel_ReturnInt(c, com_Errno);
    return ZEL_CALL_DONE;
}

static int zel_SysLocal(ZelCall& c)
{
    zel_ReturnInt(c, com_Local ? 1 : 0);
    return ZEL_CALL_DONE;
}

/* There is no port number here, only the inherited descriptor. */
static int zel_SysComPort(ZelCall& c)
{
    zel_ReturnInt(c, 0);
    return ZEL_CALL_DONE;
}

static int zel_SysComHandle(ZelCall& c)
{
    zel_ReturnInt(c, com_Handle);
    return ZEL_CALL_DONE;
}

static int zel_SysTimeLeft(ZelCall& c)
{
    zel_ReturnInt(c, (int32_t)(com_CallEnd - time(nullptr)));
    return ZEL_CALL_DONE;
}

static int zel_SysVersion(ZelCall& c)
{
    zel_ReturnText(c, SYS_VERSION);
    return ZEL_CALL_DONE;
}

static int zel_SysSafeMode(ZelCall& c)
{
    zel_ReturnInt(c, zel_SafeMode() ? 1 : 0);
    return ZEL_CALL_DONE;
}

/* ==== Hook runners ==== */

/* True when the hook has a text and is not already running it. */
static bool zel_HookReady(int hook)
{
    return zel_Hooks[hook] && !zel_HookRunning[hook];
}

/* Runs a hook text; the interpreter's result. */
static int zel_RunHook(int hook)
{
    const char* text = zel_Hooks[hook]->c_str();
    zel_HookRunning[hook] = true;
    /* A hook text is the outer script's own (a safe script cannot set one), so it runs
     * outside safe mode also when it fires during a safe run: its bye() ends the call when
     * the time is up while a door runs. */
    int depth = zel_SwapSafeDepth(0);
    int rc = zelRunText(zel_Instance(), &text, 1, nullptr);
    zel_SwapSafeDepth(depth);
    zel_HookRunning[hook] = false;
    return rc;
}

int ZEL_MorePrompt(int* answer)
{
    *answer = 0;
    if (!zel_HookReady(HOOK_MOREPROMPT))
        return 0;
    int rc = zel_RunHook(HOOK_MOREPROMPT);
    if (rc != ZEL_OK)
        return ERROR_LINE(rc, "Error executing MorePrompt");
    int32_t result = 0;
    ZelTag ask[] = {{ZEL_TAG_TEXT_RESULT, (intptr_t)&result}, {ZEL_TAG_END, 0}};
    rc = zelSend(zel_Instance(), ask);
    if (rc != ZEL_OK)
        return ERROR_LINE(rc, "Error getting MorePrompt result");
    com_LineCount = 0;
    if (result != 0 && result != 1)
        return ERROR_LINE(result, "Bad return value from MorePrompt!");
    *answer = result;
    return 0;
}

int ZEL_TimeLeft()
{
    if (!zel_HookReady(HOOK_TIMELEFT))
        return 0;
    int rc = zel_RunHook(HOOK_TIMELEFT);
    return rc == ZEL_OK ? 0 : ERROR_LINE(rc, "Error executing TimeLeft");
}

int ZEL_Timeout()
{
    if (!zel_HookReady(HOOK_TIMEOUT))
        return 0;
    int rc = zel_RunHook(HOOK_TIMEOUT);
    return rc == ZEL_OK ? 0 : ERROR_LINE(rc, "Error executing Timeout");
}

/* ==== Registry rows ==== */

static const ZelRow zel_HooksTable[] = {
    {"setfunc", 9, 'I', "SS", ZEL_SAFE_NONE, zel_SetFunc},
    {"settimeout", 40, 'I', "I", ZEL_SAFE_NONE, zel_SetTimeout},
    {"setusertime", 41, 'I', "I", ZEL_SAFE_NONE, zel_SetUserTime},
    {"setsysvar", 81, 'I', "SI", ZEL_SAFE_NONE, zel_SetSysVar},
    {"bye", 82, 'I', "", ZEL_SAFE_NONE, zel_Bye},
    {"errno", 83, 'I', "-", ZEL_SAFE_WORKS, zel_Errno},
    {"sys_local", 84, 'I', "-", ZEL_SAFE_WORKS, zel_SysLocal},
    {"sys_comport", 85, 'I', "-", ZEL_SAFE_WORKS, zel_SysComPort},
    {"sys_comhandle", 86, 'I', "-", ZEL_SAFE_WORKS, zel_SysComHandle},
    {"sys_timeleft", 87, 'I', "-", ZEL_SAFE_WORKS, zel_SysTimeLeft},
    {"sys_version", 88, 'S', "-", ZEL_SAFE_WORKS, zel_SysVersion},
    {"zel_version", 89, 'S', "-", ZEL_SAFE_WORKS, zel_ZelVersion},
    {"sys_safemode", 90, 'I', "-", ZEL_SAFE_WORKS, zel_SysSafeMode},
};

const ZelRows zel_HooksRows = zel_Rows(zel_HooksTable);
