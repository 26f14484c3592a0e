/* Message built-ins: message areas, reading, writing and the caller's message map.
 *
 * Registered and dispatched already; their work comes with the message module.
 * Until then each of these calls does nothing and hands back nothing:
 *   gotomarea getmarea getmsg printmsg nextmsg markmsg savemsgmap putmsg createmsg
 *   sendmsg msgid msgmember delmsg putmsgflag getmsgflag setmareasize */
#include "host/zelmain.h"

int zel_MessagesCall(ZelCall& c)
{
    return ZEL_CALL_DONE;
}
