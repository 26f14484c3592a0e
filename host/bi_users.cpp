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
    const char* value = USR_GetVar(bi_Text(c, 0));
    bi_ReturnText(c, value ? value : "");
    return BI_CALL_DONE;
}

static int bi_SetUserVar(BiCall& c)
{
    bi_ReturnInt(c, USR_SetVar(bi_Text(c, 0), bi_Text(c, 1)));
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
};

const BiRows bi_UsersRows = bi_Rows(bi_UsersTable);
