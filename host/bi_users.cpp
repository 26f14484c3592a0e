/* User built-ins: user records, user variables, passwords, log-on and the current user id.
 *
 * Thin wrappers around users/user: inituser, loaduser, saveuser, getuservar, setuservar,
 * newuser, checkname, setpassword, checkpassword, logonwait, clearlogons, and the user id of
 * messages/message: setuid, getuid. In safe mode the dispatcher answers all but getuservar
 * and getuid itself (no effect, nothing handed back), so a safe script can read the caller's
 * record but never change it or the files behind it, and never sees, sets or tries a
 * password: getuservar of the hash's name gives "" there.
 *
 * The caller's address, which the table of failed log-ons counts by, comes from the front
 * end in TANDEMOOR_ADDRESS (the launcher sets it; the console has none). */
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "host/zelmain.h"
#include "messages/message.h"
#include "platform/system.h"
#include "terminal/comm.h"
#include "terminal/serial.h"
#include "users/user.h"

/* A user name with a NUL byte inside would quietly name a shorter one's record. */
static bool bi_UserName(const BiCall& c, const char** name)
{
    *name = bi_Text(c, 0);
    if (strlen(*name) == bi_TextLen(c, 0))
        return true;
    ERROR_LINE(0, "Bad user name '%s'!", *name);
    return false;
}

static int bi_InitUser(BiCall& c)
{
    USR_InitVars();
    return BI_CALL_DONE;
}

static int bi_LoadUser(BiCall& c)
{
    const char* name;
    bi_ReturnInt(c, bi_UserName(c, &name) ? USR_Load(name) : -1);
    return BI_CALL_DONE;
}

static int bi_SaveUser(BiCall& c)
{
    const char* name;
    bi_ReturnInt(c, bi_UserName(c, &name) ? USR_Save(name) : -1);
    return BI_CALL_DONE;
}

static int bi_GetUserVar(BiCall& c)
{
    if (bi_SafeMode() && strcasecmp(bi_Text(c, 0), USR_HASH_VAR) == 0) {
        bi_ReturnText(c, "");
        return BI_CALL_DONE;
    }
    const char* value = USR_GetVar(bi_Text(c, 0));
    bi_ReturnText(c, value ? value : "");
    return BI_CALL_DONE;
}

static int bi_SetUserVar(BiCall& c)
{
    bi_ReturnInt(c, USR_SetVar(bi_Text(c, 0), bi_Text(c, 1)));
    return BI_CALL_DONE;
}

static int bi_NewUser(BiCall& c)
{
    const char* name;
    bi_ReturnInt(c, bi_UserName(c, &name) ? USR_Create(name) : -1);
    return BI_CALL_DONE;
}

static int bi_CheckName(BiCall& c)
{
    const char* name = bi_Text(c, 0);
    const char* problem = strlen(name) != bi_TextLen(c, 0)
        ? "Use letters, digits, blanks, dots, dashes and apostrophes only."
        : USR_NameProblem(name);
    bi_ReturnText(c, problem ? problem : "");
    return BI_CALL_DONE;
}

/* ==== Passwords and the brake on guessing ==== */

static const char* bi_Address()
{
    const char* a = com_Local ? nullptr : getenv("TANDEMOOR_ADDRESS");
    return a ? a : "";
}

/* Waits until the time due, watching the line: false as soon as the caller is gone (the
 * dispatcher's common end then ends the call). */
static bool bi_WaitUntil(time_t due)
{
    while (time(nullptr) < due) {
        if (PLT_HangupSeen())
            com_Carrier = false;
        if (!com_Local && com_Carrier) {
            char carrier = 1;
            if (SER_Online(&carrier) != 0 || !carrier)
                com_Carrier = false;
        }
        if (!com_Carrier)
            return false;
        PLT_Sleep(200);
    }
    return true;
}

static int bi_SetPassword(BiCall& c)
{
    bi_ReturnInt(c, USR_SetPassword(bi_Text(c, 0), bi_TextLen(c, 0)));
    return BI_CALL_DONE;
}

/* The try is counted first and checked at its turn; a good one is taken off again. */
static int bi_CheckPassword(BiCall& c)
{
    const char* name = bi_Text(c, 1);
    time_t due;
    USR_BrakeTry(bi_Address(), name, time(nullptr), &due);
    if (!bi_WaitUntil(due)) {
        bi_ReturnInt(c, 0);
        return BI_CALL_DONE;
    }
    int good = USR_CheckPassword(name, bi_Text(c, 0), bi_TextLen(c, 0));
    if (good)
        USR_BrakeGood(bi_Address(), name, due);
    bi_ReturnInt(c, good);
    return BI_CALL_DONE;
}

static int bi_LogonWait(BiCall& c)
{
    bi_ReturnInt(c, USR_BrakeWait(bi_Address(), bi_Text(c, 0), time(nullptr)));
    return BI_CALL_DONE;
}

static int bi_ClearLogons(BiCall& c)
{
    bi_ReturnInt(c, USR_BrakeClear(bi_Text(c, 0)));
    return BI_CALL_DONE;
}

/* Out of memory ends the call at once; a refused id has been reported and the call ends as
 * usual, handing back nothing either way. */
static int bi_SetUid(BiCall& c)
{
    return MSG_SetUid(bi_Text(c, 0)) == -1 ? BI_CALL_NOW : BI_CALL_DONE;
}

static int bi_GetUid(BiCall& c)
{
    bi_ReturnText(c, MSG_GetUid());
    return BI_CALL_DONE;
}

/* ==== Registry rows ==== */

static const BiRow bi_UsersTable[] = {
    {"inituser", 30, 'I', "", BI_SAFE_NONE, bi_InitUser},
    {"loaduser", 31, 'I', "S", BI_SAFE_NONE, bi_LoadUser},
    {"saveuser", 32, 'I', "S", BI_SAFE_NONE, bi_SaveUser},
    {"getuservar", 33, 'S', "S", BI_SAFE_WORKS, bi_GetUserVar},
    {"setuservar", 34, 'I', "SS", BI_SAFE_NONE, bi_SetUserVar},
    {"setuid", 35, 'I', "S", BI_SAFE_NONE, bi_SetUid},
    {"getuid", 36, 'S', "", BI_SAFE_WORKS, bi_GetUid},
    {"newuser", 100, 'I', "S", BI_SAFE_NONE, bi_NewUser},
    {"checkname", 101, 'S', "S", BI_SAFE_WORKS, bi_CheckName},
    {"setpassword", 102, 'I', "S", BI_SAFE_NONE, bi_SetPassword},
    {"checkpassword", 103, 'I', "SS", BI_SAFE_NONE, bi_CheckPassword},
    {"logonwait", 104, 'I', "S", BI_SAFE_NONE, bi_LogonWait},
    {"clearlogons", 105, 'I', "S", BI_SAFE_NONE, bi_ClearLogons},
};

const BiRows bi_UsersRows = bi_Rows(bi_UsersTable);
