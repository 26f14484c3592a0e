/* User built-ins: user records, user variables and the current user id.
 *
 * Registered and dispatched already; their work comes with the user module.
 * Until then each of these calls does nothing and hands back nothing:
 *   inituser loaduser saveuser getuservar setuservar setuid getuid */
#include "host/zelmain.h"

int zel_UsersCall(ZelCall& c)
{
    return ZEL_CALL_DONE;
}
