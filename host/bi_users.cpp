/* User built-ins: user records, user variables and the current user id.
 *
 * Thin wrappers around users/user: inituser, loaduser, saveuser, getuservar, setuservar,
 * and the user id of messages/message: setuid, getuid. In safe mode the dispatcher answers all but getuservar and getuid itself
 * (no effect, nothing handed back), so a safe script can read the caller's record but never
 * change it or the files behind it. */
#include <cstring>

#include "host/zelmain.h"
#include "messages/message.h"
#include "users/user.h"

/* A user name with a NUL byte inside would quietly name a shorter one's record. */
static bool zel_UserName(const ZelCall& c, const char** name)
{
    *name = zel_Text(c, 0);
    if (strlen(*name) == zel_TextLen(c, 0))
        return true;
    ERROR_LINE(0, "Bad user name '%s'!", *name);
    return false;
}

static int zel_InitUser(ZelCall& c)
{
    USR_InitVars();
    return ZEL_CALL_DONE;
}

static int zel_LoadUser(ZelCall& c)
{
    const char* name;
    zel_ReturnInt(c, zel_UserName(c, &name) ? USR_Load(name) : -1);
    return ZEL_CALL_DONE;
}

static int zel_SaveUser(ZelCall& c)
{
    const char* name;
    zel_ReturnInt(c, zel_UserName(c, &name) ? USR_Save(name) : -1);
    return ZEL_CALL_DONE;
}

static int zel_GetUserVar(ZelCall& c)
{
    const char* value = USR_GetVar(zel_Text(c, 0));
    zel_ReturnText(c, value ? value : "");
    return ZEL_CALL_DONE;
}

static int zel_SetUserVar(ZelCall& c)
{
    zel_ReturnInt(c, USR_SetVar(zel_Text(c, 0), zel_Text(c, 1)));
    return ZEL_CALL_DONE;
}

/* Out of memory ends the call at once; a refused id has been reported and the call ends as
 * usual, handing back nothing either way. */
static int zel_SetUid(ZelCall& c)
{
    return MSG_SetUid(zel_Text(c, 0)) == -1 ? ZEL_CALL_NOW : ZEL_CALL_DONE;
}

static int zel_GetUid(ZelCall& c)
{
    zel_ReturnText(c, MSG_GetUid());
    return ZEL_CALL_DONE;
}

/* ==== Registry rows ==== */

static const ZelRow zel_UsersTable[] = {
    {"inituser", 30, 'I', "", ZEL_SAFE_NONE, zel_InitUser},
    {"loaduser", 31, 'I', "S", ZEL_SAFE_NONE, zel_LoadUser},
    {"saveuser", 32, 'I', "S", ZEL_SAFE_NONE, zel_SaveUser},
    {"getuservar", 33, 'S', "S", ZEL_SAFE_WORKS, zel_GetUserVar},
    {"setuservar", 34, 'I', "SS", ZEL_SAFE_NONE, zel_SetUserVar},
    {"setuid", 35, 'I', "S", ZEL_SAFE_NONE, zel_SetUid},
    {"getuid", 36, 'S', "", ZEL_SAFE_WORKS, zel_GetUid},
};

const ZelRows zel_UsersRows = zel_Rows(zel_UsersTable);
