/* Call hooks and system variables: setfunc, settimeout, setusertime, setsysvar, bye, the
 * eight built-in variables, and the runners of the four hook texts that the paged output
 * (moreprompt) and the key wait (timeleft, timeout, and nodemsg through its node duties)
 * call.
 *
 * A hook text is a private copy of the script's argument, absent until the first setfunc
 * for it and kept for the rest of the process. */
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>

#include "host/tandemoor.h"
#include "host/zelmain.h"
#include "messages/message.h"
#include "platform/console.h"
#include "terminal/comm.h"
#include "text/mystring.h"

enum { BI_HOOK_MOREPROMPT, BI_HOOK_TIMELEFT, BI_HOOK_TIMEOUT, BI_HOOK_NODEMSG, BI_HOOK_COUNT };

/* Hook ids (in BI_HOOK_ order) and setsysvar parts, keyword lists looked up without regard to
 * case. */
static const StrKeyword bi_HookIds[] = {"moreprompt", "timeleft", "timeout", "nodemsg", ""};
enum { BI_SYSVAR_COLOUR, BI_SYSVAR_MSGANSI, BI_SYSVAR_TRANSCRIPT };
static const StrKeyword bi_SysvarParts[] = {"colour", "msgansi", "transcript", ""};

static std::optional<std::string> zel_Hooks[BI_HOOK_COUNT];

/* True while a hook's text runs. Its own output can fill the page (or its own key wait can
 * see the minutes change) and would ask for the same hook again, without end; inside its
 * own text a hook counts as absent. */
static bool bi_HookRunning[BI_HOOK_COUNT];

/* ==== Script functions ==== */

static int bi_SetFunc(BiCall& c)
{
    const char* id = bi_Text(c, 0);
    int hook = STR_Keyword(id, bi_HookIds);
    if (hook < 0)
        return ERROR_LINE(0, "Unknown setfunc() function id: %s", id);
    size_t len = bi_TextLen(c, 1);
    try {
        zel_Hooks[hook].emplace(bi_Text(c, 1), len);
    } catch (...) {
        zel_Hooks[hook].reset();
        return ERROR_LINE((int)(len + 1), "Out of memory!");
    }
    return BI_CALL_DONE;
}

static int bi_SetSysVar(BiCall& c)
{
    const char* part = bi_Text(c, 0);
    int which = STR_Keyword(part, bi_SysvarParts);
    if (which < 0)
        return ERROR_LINE(0, "Unknown setsysvar() part id: %s", part);
    if (which == BI_SYSVAR_COLOUR)
        com_Colour = bi_Int(c, 1) != 0;
    else if (which == BI_SYSVAR_MSGANSI)
        MSG_SetBodyAnsi(bi_Int(c, 1) != 0);
    else
        PLT_SetTranscript(bi_Int(c, 1) != 0);
    return BI_CALL_DONE;
}

static int bi_ZelVersion(BiCall& c)
{
    int version, revision;
    if (bi_Version(&version, &revision) != 0)
        return BI_CALL_FAILED;
    bi_ReturnTextF(c, "%d.%d", version, revision);
    return BI_CALL_DONE;
}

static int bi_SetTimeout(BiCall& c)
{
    com_IdleTimeout = bi_Int(c, 0);
    return BI_CALL_DONE;
}

static int bi_SetUserTime(BiCall& c)
{
    com_CallEnd = time(nullptr) + bi_Int(c, 0);
    return BI_CALL_DONE;
}

static int bi_Bye(BiCall& c)
{
    SYS_Shutdown();
}

/* ==== Variables ==== */

static int bi_Errno(BiCall& c)
{
    bi_ReturnInt(c, com_Errno);
    return BI_CALL_DONE;
}

static int bi_SysLocal(BiCall& c)
{
    bi_ReturnInt(c, com_Local ? 1 : 0);
    return BI_CALL_DONE;
}

/* There is no port number here, only the inherited descriptor. */
static int bi_SysComPort(BiCall& c)
{
    bi_ReturnInt(c, 0);
    return BI_CALL_DONE;
}

static int bi_SysComHandle(BiCall& c)
{
    bi_ReturnInt(c, com_Handle);
    return BI_CALL_DONE;
}

static int bi_SysTimeLeft(BiCall& c)
{
    bi_ReturnInt(c, (int32_t)(com_CallEnd - time(nullptr)));
    return BI_CALL_DONE;
}

static int bi_SysVersion(BiCall& c)
{
    bi_ReturnText(c, SYS_VERSION);
    return BI_CALL_DONE;
}

static int bi_SysSafeMode(BiCall& c)
{
    bi_ReturnInt(c, bi_SafeMode() ? 1 : 0);
    return BI_CALL_DONE;
}

/* ==== Hook runners ==== */

/* True when the hook has a text and is not already running it. */
static bool bi_HookReady(int hook)
{
    return zel_Hooks[hook] && !bi_HookRunning[hook];
}

/* Runs a hook text; the interpreter's result. */
static int bi_RunHook(int hook)
{
    const char* text = zel_Hooks[hook]->c_str();
    bi_HookRunning[hook] = true;
    /* A hook text is the outer script's own (a safe script cannot set one), so it runs
     * outside safe mode also when it fires during a safe run: its bye() ends the call when
     * the time is up while a door runs. */
    int depth = bi_SwapSafeDepth(0);
    int rc = zelRunText(bi_Instance(), &text, 1, nullptr);
    bi_SwapSafeDepth(depth);
    bi_HookRunning[hook] = false;
    return rc;
}

int ZEL_MorePrompt(int* answer)
{
    *answer = 0;
    if (!bi_HookReady(BI_HOOK_MOREPROMPT))
        return 0;
    int rc = bi_RunHook(BI_HOOK_MOREPROMPT);
    if (rc != ZEL_OK)
        return ERROR_LINE(rc, "Error executing MorePrompt");
    int32_t result = 0;
    ZelTag ask[] = {{ZEL_TAG_TEXT_RESULT, (intptr_t)&result}, {ZEL_TAG_END, 0}};
    rc = zelSend(bi_Instance(), ask);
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
    if (!bi_HookReady(BI_HOOK_TIMELEFT))
        return 0;
    int rc = bi_RunHook(BI_HOOK_TIMELEFT);
    return rc == ZEL_OK ? 0 : ERROR_LINE(rc, "Error executing TimeLeft");
}

int ZEL_Timeout()
{
    if (!bi_HookReady(BI_HOOK_TIMEOUT))
        return 0;
    int rc = bi_RunHook(BI_HOOK_TIMEOUT);
    return rc == ZEL_OK ? 0 : ERROR_LINE(rc, "Error executing Timeout");
}

int ZEL_NodeMsg(bool* ran)
{
    *ran = bi_HookReady(BI_HOOK_NODEMSG);
    if (!*ran)
        return 0;
    int rc = bi_RunHook(BI_HOOK_NODEMSG);
    return rc == ZEL_OK ? 0 : ERROR_LINE(rc, "Error executing NodeMsg");
}

/* ==== Registry rows ==== */

static const BiRow bi_HooksTable[] = {
    {"setfunc", 9, 'I', "SS", BI_SAFE_NONE, bi_SetFunc},
    {"settimeout", 40, 'I', "I", BI_SAFE_NONE, bi_SetTimeout},
    {"setusertime", 41, 'I', "I", BI_SAFE_NONE, bi_SetUserTime},
    {"setsysvar", 81, 'I', "SI", BI_SAFE_NONE, bi_SetSysVar},
    {"bye", 82, 'I', "", BI_SAFE_NONE, bi_Bye},
    {"errno", 83, 'I', "-", BI_SAFE_WORKS, bi_Errno},
    {"sys_local", 84, 'I', "-", BI_SAFE_WORKS, bi_SysLocal},
    {"sys_comport", 85, 'I', "-", BI_SAFE_WORKS, bi_SysComPort},
    {"sys_comhandle", 86, 'I', "-", BI_SAFE_WORKS, bi_SysComHandle},
    {"sys_timeleft", 87, 'I', "-", BI_SAFE_WORKS, bi_SysTimeLeft},
    {"sys_version", 88, 'S', "-", BI_SAFE_WORKS, bi_SysVersion},
    {"zel_version", 89, 'S', "-", BI_SAFE_WORKS, bi_ZelVersion},
    {"sys_safemode", 90, 'I', "-", BI_SAFE_WORKS, bi_SysSafeMode},
};

const BiRows bi_HooksRows = bi_Rows(bi_HooksTable);
