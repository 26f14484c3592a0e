/* User built-ins: user records, user variables and the current user id (IDs 30 to 36).
 *
 * Thin wrappers around users/user: inituser, loaduser, saveuser, getuservar, setuservar,
 * setuid, getuid. In safe mode the dispatcher answers all but getuservar and getuid itself
 * (no effect, nothing handed back), so a safe script can read the caller's record but never
 * change it or the files behind it. */
#include <cstring>

#include "host/zelmain.h"
#include "platform/errline.h"
#include "users/user.h"

/* A user name with a NUL byte inside would quietly name a shorter one's record. */
static bool zel_UserName(const ZelCall& c, const char** name)
{
    *name = zel_Text(c, 0);
    if (strlen(*name) == zel_TextLen(c, 0))
        return true;
    PLT_ErrorLineF("zelmain", __LINE__, 0, "Bad user name '%s'!", *name);
    return false;
}

int zel_UsersCall(ZelCall& c)
{
    const char* name;
    switch (c.id) {
    case ZEL_ID_INITUSER:
        USR_InitVars();
        return ZEL_CALL_DONE;
    case ZEL_ID_LOADUSER:
        zel_ReturnInt(c, zel_UserName(c, &name) ? USR_Load(name) : -1);
        return ZEL_CALL_DONE;
    case ZEL_ID_SAVEUSER:
        zel_ReturnInt(c, zel_UserName(c, &name) ? USR_Save(name) : -1);
        return ZEL_CALL_DONE;
    case ZEL_ID_GETUSERVAR: {
        const char* value = USR_GetVar(zel_Text(c, 0));
        zel_ReturnText(c, value ? value : "");
        return ZEL_CALL_DONE;
    }
    case ZEL_ID_SETUSERVAR:
        zel_ReturnInt(c, USR_SetVar(zel_Text(c, 0), zel_Text(c, 1)));
        return ZEL_CALL_DONE;
    case ZEL_ID_SETUID:
        /* Out of memory ends the call at once; a refused id has been reported and the
         * call ends as usual, handing back nothing either way. */
        return MSG_SetUid(zel_Text(c, 0)) == -1 ? ZEL_CALL_NOW : ZEL_CALL_DONE;
    case ZEL_ID_GETUID:
        zel_ReturnText(c, MSG_GetUid());
        return ZEL_CALL_DONE;
    }
    return ZEL_CALL_DONE;
}
