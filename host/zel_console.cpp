/* Console built-ins: the caller's terminal from a script.
 *
 * Registered and dispatched already; their work comes with the terminal output and input.
 * Until then each of these calls does nothing and hands back nothing:
 *   getint getstring getchar getkey printf lprintf clear gotoxy colour translate
 *   sleep charset screenlen */
#include "host/zelmain.h"

int zel_ConsoleCall(ZelCall& c)
{
    return ZEL_CALL_DONE;
}
