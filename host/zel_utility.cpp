/* Utility built-ins: text files, arrays, time, environment, sorting, commands.
 *
 * Registered and dispatched already; their work comes with the utility functions.
 * Until then each of these calls does nothing and hands back nothing:
 *   toupper system loadstring savestring loadarray savearray fappend fprepend
 *   fexists getenv tokstr setdatestr parsecmnd random sort nowtime time2str str2time timepart */
#include "host/zelmain.h"

int zel_UtilityCall(ZelCall& c)
{
    return ZEL_CALL_DONE;
}
